/* Named time bases (setclock) that other objects schedule clocks against,
   and repeating main-thread tasks (spawn). */
#ifndef KIV_SETCLOCK_H
#define KIV_SETCLOCK_H

#include "kiv/sched.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* setclock modes */
enum {
    SETCLOCK_MODE_NONE = 0,
    SETCLOCK_MODE_PASS = 1,
    SETCLOCK_MODE_ADD = 2,
    SETCLOCK_MODE_EXT = 4,
    SETCLOCK_MODE_INTERP = 5,
    SETCLOCK_MODE_MUL = 6,
    SETCLOCK_MODE_SMPTE = 7
};

/* External objects read this layout (168 bytes). */
typedef struct _setclock {
    t_object s_ob;
    void *s_out;                    /* sends the current time as a float */
    t_clock *s_tick;                /* its own clock, on its scheduler or master */
    t_clock *s_clocks;              /* clocks scheduled against it, sorted by time */
    t_symbol *s_name;               /* the name's thing is the owning setclock */
    long s_mode;
    double s_time;                  /* ms */
    double s_lastreal;              /* mul: scheduler time of the last tick; interp: of the last number */
    double s_mult;                  /* 0 counts as 1 */
    double s_interval;              /* tick interval, 0.001..50000 ms */
    double s_rate;                  /* mul: time per tick; interp: 1024 x time per tick */
    double s_accum;                 /* interp: 1024 x the interpolated time */
    double s_lastnum;               /* interp: the last number received */
    double s_segstart;              /* interp: the time at the last number */
    struct _setclock *s_master;     /* drives the tick clock; null for the scheduler */
    struct _setclock *s_next;       /* process-wide list */
    struct _setclock *s_shadowed;   /* the owner this one forwards to, when the name was taken */
    t_symbol *s_modesym;
} t_setclock;

#ifdef KIV_INTERNAL
/* Box creator ("setclock" in the new-object table): name, mode, multiplier. */
KIV_EXPORT void *setclock_new(t_symbol *s, long argc, t_atom *argv);
KIV_EXPORT void setclock_free(t_setclock *x);
#endif

/* A null setclock means the scheduler. */
KIV_EXPORT void setclock_delay(t_setclock *x, t_clock *c, long delay);
KIV_EXPORT void setclock_fdelay(t_setclock *x, t_clock *c, double delay);
KIV_EXPORT void setclock_unset(t_setclock *x, t_clock *c);
KIV_EXPORT long setclock_gettime(t_setclock *x);
KIV_EXPORT void setclock_getftime(t_setclock *x, double *time);
KIV_EXPORT double setclock_fgettime(t_setclock *x);

#ifdef KIV_INTERNAL
/* External time sources; nothing in the kernel writes them. */
extern KIV_EXPORT double g_kiv_exttime;
extern KIV_EXPORT double g_kiv_extsmptetime;
#endif

/* ---- Repeating tasks ---- */

/* Answers the delay in ms before the next call: negative ends the task. */
typedef long (*spawn_taskfn)(void *target, t_symbol *s, short argc, t_atom *argv);
/* Called once when the task ends, with the spawn record. */
typedef void (*spawn_freefn)(void *spawn, t_symbol *s, short argc, t_atom *argv);

typedef struct _spawn {
    t_object sp_ob;
    t_object *sp_target;
    t_symbol *sp_sel;
    method sp_task;
    method sp_free;
    t_int16 sp_argc;
    t_atom *sp_argv;                /* owned copy */
    void *sp_qelem;
    t_int16 sp_front;
    t_int16 sp_killed;
    long sp_lastdelay;
    t_clock *sp_clock;
} t_spawn;

KIV_EXPORT t_spawn *spawn_new(void *target, method task, method freefn, t_symbol *s, short argc, t_atom *argv,
                              short front);
KIV_EXPORT void spawn_kill(t_spawn *x);
#ifdef KIV_INTERNAL
KIV_EXPORT void spawn_free(t_spawn *x);
#endif

KIV_END_C

#endif
