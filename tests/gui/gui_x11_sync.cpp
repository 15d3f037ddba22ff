// The GUI library's X connection brought level with the server, apart from
// the harnesses (Xlib's macros stay out of them).
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

// X11's macros come last.
#include <X11/Xlib.h>

#include "guilib-ext/X11Errors.h"

namespace canvastest {

void syncGuiConnection()
{
    ::Display *d = kiv::ui::x11::display();
    if (!d)
        return;
    XSync(d, False);
    // The round trip can read events (an Expose, a paint's completion) into
    // Xlib's queue, where the event loop, woken only by news on the
    // connection, would leave them until the next news: hand them over now.
    if (XEventsQueued(d, QueuedAlready) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(d));
}

} // namespace canvastest
