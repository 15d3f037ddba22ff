// Helpers shared by the list shaping boxes.
#pragma once

#include <climits>
#include <cstdint>

#include "core/kernel/floattolong.h"
#include "kiv/atom.h"
#include "kiv/types.h"

namespace kiv::lists {

// The kernel's one float-to-integer conversion, under the name these boxes use.
inline t_atom_long toLong(double f) { return kiv::floatToLong(f); }

// Outlet calls take a short count: longer lists are cut, never wrapped.
inline short outCount(t_atom_long n) { return n > SHRT_MAX ? short(SHRT_MAX) : n < 0 ? short(0) : short(n); }

inline t_atom_long atomLong(const t_atom *a)
{
    if (a->a_type == A_LONG)
        return a->a_w.w_long;
    if (a->a_type == A_FLOAT)
        return toLong(a->a_w.w_float);
    return 0;
}

inline double atomFloat(const t_atom *a)
{
    if (a->a_type == A_LONG)
        return double(a->a_w.w_long);
    if (a->a_type == A_FLOAT)
        return a->a_w.w_float;
    return 0.0;
}

} // namespace kiv::lists
