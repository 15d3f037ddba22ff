// Kernel-internal view of the atom array class.
#pragma once

#include "kiv/types.h"

// True when o is an instance of the atom array class itself (not of a
// subclass): its clone is atomarray_clone.
bool atomarray_isexact_internal(const t_object *o);

// Frees o when it is such an instance (see carve::free_record): true; else
// false and nothing done.
bool atomarray_freerecord_internal(t_object *o);
