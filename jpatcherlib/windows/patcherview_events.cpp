/*
 * Carries mouse events from a view's canvas to objects that asked for them, reports JUCE's event
 * contexts to the kernel, and shows tooltips that can follow the mouse. Each registered object
 * gets a listener that the view's list owns until it is removed or freeMouseListeners runs. The
 * tooltip window and the context listener exist once per process, held in one shared record that
 * patcherview_initjuce fills and patcherview_uninitjuce empties. The tooltip functions can be
 * called at any time, because they do nothing while there is no window.
 */
#include "jpatcherlib/windows/patcherview_events.h"

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "guilib-ext/EventContext.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "jpatcherlib/canvas/MagnifierApi.h"
#include "kiv/jclue.h"
#include "kiv/kivwindow.h"
#include "kiv/eventcontext.h"
#include "kiv/jm.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace kiv::view {

// ---- mouse listeners ----

PatcherviewMouseListener::PatcherviewMouseListener(t_patcherview *view, t_object *object)
    : view(view), object(object), canvas(view ? view->canvas : nullptr)
{
}

// The canvas may go before the listener; getComponent then gives null and there is nothing to
// unregister from.
PatcherviewMouseListener::~PatcherviewMouseListener()
{
    if (auto *c = canvas.getComponent())
        c->removeMouseListener(this);
}

void PatcherviewMouseListener::mouseMove(const juce::MouseEvent &e) { sendMouseMessage(e, sym<"mousemove">()); }
void PatcherviewMouseListener::mouseEnter(const juce::MouseEvent &e) { sendMouseMessage(e, sym<"mouseenter">()); }
void PatcherviewMouseListener::mouseExit(const juce::MouseEvent &e) { sendMouseMessage(e, sym<"mouseleave">()); }
void PatcherviewMouseListener::mouseDown(const juce::MouseEvent &e) { sendMouseMessage(e, sym<"mousedown">()); }
void PatcherviewMouseListener::mouseDrag(const juce::MouseEvent &e) { sendMouseMessage(e, sym<"mousedrag">()); }
void PatcherviewMouseListener::mouseUp(const juce::MouseEvent &e) { sendMouseMessage(e, sym<"mouseup">()); }
void PatcherviewMouseListener::mouseDoubleClick(const juce::MouseEvent &e)
{
    sendMouseMessage(e, sym<"mousedoubleclick">());
}

// Just the two deltas are passed on, widened to double; the other wheel details are dropped.
void PatcherviewMouseListener::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    sendMouseWheelMessage(e, double(wheel.deltaX), double(wheel.deltaY));
}

// False means the canvas is gone; pt and modifiers are then left untouched and the senders drop
// the event.
bool PatcherviewMouseListener::getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_pt &pt, long &modifiers)
{
    auto *c = canvas.getComponent();
    if (!c)
        return false;
    // The listener hears the canvas's nested children too: positions are
    // taken relative to the canvas, then through its zoom.
    const auto rel = e.getEventRelativeTo(c);
    canvas->componentPositionToCanvas(c, rel.x, rel.y, pt.x, pt.y);
    modifiers = kiv_modifiers_from_juce_modifier_keys(e.mods, 0);
    return true;
}

// Looks up method and target for each event, so an object without a method for the message is
// passed over. The function type must match what receivers implement: target, view, point in
// canvas coordinates, modifiers.
void PatcherviewMouseListener::sendMouseMessage(const juce::MouseEvent &e, symbol *message)
{
    using MouseFn = void (*)(void *, t_object *, t_pt, long);
    t_pt pt{};
    long modifiers = 0;
    if (!object || !getMouseCoordinatesAndModifiers(e, pt, modifiers))
        return;
    // JUCE calls listeners after the component's own handler has ended its
    // context, so the listener opens one of its own.
    kiv::ui::EventContextScope scope(canvas.getComponent(), kiv::eventContextMouse);
    auto fn = reinterpret_cast<MouseFn>(object_method_direct_getmethod(object, message));
    // The target may differ from the registered object, so the call must use this pointer as its
    // first argument.
    void *target = object_method_direct_getobject(object, message);
    if (fn)
        fn(target, &view->ob, pt, modifiers);
}

// The same path as sendMouseMessage, with the two deltas added to the end of the receiver's
// signature.
void PatcherviewMouseListener::sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy)
{
    using WheelFn = void (*)(void *, t_object *, t_pt, long, double, double);
    t_pt pt{};
    long modifiers = 0;
    if (!object || !getMouseCoordinatesAndModifiers(e, pt, modifiers))
        return;
    kiv::ui::EventContextScope scope(canvas.getComponent(), kiv::eventContextMouse);
    auto fn = reinterpret_cast<WheelFn>(object_method_direct_getmethod(object, sym<"mousewheel">()));
    void *target = object_method_direct_getobject(object, sym<"mousewheel">());
    if (fn)
        fn(target, &view->ob, pt, modifiers, dx, dy);
}

