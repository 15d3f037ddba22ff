// The atom array class: a counted vector of atoms held as one object.
#include "kiv/atomarray.h"

#include "core/kernel/atomarray_internal.h"
#include "core/kernel/carve_internal.h"
#include "core/kernel/nestedclone_internal.h"
#include "core/kernel/nestedfree_internal.h"

#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace {

t_class *s_atomarrayClass = nullptr;

// A few atoms live inside the object itself: most arrays (rectangles,
// colours, a cord's ends) are this small, and then an array is one block
// instead of two. Larger ones get a block of their own.
constexpr long kInlineAtoms = 4;

t_atom *newAtoms(long n) { return reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (size_t)n)); }

// The room inside x, or null when x is an instance of another class (one
// built on this one has fields of its own where the room would be).
t_atom *inlineRoom(t_atomarray *x)
{
    return s_atomarrayClass && x->ob.o_messlist == s_atomarrayClass->c_messlist ? reinterpret_cast<t_atom *>(x + 1)
                                                                                 : nullptr;
}

bool holdsInline(t_atomarray *x) { return x->av && x->av == inlineRoom(x); }

// Gives back the atoms' block (not the objects in them).
void releaseAtoms(t_atomarray *x)
{
    if (x->av && !holdsInline(x))
        sysmem_freeptr(x->av);
    x->av = nullptr;
    x->ac = 0;
}

bool ownsObjects(const t_atomarray *x) { return (x->flags & ATOMARRAY_FLAG_FREECHILDREN) != 0; }

void freeHeld(t_object *o) { object_free(o); }

void freeHeldObjects(t_atom_long ac, t_atom *av)
{
    // Arrays and dictionaries may nest as deep as a file makes them.
    static symbol *const s_dictionary = gensym("dictionary");
    for (t_atom_long i = 0; i < ac; i++) {
        if (av[i].a_type != A_OBJ || !av[i].a_w.w_obj)
            continue;
        t_object *o = av[i].a_w.w_obj;
        if (atomarray_isexact_internal(o) || object_classname(o) == s_dictionary)
            kiv::nestedfree::release(o, freeHeld);
        else
            object_free(o);
    }
}

void atomarray_free(t_atomarray *x)
{
    if (ownsObjects(x))
        freeHeldObjects(x->ac, x->av);
    atomarray_clear(x);
}

// The constructor behind creation by name.
t_atomarray *atomarray_construct(long ac, t_atom *av) { return atomarray_new(ac, av); }

} // namespace

extern "C" {

void atomarray_initclass(void)
{
    if (s_atomarrayClass)
        return;
    t_class *c = class_new("atomarray", as_method(atomarray_construct), as_method(atomarray_free),
                           long(sizeof(t_atomarray) + kInlineAtoms * sizeof(t_atom)), nullptr, A_CANT, 0);
    if (!c)
        return;
    // atomarray_new sets every field and writes the inline atoms before
    // they are read: the fresh block needs no clearing.
    c->c_flags |= class_flag_no_zero;
    const kiv::objsys::MethodEntry entries[] = {
        {"setatoms", as_method(atomarray_setatoms)},
        {"getatoms", as_method(atomarray_getatoms)},
        {"setatoms64", as_method(atomarray_setatoms64)},
        {"getatoms64", as_method(atomarray_getatoms64)},
        {"copyatoms", as_method(atomarray_copyatoms)},
        {"getvalueof", as_method(atomarray_copyatoms)},
        {"setvalueof", as_method(atomarray_setatoms)},
        {"getindex", as_method(atomarray_getindex)},
        {"setindex", as_method(atomarray_setindex)},
        {"duplicate", as_method(atomarray_duplicate)},
        {"getsize", as_method(atomarray_getsize)},
        {"object_clone", as_method(atomarray_clone)},
        {"append", as_method(atomarray_appendatom)},
        {"appendatoms", as_method(atomarray_appendatoms)},
        {"chuckindex", as_method(atomarray_chuckindex)},
        {"clear", as_method(atomarray_clear)},
        {"funall", as_method(atomarray_funall)},
        {"serializeblob", as_method(atomarray_serializeblob)},
        {"deserializeblob", as_method(atomarray_deserializeblob)},
    };
    kiv::objsys::add_methods(c, entries);
    class_register(CLASS_NOBOX, c);
    s_atomarrayClass = c;
}

} // extern "C"

