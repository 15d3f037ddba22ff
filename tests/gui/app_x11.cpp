// What another process shows on the display, read through the X library:
// its mapped top-level windows and the windows made on the root.
#include "app_x11.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

void installQuietXErrorHandler(); // x11_errors.cpp

namespace apptest {

namespace {

// The connection shared by the functions here that do not open their own. The static is
// initialised on the first call only, so a failed open is remembered too: later calls return null
// again without another try.
Display *display()
{
    static Display *d = [] {
        Display *opened = XOpenDisplay(nullptr);
        // A window listed and gone before its attributes are read must not
        // end the test process (Xlib's default handler exits).
        installQuietXErrorHandler();
        // A window manager makes these; without one a client that looks
        // them up at start (the GUI library does) would take no close request.
        if (opened) {
            // False asks the server to create the atom when no client has made it yet.
            XInternAtom(opened, "WM_PROTOCOLS", False);
            XInternAtom(opened, "WM_DELETE_WINDOW", False);
            XSync(opened, False);
        }
        return opened;
    }();
    return d;
}

// A window property's bytes (format 8) or first cardinal (format 32).
bool property(Display *d, Window w, const char *name, std::string *bytes, long *number)
{
    // True looks the name up without creating it. No atom means that no window can have such a
    // property.
    Atom atom = XInternAtom(d, name, True);
    if (atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so up to 16 KiB are read. A property the window lacks still
    // returns Success, but with no data, which is why data is tested as well.
    if (XGetWindowProperty(d, w, atom, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return false;
    bool ok = false;
    // Xlib hands format 32 items over as C longs, 8 bytes each on 64-bit Linux, so the number is
    // read as an unsigned long and not as a 32-bit value.
    if (bytes && format == 8) {
        bytes->assign(reinterpret_cast<char *>(data), count);
        ok = true;
    } else if (number && format == 32 && count > 0) {
        *number = long(*reinterpret_cast<unsigned long *>(data));
        ok = true;
    }
    XFree(data);
    return ok;
}

} // namespace

bool haveDisplay() { return display() != nullptr; }

// Asks the server anew on each call and looks at the direct children of the root only. An empty
// result can also mean that there is no display or that the query failed.
std::vector<TopWindow> shownTopWindows(long pid)
{
    std::vector<TopWindow> out;
    Display *d = display();
    if (!d)
        return out;
    XSync(d, False);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n))
        return out;
    // Bottom to top: the last is the front-most.
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        // A window destroyed since XQueryTree makes this call return 0 and is passed over; the
        // quiet error handler keeps the process alive through it.
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        long owner = -1;
        // With a pid given, a window that does not carry _NET_WM_PID is left out, as its owner is
        // unknown. With pid 0 the property is not read at all.
        if (pid > 0 && (!property(d, children[i], "_NET_WM_PID", nullptr, &owner) || owner != pid))
            continue;
        TopWindow t;
        t.id = children[i];
        t.x = a.x;
        t.y = a.y;
        t.width = a.width;
        t.height = a.height;
        // The result is ignored on purpose: a window without a readable name is still listed, with
        // an empty title.
        property(d, children[i], "WM_NAME", &t.title, nullptr);
        out.push_back(t);
    }
    if (children)
        XFree(children);
    return out;
}

// Windows created since the watch began, by id, and whether each has been mapped. Entries stay
// when a window is destroyed, so short-lived windows are still reported.
struct RootWatch::Impl {
    Display *d = nullptr;
    std::map<unsigned long, MappedSize> windows;
    std::map<unsigned long, bool> shown;
};

RootWatch::RootWatch() : impl(new Impl)
{
    // A connection of its own, so that nothing else reads its events.
    impl->d = XOpenDisplay(nullptr);
    if (impl->d) {
        // This mask on the root reports the creation, resizing and mapping of its direct children.
        // The sync makes sure the server has the request before the constructor returns, so a
        // window made right afterwards is not missed.
        XSelectInput(impl->d, DefaultRootWindow(impl->d), SubstructureNotifyMask);
        XSync(impl->d, False);
    }
}

RootWatch::~RootWatch()
{
    if (impl->d)
        XCloseDisplay(impl->d);
    delete impl;
}

bool RootWatch::ok() const { return impl->d != nullptr; }

// Brings count and the maps up to date from the queued events. It needs an open connection, which
// created() and mapped() check before calling it.
void RootWatch::drain()
{
    // The round trip brings in the events the server has already generated, so XPending sees them
    // all and the loop ends without blocking.
    XSync(impl->d, False);
    while (XPending(impl->d)) {
        XEvent e;
        XNextEvent(impl->d, &e);
        if (e.type == CreateNotify) {
            ++count;
            MappedSize &m = impl->windows[e.xcreatewindow.window];
            m.id = e.xcreatewindow.window;
            m.width = e.xcreatewindow.width;
            m.height = e.xcreatewindow.height;
        } else if (e.type == ConfigureNotify && impl->windows.count(e.xconfigure.window)) {
            // Only windows whose creation was seen get here; without the count() test, operator[]
            // would add an entry for a window older than the watch.
            MappedSize &m = impl->windows[e.xconfigure.window];
            m.width = e.xconfigure.width;
            m.height = e.xconfigure.height;
        } else if (e.type == MapNotify && impl->windows.count(e.xmap.window) && !impl->shown[e.xmap.window]) {
            // The first mapping alone sets the mapped size. A window created at 100x50, resized to
            // 300x200, mapped and then resized to 400x200 reports 300x200 as mapped and 400x200 as
            // its size now.
            impl->shown[e.xmap.window] = true;
            MappedSize &m = impl->windows[e.xmap.window];
            m.mappedWidth = m.width;
            m.mappedHeight = m.height;
        }
    }
}

int RootWatch::created()
{
    // -1 tells a missing connection apart from 0, no windows made.
    if (!impl->d)
        return -1;
    drain();
    return count;
}

std::vector<MappedSize> RootWatch::mapped()
{
    std::vector<MappedSize> v;
    if (!impl->d)
        return v;
    drain();
    for (const auto &[id, m] : impl->windows)
        if (impl->shown[id])
            v.push_back(m);
    return v;
}

} // namespace apptest

