// Atoms made as values, for building argument lists in place.
#pragma once

#include "kiv/atom.h"

namespace kiv::atoms {

inline t_atom symAtom(symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

inline t_atom longAtom(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

} // namespace kiv::atoms
