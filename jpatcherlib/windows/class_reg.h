// Attribute registration shorthand for the window-side classes.
#pragma once

#include <cstddef>

#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv::windows {

struct AttrReg {
    t_class *c;
    void add(t_object *a)
    {
        if (a)
            class_addattr(c, a);
    }
    // An attribute over a field of the record.
    void off(const char *name, const char *type, size_t offset, method set = nullptr, long flags = 0)
    {
        add(attr_offset_new(name, gensym(type), flags, nullptr, set, long(offset)));
    }
    // An attribute answered and set by functions.
    void val(const char *name, const char *type, method get, method set, long flags = 0)
    {
        add(attribute_new(name, gensym(type), flags, get, set));
    }
};

} // namespace kiv::windows
