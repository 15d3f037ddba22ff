/* Musical time: transports (named musical clocks that run tasks at tick
   positions), their clock sources, transport tasks, the arithmetic of ticks,
   milliseconds, samples and bars.beats.units, and time values as atoms. */
#ifndef KIV_ITM_H
#define KIV_ITM_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _itm t_itm;
typedef struct _itmclock t_itmclock;
typedef struct _linklist t_linklist;
struct _scheduler;
struct kivclass;

/* A clock source record. Outside code that drives one writes its operation
   slots directly, so the layout is part of the interface. */
typedef struct _itm_clocksource {
    t_object ob;
    void (*getticks)(struct _itm_clocksource *src, t_itm *x, double *ticks);
    t_atom_long (*getstate)(struct _itm_clocksource *src, t_itm *x);
    symbol *name;
    void *reserved; /* null; the transport never reads it */
    void (*gettempo)(struct _itm_clocksource *src, t_itm *x, double *tempo);
    void (*gettimesig)(struct _itm_clocksource *src, t_itm *x, t_atom_long *num, t_atom_long *denom);
    void (*getsr)(struct _itm_clocksource *src, t_itm *x, double *sr);
} t_itm_clocksource;

/* Flags of time values (parsing, formatting). */
enum {
    TIME_FLAGS_POSITION = 0x1,
    TIME_FLAGS_TICKSONLY = 0x2,
    TIME_FLAGS_FIXEDONLY = 0x4,
    TIME_FLAGS_NOUNITS = 0x1000,
    TIME_FLAGS_BBUSOURCE = 0x2000,
    TIME_FLAGS_POSITIVE = 0x4000
};

/* ---- Resolution and conversions ---- */

KIV_EXPORT void itm_setresolution(double res);
KIV_EXPORT double itm_getresolution(void);
/* A null transport stands for the default state: tempo 120, 4/4, origin at
   bar 1 beat 1 tick 0, 44100 Hz. */
KIV_EXPORT double itm_tickstoms(t_itm *x, double ticks);
KIV_EXPORT double itm_mstoticks(t_itm *x, double ms);
KIV_EXPORT double itm_mstosamps(t_itm *x, double ms);
KIV_EXPORT double itm_sampstoms(t_itm *x, double samps);
/* position nonzero: one-based bars and beats counted from the transport's
   time-signature origin; else a duration from tick 0. */
KIV_EXPORT void itm_barbeatunitstoticks(t_itm *x, t_atom_long bars, t_atom_long beats, double units, double *ticks,
                                        char position);
KIV_EXPORT void itm_tickstobarbeatunits(t_itm *x, double ticks, t_atom_long *bars, t_atom_long *beats, double *units,
                                        char position);
#ifdef KIV_INTERNAL
/* Samples spanned by a tick count at the effective tempo and sample rate. */
KIV_EXPORT t_atom_long itm_tickstosamps(t_itm *x, double ticks);
#endif
KIV_EXPORT long itm_isunitfixed(symbol *u);
#ifdef KIV_INTERNAL
KIV_EXPORT long itm_validunit(symbol *u);
#endif

/* ---- Time values as atoms ---- */

/* 0, or -1 when there are no atoms or a lone symbol is not a time value.
   bbu receives three integers (bars, beats, units); outputs may be null. */
KIV_EXPORT long itm_parse(t_itm *x, long argc, t_atom *argv, t_atom_long flags, double *ticks, double *ms,
                          symbol **unit, t_atom_long *bbu, char *frombbu);
/* Atoms follow the kernel convention for returned atom vectors. */
KIV_EXPORT void itm_format(t_itm *x, double ms, double ticks, t_atom_long flags, symbol *unit, long *argc,
                           t_atom **argv);

/* ---- Transports ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void itm_initclass(void);
#endif
KIV_EXPORT t_itm *itm_getglobal(void);
KIV_EXPORT t_itm *itm_getnamed(symbol *name, void *scheduler, symbol *defaultclocksourcename, long create);
#ifdef KIV_INTERNAL
KIV_EXPORT t_itm *itm_new(symbol *name, void *scheduler, symbol *clocksourcename);
#endif
KIV_EXPORT void itm_reference(t_itm *x);
KIV_EXPORT t_atom_long itm_dereference(t_itm *x);
KIV_EXPORT symbol *itm_getname(t_itm *x);
KIV_EXPORT double itm_getticks(t_itm *x);
#ifdef KIV_INTERNAL
KIV_EXPORT double itm_gettempo(t_itm *x);
KIV_EXPORT double itm_getsr(t_itm *x);
#endif
KIV_EXPORT t_atom_long itm_getstate(t_itm *x);
KIV_EXPORT void itm_gettimesignature(t_itm *x, t_atom_long *num, t_atom_long *denom);
KIV_EXPORT void itm_settimesignature(t_itm *x, t_atom_long num, t_atom_long denom, t_atom_long flags);
KIV_EXPORT double itm_gettime(void);
KIV_EXPORT void itm_sync(t_itm *x);
KIV_EXPORT void itm_pause(t_itm *x);
KIV_EXPORT void itm_resume(t_itm *x);
KIV_EXPORT void itm_seek(t_itm *x, double oldticks, double newticks, long chase);
KIV_EXPORT t_itm_clocksource *itm_clocksource_getnamed(symbol *name, long create);

/* Names of the clock sources; *sources is a sysmem_newptr block the caller
   frees with sysmem_freeptr (null when there are none). */
