// Kernel-internal hash table operations for the containers built on it.
#pragma once

#include "kiv/hashtab.h"

// Finds key or stores a new value under it, in one probe under the slot's
// lock. Found: *value is the value held, *added false. Absent: make(arg)
// makes the value (under the slot's lock: it must not use this table), it
// is stored with no flags and the table's clients are told, *added true.
// KERNEL_ERR_OUT_OF_MEM when no entry could be stored; *value is then the
// value made but not stored (or null), which stays the caller's.
kernel_err hashtab_findorstore_internal(t_hashtab *x, symbol *key, t_object *(*make)(void *), void *arg,
                                        t_object **value, bool *added);
