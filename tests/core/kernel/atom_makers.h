// One-line atoms for tables of test cases.
#pragma once

#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace atommake {

inline t_atom L(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

inline t_atom F(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}

// A null name makes a symbol atom holding no symbol.
inline t_atom S(const char *s)
{
    t_atom a;
    atom_setsym(&a, s ? gensym(s) : nullptr);
    return a;
}

inline t_atom O(void *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// Any type tag with a raw integer word.
inline t_atom T(short type, t_atom_long v = 0)
{
    t_atom a;
    a.a_type = type;
    a.a_w.w_long = v;
    return a;
}

inline t_atom DS(const char *s)
{
    t_atom a;
    a.a_type = A_DOLLSYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

} // namespace atommake
