// Shared by pack and unpack: how their arguments are read.
#pragma once

#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace kiv::lists {

// No arguments stand for two integer zeros; `store` holds them.
inline void twoZerosIfNone(long &ac, t_atom *&av, t_atom (&store)[2])
{
    if (ac > 0 && av)
        return;
    atom_setlong(&store[0], 0);
    atom_setlong(&store[1], 0);
    ac = 2;
    av = store;
}

// An argument "i" or "f" names the element's type: true, with `zero` set to
// that type's zero.
inline bool namedTypeZero(const t_atom &a, t_atom *zero)
{
    static symbol *const s_i = gensym("i");
    static symbol *const s_f = gensym("f");
    if (a.a_type != A_SYM)
        return false;
    if (a.a_w.w_sym == s_i)
        atom_setlong(zero, 0);
    else if (a.a_w.w_sym == s_f)
        atom_setfloat(zero, 0.0);
    else
        return false;
    return true;
}

} // namespace kiv::lists
