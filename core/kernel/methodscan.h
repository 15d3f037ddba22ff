// The method-list scan of class_fastmess, shared by the lookups that inline it.
#pragma once

#include "kiv/obj.h"

namespace kiv::objsys {

// The first entry from e answering s: the counted entries (those the class's
// count names, header and terminator excluded) four at a time with
// independent tests, then one by one any added since the count was read, up
// to the terminator.
// Selectors are read as an entry being added publishes its own: last.
inline symbol *selectorOf(const messlist *e) { return __atomic_load_n(&e->m_sym, __ATOMIC_ACQUIRE); }

inline messlist *scanMethods(messlist *e, t_int64 counted, symbol *s)
{
    t_int64 i = 0;
    for (; i + 4 <= counted; i += 4, e += 4) {
        const bool h0 = selectorOf(e) == s, h1 = selectorOf(e + 1) == s, h2 = selectorOf(e + 2) == s,
                   h3 = selectorOf(e + 3) == s;
        if (__builtin_expect(h0 | h1 | h2 | h3, 0))
            return h0 ? e : h1 ? e + 1 : h2 ? e + 2 : e + 3;
    }
    for (; i < counted; i++, e++)
        if (selectorOf(e) == s)
            return e;
    for (symbol *t; (t = selectorOf(e)); e++)
        if (t == s)
            return e;
    return nullptr;
}

} // namespace kiv::objsys
