/* The platform's scroll-bar preference. */
#ifndef KIV_SCROLLBARPREF_H
#define KIV_SCROLLBARPREF_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* 1: the platform prefers always-visible scroll bars (so it is on Linux,
   which has no such setting); 0: overlay scroll bars. */
KIV_EXPORT long cocoa_utils_getscrollbarpreference(void);
#endif

KIV_END_C

#endif
