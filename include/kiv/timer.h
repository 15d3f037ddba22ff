/* The timer task: the kernel's millisecond time base and, with overdrive
   on, the thread that polls the global scheduler. */
#ifndef KIV_TIMER_H
#define KIV_TIMER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The record an outside audio engine uses to take the poll over; it is the
   thing of the symbol "__takeover". Keep the field order. */
typedef struct _takeover {
    void (*action)(void);          /* systimer_takeaction */
    void (*settakeover)(long on);  /* sched_set_takeover */
    double time;                   /* engine time in ms; also the global time mirror */
    double rate;
    double period;
    double rate2;
    double period2;
    void *dummytime;               /* kernel-owned, never read by the kernel */
    void *reserved;
    char *overdrive;               /* the overdrive flag */
} t_takeover;

#ifdef KIV_INTERNAL
KIV_EXPORT void systimer_start(void);
KIV_EXPORT void systimer_stop(void);
/* Sets the interval; values below 1.0 ms give 1.0. */
KIV_EXPORT void systimer_setinterval(double ms);
/* The interval the timer runs at: 1.0 ms until one is set. */
KIV_EXPORT double systimer_getinterval(void);
#endif
/* Milliseconds since the timer's start. */
KIV_EXPORT double systimer_gettime(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void systimer_settime(double ms);
/* The time the next poll uses. */
KIV_EXPORT double systimer_getcurrenttime(void);
KIV_EXPORT void systimer_pollaction(void);
KIV_EXPORT void systimer_takeaction(void);
#endif
KIV_EXPORT void sched_set_takeover(long on);
#ifdef KIV_INTERNAL
KIV_EXPORT void sched_preempt(short oldoverdrive, short newoverdrive);
#endif
KIV_EXPORT long isr_set(long any);
KIV_EXPORT long inisr_set(long any);

#ifdef KIV_INTERNAL
/* The takeover record. */
KIV_EXPORT t_takeover *systimer_takeover(void);
/* The overdrive flag (nonzero: the timer task polls). */
KIV_EXPORT char *systimer_overdriveflag(void);
#endif

KIV_END_C

#endif
