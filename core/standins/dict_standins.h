// STAND-INS for the object-defaults system and the debug counters, which
// the dictionary calls and which do not exist yet. Replace each when its
// subsystem arrives.
#pragma once

#include "kiv/types.h"

extern "C" {

// The global object-defaults object; none exists yet, so null.
t_object *defaults_getinstance(void);
// 0 and the first atom of the defaults entry "class_key"; -1 when absent.
long defaults_getatom(t_object *defaults, symbol *classname, symbol *key, t_atom *value);
// Sets a named debug counter; the debug facility is never enabled yet.
void kivdebug_setformat(symbol *name, const char *fmt, ...);
}
