/* What a patcher does for the views that show it: showing itself, finding a
   view, tinges across views, and the window rect, zoom and presentation
   answered with or without a view. Headless no view is ever made, and each
   call answers what the patcher itself keeps. Main thread only. */
#ifndef KIV_JPATCHERVIEWS_H
#define KIV_JPATCHERVIEWS_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_rect */

KIV_BEGIN_C

struct _linklist;

#ifdef KIV_INTERNAL
/* Shows the patcher: makes a view when none owns a window (none without the
   canvas), replays the window messages kept for it once there is a view,
   moves the views on screen when asked, tells the views "vis". The first
   view, or null. */
KIV_EXPORT t_object *jpatcher_vis_imp(t_object *patcher, long moveonscreen);
#endif

/* Flags of jpatcher_getview. */
#define JPATCHER_GETVIEW_VISIBLE 1
#define JPATCHER_GETVIEW_FRAME 2
#define JPATCHER_GETVIEW_PARENT 4
#ifdef KIV_INTERNAL
/* The first view passing the filters (visible: its "visible" attribute;
   frame: it answers "getframecomponent"); with _PARENT the search goes on in
   the enclosing patchers. Null when none. */
KIV_EXPORT t_object *jpatcher_getview(t_object *patcher, long flags);

/* Sends the other unlocked views of the patcher whose presentation differs
   from view's "tinge" with view's selected boxes and keep. With keep, a new
   list of (view, answer) pairs, flat, for jpatcher_fadetinges; else null. */
KIV_EXPORT struct _linklist *jpatcher_checktinge(t_object *patcher, t_object *view, long viewcount, long viewindex,
                                                 long keep);
/* The patcher's notify step for messages from its own views (selection,
   drags, moves): nonzero when the message was one of them. */
KIV_EXPORT long jpatcher_viewmessage_notify(t_object *patcher, symbol *msg, t_object *sender, void *data);

/* The first view's rect, else the patcher's own (defrect). -1 for a null
   patcher or rect. */
KIV_EXPORT long jpatcher_setrect(t_object *patcher, double x, double y, double width, double height);
KIV_EXPORT long jpatcher_getrect(t_object *patcher, t_rect *rect);
/* The first view's value, else the patcher's own. */
KIV_EXPORT double jpatcher_getzoomfactor(t_object *patcher);
KIV_EXPORT long jpatcher_getpresentation(t_object *patcher);
/* True when an enclosing box (the patcher's box, its parent's box...) is of
   the class; with nearestonly only the nearest one is asked. */
KIV_EXPORT long jpatcher_containedwithin(t_object *patcher, symbol *classname, long nearestonly);

/* "contextmenu": asked with *chosen 0, an abstraction's patcher that does
   not allow modification offers "Open Original \"name\"" (brackets taken
   out of the name) in *label and sets *chosen to 1; asked with *chosen 1 it
   opens the original. */
KIV_EXPORT void jpatcher_contextmenu(t_object *patcher, long *chosen, symbol **label);
/* "openoriginal": loads the patcher's file (filename, else originalfilename)
   from its folder and shows what that gives. -1 when it has no file name,
   0 otherwise. */
KIV_EXPORT long jpatcher_openoriginal(t_object *patcher);
#endif

KIV_END_C

#endif
