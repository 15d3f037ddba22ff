/* The global scheduler's poll, MIDI input delivery and the scheduler's
   control surface for outside components. */
#ifndef KIV_SCHEDPOLL_H
#define KIV_SCHEDPOLL_H

#include "kiv/sched.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Running state of a MIDI input port: kind of the running status
   ((status >> 4) & 7) and channel ((status & 15) + the port's offset). */
typedef struct _sysmidi_state {
    t_int64 kind;
    t_int64 channel;
} t_sysmidi_state;

/* A MIDI port. Drivers and the MIDI objects read it at fixed places: keep
   the field order. */
typedef struct _sysmidi_port {
    t_symbol *p_name;
    t_object *p_driver;
    t_int64 p_ref;
    t_int64 p_id;
    t_int16 p_abbrev;         /* 0 none, 1..26 for "a".."z" */
    t_int16 p_offset;         /* channel offset */
    char p_enabled;
    char p_dynamic;
    char p_persistent;
    char p_deletemark;
    t_int64 p_data1;
    t_int64 p_data2;
    t_int64 p_data3;
    t_sysmidi_state p_state;  /* input dispatch state */
    t_int64 p_insysex;        /* 1 while a system-exclusive message is open */
    t_int64 p_length;         /* the packet being dispatched */
    unsigned char *p_bytes;
} t_sysmidi_port;

#ifdef KIV_INTERNAL
/* Start-up and shut-down. */
KIV_EXPORT void sched_init(void);
KIV_EXPORT void sched_midiinit(void);
KIV_EXPORT void sched_start(void);
KIV_EXPORT void sched_close(void);

/* Polls the global scheduler up to the timer's current time (flag 1 on the
   main thread, 0 on the timer task). */
KIV_EXPORT void sched_poll(long flag);
/* The poll up to *t. */
KIV_EXPORT void sched_takepoll(long flag, double *t);
/* Delivers one MIDI packet; s null means the global scheduler. */
KIV_EXPORT void sched_midipacket_scheduler(t_sysmidi_port *port, unsigned char *bytes, long length,
                                           t_scheduler *s, double time);
#endif

KIV_EXPORT void sched_suspend(void);
KIV_EXPORT void sched_resume(void);
#ifdef KIV_INTERNAL
/* Nonzero: the command-period key is ignored at once; zero: again heeded
   one second later. Answers the previous in-dialog flag. */
KIV_EXPORT short sched_ignorecancel(short flag);
/* Shows the stack-overflow alert on the main thread. */
KIV_EXPORT void sched_abort(void);
#endif
KIV_EXPORT long sched_isinpoll(void);
/* Whether the caller is a timer thread. */
KIV_EXPORT long isr(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void sched_takedump(void);
KIV_EXPORT void sched_printthreads(void);
#endif

KIV_END_C

#endif
