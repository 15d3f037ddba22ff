/* The attribute inspector: the "inspector" box, which lists and edits the
   attributes of a set of target objects through a data view; the selection
   inspector ("inspectorcontroller"), shown in a window of its own or in a
   patcher window's drawer; and the one-object inspector window
   ("singleinspector": the Preferences window, a patcher's inspector).
   Main thread only. */
#ifndef KIV_JINSPECTOR_H
#define KIV_JINSPECTOR_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "inspector" (box), "objectlist", "attreditor",
   "inspectorcontroller", "singleinspector", "symobj" and "tab" (box), makes
   the single controller, the recent lists and the inspector preferences.
   Once; a windowed start-up calls it. */
KIV_EXPORT void jinspector_initclass(void);

/* The controller showing the boxes (box atoms) selected in view: the single
   instance, or with perwindow the one of the view's window (made when
   missing). Nothing is rebuilt when it shows these boxes already. */
KIV_EXPORT t_object *inspectorcontroller_setup(t_object *view, long count, t_atom *boxes, long perwindow);
/* Shows the controller's window (or its drawer view) and answers that view;
   with focus the All tab is chosen and the "varname" value starts editing. */
KIV_EXPORT t_object *inspectorcontroller_vis(t_object *controller, long focus);
#endif

KIV_END_C

#endif
