/* Device window: class "hostwind" in the "nobox" namespace shows a patcher
   view inside a native window of the hosting program, over the device
   rectangles that program sets ("windowhandle", "devicerects"). Made by a
   view whose window class is "hostwind"; answers the window protocol. Main
   thread only; not registered headless. */
#ifndef KIV_HOSTWIND_H
#define KIV_HOSTWIND_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). Interactive start-up
   only. */
KIV_EXPORT void hostwind_initclass(void);

/* [view object]. Null without a view object or before the class is
   registered. */
KIV_EXPORT t_object *hostwind_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void hostwind_free(t_object *x);
#endif

KIV_END_C

#endif
