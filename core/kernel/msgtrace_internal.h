// What the message tracer shares with the application kernel and the tests.
#pragma once

#include "kiv/types.h"

namespace kiv::msgtrace {

// g_kiv_trace was changed: deliveries take the traced path while it is on.
// Whoever writes the switch calls this.
void tracingChanged();

// The clock automatic stepping reads (systime_ms unless a test sets one;
// null restores it).
using Clock = t_uint32 (*)();
void setClock(Clock now);

} // namespace kiv::msgtrace
