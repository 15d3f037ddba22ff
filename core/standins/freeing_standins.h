// STAND-INS for the box services the patcher walks ask for. Replace each
// when its owner arrives.
#pragma once

#include "kiv/types.h"

extern "C" {

// A box's scripting name, or null.
symbol *jbox_get_varname(t_object *box);

}
