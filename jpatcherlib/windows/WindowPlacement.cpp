// Through the GUI library's own connection and X functions: the hints are
// written just before the library maps the window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "jpatcherlib/windows/WindowPlacement.h"

#include "guilib-ext/X11Errors.h"

#include <algorithm>
#include <array>
#include <string>

namespace kiv::ui {

namespace {

bool hasProperty(::Display *d, ::Window w, ::Atom property)
{
    auto *x = juce::X11Symbols::getInstance();
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const bool found = x->xGetWindowProperty(d, w, property, 0, 4, False, AnyPropertyType, &type, &format, &count,
                                             &after, &data) == Success &&
                       data && count > 0;
    if (data)
        x->xFree(data);
    return found;
}

// Replies read while waiting leave the library's events queued where its
// event loop does not look until the connection has news: an event sent to
// the window itself is such news.
void wakeEventLoop(::Display *d, ::Window w)
{
    auto *x = juce::X11Symbols::getInstance();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = x->xInternAtom(d, "_KIV_WAKE", False);
    e.xclient.format = 32;
    x->xSendEvent(d, w, False, NoEventMask, &e);
    x->xFlush(d);
}

// Whether a window manager runs, asked once: without one nothing here has
// an effect, and the windows need no X requests of their own.
bool managed(::Display *d, ::Window w)
{
    static int s_managed = -1;
    if (s_managed < 0) {
        auto *x = juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        s_managed = hasProperty(d, x->xDefaultRootWindow(d), x->xInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False));
        wakeEventLoop(d, w);
    }
    return s_managed != 0;
}

} // namespace

bool learnFrame(juce::ComponentPeer *peer)
{
    if (!peer || !peer->getNativeHandle())
        return false;
    ::Display *d = x11::display();
    if (!d)
        return false;
    auto *x = juce::X11Symbols::getInstance();
    const ::Window w = ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    if (!managed(d, w))
        return false;
    bool known = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const ::Window root = x->xDefaultRootWindow(d);
        const ::Atom extents = x->xInternAtom(d, "_NET_FRAME_EXTENTS", False);
        known = hasProperty(d, w, extents);
        if (!known) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = x->xInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
            e.xclient.format = 32;
            x->xSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            // A manager that keeps to the convention answers at once.
            const auto deadline = juce::Time::getMillisecondCounter() + 250;
            while (!(known = hasProperty(d, w, extents)) && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep(2);
        }
        wakeEventLoop(d, w);
    }
    return known;
}

void keepPlaceWhenShown(juce::ComponentPeer *peer)
{
    if (!peer || !peer->getNativeHandle())
        return;
    ::Display *d = x11::display();
    if (!d)
        return;
    auto *x = juce::X11Symbols::getInstance();
    const ::Window w = ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    if (!managed(d, w))
        return;
    juce::Point<int> at = peer->getBounds().getTopLeft();
    if (const auto frame = peer->getFrameSizeIfPresent())
        at -= juce::Point<int>(frame->getLeft(), frame->getTop());
    at = juce::Desktop::getInstance().getDisplays().logicalToPhysical(at);

    // The size hints as the library left them (its limits kept), as the
    // eighteen longs of the property.
    std::array<long, 18> hints{};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    {
        ::Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (x->xGetWindowProperty(d, w, XA_WM_NORMAL_HINTS, 0, long(hints.size()), False, XA_WM_SIZE_HINTS, &type,
                                  &format, &count, &after, &data) == Success &&
            data) {
            if (format == 32)
                std::copy_n(reinterpret_cast<long *>(data), std::min<unsigned long>(count, hints.size()),
                            hints.begin());
            x->xFree(data);
        }
    }
    hints[0] |= USPosition | PWinGravity;
    hints[1] = at.x;
    hints[2] = at.y;
    hints[17] = NorthWestGravity;
    x->xChangeProperty(d, w, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, PropModeReplace,
                       reinterpret_cast<unsigned char *>(hints.data()), int(hints.size()));
    wakeEventLoop(d, w);
}

bool compositingManagerRuns()
{
    ::Display *d = x11::display();
    if (!d)
        return false;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const std::string name = "_NET_WM_CM_S" + std::to_string(x->xDefaultScreen(d));
    return x->xGetSelectionOwner(d, x->xInternAtom(d, name.c_str(), False)) != None;
}

} // namespace kiv::ui
