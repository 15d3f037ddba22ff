/* Popup holder: class "jpopupholder" in the "nobox" namespace shows a
   patcher view as a borderless popup beside another view (anchored under a
   toolbar item of its owner view, following the owner's window, dismissed by
   a click elsewhere when asked). Made by a view whose window class is
   "jpopupholder"; answers the window protocol. Main thread only; not
   registered headless. */
#ifndef KIV_JPOPUPHOLDER_H
#define KIV_JPOPUPHOLDER_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). Interactive start-up
   only. */
KIV_EXPORT void jpopupholder_initclass(void);

/* [view object, optional dictionary of attribute settings]. Null without a
   view object or before the class is registered. */
KIV_EXPORT t_object *jpopupholder_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpopupholder_free(t_object *x);
#endif

KIV_END_C

#endif
