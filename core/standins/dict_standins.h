// STAND-INS for the object-defaults system, which the dictionary calls and
// which does not exist yet. Replace each when its
// subsystem arrives.
#pragma once

#include "kiv/legacycompat.h" // the debug counters, for the callers of this header
#include "kiv/types.h"

extern "C" {

// The global object-defaults object; none exists yet, so null.
t_object *defaults_getinstance(void);
// 0 and the first atom of the defaults entry "class_key"; -1 when absent.
long defaults_getatom(t_object *defaults, symbol *classname, symbol *key, t_atom *value);
}
