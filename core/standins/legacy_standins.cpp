// STAND-INS (see legacy_standins.h).
#include "core/standins/legacy_standins.h"

#include "kiv/obj.h"
#include "kiv/symbol.h"

extern "C" {

void *vpreset_new(t_atom_long) { return nullptr; }

} // extern "C"
