// STAND-IN for the loader's dropped-file entry, which does not exist yet.
// Remove this file and its .cpp when it arrives.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Opens a dropped or command-line file: 1 when handled. Patchers cannot be
// loaded yet, so this always fails with "Kiv: unable to open" in the log.
KIV_EXPORT short dropload(const char *name, short path);

KIV_END_C
