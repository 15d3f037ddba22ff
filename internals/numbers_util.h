// Helpers shared by the number and state boxes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv::numbers {

using kiv::objsys::as_method;

// The kernel's one float-to-integer conversion, under the name these boxes use.
inline t_atom_long toInt(double f) { return kiv::floatToLong(f); }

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
    method m = o ? zgetfn(o, ps_int) : nullptr;
    if (m)
        reinterpret_cast<void *(*)(t_object *, t_atom_long)>(m)(o, n);
}

constexpr const char *kBadSend = "missing or incorrect arguments to send";

// A "send" needs the name first; otherwise the error is posted.
inline bool sendNameGiven(void *x, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || argv[0].a_type != A_SYM) {
        object_error(x, "%s", kBadSend);
        return false;
    }
    return true;
}

} // namespace kiv::numbers
