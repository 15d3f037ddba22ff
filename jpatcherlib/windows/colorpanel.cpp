// The colour panel object and the colour proxies. The panel has at most one
// client; a picked colour goes to that client, or, with none, onto the
// selection of the frontmost patcher window as one undoable step. A proxy
// turns the panel's notifications into callback phases so that a drag in
// the picker reads as begin, continue..., end.
#include <juce_events/juce_events.h>

#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/cocoa_utils.h"
#include "kiv/colorpanel.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// The colorselector box class; its set-up lives with the selector component.
extern "C" void colorselector_initclass(void) __attribute__((weak));

namespace {

class ColorPanelMouseTrackTimer;

// One instance serves the whole program. The panel is both a sender, to the client attached to it,
// and a listener, to that client's end, so client and the two attachments must change together,
// which attach and releaseClient do. A null client means picked colours go to the selection.
struct t_colorpanel {
    t_object ob;
    t_object *client;
    t_jrgba color;
    char showing;
    char tracking;
    ColorPanelMouseTrackTimer *timer;
};

// The proxy is an ordinary client of the panel, and phase is the phase the next colour will be
// reported with. Three colours and a release reach the callback as BEGIN, CONTINUE, CONTINUE and
// END, the last with a null colour.
struct t_colorproxy {
    t_object ob;
    t_colorproxy_callback callback;
    void *data;
    long phase;
};

t_colorpanel *s_colorpanel_instance = nullptr;
t_class *s_colorpanel_class = nullptr;
t_class *s_colorproxy_class = nullptr;
symbol *s_colorchanged = nullptr;
symbol *s_paneldetaching = nullptr;
symbol *s_panelattaching = nullptr;
symbol *s_colormouseup = nullptr;

template <typename F>
method M(F *f)
{
    return kiv::objsys::as_method(f);
}

void notifyListeners(t_colorpanel *x, symbol *what, void *data = nullptr) { object_notify(x, what, data); }

// Ends a drag in the picker with one "colormouseup" once the button is up.
class ColorPanelMouseTrackTimer : public juce::Timer {
public:
    explicit ColorPanelMouseTrackTimer(t_colorpanel *panel) : panel(panel) {}
    // The armed flag is cleared before the message goes out, so one release gives one message, and
    // a listener that calls startTracking from its handler keeps its new arming. Later ticks do
    // nothing until the flag is set again.
    void timerCallback() override
    {
        if (armed && !IsLeftMouseButtonDown()) {
            armed = false;
            notifyListeners(panel, s_colormouseup);
        }
    }
    t_colorpanel *panel;
    bool armed = false;
};

// The timer is made on the first drag and then reused. At 100 ms a tick, the release is noticed
// about a tenth of a second late at most while the message loop runs freely.
void startTracking(t_colorpanel *x)
{
    if (!x->timer)
        x->timer = new ColorPanelMouseTrackTimer(x);
    x->timer->armed = true;
    x->timer->startTimer(100);
    x->tracking = 1;
}

void stopTracking(t_colorpanel *x)
{
    if (x->timer) {
        x->timer->stopTimer();
        x->timer->armed = false;
    }
    x->tracking = 0;
}

// The client stops hearing the panel, and the panel stops watching for the
// client's end.
void releaseClient(t_colorpanel *x, bool tell)
{
    t_object *client = x->client;
    if (!client)
        return;
    // This must come before the detach below, as a detached client would no longer hear that it is
    // losing the panel.
    if (tell)
        notifyListeners(x, s_paneldetaching);
    object_detach_byptr(client, x);
    object_detach_byptr(x, client);
    x->client = nullptr;
}

// Only the attached client's detaching ends the tracking: another object
// letting go must not cut the running gesture short.
void detach(t_colorpanel *x, t_object *client)
{
    if (client && client == x->client) {
        stopTracking(x);
        releaseClient(x, true);
    } else if (!x->client) {
        stopTracking(x);
    }
}

// Any earlier client must have been released first, since its pointer is simply overwritten here.
// The notification comes last because the new client has to be attached to hear it; a proxy uses
// it to go back to BEGIN.
void attach(t_colorpanel *x, t_object *client)
{
    x->client = client;
    object_attach_byptr(client, x);
    // A client freed while attached must not stay behind as a stale pointer.
    object_attach_byptr_register(x, client, CLASS_NOBOX);
    notifyListeners(x, s_panelattaching);
}

void panelClosed(t_colorpanel *x)
{
    // A second close, for instance a closing message after a free has already closed the panel,
    // stops here.
    if (!x->showing)
        return;
    cocoa_utils_colorpanel_init(nullptr);
    detach(x, x->client);
    x->showing = 0;
}

// ---- a colour picked with no client: onto the front window's selection ----

void freeAtoms(t_atom *a)
{
    if (a)
        sysmem_freeptr(a);
}

// Works only when the frontmost window is a patcher window, its owner is a patcher view, something
// is selected and the patcher has a controller; otherwise the picked colour changes no object.
void recolourSelection(const t_jrgba *c)
{
    t_object *w = interface_gettopnonfloatingwindow();
    if (!w || object_classname(w) != gensym("jwind"))
        return;
    auto *view = static_cast<t_object *>(object_method(w, gensym("getowner")));
    if (!view || object_classname(view) != gensym("patcherview"))
        return;
    // The zero counts and null pointers matter: an attribute that gives no answer then reads as an
    // empty selection, and freeAtoms skips it.
    long nb = 0, nl = 0;
    t_atom *boxes = nullptr, *lines = nullptr;
    object_attr_getvalueof(view, gensym("selectedboxes"), &nb, &boxes);
    object_attr_getvalueof(view, gensym("selectedlines"), &nl, &lines);
    t_object *patcher = patcherview_get_patcher(view);
    t_object *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if ((nb <= 0 && nl <= 0) || !controller) {
        freeAtoms(boxes);
        freeAtoms(lines);
        return;
    }
    // Boxes and lines are copied into one list so that each later pass treats them alike: two
    // boxes and three lines make five atoms, boxes first.
    std::vector<t_atom> all;
    if (nb > 0 && boxes)
        all.insert(all.end(), boxes, boxes + nb);
    if (nl > 0 && lines)
        all.insert(all.end(), lines, lines + nl);
    symbol *editactive = gensym("editactive");
    for (t_atom &a : all)
        object_attr_setlong(static_cast<t_object *>(atom_getobj(&a)), editactive, 1);
    t_atom values[4];
    atom_setfloat(values, c->red);
    atom_setfloat(values + 1, c->green);
    atom_setfloat(values + 2, c->blue);
    atom_setfloat(values + 3, c->alpha);
    // The transaction spans the whole loop, so five recoloured objects are undone together. It
    // must be closed on every path after this point, so an early return may not be added before
    // the end call.
    jpatchercontroller_begintransaction_localized(controller, "colorchange");
    for (t_atom &a : all)
        jpatchercontroller_setattr(controller, 1, &a, gensym("color"), 4, values);
    for (t_atom &a : all)
        object_attr_setlong(static_cast<t_object *>(atom_getobj(&a)), editactive, 0);
    jpatchercontroller_endtransaction(controller);
    freeAtoms(boxes);
    freeAtoms(lines);
}

// ---- messages ----

void colorchangedM(t_colorpanel *x, double *rgba)
{
    if (!rgba)
        return;
    x->color = {rgba[0], rgba[1], rgba[2], rgba[3]};
    if (x->client) {
        notifyListeners(x, s_colorchanged, rgba);
        return;
    }
    t_jrgba c = x->color;
    recolourSelection(&c);
}

void panelclosingM(t_colorpanel *x) { panelClosed(x); }

void *panelNotifyM(t_colorpanel *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != gensym("free"))
        return nullptr;
    // The client is going (its free methods have not run yet): it is let go
    // as it would let go itself, so it hears "paneldetaching" once.
    if (sender && sender == x->client) {
        detach(x, x->client);
        return nullptr;
    }
    panelClosed(x);
    return nullptr;
}

