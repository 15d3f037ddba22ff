// The drag records' internals that tests look at.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C
// How many drags are alive (cached colour drags included).
KIV_EXPORT long jdrag_livecount(void);
KIV_END_C
