// Shared between the cord object and the patcher's connection code.
#pragma once

#include "kiv/types.h"

extern "C" {
// The box named by id in the patcher: a renamed paste id is translated first,
// then the id is matched, then the scripting name. Null when none.
t_object *jpatchline_findbox(t_object *patcher, symbol *id);
}
