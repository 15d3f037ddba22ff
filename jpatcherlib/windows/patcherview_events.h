// The view's mouse listeners, its event-context parameter, the tracking
// tooltip window and the start and stop of the views' GUI side.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/eventcontext_desktop.h"
#include "guilib-ext/TooltipWindow.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/jbox.h" // t_pt
#include "kiv/types.h"

struct kivclass;
struct _patcherview;

namespace kiv::view {

// Forwards the mouse events of a view's canvas and its nested children to an
// object, as messages in canvas coordinates: (object, view, point,
// modifiers), and for the wheel also the x and y increments (float64).
class PatcherviewMouseListener : public juce::MouseListener {
public:
    PatcherviewMouseListener(::_patcherview *view, t_object *object);
    ~PatcherviewMouseListener() override;

    void mouseMove(const juce::MouseEvent &) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void mouseDoubleClick(const juce::MouseEvent &) override;
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override;

    bool getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_pt &pt, long &modifiers);
    void sendMouseMessage(const juce::MouseEvent &e, symbol *message);
    void sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy);

    t_object *getObject() const { return object; }

private:
    ::_patcherview *view;
    t_object *object;
    // The canvas may go before its listeners.
    juce::Component::SafePointer<kiv::PatcherComponent> canvas;
};

// Turns the desktop's event reports into user-interface event contexts whose
// object is what the event reports (a window object).
class PatcherviewEventContextListener : public kiv::EventContextListener {
public:
    void eventContextBegin(EventContextType type, void *parameter) override;
    void eventContextEnd() override;
    static long variantFor(int type);
};

// The process's tooltip window. While tracking, the tip follows the mouse
// over a box (the box's mouse listener moves it) and a click leaves it up.
class TrackingTooltipWindow : public kiv::ui::TooltipWindow {
public:
    TrackingTooltipWindow(juce::Component *parent, int delayMs);
    ~TrackingTooltipWindow() override;

    juce::Component *getTooltipComponent() override;
    bool hideWhenMouseMoves() override { return !tracking; }
    bool hideWhenMouseIsClicked() override { return !tracking; }

    void startTracking();
    void stopTracking();
    void setTracking(bool b) { tracking = b; }
    bool isTracking() const { return tracking; }
    // Shows the component's tip at the mouse now; nothing for a component
    // that is not a tooltip client.
    void trackMouse(juce::Component *c);
    static bool HasTooltip(juce::Component *c);

private:
    bool tracking = false;
};

// The process-wide tooltip window and listener; null before the GUI side
// started and after it stopped.
TrackingTooltipWindow *tooltipWindow();
PatcherviewEventContextListener *eventContextListener();

// Adds "addmouselistener", "removemouselistener" and "seteventcontextparam"
// to the view class (called once from the class set-up).
void addEventMethods(::kivclass *c);

// Deletes the view's mouse listeners and their list (the view's free).
void freeMouseListeners(::_patcherview *x);

} // namespace kiv::view

KIV_BEGIN_C

/* The GUI side of the views: JUCE's GUI, the look-and-feel, the tooltip
   window and the event-context listener. Start runs once (later calls do
   nothing); the quit task stops it; stopping twice is harmless. */
KIV_EXPORT void patcherview_initjuce(void);
KIV_EXPORT void patcherview_quittask(void);
KIV_EXPORT void patcherview_uninitjuce(void);

/* The tracking tooltip (boxes whose hint follows the mouse). Nothing without
   a tooltip window. */
KIV_EXPORT void patcherview_start_tooltip_tracking(void);
KIV_EXPORT void patcherview_stop_tooltip_tracking(void);
KIV_EXPORT void patcherview_set_tooltip_tracking(long flag);
KIV_EXPORT long patcherview_get_tooltip_tracking(void);
KIV_EXPORT void patcherview_track_tooltip_for_component(juce::Component *component);

KIV_END_C
