/* The places of a patcher's boxes: sorting sets of boxes, the box under or
   nearest to a point, the span of a set of boxes, moving and sizing boxes
   with their cords, snapping a dragged box to a straight cord, scaling; and
   the geometric questions the canvas asks while boxes are dragged and the
   selection moves with the arrow keys (grid and box snapping, the nearest
   inlet or outlet, the next box in a direction). Boxes cross these
   functions as object atoms (monikers and ids where said). Every function
   answers 0 on success and -1 when a required argument is missing, unless
   said otherwise. Main thread only. */
#ifndef KIV_JPATCHERARRANGE_H
#define KIV_JPATCHERARRANGE_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_rect, t_pt */
#include "kiv/linklist.h" /* t_cmpfn */

KIV_BEGIN_C

struct _jpatchline;

/* ---- Sorting ---- */

#ifdef KIV_INTERNAL
/* 1 when a may stay before b: the ascending orders keep boxes with equal
   coordinates in their given order, the descending ones put later ones first. */
KIV_EXPORT long jbox_cmpfn_patching_rect_leftright(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_patching_rect_rightleft(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_patching_rect_topbottom(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_patching_rect_bottomtop(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_presentation_rect_leftright(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_presentation_rect_rightleft(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_presentation_rect_topbottom(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_presentation_rect_bottomtop(void *a, void *b);

/* Stable sort of the atoms' objects (atoms without one are dropped; the
   places past the sorted ones get no object). */
KIV_EXPORT long jpatcher_sortboxes(t_object *patcher, long count, t_atom *atoms, t_cmpfn compare);
/* By x (y) of the rect named (patching rect for "patching_rect", else the
   presentation rect); ascending nonzero: left to right (top to bottom). */
KIV_EXPORT long jpatcher_sortboxes_byxpos_sym(t_object *patcher, symbol *rectname, long ascending, long count,
                                              t_atom *atoms);
KIV_EXPORT long jpatcher_sortboxes_byypos_sym(t_object *patcher, symbol *rectname, long ascending, long count,
                                              t_atom *atoms);
/* The same with the rect the view shows (patching rect without a view). */
KIV_EXPORT long jpatcher_sortboxes_byxpos(t_object *patcher, t_object *view, long count, t_atom *atoms,
                                          long ascending);
KIV_EXPORT long jpatcher_sortboxes_byypos(t_object *patcher, t_object *view, long count, t_atom *atoms,
                                          long ascending);
/* The listed boxes in box-list order, front first when frontfirst is
   nonzero, written from the start of the atoms; each box once, so repeated
   boxes and atoms naming no box leave the tail as it was. */
KIV_EXPORT long jpatcher_sortboxes_byzorder(t_object *patcher, long frontfirst, long count, t_atom *atoms);
#endif

/* ---- Nearest box, hit test, span ---- */

#ifdef KIV_INTERNAL
/* The frontmost listed box containing the point, else the one whose rect
   is nearest (first listed on a tie); the presentation rect when the view
   presents. *box is null when none is within 1e5. */
KIV_EXPORT long jpatcher_nearestbox(t_object *patcher, t_object *view, long count, t_atom *atoms, t_object **box,
                                    double x, double y);
/* Keeps in atoms, in order, the objects not among the excluded; *count
   follows. Nothing for n or *count 0. */
KIV_EXPORT long jpatcher_excludeboxes(t_object *patcher, long n, t_atom *excluded, long *count, t_atom *atoms);
/* The box under the point and its part: 1 the box, 2 an inlet, 3 an outlet
   (index the port), 0 nothing. Visible, clickable boxes (not background
   ones while the background is locked) are asked nearest first, so a port
   drawn just outside its box is found. *box is the last box asked. The
   answer is the box fetch's. */
KIV_EXPORT long jpatcher_hittest(t_object *patcher, t_object *view, long *part, t_object **box, long *index,
                                 double x, double y);
/* The rect spanning the boxes (all boxes for count 0) shown in the view,
   widened by the cords between them unless the view presents. (0, 0, 0, 0)
   for no box. */
KIV_EXPORT long jpatcher_boxspan(t_object *patcher, t_object *view, long count, t_atom *atoms, t_rect *rect);
#endif

/* ---- Moving, sizing, scaling ---- */

/* What a moved box tells the cords: a cord starting at box and ending at a
   box of the moved list has its midpoints shifted once. */
typedef struct _jpatcher_moverecord {
    t_object *patcher;
    double dx;
    double dy;
    t_object *box;
    long count;
    t_atom *boxes;
} t_jpatcher_moverecord;

#ifdef KIV_INTERNAL
/* "moveboxes"/"sizeboxes" rect-name d1 d2 box...: -1 with three atoms or
   fewer. "moveboxes" answers the last write's result. */
KIV_EXPORT long jpatcher_moveboxes(t_object *patcher, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatcher_sizeboxes(t_object *patcher, symbol *s, long argc, t_atom *argv);
/* One box; the write's result. movebox shifts no cord. */
KIV_EXPORT long jpatcher_movebox(t_object *patcher, t_object *box, symbol *rectname, double dx, double dy);
KIV_EXPORT long jpatcher_sizebox(t_object *patcher, t_object *box, symbol *rectname, double dw, double dh);
KIV_EXPORT long jpatcher_offsetlines(struct _jpatchline *cord, t_jpatcher_moverecord *move);
/* Both rects (scalebox) or the font size (scaleboxfont) times ratio. */
KIV_EXPORT long jpatcher_scalebox(t_object *box, double ratio);
KIV_EXPORT long jpatcher_scaleboxfont(t_object *box, double ratio);

/* "remove" box...: -1 without boxes or while a traced message waits for a
   step. "deleteobj": one box of this patcher. */
KIV_EXPORT long jpatcher_remove(t_object *patcher, symbol *s, long argc, t_atom *argv);
#endif
KIV_EXPORT long jpatcher_deleteobj(t_object *patcher, t_object *box);
#ifdef KIV_INTERNAL
/* Boxes removed by these two leave their patcher at once (cords, name and
   views go as for a free) and are freed later (jpatcher_removebox_later):
   a message that removes the box it runs in (a thispatcher deleting itself)
   returns before its box is freed. While held (holds nest) they are freed
   when the outermost hold is released. */
KIV_EXPORT void jpatcher_holdboxfrees(void);
KIV_EXPORT void jpatcher_releaseboxfrees(void);
/* Frees now the held boxes of a patcher (null: of every patcher); a patcher
   being freed calls it first. */
KIV_EXPORT void jpatcher_freeheldboxes(t_object *patcher);
/* Removes a box of the patcher now and frees it later: at the end of the
   hold when one is running, else at the next queue service, by when the
   message that asked has returned. Answers 0, or -1 when the box is not one
   of the patcher's. */
KIV_EXPORT long jpatcher_removebox_later(t_object *patcher, t_object *box);
#endif

/* ---- Snapping a dragged box to a straight cord ---- */

typedef struct _jpatcher_snaprecord {
    t_object *box;
    long count;
    t_atom *moving;
    long skipport0;
    double tolerance;
    long *best;
    double *ownx;
    double *owny;
    long *destination;
    double *otherx;
    double *othery;
} t_jpatcher_snaprecord;

#ifdef KIV_INTERNAL
/* The straight cord at box (no midpoints, start above its end, ends at most
   tolerance apart horizontally, other end not moving) with the highest port,
   inlet cords before outlet cords. *best is its port (-1 for none),
   *destination 1 when box is its destination; own and other are its ends. */
KIV_EXPORT long jpatcher_snapobjecttoconnection(t_object *patcher, t_object *box, long count, t_atom *moving,
                                                long skipport0, long *best, double tolerance, double *ownx,
                                                double *owny, long *destination, double *otherx, double *othery);
KIV_EXPORT long jpatcher_snapobjecttoconnection_checkline(struct _jpatchline *cord, t_jpatcher_snaprecord *snap);
#endif

/* ---- Grid and box snapping, ports, navigation ---- */

/* The alignment selectors' argument: a box is near when its coordinate lies
   within threshold of the reference. */
typedef struct _jpatcher_nearrecord {
    symbol *rectname;
    double x;
    double y;
    double threshold;
} t_jpatcher_nearrecord;

#ifdef KIV_INTERNAL
KIV_EXPORT long jpatcher_leftedgeisnearto_selector(t_object *box, void *near);
KIV_EXPORT long jpatcher_hcenterisnearto_selector(t_object *box, void *near);
KIV_EXPORT long jpatcher_rightedgeisnearto_selector(t_object *box, void *near);
KIV_EXPORT long jpatcher_topedgeisnearto_selector(t_object *box, void *near);
KIV_EXPORT long jpatcher_vcenterisnearto_selector(t_object *box, void *near);
KIV_EXPORT long jpatcher_bottomedgeisnearto_selector(t_object *box, void *near);

/* Rounds each given coordinate to the nearest multiple of the grid step,
   halves away from zero; a step of 0 or less leaves it. */
KIV_EXPORT void jpatcher_snappointtogrid(t_object *patcher, double *x, double *y);
/* Snaps one coordinate of the point to an edge (mode 1 left, 2 top, 3
   right, 4 bottom) or centre (5 vertical, 6 horizontal) of the nearest box
   near it among the listed (all for count 0) less the excluded; the box, or
   null. */
KIV_EXPORT t_object *jpatcher_snappointtoobject(t_object *patcher, t_object *view, double *x, double *y, long count,
                                                t_atom *boxes, double threshold, long excludecount,
                                                t_atom *excludeboxes, long mode);
/* The inlet (wantinlets nonzero) or outlet nearest the point among the
   listed boxes other than fixedbox; with fixedbox, only ports its port
   fixedindex can be joined to. *box null and *index -1 when none. */
KIV_EXPORT long jpatcher_nearestconnectableio(t_object *patcher, t_object *view, t_object *fixedbox,
                                              long fixedindex, long wantinlets, long count, double x, double y,
                                              t_atom *boxes, t_object **box, long *index);
KIV_EXPORT long jpatcher_nearestinlet(t_object *patcher, t_object *view, long count, t_atom *boxes,
                                      t_object **box, long *index, double x, double y);
KIV_EXPORT long jpatcher_nearestoutlet(t_object *patcher, t_object *view, long count, t_atom *boxes,
                                       t_object **box, long *index, double x, double y);
KIV_EXPORT long jpatcher_nearestconnectableinlet(t_object *patcher, t_object *view, t_object *fixedbox,
                                                 long fixedoutlet, long count, t_atom *boxes, double x, double y,
                                                 t_object **box, long *index);
KIV_EXPORT long jpatcher_nearestconnectableoutlet(t_object *patcher, t_object *view, t_object *fixedbox,
                                                  long fixedinlet, long count, t_atom *boxes, double x, double y,
                                                  t_object **box, long *index);
/* The box next to box in a direction (1 up, 2 down, 3 left, 4 right) among
   the listed boxes (all for count 0): boxes overlapping it across the
   direction first, then the nearest. *next null when none. */
KIV_EXPORT long jpatcher_findnextbox(t_object *patcher, t_object *view, t_object *box, long direction, long count,
                                     t_atom *boxes, t_object **next);

/* Registers "hittest" and "boxspan" (internal) on the patcher class. */
KIV_EXPORT void jpatcher_arrange_addmethods(struct kivclass *c);
#endif

KIV_END_C

#endif
