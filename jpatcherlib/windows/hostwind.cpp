// The device window "hostwind": a view shown inside a native window of the
// hosting program, over the device rectangles that program sets. On X11 the
// device component's desktop holder is an X window made under the host's
// window, so its position is measured from the host window's top-left.
#include "kiv/hostwind.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/class_reg.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace kiv {
class HostDeviceComponent;
}

struct _hostwind {
    t_object ob;
    kiv::HostDeviceComponent *component; // owned
    t_object *owner;                     // attribute "assoc"
    // Device x, y, width, height in the host window's content area, then
    // the visible part's offset from the device's origin and its size.
    t_atom_long devicerects[8];
    t_object *windowhandle;          // the host's native window (an X window id)
    t_atom_long devicerectcount;     // how many values the last setting gave
    void *obex;
};
typedef struct _hostwind t_hostwind;

namespace {

t_class *s_class = nullptr;
// Device windows in creation order; made with the first one.
std::vector<t_hostwind *> *s_list = nullptr;

void *answer(t_atom_long v) { return reinterpret_cast<void *>(intptr_t(v)); }

long roundHalfUp(double v) { return long(std::floor(v + 1.5e-8 + 0.5)); }

t_hostwind *asHostwind(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class ? reinterpret_cast<t_hostwind *>(x)
                                                                                : nullptr;
}

} // namespace

namespace kiv {

// The desktop component of the native child window: it holds the device
// component at (0, 0) and takes the device component's requested bounds as
// its own place in the host window.
class HostDeviceCompHolder final : public juce::Component, private juce::ComponentListener {
public:
    explicit HostDeviceCompHolder(juce::Component &device_) : device(device_)
    {
        const auto b = device.getBounds();
        offsetX = b.getX(), offsetY = b.getY(), width = b.getWidth(), height = b.getHeight();
        setOpaque(true); // the device component covers it
        setSize(width, height);
        addAndMakeVisible(device);
        device.setTopLeftPosition(0, 0);
        device.addComponentListener(this);
    }

    ~HostDeviceCompHolder() override
    {
        device.removeComponentListener(this);
        removeFromDesktop();
        if (device.getParentComponent() == this)
            removeChildComponent(&device);
    }

    // Before the native window exists and afterwards alike: an X child
    // window is placed in its parent's coordinates.
    void preReposition(uintptr_t) { reposition(); }
    void reposition() { setBounds(offsetX, offsetY, width, height); }

    void removeFromDesktop()
    {
        if (isOnDesktop()) {
            kiv::ui::DisassociateFromParent(this);
            juce::Component::removeFromDesktop();
        }
    }

private:
    void componentMovedOrResized(juce::Component &c, bool, bool) override
    {
        if (busy || &c != &device)
            return;
        busy = true;
        const auto b = device.getBounds();
        offsetX = b.getX(), offsetY = b.getY();
        width = b.getWidth(), height = b.getHeight();
        device.setBounds(0, 0, width, height);
        reposition();
        busy = false;
    }

    void componentVisibilityChanged(juce::Component &c) override
    {
        if (&c == &device && !device.isVisible())
            delete this;
    }

    juce::Component &device;
    int32_t offsetX = 0, offsetY = 0, width = 0, height = 0;
    bool busy = false;
};

// Wraps the component in a holder placed for the host window and puts the
// holder on the desktop as a borderless X window under the host's. Null
// (nothing done) when the host window does not exist: its id comes from
// outside and is never used unchecked.
HostDeviceCompHolder *AddAsChildWindow(juce::Component *component, uintptr_t hostWindow)
{
    if (!component || !kiv::ui::nativeWindowExists(hostWindow))
        return nullptr;
    auto *holder = new HostDeviceCompHolder(*component);
    holder->preReposition(hostWindow);
    holder->addToDesktop(0, reinterpret_cast<void *>(hostWindow));
    holder->setVisible(true);
    holder->reposition();
    return holder;
}

class HostDeviceComponent final : public juce::Component {
public:
    HostDeviceComponent(t_hostwind *wind_, t_object *owner_) : wind(wind_), owner(owner_)
    {
        setOpaque(true);
        setBroughtToFrontOnMouseClick(true);
        setVisible(false);
    }

    ~HostDeviceComponent() override { makeInvisible(); }

    void makeVisible(uintptr_t hostWindow)
    {
        if (!owner)
            return;
        juce::Component *c = askContent();
        if (c && isVisible()) {
            makeInvisible();
            c = askContent();
        }
        // Nothing shows until there is a real host window to show in.
        if (!kiv::ui::nativeWindowExists(hostWindow))
            return;
        if (c) {
            content = c;
            content->setBounds(0, 0, getWidth(), getHeight());
            addAndMakeVisible(content);
            updateDeviceRects();
            setVisible(true);
        }
        AddAsChildWindow(this, hostWindow);
        object_method(owner, sym<"seteventcontextparam">(), wind);
    }

