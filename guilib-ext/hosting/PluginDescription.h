// What a format learnt of one plug-in inside a file, enough to make it again.
#pragma once

#include <memory>

#include <juce_core/juce_core.h>

namespace kiv::host {

struct PluginDescription {
    juce::String name;
    juce::String descriptiveName;
    juce::String pluginFormatName;
    juce::String category;
    juce::String manufacturerName;
    juce::String version;
    juce::String fileOrIdentifier;
    juce::Time lastFileModTime;
    int uid = 0;
    bool isInstrument = false;
    int numInputChannels = 0;
    int numOutputChannels = 0;

    // Same file or identifier and same unique ID.
    bool isDuplicateOf(const PluginDescription &other) const;

    std::unique_ptr<juce::XmlElement> createXml() const;
    bool loadFromXml(const juce::XmlElement &xml);
    juce::String createIdentifierString() const;
};

} // namespace kiv::host
