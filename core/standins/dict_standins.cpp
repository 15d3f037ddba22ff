// STAND-INS: see dict_standins.h. With no defaults object there is nothing to
// read.
#include "core/standins/dict_standins.h"

extern "C" {

t_object *defaults_getinstance(void) { return nullptr; }

long defaults_getatom(t_object *, symbol *, symbol *, t_atom *) { return -1; }
}
