// The VST 2 plug-in format: finds plug-ins in the VST folders, describes the
// plug-ins of a file (several for a shell) and makes their instances.
#pragma once

#include "guilib-ext/hosting/AudioPluginFormat.h"

namespace kiv::host {

class AudioPluginInstance;

class VSTPluginFormat : public AudioPluginFormat {
public:
    VSTPluginFormat() = default;
    ~VSTPluginFormat() override = default;

    juce::String getName() const override { return "VST"; }
    void findAllTypesForFile(juce::OwnedArray<PluginDescription> &results,
                             const juce::String &fileOrIdentifier) override;
    AudioPluginInstance *createInstanceFromDescription(const PluginDescription &description) override;
    // An ELF shared object that exports a plug-in entry, or a NAME.vst
    // folder holding such a NAME.so.
    bool fileMightContainThisPluginType(const juce::String &fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier(const juce::String &fileOrIdentifier) override;
    bool doesPluginStillExist(const PluginDescription &description) override;
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath &path, bool recursive) override;
    // $VST_PATH when set, else ~/.vst, ~/.lxvst, /usr/local/lib/vst,
    // /usr/lib/vst, /usr/local/lib/lxvst, /usr/lib/lxvst.
    juce::FileSearchPath getDefaultLocationsToSearch() override;

    // For any instance; false when it is not a VST instance.
    static bool setChunkData(AudioPluginInstance *instance, const void *data, int size, bool isPreset);
    static bool getChunkData(AudioPluginInstance *instance, juce::MemoryBlock &dest, bool isPreset);
    // A bank ("FxBk" or "FBCh") or program ("FxCk" or "FPCh") file image.
    static bool saveToFXBFile(AudioPluginInstance *instance, juce::MemoryBlock &dest, bool asBank);
    // Takes any of the four kinds; false when the image is refused, which
    // leaves the plug-in as it was.
    static bool loadFromFXBFile(AudioPluginInstance *instance, const void *data, size_t dataSize);
};

} // namespace kiv::host
