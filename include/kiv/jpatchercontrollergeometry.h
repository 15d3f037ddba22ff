/* The editing controller's geometry and arrangement operations: moving and
   sizing boxes, lining them up and spreading them, pushing new boxes out of
   collisions, drawing order and layers, presentation, visibility and click
   flags, fitting widths, resetting to defaults, and the bends of cords.
   Each is a controller message taking atoms (the `_imp` functions) with a
   typed convenience function; each opens a transaction, records the reverse
   and makes the change. Boxes and cords are objects or monikers; atoms that
   name nothing are skipped. Main thread only. */
#ifndef KIV_JPATCHERCONTROLLERGEOMETRY_H
#define KIV_JPATCHERCONTROLLERGEOMETRY_H

#include "kiv/jbox.h" /* t_rect */
#include "kiv/jpatchercontroller.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Moving and sizing ---- */

#ifdef KIV_INTERNAL
/* rect name, dx, dy, boxes (at least four atoms). The rects are recorded
   only when no transaction is open or the innermost one is still empty, so
   the many moves of one drag inside one transaction make one step. */
KIV_EXPORT long jpatchercontroller_moveboxes_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_moveboxes(t_object *controller, long count, t_atom *boxes, symbol *rectname,
                                             double dx, double dy);
KIV_EXPORT long jpatchercontroller_sizeboxes_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_sizeboxes(t_object *controller, long count, t_atom *boxes, symbol *rectname,
                                             double dw, double dh);
/* rect name, record flag, box, x, y, width, height. Answers the write's
   result; -1 for too few atoms or no box. */
KIV_EXPORT long jpatchercontroller_setboxrect_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_setboxrect(t_object *controller, long record, t_object *box, symbol *rectname,
                                              const t_rect *rect);
/* Records the boxes' rects in a transaction of its own and changes nothing
   (a drag records them so before its moves). */
KIV_EXPORT long jpatchercontroller_saveboxrects(t_object *controller, symbol *rectname, long count, t_atom *boxes);
#endif

/* ---- Cord bends ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long jpatchercontroller_savelinemidpoints(t_object *controller, long count, t_atom *cords);
KIV_EXPORT long jpatchercontroller_movelines(t_object *controller, long record, long count, t_atom *cords, double dx,
                                             double dy);
KIV_EXPORT long jpatchercontroller_movesegment(t_object *controller, t_object *cord, long record, long segment,
                                               double x, double y);
KIV_EXPORT long jpatchercontroller_removesegment(t_object *controller, t_object *cord, long segment);
KIV_EXPORT long jpatchercontroller_removesegments(t_object *controller, long count, t_atom *cords);
KIV_EXPORT long jpatchercontroller_route_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_route(t_object *controller, long count, t_atom *cords);
KIV_EXPORT long jpatchercontroller_alignlines_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_alignlines(t_object *controller, long count, t_atom *cords);
#endif

/* ---- Drawing order and layers ---- */

#ifdef KIV_INTERNAL
/* "bringtofront", "sendtoback", "bringforward", "sendbackward",
   "includebg", "excludebg": the patcher message of the same name, with the
   order (and for the layer messages the "background" flags) recorded. */
KIV_EXPORT long jpatchercontroller_zorder_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_bringtofront(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_sendtoback(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_bringforward(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_sendbackward(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_includebg(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_excludebg(t_object *controller, long count, t_atom *boxes);
/* Pairs of a box and the box to follow it (the empty symbol for none).
   -1 for an odd count, and for pairs that contradict each other (the order
   is then left as the bounded passes leave it). */
KIV_EXPORT long jpatchercontroller_setzorder_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
#endif

/* ---- Box flags (an undoable "setattr" each) ---- */

#ifdef KIV_INTERNAL
/* "addtopresentation", "removefrompresentation", "ignoreclick",
   "respondtoclick", "hide", "show". */
KIV_EXPORT long jpatchercontroller_flag_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_addtopresentation(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_removefrompresentation(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_ignoreclick(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_respondtoclick(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_hideobjects(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_showobjects(t_object *controller, long count, t_atom *boxes);
#endif

/* ---- Alignment and spacing ---- */

#ifdef KIV_INTERNAL
/* rect name, then at least 2 boxes. */
KIV_EXPORT long jpatchercontroller_alignboxes_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_alignboxes(t_object *controller, symbol *rectname, long count, t_atom *boxes);
/* rect name, alignment word, then at least 2 boxes. */
KIV_EXPORT long jpatchercontroller_alignboxes_specific_imp(t_object *controller, symbol *s, long argc,
                                                           t_atom *argv);
KIV_EXPORT long jpatchercontroller_alignboxes_specific(t_object *controller, symbol *rectname, symbol *alignment,
                                                       long count, t_atom *boxes);
/* rect name, direction word, then at least 3 boxes. */
KIV_EXPORT long jpatchercontroller_distribute_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_distribute(t_object *controller, symbol *rectname, symbol *direction, long count,
                                              t_atom *boxes);
KIV_EXPORT long jpatchercontroller_alignconnections(t_object *controller, long ignored, long count, t_atom *boxes);
/* Slides the boxes right past whatever they overlap (at most 500). */
KIV_EXPORT long jpatchercontroller_movetoavoidcollision(t_object *controller, long count, t_atom *boxes,
                                                        t_object *view);
#endif

/* ---- Other ---- */

#ifdef KIV_INTERNAL
/* A view, then boxes: their rects in that layout are recorded, then each is
   fitted. 0 for fewer than 2 atoms. */
KIV_EXPORT long jpatchercontroller_fixwidth_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_fixwidth(t_object *controller, t_object *view, long count, t_atom *boxes);
KIV_EXPORT void jpatchercontroller_dofixwidth(t_object *box, t_object *view);
/* Every attribute that has a named default and differs from it is set back
   to it, undoably. */
KIV_EXPORT long jpatchercontroller_setdefaults(t_object *controller, long count, t_atom *boxes);

/* Registers the messages above on the controller class. */
KIV_EXPORT void jpatchercontroller_geometry_addmethods(struct kivclass *c);
#endif

KIV_END_C

#endif
