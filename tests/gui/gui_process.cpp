#include "gui_process.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/RepaintPacer.h"
#include "guilib-ext/X11ChildWindow.h"

void installQuietXErrorHandler(); // x11_errors.cpp (Xlib's macros stay out of here)

void startGuiForProcess()
{
    // Held from a static so the leak checker sees it reachable to the end.
    static juce::ScopedJuceInitialiser_GUI *gui = nullptr;
    if (gui || juce::MessageManager::getInstanceWithoutCreating())
        return;
    gui = new juce::ScopedJuceInitialiser_GUI;
    installQuietXErrorHandler();
    // As the application does: a test's own round trips (a window's state,
    // the focus) read events into Xlib's queue, where the event loop would
    // leave a close request or a click until some other X traffic came.
    kiv::ui::watchQueuedXEvents(true);
    kiv::ui::startRepaintPacer();
}
