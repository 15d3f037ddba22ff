// STAND-INS (see freeing_standins.h).
#include "core/standins/freeing_standins.h"

extern "C" {

// No boxes yet: no box has a name the kernel could know.
symbol *jbox_get_varname(t_object *) { return nullptr; }

}
