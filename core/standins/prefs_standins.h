// STAND-IN for opening a patcher file as a single copy, which does not exist
// yet. Remove this file and its .cpp when the one-copy loader arrives.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Patchers cannot be loaded yet: always null (nothing opened).
KIV_EXPORT void *onecopy_fileload(const char *name, short path);

KIV_END_C
