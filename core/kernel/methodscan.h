// The method-list scan of class_fastmess, shared by the lookups that inline it.
#pragma once

#include "kiv/obj.h"

namespace kiv::objsys {

// The first entry from e answering s: the counted entries (those the class's
// count names, header and terminator excluded) four at a time with
// independent tests, then one by one any added since the count was read, up
// to the terminator.
inline messlist *scanMethods(messlist *e, t_int64 counted, symbol *s)
{
    t_int64 i = 0;
    for (; i + 4 <= counted; i += 4, e += 4) {
        const bool h0 = e[0].m_sym == s, h1 = e[1].m_sym == s, h2 = e[2].m_sym == s, h3 = e[3].m_sym == s;
        if (__builtin_expect(h0 | h1 | h2 | h3, 0))
            return h0 ? e : h1 ? e + 1 : h2 ? e + 2 : e + 3;
    }
    for (; i < counted; i++, e++)
        if (e->m_sym == s)
            return e;
    for (; e->m_sym; e++)
        if (e->m_sym == s)
            return e;
    return nullptr;
}

} // namespace kiv::objsys
