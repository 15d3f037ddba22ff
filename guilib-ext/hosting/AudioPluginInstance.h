// A plug-in hosted by one of the formats.
#pragma once

#include "guilib-ext/hosting/AudioProcessor.h"

namespace kiv::host {

struct PluginDescription;

class AudioPluginInstance : public AudioProcessor {
public:
    virtual void fillInPluginDescription(PluginDescription &description) = 0;
    // The format's own handle of the plug-in (the VST plug-in record).
    virtual void *getPlatformSpecificData() { return nullptr; }
};

} // namespace kiv::host
