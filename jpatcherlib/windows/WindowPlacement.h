// Where a window manager puts a window when it is shown.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

// Asks the window manager to put the frame of the peer's native window,
// which is about to be mapped, at the window's own position less the frame
// the peer knows of (the GUI library's later size hints drop the program's
// position, and a manager then places the window as it likes). Nothing
// without a native window, an X display or a window manager.
void keepPlaceWhenShown(juce::ComponentPeer *peer);

// Asks the window manager, when one runs, for the frame it will give the
// peer's native window, and waits a moment for the answer; true once the
// window carries it (the GUI library then reads it on its next placing).
bool learnFrame(juce::ComponentPeer *peer);

// Whether a compositing manager runs on the display's screen (it owns the
// _NET_WM_CM_S<screen> selection): only then do see-through pixels of a
// window show what lies below it. Asked each time (one can start later).
bool compositingManagerRuns();

} // namespace kiv::ui
