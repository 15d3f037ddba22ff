// Process-wide state shared by the VST module and instance code.
#pragma once

#include <atomic>

namespace kiv::host::vst {

// Raised while the message thread is inside a call into plug-in code (a
// dispatch, a module load, an instance's construction), so a plug-in asking
// for idle time from inside such a call does not run timers and repaints
// again.
extern std::atomic<int> insideCallCount;

class InsidePluginCall {
public:
    InsidePluginCall();
    ~InsidePluginCall();
    InsidePluginCall(const InsidePluginCall &) = delete;
    InsidePluginCall &operator=(const InsidePluginCall &) = delete;

private:
    bool counted;
};

// The unique ID of the plug-in of a shell file about to be made: the host's
// answer when a plug-in asks which one to be.
extern std::atomic<int> shellSelection;

} // namespace kiv::host::vst
