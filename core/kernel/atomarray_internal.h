// Kernel-internal view of the atom array class.
#pragma once

#include "kiv/types.h"

// True when o is an instance of the atom array class itself (not of a
// subclass): its clone is atomarray_clone.
bool atomarray_isexact_internal(const t_object *o);

// Frees o when it is such an instance (see carve::free_record): true; else
// false and nothing done.
bool atomarray_freerecord_internal(t_object *o);

// atomarray_new(ac, av) with ATOMARRAY_FLAG_FREECHILDREN set: the new array
// holds all ac atoms (and will free their objects), or there is none (null,
// the atoms still the caller's).
struct _atomarray *atomarray_new_owning_internal(long ac, const t_atom *av);

// A copy of o, such an instance, for a container being copied: its objects
// are copied from the running copy's work list (see nestedclone_internal.h).
t_object *atomarray_clone_held_internal(t_object *o);
