/* Patch cord drawing: the cached drawing path and its bounds, the cord
   curve, the looks of ordinary, signal, matrix and texture cords, the paint
   method registry for cord types, the curved-cord preference with its
   animation, and the "pulsate" flag of the message trace.
   Main thread only: one context without a surface builds every path. */
#ifndef KIV_JPATCHLINEPAINT_H
#define KIV_JPATCHLINEPAINT_H

#include "kiv/jpatchline.h"
#include "kiv/jgraphics.h"

KIV_BEGIN_C

/* A type's look: called with the cord, the view that paints, whether the
   cord is selected, and the canvas's second flag (passed on unread). The
   function takes the view's drawing context itself. */
typedef void (*t_jpatchline_paintfn)(t_jpatchline *x, t_object *view, long selected, long flag);

/* ---- Path and bounds ---- */

#ifdef KIV_INTERNAL
/* Builds `path` and `bounds` from the cord's points. */
KIV_EXPORT void jpatchline_updatepath(t_jpatchline *x);
/* "getpath": the cached path (built first when missing); null when none can
   be built. The path belongs to the cord. */
KIV_EXPORT t_jpath *jpatchline_getpath(t_jpatchline *x);
/* "getbounds": the cached bounds (building the path first); a zero
   rectangle when no path can be built; nothing for a null cord or rect. */
KIV_EXPORT void jpatchline_getbounds(t_jpatchline *x, t_rect *rect);
/* Frees the cached path (the cord's points, ends or curving changed). */
KIV_EXPORT void jpatchline_freepath(t_jpatchline *x);
/* Adds one cord curve from (x1, y1) to (x2, y2) to the context's path: it
   leaves downwards and enters from above; factor is the curve factor, half
   the half-pixel offset. */
KIV_EXPORT void jpatchline_curveto(t_jgraphics *g, double factor, double half, double x1, double y1, double x2,
                                   double y2);
#endif

/* ---- Painting ---- */

#ifdef KIV_INTERNAL
/* "paint": draws the cord into the view's current drawing context (nothing
   without one), in its type's look or the default one, then the selection
   band when selected (and not being edited). */
KIV_EXPORT void jpatchline_paint(t_jpatchline *x, t_object *view, long selected, long flag);
KIV_EXPORT void jpatchline_paint_signal(t_jpatchline *x, t_object *view, long selected, long flag);
KIV_EXPORT void jpatchline_paint_rvx_matrix(t_jpatchline *x, t_object *view, long selected, long flag);
KIV_EXPORT void jpatchline_paint_rvx_gl_texture(t_jpatchline *x, t_object *view, long selected, long flag);

/* Registers the look of cords of a type (replacing an earlier one; cords
   that chose the earlier one keep drawing with it until they choose again).
   The two values are kept with the function and not read. 0, or -1 for a
   null type or function, -4 out of memory. */
KIV_EXPORT long jpatchline_addpaintmethod(symbol *type, t_jpatchline_paintfn fn, double value1, double value2);
/* Chooses `paintmethod` from the cord's type, or `defpaintmethod` when it
   has none. Called when the cord is made, connected, and when
   "defpaintmethod" is set. */
KIV_EXPORT void jpatchline_initpaintmethod(t_jpatchline *x);

/* "pulsate" flag: 0 or 1, then the views hear "pulsate" for the cord. */
KIV_EXPORT void jpatchline_pulsate(t_jpatchline *x, long flag);
#endif

/* ---- The curved-cord preference "patchline_curved" ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_atom_long jpatchline_attrget_patchline_curved(void *obj, void *attr, long *argc, t_atom **argv);
/* Sets the flag and (outside start-up) animates every open patcher. 0. */
KIV_EXPORT t_atom_long jpatchline_attrset_patchline_curved(void *obj, void *attr, long argc, t_atom *argv);
#endif

/* ---- The animator ("jpatchlineanimator", nobox) ---- */

typedef struct _jpatchlineanimator {
    t_object ob;
    void *tickclock;    /* t_clock */
    void *repaintqelem; /* t_qelem */
    double start;       /* ms of system time; 0 when idle */
    double duration;    /* ms */
    double progress;    /* 0 ... 1 */
} t_jpatchlineanimator;

#ifdef KIV_INTERNAL
KIV_EXPORT t_jpatchlineanimator *jpatchlineanimator_new(void);
KIV_EXPORT void jpatchlineanimator_free(t_jpatchlineanimator *x);
KIV_EXPORT void jpatchlineanimator_tick(t_jpatchlineanimator *x);
KIV_EXPORT void jpatchlineanimator_dorepaint(t_jpatchlineanimator *x);

/* The cord class's drawing methods, paint methods and preference (called
   from the cord class set-up). */
KIV_EXPORT void jpatchline_paint_initclass(struct kivclass *c);
#endif

KIV_END_C

#endif
