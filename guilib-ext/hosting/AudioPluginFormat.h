// A kind of plug-in: it looks into files for plug-ins and makes instances.
#pragma once

#include <juce_core/juce_core.h>

#include "guilib-ext/hosting/PluginDescription.h"

namespace kiv::host {

class AudioPluginInstance;

class AudioPluginFormat {
public:
    virtual ~AudioPluginFormat() = default;

    virtual juce::String getName() const = 0;
    // Appends a description for every plug-in the file holds.
    virtual void findAllTypesForFile(juce::OwnedArray<PluginDescription> &results,
                                     const juce::String &fileOrIdentifier) = 0;
    // A ready instance (the caller owns it), or null.
    virtual AudioPluginInstance *createInstanceFromDescription(const PluginDescription &description) = 0;
    // A cheap test whether this format can look into it.
    virtual bool fileMightContainThisPluginType(const juce::String &fileOrIdentifier) = 0;
    virtual juce::String getNameOfPluginFromIdentifier(const juce::String &fileOrIdentifier) = 0;
    virtual bool doesPluginStillExist(const PluginDescription &description) = 0;
    virtual juce::StringArray searchPathsForPlugins(const juce::FileSearchPath &path, bool recursive) = 0;
    virtual juce::FileSearchPath getDefaultLocationsToSearch() = 0;

protected:
    AudioPluginFormat() = default;
};

} // namespace kiv::host
