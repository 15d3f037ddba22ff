// The getter convention of the kiv object's messages: the answer goes as one
// message to the thing of the receiver symbol, when something is bound there.
#pragma once

#include <cstddef>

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

// One row of a message table of the kiv object's class.
struct KivMessage {
    const char *name;
    method fn;
    char types[5];
};

// Adds the rows to class c, leaving out each row whose name has(c, name)
// says c answers already.
template <size_t N, typename Has>
void addKivMessages(t_class *c, const KivMessage (&rows)[N], Has has)
{
    for (const KivMessage &m : rows) {
        if (has(c, gensym(m.name)))
            continue;
        class_addmethod(c, m.fn, m.name, m.types[0], m.types[1], m.types[2], m.types[3], m.types[4], 0);
    }
}

// Adds the rows to class c; with skipExisting, a message c has a method
// object for already stays.
template <size_t N>
void addKivMessages(t_class *c, const KivMessage (&rows)[N], bool skipExisting)
{
    addKivMessages(c, rows, [skipExisting](t_class *k, symbol *s) {
        return skipExisting && class_getmethod_object(k, s) != nullptr;
    });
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
