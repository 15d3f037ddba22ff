// The start every test box class shares: an object of the box class named
// by the constructor's symbol, its t_jbox made from the arguments.
#pragma once

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace jboxprobe {

// Null when the class is unknown or the box cannot be made (freed then).
// The caller adds its ports and calls jbox_ready.
inline t_jbox *newBox(symbol *s, long flags, long argc, t_atom *argv)
{
    t_class *c = class_findbyname(CLASS_BOX, s);
    auto *b = static_cast<t_jbox *>(c ? object_alloc(c) : nullptr);
    if (!b)
        return nullptr;
    if (jbox_new(b, flags, argc, argv)) {
        object_free(b);
        return nullptr;
    }
    b->object = &b->b_ob;
    return b;
}

} // namespace jboxprobe
