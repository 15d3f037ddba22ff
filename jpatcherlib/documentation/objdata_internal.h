// The object catalogue: loading from given folders and unloading, for the
// tests, the fuzz target and the benchmark.
#pragma once

#include <vector>

#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv::objdata {

// Loads "obj-qlookup.json" from the folder interfaces, then merges the
// catalogue files of the package folders in order: 0, or -1 as objdata_init.
long load(short interfaces, const std::vector<short> &packages);
// Back to not loaded (the badges stay).
void unload();
// Forgets the badges.
void clearBadges();

// Frees count filtered sections, their rows and the array itself.
void freeSections(t_catinfo *sections, t_atom_long count);
// A catalogue entry's text under key, stored as a symbol or a string; null
// when it has none.
symbol *entrySymbol(struct _dictionary *d, const char *key);

} // namespace kiv::objdata
