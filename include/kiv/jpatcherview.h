/* The patcher view: one on-screen view of a patcher, class "patcherview" in
   the "nobox" namespace. It owns the view's canvas, passes the patcher's box,
   cord and patcher notifications to it, and lets boxes reach the canvas's
   components and the drawing context of the box that is painting. Main
   thread only. */
#ifndef KIV_JPATCHERVIEW_H
#define KIV_JPATCHERVIEW_H

#include "kiv/types.h"
#include "kiv/jpatcherview_geometry.h"

KIV_BEGIN_C

typedef struct _jgraphics t_jgraphics;

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). Interactive start-up
   only: a headless run never registers it, so patchers make no views. */
KIV_EXPORT void patcherview_initclass(void);

/* The class's constructor: [patcher], [patcher, owner] or [patcher, window
   class, window arguments...]. Null without a patcher object. Made through
   object_new_typed("nobox", "patcherview", ...) in practice. */
KIV_EXPORT t_object *patcherview_new(symbol *s, long argc, t_atom *argv);
/* The class's destructor (object_free calls it). */
KIV_EXPORT void patcherview_free(t_object *view);

/* 1 while the view is shown; 0 for a hidden or null view. */
KIV_EXPORT long patcherview_isvisible(t_object *view);
/* Switches the view's "showcpuusage" on or off: while on, its canvas tints
   each box by the share of signal-processing time its object used. */
KIV_EXPORT void patcherview_showcpuusage(t_object *view);
#endif

/* The drawing context of the box painting in this view right now. A painter
   sets it around one call of the box's "paint" and clears it after. Set: 0,
   or -1 for a null view; get: null outside a paint call. An object of
   another class standing for a view keeps a context of its own the same
   way. */
KIV_EXPORT long patcherview_set_jgraphics(t_object *view, t_jgraphics *g);
KIV_EXPORT t_jgraphics *patcherview_get_jgraphics(t_object *view);

#ifdef KIV_INTERNAL
/* Registers a command of the view class: the handler runs it and the
   enabler answers whether it is enabled (1) or not (0); the class answers
   a message of that name through patcherview_command. flags bit 0: the
   command runs on the window's main view. */
KIV_EXPORT void patcherview_addcommand(struct kivclass *c, method handler, method enabler, const char *name,
                                       long flags);
/* Runs a command on the view: its owner first (answering nonzero stops
   there), else the view's own handler. The answer; 0 for none. */
KIV_EXPORT t_atom_long patcherview_command(t_object *view, symbol *name, long argc, t_atom *argv);
#endif

KIV_END_C

#endif
