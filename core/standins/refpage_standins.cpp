// STAND-IN for the class documentation lookup (see refpage_standins.h).
#include "core/standins/refpage_standins.h"

#include "kiv/symbol.h"

namespace {
t_refpage_standin_source s_source = nullptr;
}

extern "C" struct _dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *name_space, symbol *name)
{
    return s_source ? s_source(name_space, name) : nullptr;
}

// Supplies the "box" namespace itself, so the source gets the same two arguments as from the
// longer form.
extern "C" struct _dictionary *object_refpage_get_class_info_fromclassname(symbol *name)
{
    return s_source ? s_source(gensym("box"), name) : nullptr;
}

// Only the pointer is kept: the function must stay callable until another source or null replaces
// it.
extern "C" void refpage_standin_setsource(t_refpage_standin_source source) { s_source = source; }
