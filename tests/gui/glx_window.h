// An outside party's GL drawing into a native window, through its own X
// connection and a GLX context, as an external object would draw into the
// window a GL box hands out. Kept apart from the GUI library's headers
// (Xlib's macros clash with its names).
#pragma once

#include <string>

namespace guitest {

// Makes a GLX context for the window's own visual, makes it current on the
// window and clears it to the colour (then swaps and waits). False, with
// the reason in why, when the display or the window offers no GL.
bool glxClearWindow(unsigned long window, float red, float green, float blue, std::string *why);

// What the X server says of a window: its size, its place in its parent,
// its parent, and whether it is viewable (it and every ancestor mapped).
struct WindowState {
    bool exists = false;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long parent = 0;
    bool viewable = false;
};
WindowState windowState(unsigned long window);

} // namespace guitest
