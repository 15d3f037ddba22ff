/*
 * Looks at windows and the screen, and sends close requests, over one X connection that the four
 * functions share. It is opened on first use and kept open; without a display each function
 * returns its empty result or does nothing.
 */
#include "plugin_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_open.h"

#include <set>

namespace guitest {

namespace {

Display *display()
{
    static Display *d = guitest::openDisplay();
    return d;
}

} // namespace

std::vector<unsigned long> childWindows(unsigned long window)
{
    std::vector<unsigned long> out;
    Display *d = display();
    if (!d)
        return out;
    XSync(d, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, Window(window), &root, &parent, &children, &n)) {
        out.assign(children, children + n);
        if (children)
            XFree(children);
    }
    return out;
}

void internCloseAtoms()
{
    if (Display *d = display()) {
        // False for the only-if-exists argument is what makes the server create a missing atom.
        XInternAtom(d, "WM_PROTOCOLS", False);
        XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSync(d, False);
    }
}

bool requestClose(unsigned long window)
{
    Display *d = display();
    if (!d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes the server read the data as longs, hence data.l below: the protocol's atom
    // first, then the time.
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    XSync(d, False);
    return true;
}

int coloursIn(int x, int y, int width, int height)
{
    Display *d = display();
    if (!d || width <= 0 || height <= 0)
        return 0;
    XSync(d, False);
    // The rectangle has to lie wholly on the screen, or the server answers with an error instead
    // of an image.
    XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img)
        return 0;
    std::set<unsigned long> seen;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            seen.insert(XGetPixel(img, i, j) & 0xFFFFFF);
    XDestroyImage(img);
    return int(seen.size());
}

} // namespace guitest
