// Process-wide state shared by the VST module and instance code.
#pragma once

#include <atomic>
#include <string>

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

// Called in a catch block around plug-in code: keeps, for the calling
// thread, what the plug-in threw from `where` unless a failure is already
// kept there, so the first failure of an operation is the one reported.
void noteFailure(const char *where);
// The failure kept on this thread ("" for none), which is then forgotten.
std::string takeFailure();

} // namespace kiv::host::vst