bool atomarray_isexact_internal(const t_object *o)
{
    return o && s_atomarrayClass && o->o_messlist == s_atomarrayClass->c_messlist;
}

bool atomarray_freerecord_internal(t_object *o)
{
    if (!atomarray_isexact_internal(o))
        return false;
    kiv::carve::free_record(o, reinterpret_cast<void (*)(void *)>(atomarray_free));
    return true;
}

namespace {

t_atomarray *new_empty(long flags)
{
    if (!s_atomarrayClass)
        atomarray_initclass();
    if (!s_atomarrayClass)
        return nullptr;
    auto *x = reinterpret_cast<t_atomarray *>(kiv::carve::new_record(s_atomarrayClass));
    if (!x)
        return nullptr;
    x->ac = 0;
    x->av = nullptr;
    x->flags = flags;
    return x;
}

} // namespace

t_atomarray *atomarray_new_owning_internal(long ac, const t_atom *av)
{
    t_atomarray *x = new_empty(ATOMARRAY_FLAG_FREECHILDREN);
    if (!x || ac <= 0 || !av)
        return x;
    t_atom *room = inlineRoom(x);
    t_atom *to = room && ac <= kInlineAtoms ? room : newAtoms(ac);
    if (!to) {
        x->flags = 0; // the atoms stay the caller's
        object_free(x);
        return nullptr;
    }
    std::memcpy(to, av, sizeof(t_atom) * size_t(ac));
    x->av = to;
    x->ac = ac;
    return x;
}

extern "C" {

t_atomarray *atomarray_new(long ac, const t_atom *av)
{
    t_atomarray *x = new_empty(0);
    if (x && ac > 0 && av)
        atomarray_setatoms(x, ac, av);
    return x;
}

t_atomarray *atomarray_duplicate(t_atomarray *x)
{
    return x ? atomarray_new((long)x->ac, x->av) : nullptr;
}

namespace {

// The objects y took from x's atoms replaced by copies of their own.
void fill_items(t_object *, t_object *dst)
{
    t_atomarray *y = reinterpret_cast<t_atomarray *>(dst);
    for (t_atom_long i = 0; i < y->ac; i++) {
        t_atom *a = &y->av[i];
        if (a->a_type != A_OBJ)
            continue;
        t_object *o = a->a_w.w_obj;
        t_object *copy = o ? kiv::nestedclone::clone_held(o) : nullptr;
        if (!copy) {
            symbol *cn = o ? object_classname(o) : nullptr;
            kiv::posting::cpostError("atomarray_clone: non-clonable entity; class is %s\n", cn && cn->name ? cn->name : "<NULL>");
        }
        a->a_w.w_obj = copy;
    }
}

// x's atoms and flags in a new array whose objects are still x's.
t_atomarray *shell_of(t_atomarray *x)
{
    t_atomarray *y = atomarray_new((long)x->ac, x->av);
    if (y)
        y->flags = x->flags;
    return y;
}

} // namespace

t_atomarray *atomarray_clone(t_atomarray *x)
{
    if (!x)
        return nullptr;
    t_atomarray *y = shell_of(x);
    if (y)
        kiv::nestedclone::run(&x->ob, &y->ob, fill_items);
    return y;
}

void atomarray_flags(t_atomarray *x, long flags)
{
    if (x)
        x->flags = (t_atom_ulong)flags;
}

long atomarray_getflags(t_atomarray *x) { return x ? (long)x->flags : -1; }

t_atom_long atomarray_getsize(t_atomarray *x) { return x ? x->ac : -1; }

kernel_err atomarray_getatoms(t_atomarray *x, long *ac, t_atom **av)
{
    if (!x || !ac || !av)
        return KERNEL_ERR_GENERIC;
    *ac = (long)x->ac;
    *av = x->av;
    return KERNEL_ERR_NONE;
}

kernel_err atomarray_copyatoms(t_atomarray *x, long *ac, t_atom **av)
{
    if (!x || !ac || !av)
        return KERNEL_ERR_GENERIC;
    if (*ac > 0 && *av) {
        long n = *ac < x->ac ? *ac : (long)x->ac;
        if (n > 0)
            std::memcpy(*av, x->av, sizeof(t_atom) * (size_t)n);
        *ac = n;
        return KERNEL_ERR_NONE;
    }
    // An empty array still gives the caller a block to free, as other
    // value getters do.
    t_atom *block = newAtoms(x->ac > 0 ? (long)x->ac : 1);
    if (!block)
        return KERNEL_ERR_GENERIC;
    if (x->ac > 0)
        std::memcpy(block, x->av, sizeof(t_atom) * (size_t)x->ac);
    *ac = (long)x->ac;
    *av = block;
    return KERNEL_ERR_NONE;
}

kernel_err atomarray_setatoms(t_atomarray *x, long ac, const t_atom *av)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    if (ac <= 0 || !av) {
        atomarray_clear(x);
        return KERNEL_ERR_NONE;
    }
    // memmove wherever the source may be a part of the array's own atoms.
    if (ac == x->ac && x->av) {
        std::memmove(x->av, av, sizeof(t_atom) * (size_t)ac);
        return KERNEL_ERR_NONE;
    }
    t_atom *room = inlineRoom(x);
    if (room && ac <= kInlineAtoms) {
        std::memmove(room, av, sizeof(t_atom) * (size_t)ac);
        if (x->av != room && x->av)
            sysmem_freeptr(x->av);
        x->av = room;
        x->ac = ac;
        return KERNEL_ERR_NONE;
    }
    t_atom *block = newAtoms(ac);
    if (!block) {
        atomarray_clear(x);
        return KERNEL_ERR_GENERIC;
    }
    std::memcpy(block, av, sizeof(t_atom) * (size_t)ac);
    releaseAtoms(x);
    x->av = block;
    x->ac = ac;
    return KERNEL_ERR_NONE;
}

