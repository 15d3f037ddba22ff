// STAND-IN for the preset object (see preset_standins.h).
#include "core/standins/preset_standins.h"

extern "C" void *vpreset_new(t_atom_long) { return nullptr; }
