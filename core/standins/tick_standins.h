// STAND-INS for the services the main tick and the scheduler poll call whose
// subsystems are not built yet: the MIDI system, the menus, the message
// tracer and the start-up splash. Replace each with its real owner.
#pragma once

#include "kiv/schedpoll.h"

KIV_BEGIN_C

// MIDI system: no drivers yet, so no packets.
KIV_EXPORT long sysmidi_usingdriver(void);
// -1: the ring is empty (there is no ring yet).
KIV_EXPORT long sysmidi_rcvpacket(t_sysmidi_port **port, unsigned char **bytes, double *time, long *length);
KIV_EXPORT void sysmidi_init(void);
KIV_EXPORT void sysmidi_stop(void);
// No MIDI input objects yet: nobody to hand input to.
KIV_EXPORT void midiin_sendinput(long kind, t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port,
                                 unsigned char *bytes, long length);
KIV_EXPORT void stdin_sendinput(t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port,
                                unsigned char *bytes);

// The start-up splash: none on this system.
KIV_EXPORT void sysabout_post(const char *fmt, ...);

// Menus: no menu bar yet.
KIV_EXPORT void jmenu_startup(void);

// Message tracer: never paused until the tracer exists.
extern KIV_EXPORT char g_msg_debug_intraceloop;
KIV_EXPORT void msg_debug_pollautostep(void);

KIV_END_C
