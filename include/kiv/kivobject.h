/* The kiv object: the one object of class "kiv" (nobox), the thing of the
   symbol kiv. It answers the application's messages and its class carries
   the application's settings as attributes. Also the stand-in object of the
   matrix extension (bound to ravlix and rvx) and the overdrive switch. */
#ifndef KIV_KIVOBJECT_H
#define KIV_KIVOBJECT_H

#include <stddef.h>

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

/* The kiv object. External code reads it: keep the field order. */
typedef struct _kivobject {
    t_object ob;
    t_object *activewindow;
    t_object *activenonfloatingwindow;
    t_atom_long eventinterval;   /* ms between main ticks; 2 */
    symbol *fontpanelfontname;
    float fontpanelfontsize;
    double mixerlatency;         /* 30.0 */
    double mixerramptime;        /* 10.0 */
    double fontpanelfontcolor[4];
    signed char fontpanelfontface;
    signed char mixerparallel;
    signed char mixerasyncmode;
    signed char mixergbitmode;
    signed char usedynamicdocs;  /* 1 */
    signed char openkivzip;      /* 1 */
    signed char scrollbarmode;   /* 2 */
    signed char quitting;
    signed char resolvealias;
    signed char isruntime;       /* 1 */
} t_kivobject;

/* Stands in for the matrix extension's dispatcher until it is loaded. */
typedef struct _ravlixdummy {
    t_object ob;
    t_atom_long loaded;
} t_ravlixdummy;

#ifdef KIV_INTERNAL
/* The class "kiv" once kiv_initclass has run, else null. */
extern KIV_EXPORT struct kivclass *g_kiv_class;

/* Overdrive state. The kernel's overdrive flag itself ("overdrive is on")
   is the timer's (systimer_overdriveflag). */
extern KIV_EXPORT char g_kiv_wantpreempt;           /* the overdrive preference */
extern KIV_EXPORT unsigned char g_kiv_lockpreempt;  /* lock depth */
extern KIV_EXPORT char g_kiv_savepreempt;           /* overdrive when the first lock was taken */
/* The "enablerefresh" flag (1 at start); nothing else reads it. */
extern KIV_EXPORT char g_kiv_flush;
/* Copied from the "resolvealias" attribute for the file-reference code. */
extern KIV_EXPORT char g_kiv_resolvealias;
/* Raised by "interval" (and the command "optionsdirty"); read by nothing in
   this application. */
extern KIV_EXPORT char g_kiv_optionsdirty;

/* Makes the "#N" object, the class and the kiv object, the ravlixdummy
   object, and binds "#N", kiv, g_kiv_newest, ravlix and rvx. Answers the
   symbol rvx. A later call makes nothing new and answers rvx again. */
KIV_EXPORT symbol *m_obj_init(void);
/* Makes the classes "kiv" and "ravlixdummy" (once). */
KIV_EXPORT void kiv_initclass(void);
/* The class constructor: a kiv object with its initial values. */
KIV_EXPORT t_kivobject *kiv_new(void);
#endif
/* The main-thread tick counter. */
KIV_EXPORT t_int64 serialno(void);
#ifdef KIV_INTERNAL
/* The thing of ravlix when bound, else a new ravlixdummy object. */
KIV_EXPORT void *ravlixdummy_new(void);

/* Sets the kiv object's attribute "overdrive" to flag != 0. */
KIV_EXPORT void kiv_setoverdrive(long flag);
/* The overdrive option's notifier: hands the scheduler over and updates
   the menu command "overdrive". */
KIV_EXPORT void kiv_overdrive(long flag);
/* Takes one overdrive lock: the first lock with flag 0 turns overdrive off
   and greys the menu command until the last lock is released. */
KIV_EXPORT void kiv_lockoverdrive(long flag);
KIV_EXPORT void kiv_unlockoverdrive(long flag);

/* Plug-in building is not part of this application: answers 0. */
KIV_EXPORT long kiv_buildplugin(void);
/* Marks the welcome screen as not to be shown. */
KIV_EXPORT void kiv_cancelwelcome(void);
#endif

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_kivobject, activewindow) == sizeof(t_object), "kiv object fields follow the header");
static_assert(offsetof(t_kivobject, fontpanelfontcolor) == sizeof(t_object) + 56, "kiv object record layout");
static_assert(offsetof(t_ravlixdummy, loaded) == sizeof(t_object), "ravlixdummy record layout");
#endif

#endif
