// STAND-INS for the dictionary and atom-array services that attribute
// arguments and saved attributes use before those classes exist. With no
// dictionary class there is nothing to walk or append to: each refuses
// with an error and touches nothing. Replaced by the dictionary's owner.
#pragma once

#include "kiv/types.h"

extern "C" {

// Calls fn(entry, arg) for every entry of d in insertion order.
kernel_err dictionary_funall(t_object *d, method fn, void *arg);
symbol *dictionary_entry_getkey(t_object *entry);
void dictionary_entry_getvalue(t_object *entry, t_atom *value);
kernel_err dictionary_appendatom(t_object *d, symbol *key, const t_atom *value);
kernel_err dictionary_appendatoms(t_object *d, symbol *key, long ac, t_atom *av);
// The atoms held by an atom array (pointers into it, not copies).
kernel_err atomarray_getatoms(t_object *x, long *ac, t_atom **av);
}
