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

} // namespace kiv::attr
