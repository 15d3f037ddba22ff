// Through the GUI library's own display connection and X functions: a
// request window of our own receives the selection owner's answer, and
// large answers arrive in pieces (the INCR protocol).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/ClipboardImage.h"
#include "guilib-ext/X11Errors.h"

#include <algorithm>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce {
extern ::Window juce_messageWindowHandle; // the library's own clipboard window
}

namespace kiv::ui {

namespace {

constexpr size_t maxBytes = size_t(256) << 20; // refuse larger answers
constexpr int answerWaitMs = 2000;             // for the owner's first answer and each piece

struct Request {
    ::Display *d;
    juce::X11Symbols *x;
    ::Window w = 0;
    ::Atom property;

    Request(::Display *display, juce::X11Symbols *symbols) : d(display), x(symbols)
    {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        w = x->xCreateWindow(d, x->xDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                             &attributes);
        property = x->xInternAtom(d, "KIV_CLIPBOARD", False);
    }
    ~Request()
    {
        if (w)
            x->xDestroyWindow(d, w);
        x->xFlush(d);
    }

    // Waits for an event of the type on the request window.
    bool wait(int type, XEvent &event, bool (*accept)(const XEvent &, ::Atom), ::Atom atom)
    {
        const auto end = juce::Time::getMillisecondCounter() + answerWaitMs;
        for (;;) {
            while (x->xCheckTypedWindowEvent(d, w, type, &event))
                if (!accept || accept(event, atom))
                    return true;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep(2);
        }
    }

    // The property's whole value (deleted after reading); its type in *type.
    bool readProperty(std::vector<unsigned char> &out, ::Atom *type)
    {
        long offset = 0;
        for (;;) {
            ::Atom actualType = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char *data = nullptr;
            if (x->xGetWindowProperty(d, w, property, offset, 1 << 16, False, AnyPropertyType, &actualType,
                                      &format, &items, &left, &data) != Success)
                return false;
            const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
            if (data && unit) {
                if (out.size() + items * unit > maxBytes) {
                    x->xFree(data);
                    return false;
                }
                out.insert(out.end(), data, data + items * unit);
                offset += long(items * size_t(format / 8) / 4); // in 32-bit units of the server's copy
            }
            if (data)
                x->xFree(data);
            *type = actualType;
            if (left == 0 || !unit)
                break;
        }
        x->xDeleteProperty(d, w, property);
        x->xFlush(d);
        return true;
    }

    // Asks the CLIPBOARD's owner for the target; its bytes, pieces joined.
    bool fetch(::Atom target, std::vector<unsigned char> &out)
    {
        const ::Atom clipboard = x->xInternAtom(d, "CLIPBOARD", False);
        const ::Atom incr = x->xInternAtom(d, "INCR", False);
        x->xConvertSelection(d, clipboard, target, property, w, CurrentTime);
        x->xFlush(d);
        XEvent event;
        if (!wait(SelectionNotify, event, nullptr, None) || event.xselection.property == None)
            return false;
        ::Atom type = None;
        if (!readProperty(out, &type))
            return false;
        if (type != incr)
            return true;
        // Large answers: each new value of the property is the next piece,
        // an empty one ends them.
        out.clear();
        auto newValue = [](const XEvent &e, ::Atom p) {
            return e.xproperty.atom == p && e.xproperty.state == PropertyNewValue;
        };
        for (;;) {
            if (!wait(PropertyNotify, event, newValue, property))
                return false;
            std::vector<unsigned char> piece;
            if (!readProperty(piece, &type))
                return false;
            if (piece.empty())
                return true;
            if (out.size() + piece.size() > maxBytes)
                return false;
            out.insert(out.end(), piece.begin(), piece.end());
        }
    }
};

} // namespace

bool getImageFromClipboard(std::vector<unsigned char> *png)
{
    ::Display *d = x11::display();
    if (!d)
        return false;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ::Atom clipboard = x->xInternAtom(d, "CLIPBOARD", False);
    const ::Window owner = x->xGetSelectionOwner(d, clipboard);
    if (owner == None || owner == juce::juce_messageWindowHandle)
        return false;

    Request request(d, x);
    if (!request.w)
        return false;
    const ::Atom pngType = x->xInternAtom(d, "image/png", False);
    if (!png) {
        std::vector<unsigned char> targets;
        if (!request.fetch(x->xInternAtom(d, "TARGETS", False), targets))
            return false;
        const auto *atoms = reinterpret_cast<const long *>(targets.data());
        for (size_t i = 0; i < targets.size() / sizeof(long); i++)
            if (::Atom(atoms[i]) == pngType)
                return true;
        return false;
    }
    png->clear();
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return request.fetch(pngType, *png) && png->size() > sizeof signature &&
           std::equal(signature, signature + sizeof signature, png->begin());
}

} // namespace kiv::ui
