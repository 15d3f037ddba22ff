// Kernel-internal view of the atom array class.
#pragma once

#include "kiv/types.h"

// True when o is an instance of the atom array class itself (not of a
// subclass): its clone is atomarray_clone.
bool atomarray_isexact_internal(const t_object *o);
