// rtin: the realtime bytes (clock, start, stop ...) of one input port.
#include "midisystem/midiobj_internal.h"

extern "C" void rtin_initclass(void) { kiv::midiobj::rawin_initclass("rtin", kiv::midiobj::kBusRtin, nullptr); }