    void makeInvisible()
    {
        setVisible(false); // the holder goes with it
        if (isOnDesktop())
            removeFromDesktop();
        if (content && content->getParentComponent() == this)
            removeChildComponent(content);
        content = nullptr;
    }

    void updateDeviceRects()
    {
        t_atom_long r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (!owner || object_attr_getlong_array(wind, sym<"devicerects">(), 8, r) != 8)
            return;
        setBounds(int(r[0] + r[4]), int(r[1] + r[5]), int(r[6]), int(r[7]));
        if (content)
            content->setBounds(int(-r[4]), int(-r[5]), int(r[2]), int(r[3]));
    }

    void UnselectDevice()
    {
        if (!hasKeyboardFocus(true))
            return;
        kiv::ui::MakeParentKeyWindow(this);
        // The library hears of the X focus change later: the device lets go now.
        if (auto *focused = juce::Component::getCurrentlyFocusedComponent())
            if (focused == this || isParentOf(focused))
                focused->giveAwayKeyboardFocus();
    }

    juce::Colour getOwnerBackgroundColor() const
    {
        double c[4] = {1, 1, 1, 1};
        if (!owner || object_attr_getdouble_array(owner, sym<"bgcolor">(), 4, c) < 3)
            return juce::Colours::white;
        auto unit = [](double v) { return float(std::clamp(std::isfinite(v) ? v : 1.0, 0.0, 1.0)); };
        return juce::Colour::fromFloatRGBA(unit(c[0]), unit(c[1]), unit(c[2]), 1.0f);
    }


    void paint(juce::Graphics &g) override { g.fillAll(getOwnerBackgroundColor()); }

    void focusOfChildComponentChanged(FocusChangeType) override
    {
        if (owner)
            object_method(owner, sym<"activate">(), answer(hasKeyboardFocus(true) ? -1 : 0));
    }

private:
    juce::Component *askContent()
    {
        juce::Component *c = nullptr;
        object_method(owner, sym<"getcomponent">(), &c);
        return c;
    }

    t_hostwind *wind;
    t_object *owner;
    // The owner's: the view frees it before its window object.
    juce::Component::SafePointer<juce::Component> content;
};

} // namespace kiv

