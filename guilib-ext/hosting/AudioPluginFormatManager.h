// The process-wide list of plug-in formats (main thread only).
#pragma once

#include <juce_events/juce_events.h>

#include "guilib-ext/hosting/AudioPluginFormat.h"

namespace kiv::host {

class AudioPluginFormatManager : public juce::DeletedAtShutdown {
public:
    AudioPluginFormatManager() = default;
    ~AudioPluginFormatManager() override;

    // Made on the first call; null while it is being made.
    static AudioPluginFormatManager *getInstance();

    // The formats hosted here: VST only (AudioUnits exist only on macOS).
    void addDefaultFormats();
    void addFormat(AudioPluginFormat *format);
    int getNumFormats() const;
    AudioPluginFormat *getFormat(int index) const;

    // The first instance any format makes; else null and the error says
    // whether the plug-in still exists.
    AudioPluginInstance *createPluginInstance(const PluginDescription &description, juce::String &errorMessage);
    bool doesPluginStillExist(const PluginDescription &description) const;

private:
    juce::OwnedArray<AudioPluginFormat> formats;

    JUCE_DECLARE_NON_COPYABLE(AudioPluginFormatManager)
};

} // namespace kiv::host
