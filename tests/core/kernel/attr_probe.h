// A test class carrying attributes of every storage kind: one offset
// attribute per storage type, arrays with and without a count field, a value
// kept in the attribute, and a per-thread value. "dumpout" records what a
// get message sends out.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace attrtest {

// Builds an object class whose attributes sit over the fields of one struct, and the helpers that
// read those attributes back as comparable text. ownerClass registers the class on first use, and
// newOwner allocates from it and attaches the vector that owner_dumpout later fills. value fetches
// an attribute by name and returns a copy of its atoms, which show turns into a single string.
struct Owner {
    t_object ob;
    struct _hashtab *obex;
    char c;
    t_atom_long l;
    int32_t i32;
    t_atom_long al;
    float f32;
    double f64;
    symbol *s;
    t_object *o;
    void *p;
    t_atom a;
    int16_t path;
    int32_t arr[4];     // "iarr": count in arrcount
    t_atom_long arrcount;
    int32_t fixed[4];   // "ifixed": no count field
    t_atom_long lv[10]; // "larr": count in lvcount
    t_atom_long lvcount;
    double dv[4];       // "darr": no count field
    symbol *sv[3];      // "sarr": no count field
    // What the last get message sent out.
    symbol *dumpname;
    // Made by newOwner and deleted in owner_free. It is a pointer because object_alloc knows only
    // the size of the struct and runs no C++ constructor for a member.
    std::vector<t_atom> *dumped;
};

// The step through void (*)() keeps GCC's function cast warning quiet. The result must still be
// called with the function's real signature.
template <typename To, typename From> To fcast(From f) { return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f)); }

inline void owner_dumpout(Owner *x, symbol *name, long ac, t_atom *av)
{
    x->dumpname = name;
    // assign replaces the old contents, so just the latest message's atoms remain, and an ac of 0
    // leaves the vector empty.
    if (x->dumped)
        x->dumped->assign(av, av + ac);
}

inline void owner_free(Owner *x) { delete x->dumped; }

// type must match the C type of the field at off, since nothing here checks it: "float64" over the
// 4-byte f32 would reach 4 bytes past it.
inline void addOffset(t_class *c, const char *name, const char *type, size_t off)
{
    class_addattr(c, attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(off)));
}

// size is the capacity in elements, not bytes. A countoff of 0 stands for no count field, which
// cannot clash with a real one because the object header sits at offset 0.
inline void addArray(t_class *c, const char *name, const char *type, long size, size_t countoff, size_t off)
{
    class_addattr(c, attr_offset_array_new(name, gensym(type), size, 0, nullptr, nullptr, long(countoff), long(off)));
}

inline t_class *ownerClass()
{
    obex_init();
    attr_init();
    static t_class *c = [] {
        t_class *k = class_new("attrtest_owner", nullptr, fcast<method>(owner_free), sizeof(Owner), nullptr, 0);
        class_obexoffset_set(k, offsetof(Owner, obex));
        class_addmethod(k, fcast<method>(owner_dumpout), "dumpout", A_CANT, 0);
        addOffset(k, "c", "char", offsetof(Owner, c));
        addOffset(k, "l", "long", offsetof(Owner, l));
        addOffset(k, "i32", "int32", offsetof(Owner, i32));
        addOffset(k, "al", "atom_long", offsetof(Owner, al));
        addOffset(k, "f32", "float32", offsetof(Owner, f32));
        addOffset(k, "f64", "float64", offsetof(Owner, f64));
        addOffset(k, "s", "symbol", offsetof(Owner, s));
        addOffset(k, "o", "object", offsetof(Owner, o));
        addOffset(k, "p", "pointer", offsetof(Owner, p));
        addOffset(k, "a", "atom", offsetof(Owner, a));
        addOffset(k, "path", "filepath", offsetof(Owner, path));
        // The count field's offset comes first, then the array's; both are plain numbers, so the
        // compiler would not notice a swap.
        addArray(k, "iarr", "int32", 4, offsetof(Owner, arrcount), offsetof(Owner, arr));
        addArray(k, "ifixed", "int32", 4, 0, offsetof(Owner, fixed));
        addArray(k, "larr", "long", 10, offsetof(Owner, lvcount), offsetof(Owner, lv));
        addArray(k, "darr", "float64", 4, 0, offsetof(Owner, dv));
        addArray(k, "sarr", "symbol", 3, 0, offsetof(Owner, sv));
        // No offset is given for these or for tls, so no field of Owner shows their values and a
        // test has to go through the attribute calls.
        class_addattr(k, attribute_new("own", gensym("long"), 0, nullptr, nullptr));
        class_addattr(k, attribute_new("ownf", gensym("float64"), 0, nullptr, nullptr));
        class_addattr(k, attribute_threadspecific_new("tls", gensym("long"), 0, nullptr, nullptr));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The caller releases the result with object_free, which runs owner_free and so deletes the vector
// too.
inline Owner *newOwner()
{
    auto *x = static_cast<Owner *>(object_alloc(ownerClass()));
    x->dumped = new std::vector<t_atom>;
    return x;
}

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
inline t_atom S(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
inline t_atom O(void *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// The value of an attribute as allocated atoms.
inline std::vector<t_atom> value(void *x, const char *name, kernel_err *err = nullptr)
{
    long ac = 0;
    t_atom *av = nullptr;
    // The zero count and null pointer leave the allocation to the call, so av belongs to this
    // function and is freed below.
    kernel_err e = object_attr_getvalueof(x, gensym(name), &ac, &av);
    if (err)
        *err = e;
    // With av still null the range is empty whatever ac says. An empty result can therefore mean
    // failure or no values; pass err to tell them apart.
    std::vector<t_atom> out(av, av + (av ? ac : 0));
    if (av)
        sysmem_freeptr(av);
    return out;
}

// The leading letter keeps types apart: long 2 gives "l2" and float 2 gives "f2.000000". Floats
// carry six decimals, so smaller differences do not show.
inline std::string show(const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG: return "l" + std::to_string(a.a_w.w_long);
    case A_FLOAT: return "f" + std::to_string(a.a_w.w_float);
    case A_SYM: return std::string("s") + (a.a_w.w_sym ? a.a_w.w_sym->name : "(null)");
    // The address is printed in decimal and changes between runs, so build the expected text from
    // the pointer itself.
    case A_OBJ: return "o" + std::to_string(reinterpret_cast<uintptr_t>(a.a_w.w_obj));
    default: return "t" + std::to_string(a.a_type);
    }
}

inline std::string show(const std::vector<t_atom> &v)
{
    std::string s;
    // An empty s marks the first atom. This works because show never returns an empty string for
    // an atom: long 1 and float 0.5 give "l1 f0.500000".
    for (const t_atom &a : v)
        s += (s.empty() ? "" : " ") + show(a);
    return s;
}

} // namespace attrtest
