/* The documentation boxes: "rolodex" (an index strip of 28 lettered tabs) and
   "details" (a title, a description and up to three action buttons). Each
   view of their patcher shows them through a component of its own; without a
   view they keep what they were told for the next one. Main thread only. */
#ifndef KIV_DOCBOXES_H
#define KIV_DOCBOXES_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Register the box classes in "box". Later calls do nothing. */
KIV_EXPORT void details_initclass(void);
KIV_EXPORT void rolodex_initclass(void);

KIV_END_C

#endif
