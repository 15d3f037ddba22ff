// The getter convention of the kiv object's messages: the answer goes as one
// message to the thing of the receiver symbol, when something is bound there.
#pragma once

#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv {

inline void answerInt(symbol *r, t_atom_long v)
{
    if (!r || !r->thing)
        return;
    t_atom a;
    atom_setlong(&a, v);
    typedmess(r->thing, gensym("int"), 1, &a);
}

inline void answerFloat(symbol *r, double v)
{
    if (!r || !r->thing)
        return;
    t_atom a;
    atom_setfloat(&a, v);
    typedmess(r->thing, gensym("float"), 1, &a);
}

} // namespace kiv
