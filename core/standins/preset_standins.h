// STAND-IN for the "vpreset" creator of the new-object table. The preset
// object belongs to the built-in objects (internals/, the preset class, not
// built yet); that class defines vpreset_new and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// No preset object exists yet: null, so a legacy file's "vpreset" line
// makes nothing.
KIV_EXPORT void *vpreset_new(t_atom_long n);

KIV_END_C
