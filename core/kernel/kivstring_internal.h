// Kernel-internal view of the string class.
#pragma once

#include "kiv/types.h"

// Frees o when it is an instance of the string class itself that nothing
// observes or is observed through (see carve::free_record): true; else
// false and nothing done.
bool string_freerecord_internal(t_object *o);

// True when o is an instance of the string class itself.
bool string_isexact_internal(const t_object *o);

#include <cstddef>

// A new string holding the n bytes at text (no byte 0 among them), as
// string_new makes one of them followed by a 0.
t_object *string_new_len_internal(const char *text, size_t n);
