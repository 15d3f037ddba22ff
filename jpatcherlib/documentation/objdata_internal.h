// The object catalogue: loading from given folders and unloading, for the
// tests, the fuzz target and the benchmark.
#pragma once

#include <vector>

#include "kiv/types.h"

namespace kiv::objdata {

// Loads "obj-qlookup.json" from the folder interfaces, then merges the
// catalogue files of the package folders in order: 0, or -1 as objdata_init.
long load(short interfaces, const std::vector<short> &packages);
// Back to not loaded (the badges stay).
void unload();
// Forgets the badges.
void clearBadges();

} // namespace kiv::objdata