// The starting colour is opaque black. The null timer is what makes startTracking create one
// later.
void *colorpanelNew(symbol *, long, t_atom *)
{
    auto *x = static_cast<t_colorpanel *>(object_alloc(s_colorpanel_class));
    if (!x)
        return nullptr;
    x->client = nullptr;
    x->color = {0, 0, 0, 1};
    x->showing = 0;
    x->tracking = 0;
    x->timer = nullptr;
    return x;
}

// A null colour makes the panel let go of this proxy if it is the client. It calls the panel
// directly because colorproxy_enable returns early when dialogs are suppressed, which would leave
// the proxy attached.
void colorproxyFree(t_colorproxy *p) { colorpanel_enable(&p->ob, nullptr); }

void call(t_colorproxy *p, long phase, t_jrgba *c)
{
    if (p->callback)
        p->callback(p->data, phase, c);
}

// Runs the phase machine. Attaching resets it to BEGIN, a colour moves it to CONTINUE, and
// button-up or detaching moves it to END.
void *colorproxyNotifyM(t_colorproxy *p, symbol *, symbol *msg, void *sender, void *data)
{
    if (!s_colorpanel_instance || sender != s_colorpanel_instance)
        return nullptr;
    if (msg == s_panelattaching) {
        p->phase = COLORPROXY_BEGIN;
    } else if (msg == s_colorchanged) {
        // A colour after END belongs to a new drag within the same attachment, so it has to be
        // reported as a beginning again.
        if (p->phase == COLORPROXY_END)
            p->phase = COLORPROXY_BEGIN;
        // The callback gets the address of this local, so it must copy the colour if it wants to
        // keep it.
        t_jrgba c = {0, 0, 0, 1};
        if (data) {
            auto *v = static_cast<double *>(data);
            c = {v[0], v[1], v[2], v[3]};
        }
        call(p, p->phase, &c);
        // Tracking starts only with the first colour of a drag, and without it no button-up
        // message would follow to end the gesture.
        if (p->phase == COLORPROXY_BEGIN) {
            startTracking(s_colorpanel_instance);
            p->phase = COLORPROXY_CONTINUE;
        }
    } else if (msg == s_colormouseup) {
        if (p->phase == COLORPROXY_BEGIN || p->phase == COLORPROXY_CONTINUE) {
            call(p, COLORPROXY_END, nullptr);
            p->phase = COLORPROXY_END;
        }
    } else if (msg == s_paneldetaching) {
        // A gesture is open only in CONTINUE, so a proxy detached before its first colour gets
        // DETACHED alone, while one detached in mid-drag gets END and then DETACHED.
        if (p->phase == COLORPROXY_CONTINUE) {
            call(p, COLORPROXY_END, nullptr);
            p->phase = COLORPROXY_END;
        }
        call(p, COLORPROXY_DETACHED, nullptr);
    }
    return nullptr;
}

