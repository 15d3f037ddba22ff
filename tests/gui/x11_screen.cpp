// Screen pixels and the pointer through the X library, kept apart from the
// GUI library's headers (Xlib's macros clash with its names).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_open.h"

#include <cstdint>
#include <vector>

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

// The RGB of a screen rectangle's points, row by row, packed as 0xRRGGBB in
// one read; empty without a display or outside the screen.
std::vector<long> screenPixels(int x, int y, int width, int height)
{
    std::vector<long> out;
    Display *d = display();
    if (!d || width <= 0 || height <= 0)
        return out;
    XSync(d, False);
    XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img)
        return out;
    out.reserve(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            out.push_back(long(XGetPixel(img, col, row) & 0xFFFFFF));
    XDestroyImage(img);
    return out;
}
