// STAND-IN for the object-defaults system (see leftovers_standins.h).
#include "core/standins/leftovers_standins.h"

extern "C" void defaults_register(t_class *, t_object *) {}
