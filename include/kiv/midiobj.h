/* MIDI port objects: the port and channel argument grammar of every MIDI
   box, input delivery from the scheduler's poll, and the box classes that
   receive and send raw bytes and channel messages. */
#ifndef KIV_MIDIOBJ_H
#define KIV_MIDIOBJ_H

#include "kiv/midisys.h"
#include "kiv/schedpoll.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Makes the object from the parsed arguments: a port id (or 1 for a
   patcher-argument placeholder, 0 for none), two numbers, the count of
   atoms after the port symbol, the port's letter and whether the port
   symbol named a port. */
typedef void *(*t_midimaker)(t_int64 port, long number1, long number2, short rest, long abbrev, long found);

#ifdef KIV_INTERNAL
/* Parses the arguments and calls maker; null after "NAME: bad argument". */
KIV_EXPORT void *getmidiargs(t_midimaker maker, long isinput, const char *classname, long ac, t_atom *av);

/* Called by the poll for each packet. kind 1: realtime byte ("rtin"),
   2: the whole packet ("midiin"), 3: system-exclusive bytes ("sysexin"). */
KIV_EXPORT void midiin_sendinput(long kind, t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port,
                                 unsigned char *bytes, long length);
/* bytes point at the data bytes of a channel message under the port's
   running status. */
KIV_EXPORT void stdin_sendinput(t_scheduler *s, t_sysmidi_state *state, t_sysmidi_port *port,
                                unsigned char *bytes);

KIV_EXPORT void midiin_initclass(void);
KIV_EXPORT void rtin_initclass(void);
KIV_EXPORT void sysexin_initclass(void);
KIV_EXPORT void midiout_initclass(void);
KIV_EXPORT void notein_initclass(void);
KIV_EXPORT void polyin_initclass(void);
KIV_EXPORT void ctlin_initclass(void);
KIV_EXPORT void pgmin_initclass(void);
KIV_EXPORT void touchin_initclass(void);
KIV_EXPORT void bendin_initclass(void);
KIV_EXPORT void noteout_initclass(void);
KIV_EXPORT void polyout_initclass(void);
KIV_EXPORT void ctlout_initclass(void);
KIV_EXPORT void pgmout_initclass(void);
KIV_EXPORT void touchout_initclass(void);
KIV_EXPORT void bendout_initclass(void);
#endif

KIV_END_C

#endif
