// STAND-INS: see dict_standins.h. With no defaults object there is nothing to
// read, and with no debug facility there is nothing to set.
#include "core/standins/dict_standins.h"

extern "C" {

t_object *defaults_getinstance(void) { return nullptr; }

long defaults_getatom(t_object *, symbol *, symbol *, t_atom *) { return -1; }

void kivdebug_setformat(symbol *, const char *, ...) {}
}
