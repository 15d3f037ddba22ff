// Through the GUI library's own connection and X functions, so requests are
// ordered with the library's own on the same windows (the peer window ours
// live in is the library's).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/NativeChildWindow.h"
#include "guilib-ext/X11Errors.h"

#include <algorithm>

namespace kiv::ui {

namespace {

using x11::display;
using x11::ErrorTrap;
using x11::windowExists;

juce::Rectangle<int> scaled(juce::Rectangle<int> r, double scale)
{
    return scale == 1.0 ? r : (r.toDouble() * scale).toNearestInt();
}

} // namespace

NativeChildWindow::NativeChildWindow(juce::Component &c, int width, int height)
    : juce::ComponentMovementWatcher(&c), owner(c)
{
    create(width, height);
    update();
}

NativeChildWindow::~NativeChildWindow()
{
    ::Display *d = display();
    if (!d || !clip)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorTrap trap(d);
    // The window handed out goes with it.
    juce::X11Symbols::getInstance()->xDestroyWindow(d, ::Window(clip));
}

bool NativeChildWindow::create(int width, int height)
{
    ::Display *d = display();
    if (!d)
        return false;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const int screen = x->xDefaultScreen(d);
    const ::Window root = x->xRootWindow(d, screen);
    // The screen's own visual, whatever the peer window's: its colour map
    // and border are given, so a parent of another depth takes it too. No
    // event is selected, so none stops here.
    XSetWindowAttributes a{};
    a.colormap = DefaultColormap(d, screen);
    a.border_pixel = 0;
    a.background_pixel = BlackPixel(d, screen);
    a.event_mask = NoEventMask;
    const unsigned long mask = CWColormap | CWBorderPixel | CWBackPixel | CWEventMask;
    const auto w = unsigned(std::max(1, width)), h = unsigned(std::max(1, height));
    ErrorTrap trap(d);
    const ::Window outer = x->xCreateWindow(d, root, 0, 0, w, h, 0, DefaultDepth(d, screen), InputOutput,
                                            DefaultVisual(d, screen), mask, &a);
    const ::Window inner = outer ? x->xCreateWindow(d, outer, 0, 0, w, h, 0, DefaultDepth(d, screen), InputOutput,
                                                    DefaultVisual(d, screen), mask, &a)
                                 : 0;
    // Shown whenever the clip window is.
    if (inner)
        x->xMapWindow(d, inner);
    if (!trap.finish() || !outer || !inner) {
        if (outer)
            x->xDestroyWindow(d, outer);
        return false;
    }
    clip = uintptr_t(outer);
    window = uintptr_t(inner);
    parent = uintptr_t(root);
    mapped = false;
    clipBounds = {};
    windowBounds = {0, 0, int(w), int(h)};
    return true;
}

void NativeChildWindow::update() { place(true); }

void NativeChildWindow::place(bool retry)
{
    ::Display *d = display();
    if (!d)
        return;
    // No connection when made: made with the owner's size once there is one.
    if (!clip && !create(owner.getWidth(), owner.getHeight()))
        return;

    juce::ComponentPeer *peer = owner.getPeer();
    juce::Rectangle<int> area, visible;
    if (peer && owner.isShowing()) {
        juce::Component &top = peer->getComponent();
        area = top.getLocalArea(&owner, owner.getLocalBounds());
        visible = area;
        for (juce::Component *p = owner.getParentComponent(); p && !visible.isEmpty(); p = p->getParentComponent())
            visible = visible.getIntersection(top.getLocalArea(p, p->getLocalBounds()));
        const double scale = peer->getPlatformScaleFactor();
        area = scaled(area, scale);
        visible = scaled(visible, scale);
    }
    const bool show = !area.isEmpty() && !visible.isEmpty();
    // The window keeps the owner's whole size; only the clip window is cut,
    // so a drawing's scale never changes with scrolling.
    const juce::Rectangle<int> inner = area.translated(-visible.getX(), -visible.getY());

    auto *x = juce::X11Symbols::getInstance();
    const ::Window target = peer ? ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()))
                                 : x->xRootWindow(d, x->xDefaultScreen(d));
    // Parents move and resize often (every scroll step): only changes go
    // to the server.
    if (uintptr_t(target) == parent && show == mapped && (!show || (visible == clipBounds && inner == windowBounds)))
        return;
    bool ok = true;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        ErrorTrap trap(d);
        if (uintptr_t(target) != parent) {
            if (mapped)
                x->xUnmapWindow(d, ::Window(clip));
            mapped = false;
            x->xReparentWindow(d, ::Window(clip), target, 0, 0);
            parent = uintptr_t(target);
            clipBounds = {};
        }
        if (show) {
            if (visible != clipBounds)
                x->xMoveResizeWindow(d, ::Window(clip), visible.getX(), visible.getY(), unsigned(visible.getWidth()),
                                     unsigned(visible.getHeight()));
            if (inner != windowBounds)
                x->xMoveResizeWindow(d, ::Window(window), inner.getX(), inner.getY(), unsigned(inner.getWidth()),
                                     unsigned(inner.getHeight()));
            clipBounds = visible;
            windowBounds = inner;
            if (!mapped)
                x->xMapRaised(d, ::Window(clip));
            mapped = true;
        } else if (mapped) {
            x->xUnmapWindow(d, ::Window(clip));
            mapped = false;
        }
        ok = trap.finish();
    }
    if (ok || !retry)
        return;
    // The windows went with a peer window destroyed under them: new ones
    // (with new ids) take their place.
    bool gone = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        gone = !windowExists(d, ::Window(window));
    }
    if (!gone)
        return;
    clip = window = parent = 0;
    mapped = false;
    if (create(std::max(1, windowBounds.getWidth()), std::max(1, windowBounds.getHeight())))
        place(false);
}

void NativeChildWindow::componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(c, wasMoved, wasResized);
    update();
}

void NativeChildWindow::componentMovedOrResized(bool, bool) {}

void NativeChildWindow::componentPeerChanged() { update(); }

void NativeChildWindow::componentVisibilityChanged() { update(); }

} // namespace kiv::ui
