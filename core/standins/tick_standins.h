// STAND-INS for the services the main tick and the scheduler poll call whose
// subsystems are not built yet: the MIDI system, the menus, the message
// tracer and the start-up splash. Replace each with its real owner.
#pragma once

#include "kiv/midisys.h" /* the MIDI system the poll reads */
#include "kiv/midiobj.h" /* the MIDI input delivery the poll calls */
#include "kiv/schedpoll.h"

KIV_BEGIN_C


// The start-up splash: none on this system.
KIV_EXPORT void sysabout_post(const char *fmt, ...);

// Message tracer: never paused until the tracer exists.
extern KIV_EXPORT char g_msg_debug_intraceloop;
KIV_EXPORT void msg_debug_pollautostep(void);

KIV_END_C
