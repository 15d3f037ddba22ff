/* Patch cord geometry: the start and end points, the midpoint trail and its
   editing with snapping, keeping the end segments vertical, the hit test,
   and the automatic shapes "lineup" and "route" (around the patcher's boxes
   with the grid path search). Coordinates are patcher coordinates (the
   patching layout), as doubles. Every operation that changes points drops
   the cached drawing path and notifies "linechanged" unless said otherwise.
   Main thread only. */
#ifndef KIV_JPATCHLINEGEOMETRY_H
#define KIV_JPATCHLINEGEOMETRY_H

#include "kiv/jpatchline.h"
#include "kiv/astar.h"

KIV_BEGIN_C

/* ---- End points ---- */

#ifdef KIV_INTERNAL
/* The bottom middle of the source box's outlet `outletnum`. Answers the
   port placement's result: nonzero (and the point 0, 0) when the box has no
   such outlet. Without a source box: the first midpoint, or -1 (point
   untouched) when there is none. */
KIV_EXPORT long jpatchline_getstartpoint(t_jpatchline *x, double *px, double *py);
/* The top middle of the destination box's inlet `inletnum`; without a
   destination box the last midpoint, or -1 when there is none. */
KIV_EXPORT long jpatchline_getendpoint(t_jpatchline *x, double *px, double *py);
#endif

/* ---- The midpoint trail ---- */

#ifdef KIV_INTERNAL
/* Room for n points (at least 10); an existing trail that is large enough
   is kept, otherwise it is replaced by an empty one. 0, or -4 out of memory. */
KIV_EXPORT long jpatchline_alloctrail(t_jpatchline *x, long n);
/* Replaces all midpoints by count / 2 (x, y) pairs of numbers (a trailing odd
   number is ignored), shifted by the patcher's paste offset, each snapped to
   the point before it; then straightens the ends and notifies. */
KIV_EXPORT long jpatchline_settrail(t_jpatchline *x, long count, t_atom *numbers);
/* Sets midpoint i (out of range: the last) with snapping, no notification.
   -1 when there are no midpoints. */
KIV_EXPORT long jpatchline_dosetmidpoint(t_jpatchline *x, long i, double px, double py);
/* "setmidpoint": as above, then notifies. */
KIV_EXPORT long jpatchline_setmidpoint(t_jpatchline *x, long i, double px, double py);
/* "insertsegment": stores (x, y) at i without snapping (out of range:
   appends). -4 when memory runs out. */
KIV_EXPORT long jpatchline_insertsegment(t_jpatchline *x, long i, double px, double py);
/* "removesegment": removes midpoint i (out of range: the last). */
KIV_EXPORT long jpatchline_removesegment(t_jpatchline *x, long i);
/* "offsetmidpoints": moves every midpoint, keeps the ends straight. */
KIV_EXPORT long jpatchline_offsetmidpoints(t_jpatchline *x, double dx, double dy);
/* "movesegment" index dx dy [free]: moves both midpoints of segment index
   (1 … count - 1); unless free is nonzero a vertical segment moves only
   sideways and a horizontal one only up and down. -1 with fewer than three
   arguments or another index. */
KIV_EXPORT long jpatchline_movesegment(t_jpatchline *x, symbol *s, long argc, t_atom *argv);
#endif

/* ---- Keeping the end segments vertical ---- */

#ifdef KIV_INTERNAL
/* Recomputes `straightstart` and `straightend` (within 6 pixels of the end
   points) and applies them; with at least two midpoints. */
KIV_EXPORT void jpatchline_straightenends(t_jpatchline *x);
/* Applies `straightstart` / `straightend`; notifies when notify is set and
   something was done. */
KIV_EXPORT void jpatchline_dostraighten(t_jpatchline *x, long notify);
/* "straighten" [flag]: jpatchline_dostraighten with notify 1 unless the
   first argument is 0. */
KIV_EXPORT long jpatchline_straighten(t_jpatchline *x, symbol *s, long argc, t_atom *argv);
#endif

/* ---- Hit test ---- */

#ifdef KIV_INTERNAL
/* "hittest" x y width height: result gets the index of the first segment
   meeting the rectangle (0 from the start point, k ending at midpoint k,
   count for the last), or -1. Without midpoints the cached drawing path is
   tested against the rectangle's edges (result 0 or -1). Answers -1 with
   fewer than four numbers. */
KIV_EXPORT long jpatchline_hittest(t_jpatchline *x, symbol *s, long argc, t_atom *argv, t_atom *result);
/* Whether the segment p1-p2 crosses an edge of the rectangle (a segment
   wholly inside crosses none). */
KIV_EXPORT long jpatchline_lineintersectsrect(const t_pt *p1, const t_pt *p2, const t_rect *r);
/* Whether two segments meet, in single precision; collinear overlapping
   segments do not. */
KIV_EXPORT long juce_lineIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                      float y4);
#endif

/* ---- Automatic shapes ---- */

#ifdef KIV_INTERNAL
/* "lineup": a right-angled shape between the end points. */
KIV_EXPORT long jpatchline_lineup(t_jpatchline *x);
/* "route": a path around the patcher's boxes on a 3-pixel grid with vertical
   ends. 0, or -1 (the cord then has the "lineup" shape) when no path was
   found within 1,500 ms. */
KIV_EXPORT long jpatchline_route(t_jpatchline *x);
/* "movementcost": the router's step cost, asked by the grid search. */
KIV_EXPORT long jpatchline_movementcost(t_jpatchline *x, t_astar *search, t_astarnode *from, long cx, long cy,
                                        long direction);
#endif

KIV_END_C

#endif
