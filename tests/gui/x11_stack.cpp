// The stacking order of the screen's top-level windows, as the X server
// keeps it.
#include <X11/Xlib.h>

#include <vector>

// Window ids from the front-most to the back-most; empty without a display.
std::vector<unsigned long> x11StackingOrder()
{
    std::vector<unsigned long> order;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return order;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        for (unsigned i = n; i-- > 0;)
            order.push_back(children[i]);
    if (children)
        XFree(children);
    XCloseDisplay(d);
    return order;
}