namespace {

// ---- the window protocol ----

void visM(t_hostwind *x)
{
    if (x->component)
        x->component->makeVisible(reinterpret_cast<uintptr_t>(x->windowhandle));
}

void invisM(t_hostwind *x)
{
    if (x->component)
        x->component->makeInvisible();
}

void *getrectM(t_hostwind *x, t_rect *r)
{
    if (!x->component || !r)
        return nullptr;
    auto b = x->component->getBounds();
    *r = t_rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    return answer(-1);
}

void *setrectM(t_hostwind *x, t_rect *r)
{
    if (!x->component || !r)
        return nullptr;
    x->component->setBounds(int(roundHalfUp(r->x)), int(roundHalfUp(r->y)), int(roundHalfUp(r->width)),
                            int(roundHalfUp(r->height)));
    return answer(-1);
}

void *getassocM(t_hostwind *x) { return x->owner; }
void *getwindM(t_hostwind *x) { return x; }

void *getsyswindM(t_hostwind *x)
{
    juce::ComponentPeer *peer = x->component ? x->component->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

void getcomponentpeerM(t_hostwind *x, juce::ComponentPeer **peer)
{
    if (peer)
        *peer = x->component ? x->component->getPeer() : nullptr;
}

void repaintM(t_hostwind *x)
{
    if (!x->component)
        return;
    x->component->repaint();
    if (auto *peer = x->component->getPeer())
        peer->performAnyPendingRepaintsNow();
}

// The device component's screen corner, from the X server when it has the
// window (the library's answer for a window inside another program's lags).
juce::Point<int> screenOrigin(kiv::HostDeviceComponent *c)
{
    juce::Point<int> origin;
    if (c && !kiv::ui::nativeScreenPosition(c, origin))
        origin = c->localPointToGlobal(juce::Point<int>());
    return origin;
}

void canvastoscreenM(t_hostwind *x, double cx, double cy, long *sx, long *sy)
{
    const juce::Point<int> p =
        juce::Point<int>(int(roundHalfUp(cx)), int(roundHalfUp(cy))) + screenOrigin(x->component);
    if (sx)
        *sx = p.x;
    if (sy)
        *sy = p.y;
}

void screentocanvasM(t_hostwind *x, long sx, long sy, double *cx, double *cy)
{
    const juce::Point<int> o = screenOrigin(x->component);
    if (cx)
        *cx = double(sx - o.x);
    if (cy)
        *cy = double(sy - o.y);
}

void scrolltoM(t_hostwind *x, void *point, long flag)
{
    if (x->owner)
        object_method(x->owner, sym<"scrollto">(), point, answer(flag));
}

void *notifyM(t_hostwind *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (sender != x || msg != sym<"attr_modified">() || !data || !x->component)
        return nullptr;
    if (static_cast<symbol *>(object_method(data, sym<"getname">())) == sym<"devicerects">())
        x->component->updateDeviceRects();
    return nullptr;
}

void *closeM(t_hostwind *x)
{
    if (x->owner)
        object_method(x->owner, sym<"close">());
    return answer(0);
}

void unselectdeviceM(t_hostwind *x)
{
    if (x->component)
        x->component->UnselectDevice();
}

using IterateFn = void *(*)(t_object *owner, void *arg, t_object *window);

void *iterateM(void *, method fn, void *arg)
{
    if (!s_list || !fn)
        return nullptr;
    const std::vector<t_hostwind *> windows = *s_list; // a callee may free one
    for (t_hostwind *w : windows) {
        if (std::find(s_list->begin(), s_list->end(), w) == s_list->end() || !w->owner)
            continue;
        if (void *r = reinterpret_cast<IterateFn>(fn)(w->owner, arg, &w->ob))
            return r;
    }
    return nullptr;
}

void freeM(t_hostwind *x) { hostwind_free(&x->ob); }

#define OFF(f) offsetof(t_hostwind, f)
#define M(f) as_method(f)

void makeClass()
{
    t_class *c =
        class_new("hostwind", M(hostwind_new), M(freeM), sizeof(t_hostwind), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(OFF(obex)));
    const long RO = 0x202; // read-only for the user and for the setter
    kiv::windows::AttrReg r{c};
    r.off("assoc", "object", OFF(owner), nullptr, RO);
    r.add(attr_offset_array_new("devicerects", gensym("long"), 8, 0, nullptr, nullptr, long(OFF(devicerectcount)),
                                long(OFF(devicerects))));
    r.off("windowhandle", "object", OFF(windowhandle));

    class_addmethod(c, M(visM), "vis", A_CANT, 0);
    class_addmethod(c, M(invisM), "invis", A_CANT, 0);
    class_addmethod(c, M(getrectM), "getrect", A_CANT, 0);
    class_addmethod(c, M(setrectM), "setrect", A_CANT, 0);
    class_addmethod(c, M(getassocM), "getassoc", A_CANT, 0);
    class_addmethod(c, M(getwindM), "getwind", A_CANT, 0);
    class_addmethod(c, M(getsyswindM), "getsyswind", A_CANT, 0);
    class_addmethod(c, M(getcomponentpeerM), "getcomponentpeer", A_CANT, 0);
    class_addmethod(c, M(repaintM), "repaint", A_CANT, 0);
    class_addmethod(c, M(canvastoscreenM), "canvastoscreen", A_CANT, 0);
    class_addmethod(c, M(screentocanvasM), "screentocanvas", A_CANT, 0);
    class_addmethod(c, M(scrolltoM), "scrollto", A_CANT, 0);
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(closeM), "close", 0);
    class_addmethod(c, M(iterateM), "iterate", A_CANT, 0);
    class_addmethod(c, M(unselectdeviceM), "unselectdevice", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace

extern "C" {

void hostwind_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}

t_object *hostwind_new(symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv) || !s_class)
        return nullptr;
    auto *owner = static_cast<t_object *>(atom_getobj(argv));
    auto *x = static_cast<t_hostwind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    object_register(CLASS_NOBOX, symbol_unique(), x);
    x->component = nullptr;
    x->owner = owner;
    for (t_atom_long &v : x->devicerects)
        v = 0;
    x->devicerectcount = 0;
    x->windowhandle = nullptr;
    object_attach_byptr_register(x, owner, CLASS_NOBOX);
    object_attach_byptr(x, x);
    try {
        x->component = new kiv::HostDeviceComponent(x, owner);
    } catch (...) {
        object_free(x);
        return nullptr;
    }
    double r[4] = {0, 0, 0, 0};
    if (object_attr_getdouble_array(owner, sym<"windowrect">(), 4, r) == 4) {
        const int w = int(roundHalfUp(r[2])), h = int(roundHalfUp(r[3]));
        if (r[0] != 0 || r[1] != 0)
            x->component->setBounds(int(roundHalfUp(r[0])), int(roundHalfUp(r[1])), w, h);
        else
            x->component->setSize(w, h);
    }
    if (!s_list)
        s_list = new std::vector<t_hostwind *>();
    s_list->push_back(x);
    return &x->ob;
}

void hostwind_free(t_object *ob)
{
    t_hostwind *x = asHostwind(ob);
    if (!x)
        return;
    if (s_list)
        s_list->erase(std::remove(s_list->begin(), s_list->end(), x), s_list->end());
    if (x->owner)
        object_detach_byptr(x, x->owner);
    object_detach_byptr(x, x);
    kiv::HostDeviceComponent *component = x->component;
    x->component = nullptr;
    delete component;
    x->owner = nullptr;
}

} // extern "C"
