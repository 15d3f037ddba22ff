// An X error handler that ignores errors, as the GUI library's own does
// inside an application.
#include <X11/Xlib.h>

#include "x11_open.h"

void installQuietXErrorHandler()
{
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
}

#include <X11/XKBlib.h>

// Locks or unlocks caps lock on the display's core keyboard; false without
// one. The connection stays open: a server whose last client leaves resets
// its keyboard state.
bool setCapsLock(bool on)
{
    static Display *d = guitest::openDisplay();
    if (!d)
        return false;
    bool ok = XkbLockModifiers(d, XkbUseCoreKbd, LockMask, on ? LockMask : 0) != 0;
    XSync(d, False);
    return ok;
}
