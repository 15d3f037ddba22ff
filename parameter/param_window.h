/* The Parameters window of a hub (the hub's "show_window"). */
#ifndef KIV_PARAMETER_PARAM_WINDOW_H
#define KIV_PARAMETER_PARAM_WINDOW_H

#include "kiv/types.h"

struct _linklist;

KIV_BEGIN_C

/* "show_window": brings *window to the front when there is one (nothing
   when it lost its view); otherwise makes the window titled with the owner
   patcher's name, stores it in *window, attaches the hub to it and adds a
   row per record of currentlist (may be null). Nothing without a display.
   The hub forgets *window when it hears the window's "free"; to close it
   from the hub's side, detach from it and free it. */
void param_hub_window_show(t_object *hub, t_object **window, t_object *ownerpatcher, struct _linklist *currentlist);

/* The patcher of a Parameters window object, or null. */
t_object *param_hub_window_getpatcher(t_object *window);

KIV_END_C

#endif
