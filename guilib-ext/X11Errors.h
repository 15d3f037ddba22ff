// The GUI library's own X connection, and a trap for the errors of our own
// requests on it. Message thread only; a trap is made under the display lock.
#pragma once

#ifndef JUCE_GUI_BASICS_INCLUDE_XHEADERS
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui::x11 {

// Null without an X connection.
::Display *display();

// Requests whose errors are ours to judge, not the library's: a window id
// may be stale or foreign, and our windows die with a peer window that is
// destroyed before the owner hears of it.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display *d);
    ~ErrorTrap() { finish(); }
    // True when every request since the start went through.
    bool finish();

private:
    ::Display *d;
    XErrorHandler previous = nullptr;
    bool active = true;
};

// Whether the window exists; false for a stale or foreign id.
bool windowExists(::Display *d, ::Window w);

} // namespace kiv::ui::x11
