// Program and bank files of VST plug-ins. Not written yet: every image is
// refused and nothing is saved.
#include "guilib-ext/hosting/VSTPluginInstance.h"

namespace kiv::host {

bool VSTPluginInstance::saveToFXBFile(juce::MemoryBlock &dest, bool isBank, int maxSizeMB)
{
    dest.reset();
    return false;
}

bool VSTPluginInstance::loadFromFXBFile(const void *data, size_t dataSize)
{
    return false;
}

} // namespace kiv::host
