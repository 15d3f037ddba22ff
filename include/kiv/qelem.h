/* Queue elements run on the main thread, deferred calls and scheduled
   calls. */
#ifndef KIV_QELEM_H
#define KIV_QELEM_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _qelem {
    t_object q_ob;
    struct _qelem *q_next;   /* link in the queue */
    t_object *q_arg;         /* passed to the function */
    method q_fn;
    short q_set;             /* 1 while queued */
    t_object *q_purgeowner;  /* freeing this object takes the element out; null for none */
} t_qelem;

/* ---- Queue elements ---- */

KIV_EXPORT t_qelem *qelem_new(void *arg, method fn);
#ifdef KIV_INTERNAL
KIV_EXPORT void qelem_setowner(t_qelem *q, t_object *owner);
#endif
KIV_EXPORT void qelem_set(t_qelem *q);
KIV_EXPORT void qelem_front(t_qelem *q);
KIV_EXPORT void qelem_unset(t_qelem *q);
KIV_EXPORT void qelem_free(t_qelem *q);
KIV_EXPORT void qelem_idleset(t_qelem *q);
KIV_EXPORT void qelem_idlefront(t_qelem *q);
KIV_EXPORT void qelem_idleunset(t_qelem *q);
#ifdef KIV_INTERNAL
KIV_EXPORT void qelem_idlefree(t_qelem *q);

/* One pass of the main thread's queue (at most the queue throttle's worth
   of elements). The main tick calls it. */
KIV_EXPORT void sched_dequeue(void);
#endif
/* Runs the idle queue; 1 when fewer than 10 elements wait in the main
   queue. */
KIV_EXPORT long sched_idledequeue(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void sched_purgeqelems(t_object *owner);
#endif
/* Stores the old throttle through old (when given) and answers it; -1
   keeps the value. Default 10. */
KIV_EXPORT long sched_setqueuethrottle(long n, long *old);
#ifdef KIV_INTERNAL
/* Nonzero disables the queue passes; answers the previous pointer. */
KIV_EXPORT void *sched_disablequeue(void *p);
#endif
KIV_EXPORT long sched_isinqueue(void);
#ifdef KIV_INTERNAL
KIV_EXPORT void sched_printqueue(void);
#endif

/* ---- Deferred calls: fn(target, selector, argc, argv) ---- */

typedef void (*defer_fn)(t_object *target, t_symbol *s, short argc, t_atom *argv);

#ifdef KIV_INTERNAL
KIV_EXPORT void defer_init(void);
#endif
/* On the main thread calls at once and answers null; elsewhere queues. */
KIV_EXPORT void *defer(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void *defer_medium(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv);
/* Always queues; answers the pending call (null when it cannot be made). */
KIV_EXPORT void *defer_low(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void *defer_front(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void *defer_sys_low(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv);
#ifdef KIV_INTERNAL
/* Free method of a pending deferred call. */
KIV_EXPORT void defer_free(void *record);
#endif

/* ---- Scheduled calls on the target's scheduler ---- */

KIV_EXPORT void schedule_delay(void *ob, method fn, long delay, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void schedule_fdelay(void *ob, method fn, double delay, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void schedule(void *ob, method fn, long time, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void schedulef(void *ob, method fn, double time, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void schedule_defer(void *ob, method fn, long delay, t_symbol *sym, short argc, t_atom *argv);
KIV_EXPORT void schedule_fdefer(void *ob, method fn, double delay, t_symbol *sym, short argc, t_atom *argv);
#ifdef KIV_INTERNAL
/* Free method of a pending scheduled call (frees its clock too). */
KIV_EXPORT void schedule_free(void *record);
#endif

KIV_END_C

#endif
