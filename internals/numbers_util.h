// Helpers shared by the number and state boxes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/objsys_internal.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv::numbers {

using kiv::objsys::as_method;

// Truncation toward zero; NaN and values beyond the 64-bit range give the
// lowest value, as the processor's own conversion does, without the
// undefined behaviour of a plain cast.
inline t_atom_long toInt(double f)
{
    if (f >= -9223372036854775808.0 && f < 9223372036854775808.0)
        return t_atom_long(f);
    return INT64_MIN;
}

inline void assistText(char *dst, const char *text)
{
    if (dst)
        std::snprintf(dst, ASSIST_STRING_MAX, "%s", text ? text : "");
}

// The target of a "send": the object bound to the name, if it is one.
inline t_object *boundObject(symbol *name)
{
    if (!name || !name->thing)
        return nullptr;
    auto *o = static_cast<t_object *>(name->thing);
    return o->o_magic == OB_MAGIC ? o : nullptr;
}

// Calls the "int" method of the object bound to name, if it has one.
inline void sendIntTo(symbol *name, t_atom_long n)
{
    t_object *o = boundObject(name);
    method m = o ? zgetfn(o, gensym("int")) : nullptr;
    if (m)
        reinterpret_cast<void *(*)(t_object *, t_atom_long)>(m)(o, n);
}

constexpr const char *kBadSend = "missing or incorrect arguments to send";

} // namespace kiv::numbers
