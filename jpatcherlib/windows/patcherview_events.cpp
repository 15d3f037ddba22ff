#include "jpatcherlib/windows/patcherview_events.h"

#include "jpatcherlib/windows/patcherview_private.h"

namespace kiv::view {

void addEventMethods(::kivclass *) {}

void freeMouseListeners(::_patcherview *) {}

} // namespace kiv::view

extern "C" {

void patcherview_initjuce(void) {}
void patcherview_quittask(void) {}
void patcherview_uninitjuce(void) {}
void patcherview_start_tooltip_tracking(void) {}
void patcherview_stop_tooltip_tracking(void) {}
void patcherview_set_tooltip_tracking(long) {}
long patcherview_get_tooltip_tracking(void) { return 0; }
void patcherview_track_tooltip_for_component(juce::Component *) {}

} // extern "C"
