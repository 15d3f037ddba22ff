// Object prototypes: what the tests need beyond the exported interface.
#pragma once

#include <vector>

namespace kiv::prototype {

// Gathers the prototypes of these folders as start-up does with the
// application's and the packages' "object-prototypes" folders (the first
// leaves the search path), after dropping what was gathered before.
void gatherForTests(const std::vector<short> &folders);

} // namespace kiv::prototype
