// What the attribute sources share.
#pragma once

#include "kiv/attr.h"

namespace kiv::attr {

// Storage type names, interned once.
struct TypeSyms {
    symbol *chr, *lng, *int32, *atom_long, *float32, *float64, *sym, *object, *pointer, *atom, *filepath;
    symbol *empty, *get, *set, *filter, *nobox;
};
const TypeSyms &types();

// The filter classes, registered by attr_init.
kernel_err filter_classes_init();

// For a live record of one of the four storage classes, what it answers to
// "getmethod" (get or set) and to "getflags", read without a message: the
// attribute code asks these of every attribute it touches. False for any
// other object, which is then asked.
bool storage_accessor(void *attr, symbol *kind, method *out);
bool storage_setter(void *attr, method *out); // storage_accessor for "set"
bool storage_flags(void *attr, t_atom_long *out);
bool storage_name(void *attr, symbol **out); // "getname"

// attribute_new with room for a small value of count elements at the end of
// the record: a value that fits (the one it is made with) needs no block of
// its own.
t_object *attribute_new_room(const char *name, symbol *type, long flags, method mget, method mset, long count);

// object_attr_setvalueof once the attribute is found: attr is what
// object_attr_get(owner, attrname) answers, owner is x or the inner object
// of x's object box. Sets, then notifies as object_attr_setvalueof does.
kernel_err setvalueof_found(void *x, void *owner, void *attr, symbol *attrname, long argc, t_atom *argv);

} // namespace kiv::attr