void colorproxyEnableM(t_colorproxy *p, t_jrgba *c) { colorproxy_enable(&p->ob, c); }

} // namespace

extern "C" {

void colorpanel_initclass(void)
{
    if (s_colorpanel_class)
        return;
    t_class *c = class_new("colorpanel", M(colorpanelNew), nullptr, sizeof(t_colorpanel), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, M(colorchangedM), "colorchanged", A_CANT, 0);
    class_addmethod(c, M(panelclosingM), "panelclosing", A_CANT, 0);
    class_addmethod(c, M(panelNotifyM), "notify", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Has to be set before colorpanelNew is called below, which allocates from this class.
    s_colorpanel_class = c;

    t_class *p = class_new("colorproxy", nullptr, M(colorproxyFree), sizeof(t_colorproxy), nullptr, 0);
    // If this class cannot be made, the panel still works and colorproxy_new returns null.
    if (p) {
        class_addmethod(p, M(colorproxyNotifyM), "notify", A_CANT, 0);
        class_addmethod(p, M(colorproxyEnableM), "enable", A_CANT, 0);
        class_register(CLASS_NOBOX, p);
        s_colorproxy_class = p;
    }

    // The function is a weak symbol, so its address is null when nothing defines it, and calling
    // it untested would crash.
    if (colorselector_initclass)
        colorselector_initclass();

    s_colorpanel_instance = static_cast<t_colorpanel *>(colorpanelNew(nullptr, 0, nullptr));
    if (s_colorpanel_instance)
        object_register(CLASS_NOBOX, symbol_unique(), s_colorpanel_instance);
    s_colorchanged = gensym("colorchanged");
    s_paneldetaching = gensym("paneldetaching");
    s_panelattaching = gensym("panelattaching");
    s_colormouseup = gensym("colormouseup");
}

t_object *colorpanel_getinstance(void) { return s_colorpanel_instance ? &s_colorpanel_instance->ob : nullptr; }

// A null colour means let go. A colour with a null client shows the panel with no client, so picks
// go to the selection. Calling again for the current client only updates the colour and shows the
// panel; it is not attached anew and a running drag keeps its phase.
void colorpanel_enable(t_object *client, const t_jrgba *color)
{
    t_colorpanel *x = s_colorpanel_instance;
    if (!x)
        return;
    if (!color) {
        detach(x, client);
        return;
    }
    if (client != x->client) {
        // The old client's drag is over: its tracking must not end the new
        // client's first gesture.
        stopTracking(x);
        releaseClient(x, true);
        if (client)
            attach(x, client);
    }
    x->color = *color;
    cocoa_utils_colorpanel_init(&x->ob);
    cocoa_utils_colorpanel_show(&x->color, 1);
    x->showing = 1;
}

// Only the current client may change the shown colour, so a proxy that has since been replaced
// cannot disturb its successor.
void colorpanel_client_setcolor(t_object *client, const t_jrgba *color)
{
    t_colorpanel *x = s_colorpanel_instance;
    if (!x || !color || !client || client != x->client)
        return;
    x->color = *color;
    cocoa_utils_colorpanel_setcolor(&x->color);
}

// The canvas must point to a kiv::PatcherComponent, as the cast does not check it. A panel with a
// client keeps that client's colour whatever is selected.
void colorpanel_notify_selection_changed(void *canvas)
{
    t_colorpanel *x = s_colorpanel_instance;
    if (!x || !canvas || !x->showing || x->client)
        return;
    t_jrgba c;
    if (!static_cast<kiv::PatcherComponent *>(canvas)->getColorOfSelection(&c))
        return;
    x->color = c;
    cocoa_utils_colorpanel_setcolor(&x->color);
}

// The data pointer is stored as given and handed back on each call. Freeing an attached proxy
// still reports DETACHED, so what it points to must outlive the proxy.
t_object *colorproxy_new(t_colorproxy_callback callback, void *data)
{
    if (!callback || !s_colorproxy_class)
        return nullptr;
    auto *p = static_cast<t_colorproxy *>(object_alloc(s_colorproxy_class));
    if (!p)
        return nullptr;
    p->callback = callback;
    p->data = data;
    p->phase = COLORPROXY_BEGIN;
    return &p->ob;
}

void colorproxy_enable(t_object *proxy, const t_jrgba *color)
{
    if (!proxy || g_kiv_testing_dialogsuppress)
        return;
    colorpanel_enable(proxy, color);
}

void colorproxy_setcolor(t_object *proxy, const t_jrgba *color) { colorpanel_client_setcolor(proxy, color); }

} // extern "C"
