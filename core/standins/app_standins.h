// STAND-INS for the window layer's services the application object calls,
// which do not exist yet. Remove with the window layer.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Tells every top-level window that the process became active (1) or
// inactive (0). There are no windows yet, so there is nobody to tell.
KIV_EXPORT void jwind_notifyprocessactive(long active);

KIV_END_C
