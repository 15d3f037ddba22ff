/*
 * Draws into a window and reads its state over a separate X connection that both functions share.
 * X errors arrive asynchronously, so the drawing and the state queries run between two XSync calls
 * with a temporary error handler in place. The first sync delivers older errors to the previous
 * handler, and the last brings in the new ones before s_failed is read.
 */
#include "glx_window.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_open.h"

namespace guitest {

namespace {

Display *display()
{
    // The drawing party's own connection: opened on first use, never closed.
    static Display *d = guitest::openDisplay();
    return d;
}

// Set by noteFailure and cleared just before that handler is installed, so it speaks only for the
// requests made since then.
bool s_failed = false;

// Returning at all is what counts: Xlib ignores the value, while its default error handler would
// end the process.
int noteFailure(Display *, XErrorEvent *)
{
    s_failed = true;
    return 0;
}

} // namespace

bool glxClearWindow(unsigned long window, float red, float green, float blue, std::string *why)
{
    auto fail = [why](const char *text) {
        if (why)
            *why = text;
        return false;
    };
    Display *d = display();
    if (!d)
        return fail("no display");
    int errorBase = 0, eventBase = 0;
    if (!glXQueryExtension(d, &errorBase, &eventBase))
        return fail("the display has no GLX");
    XWindowAttributes wa{};
    if (!window || !XGetWindowAttributes(d, Window(window), &wa))
        return fail("no such window");
    // A GLX context has to suit the visual the window was created with, so that visual is looked
    // up by its ID rather than chosen from a list of wanted attributes.
    XVisualInfo tmpl{};
    tmpl.visualid = XVisualIDFromVisual(wa.visual);
    int count = 0;
    XVisualInfo *vi = XGetVisualInfo(d, VisualIDMask, &tmpl, &count);
    if (!vi || count < 1)
        return fail("the window's visual is unknown");
    int usesGL = 0, doubleBuffered = 0;
    glXGetConfig(d, vi, GLX_USE_GL, &usesGL);
    glXGetConfig(d, vi, GLX_DOUBLEBUFFER, &doubleBuffered);
    // A visual without GL support leaves the context null and so takes the same failure path as a
    // context that could not be created.
    GLXContext context = usesGL ? glXCreateContext(d, vi, nullptr, True) : nullptr;
    XFree(vi);
    if (!context)
        return fail("no GL context for the window's visual");
    XSync(d, False);
    s_failed = false;
    XErrorHandler previous = XSetErrorHandler(noteFailure);
    bool ok = glXMakeCurrent(d, Window(window), context);
    if (ok) {
        glViewport(0, 0, wa.width, wa.height);
        glClearColor(red, green, blue, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // With a double-buffered visual the clear lands in the back buffer and shows only after
        // the swap.
        if (doubleBuffered)
            glXSwapBuffers(d, Window(window));
        glFinish();
        // Releases the context from this thread, so that the glXDestroyContext below can destroy
        // it at once instead of leaving it pending while current.
        glXMakeCurrent(d, None, nullptr);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    glXDestroyContext(d, context);
    if (!ok || s_failed)
        return fail("the context could not draw into the window");
    return true;
}

WindowState windowState(unsigned long window)
{
    WindowState s;
    Display *d = display();
    if (!d || !window)
        return s;
    XSync(d, False);
    s_failed = false;
    XErrorHandler previous = XSetErrorHandler(noteFailure);
    XWindowAttributes wa{};
    const Status got = XGetWindowAttributes(d, Window(window), &wa);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // The tree is asked for only when the attributes were read; otherwise tree stays 0 and
    // children null.
    const Status tree = got ? XQueryTree(d, Window(window), &root, &parent, &children, &n) : 0;
    if (children)
        XFree(children);
    XSync(d, False);
    XSetErrorHandler(previous);
    // A window that vanishes between the two queries gives the default state, with exists false,
    // never a half-filled one.
    if (!got || !tree || s_failed)
        return s;
    s.exists = true;
    s.x = wa.x;
    s.y = wa.y;
    s.width = wa.width;
    s.height = wa.height;
    s.parent = parent;
    s.viewable = wa.map_state == IsViewable;
    return s;
}

} // namespace guitest
