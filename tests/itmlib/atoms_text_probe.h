// Atoms as the time tests compare them: words separated by single spaces,
// floats in std::to_string's six decimals.
#pragma once

#include <string>

#include "kiv/atom.h"

namespace itmprobe {

inline std::string atomsText(long ac, t_atom *av)
{
    std::string s;
    for (long i = 0; i < ac; ++i) {
        if (i)
            s += ' ';
        if (atom_gettype(av + i) == A_SYM)
            s += atom_getsym(av + i)->name;
        else if (atom_gettype(av + i) == A_LONG)
            s += std::to_string(atom_getlong(av + i));
        else
            s += std::to_string(atom_getfloat(av + i));
    }
    return s;
}

} // namespace itmprobe
