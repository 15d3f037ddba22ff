/* Showing where an object lives: finding (and when asked opening) a view of
   the patcher that holds it, highlighting its box there ("tinge") and opening
   the inspector for boxes. Objects that do not live in a patcher are quietly
   not revealed. Main thread only. */
#ifndef KIV_OBJREVEAL_H
#define KIV_OBJREVEAL_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The most objects one highlight request carries; more are ignored. */
#define OBJECT_TINGE_MAX 256

/* A view of the patcher holding x (x may be the object, its object box or a
   user-interface box). show 0: the patcher's first view or null, nothing is
   opened. show 1: a view is chosen or made and sent "vis". Null when x lives
   in no patcher. */
KIV_EXPORT t_object *object_reveal(t_object *x, long show);

/* Reveals objects[0] with the show flag and highlights all of them in that
   view. extra: null, or one atom per object handed to each box's
   "tingeaction". No array: nothing. */
KIV_EXPORT void object_show(long count, t_object **objects, t_atom *extra);

#ifdef KIV_INTERNAL
/* As object_show, but only in a view that already exists; opens nothing. */
KIV_EXPORT void object_show_ifvisible(long count, t_object **objects, t_atom *extra);

/* Sends view "tinge" with (count, object atoms, extra, 1, 1); at most
   OBJECT_TINGE_MAX objects are taken. */
KIV_EXPORT void object_tinge(t_object *view, long count, t_object **objects, t_atom *extra);
#endif

/* Reveals objects[0] with the show flag and sends that view "inspector" with
   the boxes of the objects (objects without a box are skipped). */
KIV_EXPORT void object_inspect(long count, t_object **objects);

KIV_END_C

#endif
