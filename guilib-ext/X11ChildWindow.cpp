// Through the GUI library's own connection and X functions, so requests are
// ordered with the library's own on the same windows.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/X11ChildWindow.h"
#include "guilib-ext/X11Errors.h"
#include "guilib-ext/X11EventHook.h"

#include <dlfcn.h>
#include <X11/extensions/shapeconst.h>

#include <atomic>
#include <vector>

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace kiv::ui {

namespace {

::Window windowOf(juce::Component *c)
{
    juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
    return peer ? ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())) : 0;
}

// The window's parent and root, asked of the server; the caller holds the lock.
bool parentOf(::Display *d, ::Window w, ::Window &root, ::Window &parent)
{
    auto *x = juce::X11Symbols::getInstance();
    ::Window *children = nullptr;
    unsigned int count = 0;
    if (!x->xQueryTree(d, w, &root, &parent, &children, &count))
        return false;
    if (children)
        x->xFree(children);
    return true;
}

std::atomic<bool> s_failed{false};

// A light poll of Xlib's own queue: no request, no system call.
class QueuedXEventWatch : public juce::Timer {
public:
    void timerCallback() override
    {
        ::Display *d = x11::display();
        if (!d)
            return;
        auto *x = juce::X11Symbols::getInstance();
        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            queued = x->xEventsQueued(d, QueuedAlready);
        }
        if (queued > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(d));
    }
};

// Deleted in the application's shutdown; a process that ends without one
// leaves it to the exit rather than stop a timer after the library is gone.
QueuedXEventWatch *s_queuedWatch = nullptr;

// A window manager that raises or focuses a window sends it a synthetic
// configure event that only repeats where the window is. The library takes
// every configure event of a titled window for a title-bar drag and closes
// an open menu: the one the click that raised the window had just opened.
// Such a repeat is handed on addressed to no window, which nothing handles.
bool repeatsPlace(const XConfigureEvent &c)
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;) {
        juce::ComponentPeer *peer = juce::ComponentPeer::getPeer(i);
        if (::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())) != c.window)
            continue;
        const auto known = (peer->getBounds().toDouble() * peer->getPlatformScaleFactor()).toNearestInt();
        return known == juce::Rectangle<int>(c.x, c.y, c.width, c.height);
    }
    return false;
}

void dropRepeatedPlace(XEvent &e)
{
    if (e.type == ConfigureNotify && e.xconfigure.send_event && repeatsPlace(e.xconfigure))
        e.xany.window = None;
}

int noteFailure(::Display *, XErrorEvent *)
{
    s_failed = true;
    return 0;
}

} // namespace

namespace x11 {

::Display *display()
{
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    return xws ? xws->getDisplay() : nullptr;
}

ErrorTrap::ErrorTrap(::Display *display) : d(display)
{
    auto *x = juce::X11Symbols::getInstance();
    // Earlier requests' errors must not count against these.
    x->xSync(d, False);
    s_failed = false;
    previous = x->xSetErrorHandler(noteFailure);
}

bool ErrorTrap::finish()
{
    if (active) {
        auto *x = juce::X11Symbols::getInstance();
        x->xSync(d, False);
        x->xSetErrorHandler(previous);
        active = false;
    }
    return !s_failed;
}

bool windowExists(::Display *d, ::Window w)
{
    XWindowAttributes attributes{};
    ErrorTrap trap(d);
    const Status ok = juce::X11Symbols::getInstance()->xGetWindowAttributes(d, w, &attributes);
    return trap.finish() && ok != 0;
}

} // namespace x11

void makeWindowManagerAtoms()
{
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display *d = xws ? xws->getDisplay() : nullptr;
    if (!d)
        return;
    using Atoms = juce::XWindowSystemUtilities::Atoms;
    // The library reads these fields at every window it makes and every
    // message it gets, so filling them in is all it takes.
    auto &atoms = const_cast<Atoms &>(xws->getAtoms());
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto make = [&](::Atom &atom, const char *name) {
        if (atom == None)
            atom = x->xInternAtom(d, name, False);
    };
    make(atoms.protocols, "WM_PROTOCOLS");
    make(atoms.protocolList[Atoms::TAKE_FOCUS], "WM_TAKE_FOCUS");
    make(atoms.protocolList[Atoms::DELETE_WINDOW], "WM_DELETE_WINDOW");
    make(atoms.protocolList[Atoms::PING], "_NET_WM_PING");
}

void ignoreRepeatedPlaces(bool on)
{
    if (on)
        addXEventFilter(dropRepeatedPlace, XEventFilterKind::changes);
    else
        removeXEventFilter(dropRepeatedPlace);
}

void watchQueuedXEvents(bool on)
{
    if (on && !s_queuedWatch) {
        s_queuedWatch = new QueuedXEventWatch;
        s_queuedWatch->startTimer(50);
    } else if (!on) {
        delete s_queuedWatch;
        s_queuedWatch = nullptr;
    }
}

bool nativeWindowExists(uintptr_t window)
{
    ::Display *d = x11::display();
    if (!window || !d)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return x11::windowExists(d, ::Window(window));
}

void AssociateWithParent(juce::Component *component, juce::Component *parent)
{
    ::Display *d = x11::display();
    const ::Window w = windowOf(component), p = windowOf(parent);
    if (!d || !w || !p || w == p)
        return;
    auto *x = juce::X11Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const ::Window value = p;
        x->xChangeProperty(d, w, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char *>(&value), 1);
        x->xFlush(d);
    }
    component->getPeer()->toFront(false);
}

