/* Probes and watchpoints on patch cords. A probe asks the object that owns
   the real outlet of a cord (through subpatcher and inlet boxes) for the
   value flowing through it, by sending it methods named after the cord's
   type: with the type T, "T_startprobe" and "T_endprobe" (no arguments) and
   "T_probevalue" (see t_probevalue_method). A watchpoint ("wiretap") watches
   the cord's connection; the cord keeps the wanted id and flags, saves them
   and gives them back after a reconnection. Main thread only. */
#ifndef KIV_JPATCHLINEPROBE_H
#define KIV_JPATCHLINEPROBE_H

#include "kiv/types.h"
#include "kiv/dictionary.h"
#include "kiv/jpatchline.h"

KIV_BEGIN_C

/* The "T_probevalue" method of a source object: called with -1, the ordinal
   of its outlet, a status holding -1, the caller's room in *count (atoms)
   and the caller's atom array in *atoms. It answers by writing the value as
   atoms, setting *count to the number written and *status to 0. */
typedef void (*t_probevalue_method)(t_object *x, long minusone, long ordinal, long *status, long *count,
                                    t_atom **atoms);

#ifdef KIV_INTERNAL
/* Sends "T_NAME" to the first owner along the outlet chain that has it;
   *result 0 when one did, else -1. */
KIV_EXPORT void jpatchline_probemessage(t_jpatchline *x, symbol *name, long *result);
/* Starts a probe ("startprobe"): *result as jpatchline_probemessage. The
   cord counts as probing even when no object took it; a start on a probing
   cord ends the earlier probe first, so starts and ends stay paired. */
KIV_EXPORT void jpatchline_startprobe(t_jpatchline *x, long *result);
/* Reads the value ("getprobevalue"): *count gives the room of *atoms on
   entry and the number of atoms written on return, 0 without a value.
   context is not read. */
KIV_EXPORT void jpatchline_getprobevalue(t_jpatchline *x, void *context, long *count, t_atom **atoms);
/* Ends a started probe ("endprobe"); nothing when none was started. */
KIV_EXPORT void jpatchline_endprobe(t_jpatchline *x);

/* Wants a watchpoint with this id and flags ("addwiretap"); flags 0 keeps it
   disabled. */
KIV_EXPORT void jpatchline_addwiretap(t_jpatchline *x, long id, long flags);
KIV_EXPORT void jpatchline_removewiretap(t_jpatchline *x);
KIV_EXPORT void jpatchline_disablewiretap(t_jpatchline *x);
/* Writes "watchpoint_id" and "watchpoint_flags" to a cord dictionary when
   the cord has or wants a watchpoint. */
KIV_EXPORT void jpatchline_appendwiretap(t_jpatchline *x, t_dictionary *d);
/* Observer callback ("notify"): the watchpoint's "lastmessage" changes reach
   the views as "watchpoint_gotmessage". Always 0. */
KIV_EXPORT t_atom_long jpatchline_notify(t_jpatchline *x, symbol *s, symbol *msg, void *sender, void *data);
#endif

KIV_END_C

#endif
