/* Clocks and schedulers: timed callbacks in logical milliseconds, each on
   the scheduler that owns it. */
#ifndef KIV_SCHED_H
#define KIV_SCHED_H

#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _scheduler;

/* A clock. External objects treat it as opaque but the layout is kept. */
typedef struct _clock {
    t_object c_ob;
    struct _clock *c_next;       /* link in whichever list holds it */
    t_object *c_arg;             /* passed to the function; the owner given at creation */
    method c_fn;                 /* called with c_arg when the clock fires */
    long c_reserved;             /* always 0 */
    struct _clock **c_list;      /* head of the list holding it; null when not set */
    double c_key;                /* sort key: time plus offset */
    double c_time;               /* logical time the scheduler takes when it fires */
    struct _scheduler *c_sched;  /* the scheduler it belongs to */
    t_object *c_purgeowner;      /* freeing this object removes the clock; null for none */
} t_clock;

typedef struct _scheduler {
    t_object s_ob;
    t_object *s_owner;
    t_clock *s_clocks;           /* time-sorted list */
    t_clock *s_everypoll;        /* run on every run of this scheduler */
    double s_time;               /* logical time in ms */
    t_critical s_clockregion;    /* guards both lists */
    t_critical s_pollregion;     /* held while the scheduler runs */
    long s_chained;              /* nonzero: chained to the global scheduler */
} t_scheduler;

/* scheduler_run_flags */
enum {
    SCHEDULER_FLAG_MAINTHREAD = 1, /* caller is the main thread: no stack-end record */
    SCHEDULER_FLAG_NOREGIONS = 2   /* caller already holds the regions */
};

/* ---- Clocks ---- */

KIV_EXPORT t_clock *clock_new(void *owner, method fn);
KIV_EXPORT t_clock *clock_new_withscheduler(void *owner, method fn, t_scheduler *s);
#ifdef KIV_INTERNAL
KIV_EXPORT void clock_setowner(t_clock *c, t_object *owner);
#endif
KIV_EXPORT void clock_delay(t_clock *c, long ms);
KIV_EXPORT void clock_fdelay(t_clock *c, double ms);
KIV_EXPORT void clock_fdelay2(t_clock *c, double ms, double offset);
KIV_EXPORT void clock_set(t_clock *c, long time);
#ifdef KIV_INTERNAL
KIV_EXPORT void clock_fset(t_clock *c, double time);
#endif
KIV_EXPORT void clock_fset2(t_clock *c, double time, double offset);
KIV_EXPORT void clock_everytime_set(t_clock *c);
/* 0 when the clock was not set, else 1. */
KIV_EXPORT long clock_unset(t_clock *c);
#ifdef KIV_INTERNAL
KIV_EXPORT void clock_free(t_clock *c);
#endif
/* The current thread's scheduler time. External objects know it as
   clock_gettime, a name the C library also has. */
#ifdef KIV_INTERNAL
KIV_EXPORT double kiv_clock_gettime(void);
#else
/* <time.h> declares the C library's clock_gettime with other arguments and
   comes with <pthread.h>, so C code calls the API's one kiv_clock_gettime;
   it binds to clock_gettime in libKivAPI.so. Linked against that library
   first, an external's calls of the C library's clock_gettime bind there
   too: read the system clock with timespec_get instead. */
KIV_EXPORT double kiv_clock_gettime(void) __asm__("clock_gettime");
#endif
KIV_EXPORT void clock_getftime(double *time);
#ifdef KIV_INTERNAL
KIV_EXPORT void object_getftime(t_object *x, double *time);
#endif

/* ---- Schedulers ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void scheduler_init(void);
#endif
KIV_EXPORT t_scheduler *scheduler_new(void);
#ifdef KIV_INTERNAL
/* 1: the main-thread scheduler (made on first call); else the global one. */
KIV_EXPORT t_scheduler *scheduler_getglobal(long which);
#endif
KIV_EXPORT t_scheduler *scheduler_fromobject(t_object *x);
KIV_EXPORT t_scheduler *scheduler_get(void);
/* Answers the previous one (the global one when none was set). */
KIV_EXPORT t_scheduler *scheduler_set(t_scheduler *s);
KIV_EXPORT void scheduler_gettime(t_scheduler *s, double *time);
KIV_EXPORT void scheduler_settime(t_scheduler *s, double time);
KIV_EXPORT void scheduler_shift(t_scheduler *s, double delta);
KIV_EXPORT void scheduler_run(t_scheduler *s, double until);
#ifdef KIV_INTERNAL
KIV_EXPORT void scheduler_run_flags(t_scheduler *s, long flags, double until);
KIV_EXPORT void scheduler_tickmainthread(void);
KIV_EXPORT void scheduler_chaintoglobal(t_scheduler *s, long chain);
KIV_EXPORT void scheduler_purgeclocks(t_scheduler *s, t_object *owner);
KIV_EXPORT long scheduler_any_threads_possible(void);
KIV_EXPORT t_critical scheduler_get_clock_critical(t_scheduler *s);
KIV_EXPORT t_critical scheduler_get_timer_critical(t_scheduler *s);
KIV_EXPORT t_clock **scheduler_getclkset(t_scheduler *s);
#endif

/* ---- Poll settings ---- */

/* Most clocks one poll or run fires (default 20). Stores the old value
   through old (when given) and answers it; -1 keeps the value. */
KIV_EXPORT long sched_setpollthrottle(long n, long *old);
#ifdef KIV_INTERNAL
/* A clock due less than this before the run time runs at its own time
   (default 25 ms). -1 keeps the value. */
KIV_EXPORT double sched_setslop(double *old, double slop);
/* Clears the command-period stop. */
KIV_EXPORT void sched_restart(void);
#endif

KIV_END_C

#endif
