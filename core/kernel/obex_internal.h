// Shared pieces of the obex and the registry.
#pragma once

#include "core/kernel/objsys_internal.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"

struct _dictionary;

namespace kiv::obex {

// Function pointers of other signatures pass through the generic method type.
template <typename To, typename From> inline To fn_cast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void *>(f));
}

struct Syms {
    symbol *poundP, *poundB, *poundS, *attributes, *time, *dumpout, *methods, *sticky_method, *all, *getname,
        *gettype, *getmethod, *get, *set, *usercanget, *usercanset, *attr_added, *attr_deleted, *attr_modified,
        *attr_get, *attr_gettarget, *attr_getnames, *typedfun, *notify, *free, *newcopy, *box, *nobox, *ravlix,
        *empty;
};
Syms make_syms();
// Inline: attribute access asks for these names on every set.
inline const Syms &syms()
{
    static const Syms s = make_syms();
    return s;
}

// A live object: header with the magic and a method list.
inline bool is_object(const void *x)
{
    return x && static_cast<const t_object *>(x)->o_magic == OB_MAGIC && static_cast<const t_object *>(x)->o_messlist;
}

// Whether the live object x has an obex: object_obex_get's answer without
// its calls for classes that keep it in a field or cannot have one. A class
// that keeps it at the head of the inlet list is asked only when x has one.
// Without an obex nothing observes, names or holds x.
inline bool has_obex(t_object *x, t_class *c)
{
    if (!c)
        return false;
    if (c->c_obexoffset > 0)
        return *reinterpret_cast<_hashtab **>(reinterpret_cast<char *>(x) + c->c_obexoffset) != nullptr;
    if (c->c_obexoffset < 0 || c->c_tiny)
        return false;
    return x->o_inlet && reinterpret_cast<t_obex_container *>(x->o_inlet)->obex; // object_obex_get's answer
}

inline bool has_obex(t_object *x)
{
    return x->o_messlist && has_obex(x, kiv::objsys::messlist_class(x->o_messlist));
}

// object_obex_get of the live object x of class c, inline: the obex is
// asked for on every store, look-up, notification and free.
inline _hashtab *obex_of(t_object *x, t_class *c)
{
    if (!c)
        return nullptr;
    if (c->c_obexoffset > 0)
        return *reinterpret_cast<_hashtab **>(reinterpret_cast<char *>(x) + c->c_obexoffset);
    if (c->c_obexoffset < 0 || c->c_tiny || !x->o_inlet)
        return nullptr;
    return reinterpret_cast<t_obex_container *>(x->o_inlet)->obex;
}

// obex_record, inline.
inline t_obexrecord *record_of(_hashtab *obex)
{
    return is_object(obex) ? static_cast<t_obexrecord *>(obex->reserved) : nullptr;
}

// object_obex_record, inline; null for anything but a live object.
inline t_obexrecord *record_of_object(void *x)
{
    if (!is_object(x))
        return nullptr;
    auto *o = static_cast<t_object *>(x);
    return record_of(obex_of(o, kiv::objsys::messlist_class(o->o_messlist)));
}

// object_alloc of an instance with extra bytes of the caller's own after
// the class's size (not cleared).
void *object_alloc_extra(t_class *c, size_t extra);

// obex_new; withSlots: its slot array made now in its block, for an object
// that gets keys (its own attributes) from the start.
_hashtab *obex_make(bool withSlots);
// object_obex_enforce, making a missing obex with obex_make(withSlots).
_hashtab *enforce(void *x, bool withSlots);

// object_addattr_atoms(x, name->name, "long", 0, ac, av), for an attribute
// most objects drop unseen: while nobody could hear of it, three longs wait
// in the obex (marked pending, see hashtab_internal.h) and the attribute,
// the object's "attributes" table and its entry are made, as that call
// makes them and telling nobody, by the first call that could see them.
// An object freed first never makes them.
kernel_err addattr_longs_later(void *x, symbol *name, long ac, t_atom *av);
// Makes the pending attribute of the obex (or waits while another thread
// makes it); the pending mark goes.
void settle_pending(_hashtab *obex);

// object_new_typed_flags of a class already found by name.
void *object_new_typed_class(t_class *c, long ac, t_atom *av, long flags);

// The dictionary object_new_typed is handing a constructor of class c on this
// thread, when it holds every key of c's prototype (the defaults were copied
// in): a key it lacks, the prototype lacks too. Null otherwise.
::_dictionary *dictionary_with_defaults(t_class *c);

// While x is freed: detaches it from every registered object it observes
// and drops its subscriptions.
void registry_forget_client(t_object *x);

// Bit of the record's flags kept by the kernel: the object is being freed.
constexpr t_int64 OBEX_FLAG_FREEING = 0x40000000;

// freeobject, once x's last reference is gone: marks x as being freed and
// answers true when a notification in progress on another thread holds it;
// the last holder then finishes the free (finish_free) when it lets go.
bool defer_free(t_object *x);
// The free itself: the "willfree" notice, free methods, memory.
void finish_free(t_object *x);

} // namespace kiv::obex
