/* Box inlets and outlets: numbering, placement, connection tests, outlet
   order, subpatcher port order and dynamic ports; placeholder objects and
   placeholder boxes that stand in for classes that could not be made. */
#ifndef KIV_JBOXPORTS_H
#define KIV_JBOXPORTS_H

#include "kiv/types.h"
#include "kiv/inout.h"
#include "kiv/jbox.h" /* t_rect, t_jrgba */

KIV_BEGIN_C

/* Per-box, per-view drawing parameters. */
typedef struct _jboxdrawparams {
    float d_inletheight;
    float d_inletoffset;
    float d_outletheight;
    float d_outletoffset;
    float d_cornersize;   /* not filled: left as the caller had it */
    float d_cornersize2;  /* corner size of the rounded rectangle */
    float d_borderthickness;
    t_jrgba d_bordercolor;
    t_jrgba d_boxfillcolor;
} t_jboxdrawparams;

/* Most ports a placeholder grows for a cord that names them. */
#define JBOGUS_MAXPORTS 1024

/* ---- Counting and lookup ---- */

KIV_EXPORT void *jbox_getinlet(t_object *box, long n);
KIV_EXPORT void *jbox_getoutlet(t_object *box, long n);
#ifdef KIV_INTERNAL
KIV_EXPORT long jbox_numinlets(t_object *box);
KIV_EXPORT long jbox_numoutlets(t_object *box);
/* 1-based position in the box's list; 0 when absent. */
KIV_EXPORT long jbox_getinletindex(t_object *box, void *inlet);
KIV_EXPORT long jbox_getoutletindex(t_object *box, void *outlet);
KIV_EXPORT long jbox_isinlet(t_object *x);
/* Patching x of the inlet box or outlet box behind a subpatcher port; 0 when none. */
KIV_EXPORT double jbox_jinlet_x(t_inlet *inlet);
KIV_EXPORT double jbox_joutlet_x(t_outlet *outlet);
/* The port record of an inlet box or outlet box: 0, or an error code when
   the attribute is missing or does not hold exactly one value. */
KIV_EXPORT kernel_err jinlet_get_inlet(t_object *box, t_inlet **inlet);
KIV_EXPORT kernel_err joutlet_get_outlet(t_object *box, t_outlet **outlet);
#endif

/* ---- Building the lists ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_setinlet(t_object *box, t_object *object);
KIV_EXPORT void jbox_io(t_object *box);
KIV_EXPORT void jbox_iosetup(t_object *box, t_object *object);
#endif

/* ---- Placement ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_getdrawparams(t_object *box, t_object *view, t_jboxdrawparams *params);
/* 0, or -1 when rect or box is null or n is not below the count. */
KIV_EXPORT long jbox_ioplacement(t_object *box, t_object *view, long n, t_rect *rect, double *cornerradius,
                                 long isoutlet);
KIV_EXPORT double jbox_iowidth(t_object *box, t_object *view);
#endif

/* ---- Connections ---- */

#ifdef KIV_INTERNAL
/* A negative port number means "any". */
KIV_EXPORT long jbox_outletcanconnecttoinlet(t_object *inbox, t_object *outbox, long outletnum, long inletnum);
KIV_EXPORT long jbox_inletcanconnect(t_object *box, t_object *other, long inletnum);
KIV_EXPORT long jbox_outletcanconnect(t_object *box, t_object *other, long outletnum);
/* Orders the outlet's connections from the rightmost destination to the leftmost. */
KIV_EXPORT void jbox_sort_outlet(t_object *box, t_outlet *outlet);
KIV_EXPORT void jbox_inlet_loc(t_object *inletobj, double *x, double *y);
KIV_EXPORT long jbox_compare_inlets(t_object *a, t_object *b);
#endif

/* ---- Subpatcher ports and dynamic ports ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_inlet(t_object *box, t_inlet *inlet);
KIV_EXPORT void jbox_outlet(t_object *box, t_outlet *outlet);
KIV_EXPORT void jbox_moveinlet(t_object *box, t_inlet *inlet);
KIV_EXPORT void jbox_moveoutlet(t_object *box, t_outlet *outlet);
KIV_EXPORT void jbox_inrelink(t_object *box, t_inlet *inlet);
KIV_EXPORT void jbox_outrelink(t_object *box, t_outlet *outlet);
KIV_EXPORT void jbox_dynlet_begin(t_object *box);
KIV_EXPORT void jbox_dynlet_update(t_object *box);
KIV_EXPORT void jbox_dynlet_end(t_object *box);
#endif

/* ---- Plugging a box's cords ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_unpluglines(t_object *box);
/* Frees each cord that cannot be plugged in again. */
KIV_EXPORT void jbox_pluginlines(t_object *box);
/* Cord walker helpers: a and b are ignored, box is an object atom. */
KIV_EXPORT void jbox_freelineifattachedtooutlet(void *cord, void *a, void *b, t_atom *box);
KIV_EXPORT void jbox_freelineifattachedtoinlet(void *cord, void *a, void *b, t_atom *box);
#endif

/* ---- Placeholders ---- */

/* The placeholder box record: a box that stands for itself. */
typedef struct _juibogus {
    t_jbox b;
    symbol *realclass;
} t_juibogus;

#ifdef KIV_INTERNAL
KIV_EXPORT void jbogus_initclass(void);
KIV_EXPORT t_object *jbogus_new(void);
/* argv[0] must be the box dictionary; null otherwise. */
KIV_EXPORT void *juibogus_new(symbol *name, long argc, t_atom *argv);
KIV_EXPORT void juibogus_free(t_juibogus *x);
/* Grow the placeholder inside box to port n and answer it; null (with an
   error posted) beyond JBOGUS_MAXPORTS. */
KIV_EXPORT void *jbogus_makeinlet(t_object *box, long n);
KIV_EXPORT void *jbogus_makeoutlet(t_object *box, long n);
#endif

KIV_END_C

#endif
