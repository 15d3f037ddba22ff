// What tests read of the about box.
#pragma once

#include "kiv/types.h"

namespace kiv::about {
// The about box's patcher; null while there is none.
t_object *patcher();
} // namespace kiv::about