void DisassociateFromParent(juce::Component *component)
{
    ::Display *d = x11::display();
    const ::Window w = windowOf(component);
    if (!d || !w)
        return;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xDeleteProperty(d, w, XA_WM_TRANSIENT_FOR);
    x->xFlush(d);
}

uintptr_t nativeParentOf(juce::Component *component)
{
    ::Display *d = x11::display();
    const ::Window w = windowOf(component);
    if (!d || !w)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, parent = 0;
    if (!parentOf(d, w, root, parent))
        return 0;
    return parent && parent != root ? uintptr_t(parent) : 0;
}

namespace {

// The child of the root window that holds w: w itself, or the frame a window
// manager reparented it into. 0 when it cannot be asked.
::Window topLevelOf(::Display *d, ::Window w)
{
    for (int depth = 0; w && depth < 16; ++depth) {
        ::Window root = 0, parent = 0;
        if (!parentOf(d, w, root, parent))
            return 0;
        if (!parent || parent == root)
            return w;
        w = parent;
    }
    return 0;
}

} // namespace

bool nativeStackedAbove(juce::ComponentPeer *front, juce::ComponentPeer *behind)
{
    ::Display *d = x11::display();
    auto handle = [](juce::ComponentPeer *p) {
        return p ? ::Window(reinterpret_cast<juce::pointer_sized_uint>(p->getNativeHandle())) : ::Window(0);
    };
    if (!d || !handle(front) || !handle(behind))
        return false;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ::Window a = topLevelOf(d, handle(front)), b = topLevelOf(d, handle(behind));
    if (!a || !b || a == b)
        return false;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!x->xQueryTree(d, x->xRootWindow(d, x->xDefaultScreen(d)), &root, &parent, &children, &count))
        return false;
    // Bottom first: the front window must come later.
    int at = -1, bt = -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == a)
            at = int(i);
        else if (children[i] == b)
            bt = int(i);
    }
    if (children)
        x->xFree(children);
    return at >= 0 && bt >= 0 && at > bt;
}

void restackBeneath(juce::ComponentPeer *behind, juce::ComponentPeer *front)
{
    if (!behind || !front || behind == front)
        return;
    front->toBehind(behind);
    ::Display *d = x11::display();
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    if (!d || !xws)
        return;
    static bool handling = false;
    auto *x = juce::X11Symbols::getInstance();
    std::vector<XEvent> events;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // The round trip sends the request and brings its answer into Xlib's queue.
        x->xSync(d, False);
        if (handling)
            return;
        const ::Window w = ::Window(reinterpret_cast<juce::pointer_sized_uint>(behind->getNativeHandle()));
        XEvent event{};
        while (w && x->xCheckTypedWindowEvent(d, w, ConfigureNotify, &event))
            events.push_back(event);
    }
    // Handled now, in their order, by the library's own handler: left in the
    // queue they would come after the menu the press that raised the window
    // opens, and the library closes a menu on any configure event of a titled
    // window (it takes it for a title-bar drag).
    const juce::ScopedValueSetter<bool> guard(handling, true);
    for (XEvent &event : events)
        if (juce::ComponentPeer::isValidPeer(behind))
            // On Linux every peer is the library's X peer, whose first base is ComponentPeer.
            xws->handleWindowMessage(reinterpret_cast<juce::LinuxComponentPeer *>(behind), event);
}

bool nativeScreenPosition(juce::Component *component, juce::Point<int> &out)
{
    ::Display *d = x11::display();
    const ::Window w = windowOf(component);
    if (!d || !w)
        return false;
    auto *x = juce::X11Symbols::getInstance();
    int rx = 0, ry = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        ::Window child = 0;
        if (!x->xTranslateCoordinates(d, w, x->xRootWindow(d, x->xDefaultScreen(d)), 0, 0, &rx, &ry, &child))
            return false;
    }
    juce::Component &top = component->getPeer()->getComponent();
    out = juce::Point<int>(rx, ry) + top.getLocalPoint(component, juce::Point<int>());
    return true;
}

namespace {

using ShapeCombineRectangles = void (*)(::Display *, ::Window, int, int, int, XRectangle *, int, int, int);

// The shape extension's client side, from the library the GUI library itself
// loads; null when it is missing.
ShapeCombineRectangles shapeCombineRectangles()
{
    static const ShapeCombineRectangles fn = []() -> ShapeCombineRectangles {
        void *lib = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<ShapeCombineRectangles>(dlsym(lib, "XShapeCombineRectangles")) : nullptr;
    }();
    return fn;
}

} // namespace

void makeClickThrough(juce::Component *component)
{
    ::Display *d = x11::display();
    const ::Window w = windowOf(component);
    const ShapeCombineRectangles combine = shapeCombineRectangles();
    if (!d || !w || !combine)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // A server without the extension answers with an error, not ours to end on.
    x11::ErrorTrap trap(d);
    combine(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    trap.finish();
}

void addToDesktopClickThrough(juce::Component *component, int styleFlags)
{
    if (!component)
        return;
    component->addToDesktop(styleFlags | juce::ComponentPeer::windowIgnoresMouseClicks);
    makeClickThrough(component);
}

void MakeParentKeyWindow(juce::Component *component)
{
    ::Display *d = x11::display();
    const uintptr_t parent = nativeParentOf(component);
    if (!d || !parent)
        return;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSetInputFocus(d, ::Window(parent), RevertToParent, CurrentTime);
    x->xFlush(d);
}

} // namespace kiv::ui
