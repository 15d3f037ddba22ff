// Screen pixels and the pointer through the X library, kept apart from the
// GUI library's headers (Xlib's macros clash with its names).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_open.h"

#include <cstdint>

namespace {

Display *display()
{
    // One connection for the process: opened on first use, never closed.
    static Display *d = guitest::openDisplay();
    return d;
}

} // namespace

// The RGB of one screen point packed as 0xRRGGBB; -1 without a display.
long screenPixel(int x, int y)
{
    Display *d = display();
    if (!d)
        return -1;
    XSync(d, False);
    XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return -1;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return long(p & 0xFFFFFF);
}
