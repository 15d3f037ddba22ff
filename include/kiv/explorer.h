/* The object explorer ("explorer", class of "box"): a window listing the
   object catalogue by icon or by name, narrowed by tags and a search text,
   with details below. The drawer makes one per patcher window; the floating
   one is bound to "##explorer##". Main thread only. */
#ifndef KIV_EXPLORER_H
#define KIV_EXPLORER_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class (once). Its preferences ("explorer_rect",
   "explorer_tab", ...) are defined on the kiv class with the first explorer
   made after that class; values restored from the preference file before
   then are handed over. */
KIV_EXPORT void explorer_initclass(void);
#endif

KIV_END_C

#endif