namespace {

t_atom_long addmouselistenerM(t_patcherview *x, t_object *object)
{
    if (!x || !object || !x->canvas)
        return -1;
    // The list is made with the first listener, so a null list means that none was ever added.
    if (!x->mouselisteners)
        x->mouselisteners = linklist_new();
    // There is no test for duplicates: an object added twice gets each event twice, and one
    // removal takes both listeners away.
    auto *l = new PatcherviewMouseListener(x, object);
    x->canvas->addMouseListener(l, true);
    linklist_append(x->mouselisteners, l);
    return 0;
}

t_atom_long removemouselistenerM(t_patcherview *x, t_object *object)
{
    if (!x || !object || !x->mouselisteners)
        return -1;
    bool removed = false;
    // Runs from the end, so taking an entry out does not shift those still to be visited: with
    // three entries, removing index 2 leaves 1 and 0 in place.
    for (t_atom_long i = linklist_getsize(x->mouselisteners); --i >= 0;) {
        auto *l = static_cast<PatcherviewMouseListener *>(linklist_getindex(x->mouselisteners, i));
        if (l && l->getObject() == object) {
            // Takes the entry out of the list first; the listener was made with new, so it is
            // deleted here and not by the list.
            linklist_chuckindex(x->mouselisteners, i);
            delete l;
            removed = true;
        }
    }
    return removed ? 0 : -1;
}

// Ties the window object to its peer, so that contexts opened for that peer can name the window. A
// window without a peer changes nothing, and a new peer needs the message again.
void seteventcontextparamM(t_patcherview *, t_object *window)
{
    if (!window)
        return;
    juce::ComponentPeer *peer = nullptr;
    object_method(window, sym<"getcomponentpeer">(), &peer);
    if (peer)
        kiv::ui::setPeerEventContextParam(peer, window);
}

} // namespace

void addEventMethods(::kivclass *c)
{
    class_addmethod(c, as_method(addmouselistenerM), "addmouselistener", A_CANT, 0);
    class_addmethod(c, as_method(removemouselistenerM), "removemouselistener", A_CANT, 0);
    class_addmethod(c, as_method(seteventcontextparamM), "seteventcontextparam", A_CANT, 0);
}

void freeMouseListeners(::_patcherview *x)
{
    if (!x || !x->mouselisteners)
        return;
    t_linklist *list = x->mouselisteners;
    // Cleared before the deletes, so that a message arriving meanwhile finds no list instead of
    // half-deleted entries.
    x->mouselisteners = nullptr;
    for (t_atom_long i = linklist_getsize(list); --i >= 0;)
        delete static_cast<PatcherviewMouseListener *>(linklist_getindex(list, i));
    // Drops the list alone; its items are already deleted and must not be freed again.
    linklist_chuck(list);
}

// ---- event-context listener ----

long PatcherviewEventContextListener::variantFor(int type)
{
    switch (type) {
    case 0: return EVENTCONTEXT_VARIANT_MOUSE;
    case 1: return EVENTCONTEXT_VARIANT_KEYBOARD;
    case 2: return EVENTCONTEXT_VARIANT_COMMAND;
    case 3: return EVENTCONTEXT_VARIANT_PAINT;
    case 4: return EVENTCONTEXT_VARIANT_WINDOW;
    default: return EVENTCONTEXT_VARIANT_NONE;
    }
}

void PatcherviewEventContextListener::eventContextBegin(EventContextType type, void *parameter)
{
    // The parameter is read as an object, so whatever is set on a peer as its context parameter
    // must be a t_object, as seteventcontextparamM does.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, variantFor(int(type)), nullptr, static_cast<t_object *>(parameter));
}

// Closes the context opened by eventContextBegin; the two must stay paired.
void PatcherviewEventContextListener::eventContextEnd() { eventcontext_end(); }

// ---- tracking tooltip ----

TrackingTooltipWindow::TrackingTooltipWindow(juce::Component *parent, int delayMs)
    : kiv::ui::TooltipWindow(parent, delayMs)
{
    setLookAndFeel(&kivLookAndFeel());
}

// JUCE expects a component to let go of its look and feel before either is destroyed.
TrackingTooltipWindow::~TrackingTooltipWindow() { setLookAndFeel(nullptr); }

