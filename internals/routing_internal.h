// Shared by gate and switch.
#pragma once

#include "kiv/types.h"

namespace kiv::routing {

// An object that takes every message and does nothing: the target of a
// closed data inlet, whose messages are dropped.
t_object *sink();

} // namespace kiv::routing
