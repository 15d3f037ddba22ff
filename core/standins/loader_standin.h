// STAND-INS for the path table's name lookup and the loader's dropped-file
// entry, which do not exist yet. Remove this file and its .cpp when they
// arrive.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Folder path ID and file name (at most 512 bytes with its NUL) of an
// existing item; nonzero when the item does not exist. Without a path table
// every folder is path 0.
KIV_EXPORT short path_frompathname(const char *name, short *path, char *filename);
// Opens a dropped or command-line file: 1 when handled. Patchers cannot be
// loaded yet, so this always fails with "Kiv: unable to open" in the log.
KIV_EXPORT short dropload(const char *name, short path);

KIV_END_C
