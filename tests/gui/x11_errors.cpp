// An X error handler that ignores errors, as the GUI library's own does
// inside an application.
#include <X11/Xlib.h>

void installQuietXErrorHandler()
{
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
}
