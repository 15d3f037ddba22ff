/*
 * Keeps one shared manager and turns a plug-in description into a running instance by offering it
 * to each format in turn. The manager starts with no formats, so addDefaultFormats or addFormat
 * must run before plug-ins can be created. When every format declines, the description's format
 * name decides which error text the caller gets.
 */
#include "guilib-ext/hosting/AudioPluginFormatManager.h"

#include "guilib-ext/hosting/AudioPluginInstance.h"
#include "guilib-ext/hosting/VSTPluginFormat.h"
#include "kiv/translation.h"

namespace kiv::host {

namespace {
AudioPluginFormatManager *theManager = nullptr;
bool making = false;
} // namespace

AudioPluginFormatManager *AudioPluginFormatManager::getInstance()
{
    if (theManager == nullptr && !making) {
        making = true;
        theManager = new AudioPluginFormatManager();
        making = false;
    }
    return theManager;
}

AudioPluginFormatManager::~AudioPluginFormatManager()
{
    // The constructor is public, so another manager may exist; destroying that one must leave the
    // shared pointer alone.
    if (theManager == this)
        theManager = nullptr;
}

void AudioPluginFormatManager::addDefaultFormats()
{
    formats.add(new VSTPluginFormat());
}

void AudioPluginFormatManager::addFormat(AudioPluginFormat *format)
{
    // The owned array deletes the format along with the manager, so the caller must not delete it.
    formats.add(format);
}

int AudioPluginFormatManager::getNumFormats() const
{
    return formats.size();
}

AudioPluginFormat *AudioPluginFormatManager::getFormat(int index) const
{
    return formats[index];
}

AudioPluginInstance *AudioPluginFormatManager::createPluginInstance(const PluginDescription &description,
                                                                   juce::String &errorMessage)
{
    // Formats are tried in the order added, whatever format the description names; errorMessage
    // stays untouched on success.
    for (auto *format : formats)
        if (AudioPluginInstance *instance = format->createInstanceFromDescription(description))
            return instance;
    errorMessage = doesPluginStillExist(description) ? juce::String::fromUTF8(str_tr("This plug-in failed to load correctly"))
                                                     : juce::String::fromUTF8(str_tr("This plug-in file no longer exists"));
    return nullptr;
}

bool AudioPluginFormatManager::doesPluginStillExist(const PluginDescription &description) const
{
    for (auto *format : formats)
        if (format->getName() == description.pluginFormatName)
            return format->doesPluginStillExist(description);
    // A description whose format is not registered counts as gone.
    return false;
}

} // namespace kiv::host
