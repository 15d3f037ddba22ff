// Query kinds: what the tests and the benchmark reach besides the public calls.
#pragma once

#include "kiv/types.h"

namespace kiv::querykind {

// The database the queries run on: the file database's own connection, or
// null while it is off.
t_object *database();

} // namespace kiv::querykind
