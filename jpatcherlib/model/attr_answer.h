// Answers of attribute getters that give one atom: the caller's array is used
// when it has room, else one is allocated; -1 when no atom can be had.
#pragma once

#include <cstring>

#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"

namespace kiv::attranswer {

inline t_atom *one(long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return nullptr;
    *ac = 1;
    return *av;
}

inline t_atom_long getLong(long *ac, t_atom **av, t_atom_long v)
{
    t_atom *a = one(ac, av);
    if (!a)
        return -1;
    atom_setlong(a, v);
    return 0;
}

inline t_atom_long getObj(long *ac, t_atom **av, void *o)
{
    t_atom *a = one(ac, av);
    if (!a)
        return -1;
    atom_setobj(a, o);
    return 0;
}

// A null symbol answers the empty symbol.
inline t_atom_long getSym(long *ac, t_atom **av, t_symbol *s)
{
    t_atom *a = one(ac, av);
    if (!a)
        return -1;
    atom_setsym(a, s ? s : gensym(""));
    return 0;
}

// Another object's attribute value, copied into the caller's array (grown
// when short); -1 when it has none.
inline t_atom_long copyOf(t_object *from, symbol *name, long *ac, t_atom **av)
{
    long n = 0;
    t_atom *got = nullptr;
    if (object_attr_getvalueof(from, name, &n, &got) != KERNEL_ERR_NONE || n < 1 || !got) {
        if (got)
            sysmem_freeptr(got);
        return -1;
    }
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != KERNEL_ERR_NONE || !*av) {
        sysmem_freeptr(got);
        return -1;
    }
    std::memcpy(*av, got, sizeof(t_atom) * size_t(n));
    *ac = n;
    sysmem_freeptr(got);
    return 0;
}

} // namespace kiv::attranswer
