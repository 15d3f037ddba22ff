// The view's mouse listeners, its event-context parameter, the tracking
// tooltip window and the start and stop of the views' GUI side.
#pragma once

#include "kiv/types.h"

struct kivclass;
struct _patcherview;

namespace juce {
class Component;
}

namespace kiv::view {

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