juce::Component *TrackingTooltipWindow::getTooltipComponent()
{
    // The special hit test applies to this one search. Left on, it would also affect ordinary
    // mouse handling.
    BoxComponent::setSpecialHitTestMode(true);
    const auto pos = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    juce::Component *c = kiv::ui::findAcceptableComponentAt(pos, &TrackingTooltipWindow::HasTooltip);
    BoxComponent::setSpecialHitTestMode(false);
    return c;
}

// A tip already on screen is hidden first, so tracking starts without an old text.
void TrackingTooltipWindow::startTracking()
{
    if (isVisible())
        setVisible(false);
    tracking = true;
}

void TrackingTooltipWindow::stopTracking()
{
    if (isVisible())
        setVisible(false);
    tracking = false;
}

void TrackingTooltipWindow::trackMouse(juce::Component *c)
{
    // A null component, or one that offers no tooltips, leaves the window as it is. The tracking
    // flag is not looked at here.
    if (auto *client = dynamic_cast<juce::TooltipClient *>(c)) {
        showFor(client->getTooltip());
        repaint();
    }
}

bool TrackingTooltipWindow::HasTooltip(juce::Component *c)
{
    auto *client = dynamic_cast<juce::TooltipClient *>(c);
    // An empty text counts as no tooltip, so the search under the mouse does not accept such a
    // component.
    return client && client->getTooltip().isNotEmpty();
}

namespace {

// Both pointers are null outside the time between set-up and shutdown. The tooltip can be null
// even when started is true, namely without a display.
struct GuiSide {
    TrackingTooltipWindow *tooltip = nullptr;
    PatcherviewEventContextListener *listener = nullptr;
    bool started = false;
};

GuiSide &gui()
{
    static GuiSide g;
    return g;
}

} // namespace

TrackingTooltipWindow *tooltipWindow() { return gui().tooltip; }
PatcherviewEventContextListener *eventContextListener() { return gui().listener; }

} // namespace kiv::view

extern "C" {

// Does its work once; further calls return at the flag until patcherview_uninitjuce has cleared
// it.
void patcherview_initjuce(void)
{
    auto &g = kiv::view::gui();
    if (g.started)
        return;
    g.started = true;
    // With JUCE's GUI already up (the application, a test) this only makes
    // sure of it.
    juce::initialiseJuce_GUI();
    jfont_copy_juce_platform_fontname(nullptr, 0);
    kiv::installKivLookAndFeel();
    // Without a display there is no mouse to follow (and JUCE would try the
    // default display): no tooltip window, so the tooltip calls do nothing.
    if (kiv_gui_has_display())
        g.tooltip = new kiv::view::TrackingTooltipWindow(nullptr, 700);
    // Registers the shutdown for quitting, so that the windows and listeners go before the process
    // ends.
    quittask_install(as_method(patcherview_quittask), nullptr);
    g.listener = new kiv::view::PatcherviewEventContextListener;
    kiv::DesktopEventContext::addEventContextListener(g.listener);
}

void patcherview_quittask(void)
{
    // The tool windows go while the GUI library is still up.
    jkivwindow_shutdown();
    jclue_shutdown();
    magnifier_shutdown();
    patcherview_uninitjuce();
}

// Undoes the set-up in an order that matters: listener and tooltip first, then the menu bar, then
// the look and feel, and JUCE itself last. A second call returns at the flag.
void patcherview_uninitjuce(void)
{
    auto &g = kiv::view::gui();
    if (!g.started)
        return;
    g.started = false;
    // Unregistered before it is deleted, or a later context event would reach freed memory.
    kiv::DesktopEventContext::removeEventContextListener(g.listener);
    delete g.listener;
    g.listener = nullptr;
    delete g.tooltip;
    g.tooltip = nullptr;
    jm_shutdown(); // the menu bar goes while the GUI library is still up
    // Takes the application's look and feel out of JUCE's default before the library shuts down.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    juce::shutdownJuce_GUI();
}

void patcherview_start_tooltip_tracking(void)
{
    if (auto *t = kiv::view::tooltipWindow())
        t->startTracking();
}

void patcherview_stop_tooltip_tracking(void)
{
    if (auto *t = kiv::view::tooltipWindow())
        t->stopTracking();
}

void patcherview_set_tooltip_tracking(long flag)
{
    if (auto *t = kiv::view::tooltipWindow())
        t->setTracking(flag != 0);
}

long patcherview_get_tooltip_tracking(void)
{
    auto *t = kiv::view::tooltipWindow();
    // Without a tooltip window the answer is 0, whatever was set before.
    return t && t->isTracking() ? 1 : 0;
}

void patcherview_track_tooltip_for_component(juce::Component *component)
{
    if (auto *t = kiv::view::tooltipWindow())
        t->trackMouse(component);
}

} // extern "C"
