/* The preset box: numbered slots holding snapshots of other boxes' states,
   recalled by number or by click, saved with the patcher and in preset
   files; and the functions any object's "preset" method reports its state
   through. */
#ifndef KIV_PRESET_H
#define KIV_PRESET_H

#include "kiv/jbox.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;
struct _jgraphics;

/* Highest slot number a store or clear accepts. */
#define JPRESET_MAXSLOT 2048

#ifdef KIV_INTERNAL
/* Makes the classes "preset", "preobj" and "vpreset" (once). */
KIV_EXPORT void jpreset_initclass(void);
#endif

/* ---- Reporting state while a preset stores (nothing otherwise) ---- */

/* Appends [x, class name of x, "int", n]; n is kept as a 64-bit integer. */
KIV_EXPORT void preset_int(t_object *x, t_atom_long n);
/* Appends [x, class name of x, "set", n]. */
KIV_EXPORT void preset_set(t_object *x, t_atom_long n);
/* Appends one message built from the format: "o" object, "s" symbol,
   "l" t_atom_long (64 bits), "f" double (kept in double precision); other
   letters are skipped; at most 32 atoms. */
KIV_EXPORT void preset_store(const char *fmt, ...);

/* ---- Operations of a preset box (the box first) ---- */

#ifdef KIV_INTERNAL
/* 0..2048; 0 means the current slot (slot 1 when there is none). */
KIV_EXPORT void jpreset_store(t_object *x, t_atom_long n);
/* Recalls slot n (from 1). */
KIV_EXPORT void jpreset_execute(t_object *x, t_atom_long n);
/* -1..2048: -1 all, 0 the current slot. */
KIV_EXPORT void jpreset_clear(t_object *x, t_atom_long n);
/* Writes the slots (or the storage link) into the box dictionary. */
KIV_EXPORT void jpreset_jsave(t_object *x, struct _dictionary *d);
/* Finishes a pending legacy conversion or id lookup of the slots. */
KIV_EXPORT void jpreset_loadbang(t_object *x);
/* Slot state: 0 clicked, 1 current, 2 stored, 3 empty. */
KIV_EXPORT long jpreset_getstate(t_object *x, t_atom_long n);
/* Number of slot records (they only grow), and whether slot n is stored. */
KIV_EXPORT long jpreset_getslotcount(t_object *x);
KIV_EXPORT long jpreset_isstored(t_object *x, t_atom_long n);
/* The current slot (0: none). */
KIV_EXPORT t_atom_long jpreset_getcurrent(t_object *x);
/* Paints the box into g at (0, 0) with the given width and height. */
KIV_EXPORT void jpreset_paintto(t_object *x, struct _jgraphics *g, double width, double height);
#endif

/* ---- Geometry (pure functions of the attributes) ---- */

#ifdef KIV_INTERNAL
/* Columns and rows of the slot grid of a box of width w and height h. */
KIV_EXPORT void jpreset_grid(double w, double h, long bubblesize, long spacing, long margin, long *columns, long *rows);
/* Top-left corner of slot n's bubble (n from 1) in a grid of that many columns. */
KIV_EXPORT void jpreset_slotorigin(long n, long columns, long bubblesize, long spacing, long margin, double *x,
                                   double *y);
/* The slot under point (px, py) of a box of width w and height h. */
KIV_EXPORT long jpreset_pt2slot(double w, double h, long bubblesize, long spacing, long margin, double px, double py);
/* Where the label of a hovered bubble (x, y, side s) goes, for a label of
   width lw and height lh in a box of width w and height h with spacing sp.
   *flags gets the text layout flags (0, or 3: one line cut with an ellipsis). */
KIV_EXPORT void jpreset_labelrect(double x, double y, double s, double lw, double lh, double w, double h, double sp,
                                  t_rect *r, long *flags);

/* The legacy "#N vpreset" creator: an empty slot list bound to "#X". */
KIV_EXPORT void *vpreset_new(t_atom_long n);
#endif

KIV_END_C

#endif