kernel_err atomarray_appendatoms(t_atomarray *x, long ac, const t_atom *av)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    if (ac <= 0 || !av)
        return KERNEL_ERR_NONE;
    if (x->ac == 0 || !x->av)
        return atomarray_setatoms(x, ac, av);
    const t_atom_long n = x->ac + ac;
    if (holdsInline(x) && n <= kInlineAtoms) {
        std::memmove(x->av + x->ac, av, sizeof(t_atom) * (size_t)ac);
        x->ac = n;
        return KERNEL_ERR_NONE;
    }
    // A new block first: the appended atoms may lie in the old one.
    t_atom *block = newAtoms((long)n);
    if (!block)
        return KERNEL_ERR_GENERIC;
    std::memcpy(block, x->av, sizeof(t_atom) * (size_t)x->ac);
    std::memcpy(block + x->ac, av, sizeof(t_atom) * (size_t)ac);
    releaseAtoms(x);
    x->av = block;
    x->ac = n;
    return KERNEL_ERR_NONE;
}

kernel_err atomarray_appendatom(t_atomarray *x, const t_atom *a)
{
    return atomarray_appendatoms(x, 1, a);
}

kernel_err atomarray_getindex(t_atomarray *x, long index, t_atom *av)
{
    if (!x || !av || index < 0 || index >= x->ac)
        return KERNEL_ERR_GENERIC;
    *av = x->av[index];
    return KERNEL_ERR_NONE;
}

kernel_err atomarray_setindex(t_atomarray *x, long index, const t_atom *av)
{
    if (!x || !av || index < 0 || index >= x->ac)
        return KERNEL_ERR_GENERIC;
    x->av[index] = *av;
    return KERNEL_ERR_NONE;
}

void atomarray_chuckindex(t_atomarray *x, long index)
{
    if (!x || index < 0 || index >= x->ac)
        return;
    if (x->ac == 1) {
        atomarray_clear(x);
        return;
    }
    std::memmove(x->av + index, x->av + index + 1, sizeof(t_atom) * (size_t)(x->ac - index - 1));
    x->ac -= 1;
    if (holdsInline(x))
        return;
    // Shrinking cannot lose atoms: when no smaller block is had the old one
    // simply stays.
    if (t_ptr smaller = sysmem_resizeptr(x->av, sizeof(t_atom) * (size_t)x->ac))
        x->av = reinterpret_cast<t_atom *>(smaller);
}