namespace apptest {

bool focusIn(unsigned long window)
{
    Display *d = display();
    if (!d)
        return false;
    Window focus = 0;
    int revert = 0;
    // The focus can also be None or PointerRoot, which are not windows to climb from; the loop
    // then does not run and the answer is false.
    XGetInputFocus(d, &focus, &revert);
    // Up from the focus window to the root.
    for (int depth = 0; depth < 16 && focus != None && focus != PointerRoot; ++depth) {
        if (focus == window)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n))
            return false;
        if (children)
            XFree(children);
        // A child of the root was just compared and did not match, so the window is not among the
        // focus window's ancestors below the root.
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

FocusWatch::FocusWatch(unsigned long w) : window(w)
{
    Display *own = XOpenDisplay(nullptr);
    if (own) {
        // Only changes after this request are reported: a window that already has the focus when
        // the watch is built counts as gained only after a new FocusIn.
        XSelectInput(own, w, FocusChangeMask);
        XSync(own, False);
    }
    d = own;
}

FocusWatch::~FocusWatch()
{
    if (d)
        XCloseDisplay(static_cast<Display *>(d));
}

bool FocusWatch::gained()
{
    auto *own = static_cast<Display *>(d);
    if (!own)
        return false;
    XSync(own, False);
    XEvent e;
    // Takes every FocusIn queued so far. seen is never reset, so the answer stays true after the
    // focus has moved on.
    while (XCheckTypedWindowEvent(own, window, FocusIn, &e))
        seen = true;
    return seen;
}

bool askToClose(unsigned long window) { return askToCloseOn(display(), window); }

// Builds the client message that the window manager conventions define for closing. True means
// that the event was sent, not that the window has closed or will.
bool askToCloseOn(void *connection, unsigned long window)
{
    Display *d = static_cast<Display *>(connection);
    if (!d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &e) != 0;
    // Without the flush the request could stay in Xlib's output buffer while the test waits for
    // the window to go.
    XFlush(d);
    return sent;
}

int runTool(const std::vector<std::string> &args)
{
    // argv needs writable, null-terminated strings. The pointers taken below stay valid only while
    // copy is not changed. args must hold at least the program's name.
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number and not -1, so anything but 0 is a failure. The child
    // inherits this process's environment.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A program ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace apptest

namespace apptest {

namespace {

bool haveFixes(Display *d)
{
    int event = 0, error = 0;
    return d && XFixesQueryExtension(d, &event, &error);
}

// serial is written only when an image was read; on failure the caller's value stays and the image
// returned is empty.
CursorImage cursorOf(Display *d, unsigned long *serial)
{
    CursorImage out;
    XFixesCursorImage *image = haveFixes(d) ? XFixesGetCursorImage(d) : nullptr;
    if (!image)
        return out;
    out.width = image->width;
    out.height = image->height;
    out.xhot = image->xhot;
    out.yhot = image->yhot;
    // XFixes stores one unsigned long per pixel, so the range is width times height elements, not
    // bytes.
    out.pixels.assign(image->pixels, image->pixels + size_t(image->width) * image->height);
    if (serial)
        *serial = image->cursor_serial;
    XFree(image);
    return out;
}

} // namespace

CursorImage shownCursor() { return cursorOf(display(), nullptr); }

CursorImage fontCursor(unsigned shape)
{
    Display *d = display();
    if (!haveFixes(d))
        return {};
    unsigned long before = 0, now = 0;
    // The serial of the cursor shown before the change; the loop below waits for a different one,
    // which tells that the server has switched cursors.
    cursorOf(d, &before);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing or placing the window, so it really lies where it is
    // made.
    attributes.override_redirect = True;
    attributes.cursor = XCreateFontCursor(d, shape);
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWCursor, &attributes);
    XMapRaised(d, w);
    XSync(d, False);
    // Puts the pointer at (4, 4), the middle of the 8x8 window.
    XWarpPointer(d, None, w, 0, 0, 0, 0, 4, 4);
    XSync(d, False);
    // The server shows the window's cursor once the pointer is in it.
    CursorImage out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (out = cursorOf(d, &now); now == before && std::chrono::steady_clock::now() < deadline;
         out = cursorOf(d, &now))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XDestroyWindow(d, w);
    XFreeCursor(d, attributes.cursor);
    XSync(d, False);
    // If the serial has not changed within the 5 seconds, out still holds the earlier cursor, so
    // an empty image is returned in its place.
    return now == before ? CursorImage{} : out;
}

} // namespace apptest