KIV_EXPORT void itm_getclocksources(long *count, symbol ***sources);
/* The transport an object should use: the object's plug-in scheduler or the
   global one, and its patcher's default clock source when it names one. */
KIV_EXPORT t_itm *itm_getfromarg(t_object *o, symbol *arg);
KIV_EXPORT void itm_geteventlistnames(t_itm *x, long *count, symbol ***names);
/* No name: the permanent list. An unknown name leaves no current list. */
KIV_EXPORT t_linklist *itm_switcheventlist(t_itm *x, symbol *eventlist);
KIV_EXPORT void itm_deleteeventlist(t_itm *x, symbol *eventlist);
KIV_EXPORT void itm_eventlistseek(t_itm *x);
KIV_EXPORT void itm_dump(t_itm *x);

/* Data of a "timesigchanged" notification from a clock source; a tick
   position and bar of -1 mean "no origin given". */
typedef struct _itm_timesig_note {
    t_atom_long num;
    t_atom_long denom;
    double ticks;
    t_atom_long bar;
} t_itm_timesig_note;

/* Plug-in sync record: outside hosts read it and call its sync function,
   which fills it from its transport. The global transport's record is the
   thing of the symbol "##plugsync_host##". */
typedef struct _itm_plugsync {
    void *reserved;
    t_int64 cleared[2];     /* 0 after each sync */
    double position;        /* quarter notes */
    t_atom_long num;
    t_atom_long denom;
    float beatlength;       /* quarter notes per beat */
    t_atom_long beat;       /* one-based */
    t_atom_long bar;        /* one-based */
    double beatfraction;    /* units / resolution */
    double sampsperquarter; /* at 44100 Hz */
    t_atom_long state;
    uint64_t flags;
    void (*sync)(struct _itm_plugsync *x);
    t_itm *transport;
    double tempo;
} t_itm_plugsync;

/* ---- Transport tasks ---- */

KIV_EXPORT t_itmclock *itmclock_new(t_object *owner, t_object *timeobj, method task, method killer, long permanent);
KIV_EXPORT void itmclock_set(t_itmclock *x, t_itm *transport, symbol *eventlist, double time);
KIV_EXPORT void itmclock_delay(t_itmclock *x, t_itm *transport, symbol *eventlist, t_atom_long period, double delay);
KIV_EXPORT void itmclock_unset(t_itmclock *x);

/* ---- Time values (objects with attributes whose values are times) ---- */

/* Flags of time objects beyond the parsing flags above. */
enum {
    TIME_FLAGS_USECLOCK = 0x10,
    TIME_FLAGS_USEQUEUE = 0x20, /* limited: the clock and task call time_tick */
    TIME_FLAGS_FIXED = 0x40,
    TIME_FLAGS_PERMANENT = 0x80,
    TIME_FLAGS_CHECKSCHEDULE = 0x400,
    TIME_FLAGS_LISTENTICKS = 0x800
};
/* Flags of class_time_addattr. */
enum {
    TIME_ATTR_TICKSONLY = 0x2,
    TIME_ATTR_FIXEDONLY = 0x4,
    TIME_ATTR_LOOKAHEAD = 0x8,
    TIME_ATTR_DEFER = 0x20,
    TIME_ATTR_TRANSPORT = 0x100,
    TIME_ATTR_EVENTLIST = 0x200
};

KIV_EXPORT t_object *time_new(t_object *owner, symbol *attrname, method tick, t_atom_long flags);
KIV_EXPORT t_object *time_getnamed(t_object *owner, symbol *attrname);
KIV_EXPORT t_itm *time_getitm(t_object *x);
KIV_EXPORT void class_time_addattr(struct kivclass *c, const char *attrname, const char *attrlabel, long flags);
/* 0, or -1 when the value does not parse (the old value stays). */
KIV_EXPORT long time_setvalue(t_object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT double time_getticks(t_object *x);
KIV_EXPORT double time_getms(t_object *x);
KIV_EXPORT long time_isfixedunit(t_object *x);
/* The delay in ticks from itm's position (the owner's transport when null)
   by which x's value lands on a multiple of quantize's; x's ticks without a
   quantum (or one of 0 ticks). */
KIV_EXPORT double time_calcquantize(t_object *x, t_itm *itm, t_object *quantize);
KIV_EXPORT void time_schedule(t_object *x, t_object *quantize);
KIV_EXPORT void time_schedule_limit(t_object *x, t_object *quantize);
KIV_EXPORT void time_now(t_object *x, t_object *quantize);
KIV_EXPORT void time_stop(t_object *x);
KIV_EXPORT void time_tick(t_object *x);
KIV_EXPORT void time_getphase(t_object *x, double *phase, double *slope, double *ticks);
KIV_EXPORT void time_listen(t_object *x, symbol *attrname, long flags);
KIV_EXPORT void time_setclock(t_object *x, symbol *binding);
KIV_EXPORT void time_enable_attributes(t_object *x);

KIV_END_C

#endif