void atomarray_clear(t_atomarray *x)
{
    if (x)
        releaseAtoms(x);
}

void atomarray_funall(t_atomarray *x, method fun, void *arg)
{
    if (!x || !fun)
        return;
    for (t_atom_long i = 0; i < x->ac; i++)
        fun(&x->av[i], arg);
}

long atomarray_replaceargs(t_atomarray *x, long argc, t_atom *argv, char marker, char keep)
{
    if (!x)
        return 0;
    long replaced = 0;
    // A replaced string object is freed only when the array owns it.
    const long keepstring = ownsObjects(x) ? 0 : 1;
    for (t_atom_long i = 0; i < x->ac; i++)
        if (atom_replacearg(&x->av[i], argc, argv, marker, keep, keepstring))
            replaced = 1;
    return replaced;
}

long atomarray_replacepoundargs(t_atomarray *x, long argc, t_atom *argv)
{
    return atomarray_replaceargs(x, argc, argv, '#', 0);
}

long atomarray_serializeblob(t_atomarray *x, char ***out)
{
    if (!x || !out)
        return -1;
    t_object *writer = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonwriter")));
    if (!writer)
        return -1;
    long err = (long)(intptr_t)object_method(writer, gensym("writeatomarray"), x);
    char **h = nullptr;
    object_method(writer, gensym("getoutput"), &h);
    object_method(writer, gensym("detachoutput"), (void *)1);
    object_free(writer);
    *out = h;
    return err;
}

long atomarray_deserializeblob(t_atomarray *x, long, const char *json)
{
    if (!x || !json)
        return -1;
    t_object *reader = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonreader")));
    if (!reader)
        return -1;
    t_atom result;
    result.a_type = A_NOTHING;
    result.a_w.w_obj = nullptr;
    long err = (long)(intptr_t)object_method(reader, gensym("parse"), json, &result);
    object_free(reader);
    if (result.a_type != A_OBJ || !result.a_w.w_obj)
        return err;
    t_object *parsed = result.a_w.w_obj;
    if (!object_classname_compare(parsed, gensym("atomarray"))) {
        object_free(parsed);
        return err;
    }
    auto *p = reinterpret_cast<t_atomarray *>(parsed);
    // The old atoms go, and their objects with them only when this array
    // owned them; the parsed atoms are copied in (either may sit inside its
    // object, so the blocks cannot simply be exchanged) and their objects
    // become this array's.
    if (ownsObjects(x))
        freeHeldObjects(x->ac, x->av);
    atomarray_clear(x);
    if (atomarray_setatoms(x, (long)p->ac, p->av) == KERNEL_ERR_NONE)
        p->flags = 0;
    else
        p->flags = ATOMARRAY_FLAG_FREECHILDREN; // not taken: they go with the parsed array
    object_free(p);
    symbol *stringName = gensym("string");
    for (t_atom_long i = 0; i < x->ac; i++) {
        t_atom *a = &x->av[i];
        if (a->a_type != A_OBJ || !a->a_w.w_obj || !object_classname_compare(a->a_w.w_obj, stringName))
            continue;
        t_object *s = a->a_w.w_obj;
        const char *text = string_getptr(s);
        atom_setsym(a, gensym(text ? text : ""));
        object_free(s);
    }
    return err;
}

kernel_err atomarray_getatoms64(t_atomarray *x, long *ac, t_atom64 **av) { return atomarray_getatoms(x, ac, av); }

kernel_err atomarray_setatoms64(t_atomarray *x, long ac, const t_atom64 *av) { return atomarray_setatoms(x, ac, av); }

void atom64_toatom(const t_atom64 *src, t_atom *dst)
{
    if (src && dst)
        *dst = *src;
}

void atom_toatom64(const t_atom *src, t_atom64 *dst)
{
    if (src && dst)
        *dst = *src;
}

long atom64_reset(void) { return 0; }

} // extern "C"

t_object *atomarray_clone_held_internal(t_object *o)
{
    t_atomarray *y = shell_of(reinterpret_cast<t_atomarray *>(o));
    if (y)
        kiv::nestedclone::fill(o, &y->ob, fill_items);
    return y ? &y->ob : nullptr;
}
