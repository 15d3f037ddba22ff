// Internal entry of the search path lists (tests reach it too).
#pragma once

#include "kiv/searchpath.h"

namespace kiv::searchpath {
// Builds folder id with its subfolders into list while the skip list
// ("docs", "examples", "translations") is enabled: how the support folder
// enters the search path at start-up.
void buildSkipping(t_pathlist *list, short id);
// A lookup in the fast path cache, safe against the main thread rebuilding
// or freeing the cache meanwhile. -1 when there is no cache or no file.
long cacheLocate(char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types, long count);
// Changes whenever a path list is replaced, the path cache is rebuilt or a
// watched folder of the search path changes: what a lookup finds on disk
// can differ only after it changed.
unsigned long generation();
// Marks a change of what lookups may find that the lists do not show (an
// open collective, a project).
void touch();
// Empties a list in place, one of the program's own lists included.
void clear(t_pathlist *list);
} // namespace kiv::searchpath
