// Shared by gate, switch, route and messfilt.
#pragma once

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/routing.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

namespace kiv::routing {

// An object that takes every message and does nothing: the target of a
// closed data inlet, whose messages are dropped.
t_object *sink();

// The two arguments of gate and switch: how many data ports (clamped to
// [least, GATE_MAXOUTLETS], `least` when absent) and which is open at first
// (clamped to [0, count]).
struct PortArgs {
    t_atom_long count;
    t_atom_long open;
};

inline PortArgs portArgs(long ac, t_atom *av, t_atom_long least)
{
    t_atom_long n = ac > 0 && av ? atom_getlong(&av[0]) : least;
    t_atom_long open = ac > 1 && av ? atom_getlong(&av[1]) : 0;
    if (n < least)
        n = least;
    if (n > GATE_MAXOUTLETS)
        n = GATE_MAXOUTLETS;
    if (open < 0)
        open = 0;
    if (open > n)
        open = n;
    return {n, open};
}

// A float at the control inlet selects as the integer an atom would hold.
inline t_atom_long selectorFromFloat(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return atom_getlong(&a);
}

// Only the left (control) inlet is hot.
inline void controlInletInfo(void *, void *, long index, char *result)
{
    if (result && index == 0)
        *result = 1;
}

inline bool isNumber(const t_atom &a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

// Sends atoms as a message: nothing gives bang, one number its own kind,
// numbers first a list, a symbol first a message of that selector.
inline void sendAtoms(t_outlet *o, long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        outlet_bang(o);
    else if (ac == 1 && av[0].a_type == A_LONG)
        outlet_int(o, av[0].a_w.w_long);
    else if (ac == 1 && av[0].a_type == A_FLOAT)
        outlet_float(o, av[0].a_w.w_float);
    else if (isNumber(av[0]))
        outlet_list(o, gensym("list"), short(ac), av);
    else if (av[0].a_type == A_SYM)
        outlet_anything(o, av[0].a_w.w_sym, short(ac - 1), av + 1);
}

} // namespace kiv::routing
