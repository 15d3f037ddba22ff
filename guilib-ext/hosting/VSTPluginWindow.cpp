// The VST editor window. Not written yet: plug-ins get no editor of their
// own here, and the wrapper shows its generic one.
#include "guilib-ext/hosting/VSTPluginInstance.h"

namespace kiv::host {

AudioProcessorEditor *createVSTPluginWindow(VSTPluginInstance &)
{
    return nullptr;
}

} // namespace kiv::host
