// The start every test box class shares: an object of the box class named
// by the constructor's symbol, its t_jbox made from the arguments.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace jboxprobe {

// Null when the class is unknown or the box cannot be made (freed then).
// The caller adds its ports and calls jbox_ready.
inline t_jbox *newBox(symbol *s, long flags, long argc, t_atom *argv)
{
    t_class *c = class_findbyname(CLASS_BOX, s);
    auto *b = static_cast<t_jbox *>(c ? object_alloc(c) : nullptr);
    if (!b)
        return nullptr;
    if (jbox_new(b, flags, argc, argv)) {
        object_free(b);
        return nullptr;
    }
    b->object = &b->b_ob;
    return b;
}

// A box class constructor for boxes with no ports of their own: the box,
// ready at once.
inline void *readyBox(symbol *s, long argc, t_atom *argv)
{
    t_jbox *b = newBox(s, 0, argc, argv);
    if (b)
        jbox_ready(b);
    return b;
}

// A dictionary from JSON text, as a patcher file gives it.
inline t_dictionary *J(const char *json)
{
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    atom_setlong(&result, 0);
    t_atom_long err = jsonreader_parse(r, json, &result);
    object_free(r);
    EXPECT_EQ(err, 0) << json;
    return err ? dictionary_new() : static_cast<t_dictionary *>(atom_getobj(&result));
}

// A box of class cls made in patcher as a loaded file makes it, from d when
// given (d is freed).
inline t_jbox *boxIn(t_object *patcher, const char *cls, t_dictionary *d)
{
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, d);
    auto *b = static_cast<t_jbox *>(object_new_typed(CLASS_BOX, gensym(cls), d ? 2 : 1, av));
    if (d)
        object_free(d);
    return b;
}

// Frees a test's patcher with the log of id changes a paste may have left.
inline void freePatcher(t_object *patcher)
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    if (p->namechanges) {
        object_free(p->namechanges);
        p->namechanges = nullptr;
    }
    object_free(patcher);
}

// The box's "boxtextinfo" (fixwidth, linecount, presentation_linecount);
// empty when it has none.
inline std::vector<t_atom_long> textInfo(t_jbox *b)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_atom_long> out;
    if (object_attr_getvalueof(b, gensym("boxtextinfo"), &ac, &av) == KERNEL_ERR_NONE)
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getlong(av + i));
    sysmem_freeptr(av);
    return out;
}

} // namespace jboxprobe
