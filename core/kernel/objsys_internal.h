// What the object system's own sources share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kernel/methodscan.h"
#include "kiv/obj.h"

// A variadic entry that forwards eight pointer slots reads them whether or
// not the caller passed that many (the calling convention leaves them
// readable); the address checker would call the unused ones overflows.
#define KIV_READS_UNPASSED_VARARGS __attribute__((no_sanitize_address))

// Methods are called through the function type their entry declares.
#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace kiv::objsys {

// Any function as a method-list entry's function.
template <typename F>
inline method as_method(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A typed message answers what its method returns, and a script's evaluation
// takes its last message's answer as the object it made. A method that
// returns nothing would leave whatever the register held, so it is called
// through a wrapper answering null.
template <auto F>
struct Answering;
template <typename R, typename... A, R (*F)(A...)>
struct Answering<F> {
    static void *call(A... a)
    {
        F(a...);
        return nullptr;
    }
    static method get()
    {
        if constexpr (std::is_void_v<R>)
            return as_method(&call);
        else
            return as_method(F);
    }
};
template <auto F>
inline method answering_method()
{
    return Answering<F>::get();
}

// A named method for a table of methods added in one go.
struct MethodEntry {
    const char *name;
    method fn;
};

// Adds each entry of a table to a class as an A_CANT method, in order.
inline void add_methods(t_class *c, const MethodEntry *entries, size_t count)
{
    for (size_t i = 0; i < count; i++)
        class_addmethod(c, entries[i].fn, entries[i].name, A_CANT, 0);
}
template <size_t N>
inline void add_methods(t_class *c, const MethodEntry (&entries)[N])
{
    add_methods(c, entries, N);
}

// Method lists are allocated here only: a hidden prefix in front of the
// entries records the capacity and whether the list is pinned. A pinned list
// (instances, aliases or copies point into it) never moves; it grows in place
// while room is left and refuses new entries after that.
messlist *messlist_alloc(long capacity);
void messlist_free(messlist *list);
bool messlist_pinned(const messlist *list);

// A class's selectors in an open-addressed table of one probe: made from
// the method list on the first look-up that needs it, never changed after
// it is published, and replaced (not freed: a reader may still hold it)
// whenever the list changes.
struct MethodIndex {
    struct Slot {
        symbol *sym;
        messlist *entry;
    };
    t_class *owner;        // the record it was made for (an alias record shares the list, not the index)
    MethodIndex *retired;  // the index this one replaced, kept until the list is freed
    t_int64 covered;       // the record's entry count it was made for
    uint32_t shift;        // 64 minus the bits of the slot count
    uint32_t mask;         // slot count minus one
    bool viaTable;         // entries are those of the class's method objects
    Slot slots[1];         // mask + 1 of them
};

inline size_t methodindex_slot(const MethodIndex *ix, const symbol *s)
{
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull) >> ix->shift);
}

// The entry the index holds for s, or null.
inline messlist *methodindex_find(const MethodIndex *ix, const symbol *s)
{
    for (size_t i = methodindex_slot(ix, s);; i = (i + 1) & ix->mask) {
        const MethodIndex::Slot &slot = ix->slots[i];
        if (slot.sym == s)
            return slot.entry;
        if (!slot.sym)
            return nullptr;
    }
}

struct MessPrefix {
    int32_t capacity;
    std::atomic<int32_t> pinned;
    // Whether every entry of the list has its method object in the class's
    // table of methods (0 not known yet, 1 yes, 2 no), and how many entries
    // are being added now: a selector the table lacks is then not in the
    // list either, and a miss needs no scan.
    std::atomic<int32_t> indexed;
    std::atomic<int32_t> adding;
    std::atomic<MethodIndex *> index; // null until a look-up makes it, and after any change
    MethodIndex *retired;             // indexes replaced, freed with the list
    std::atomic<int32_t> making;      // 1 while an index of the list is being made
    // Look-ups without an index since the list last changed: the first few
    // only scan, so a class still being defined, looked up between its
    // adds, leaves no trail of indexes replaced at once.
    std::atomic<int32_t> unindexedLookups;
};
static_assert(sizeof(MessPrefix) == 40, "prefix keeps entries 8-aligned");

inline MessPrefix *prefix_of(const messlist *list)
{
    return reinterpret_cast<MessPrefix *>(const_cast<char *>(reinterpret_cast<const char *>(list)) -
                                          sizeof(MessPrefix));
}

// Inline: every object made, carved records too, pins its class's list.
inline void messlist_pin(messlist *list)
{
    if (list && !prefix_of(list)->pinned.load(std::memory_order_relaxed))
        prefix_of(list)->pinned.store(1, std::memory_order_release);
}

// The entry of a method list's header: the class record and the obex tag.
inline t_class *messlist_class(const messlist *first)
{
    return reinterpret_cast<t_class *>(first[-1].m_sym);
}

// Lists with more entries than this (header and terminator excluded) are
// looked up through their index; shorter ones are scanned.
constexpr t_int64 kMethodIndexFrom = 8;

// Makes and publishes the index of c's list; null when it cannot be made
// now (no memory, or an entry being added).
MethodIndex *methodindex_make(t_class *c);
// Drops the published index of a list whose entries changed.
void methodindex_invalidate(messlist *list);

// The old way of class_fastmess, for what the index cannot answer: the
// method table of a class with 21 or more entries, then the list.
messlist *class_fastmess_slow(t_class *c, t_int64 count, symbol *s);
// class_fastmess for a long list without a usable index: makes one and
// looks there, or looks the old way.
messlist *class_fastmess_unindexed(t_class *c, t_int64 count, symbol *s);

// class_fastmess inline, on first, the list that c's objects point at
// (c->c_messlist): long lists through their index, short ones scanned. The
// index sits in front of the list, so an object's look-up reaches it
// without going through its class record.
__attribute__((always_inline)) inline messlist *fastmess_in(messlist *first, t_class *c, symbol *s)
{
    MessPrefix *pre = prefix_of(first - 1);
    const MethodIndex *ix = pre->index.load(std::memory_order_acquire);
    if (ix && ix->owner == c) {
        if (messlist *e = methodindex_find(ix, s))
            return e;
        const t_int64 count = __atomic_load_n(&c->c_messcount, __ATOMIC_ACQUIRE);
        if (ix->covered == count && !pre->adding.load(std::memory_order_acquire))
            return nullptr;
        return class_fastmess_slow(c, count, s);
    }
    const t_int64 count = __atomic_load_n(&c->c_messcount, __ATOMIC_ACQUIRE);
    if (count - 2 > kMethodIndexFrom)
        return class_fastmess_unindexed(c, count, s);
    return scanMethods(first, count - 2, s);
}

__attribute__((always_inline)) inline messlist *fastmess(t_class *c, symbol *s)
{
    if (!c || !c->c_messlist)
        return nullptr;
    return fastmess_in(c->c_messlist, c, s);
}

inline bool messlist_is_kernel(const messlist *first)
{
    uint64_t tag;
    __builtin_memcpy(&tag, first[-1].m_type, 8);
    return tag == CLASS_OBEX_TAG;
}

// Adds or replaces an entry with up to seven type codes.
kernel_err class_addmethod_types(t_class *c, method m, symbol *s, const char *types, long ntypes);

// Attributes that many classes hold as one set instead of a copy each: made
// once on a class of their own (never registered), which the set takes over.
// A class given the set holds every attribute of it until it changes one,
// when it gets its own copy first (class_attr_own). The set is freed with
// the last class, or maker, that holds it.
struct CommonAttrs;
// Null when proto is null or has no attributes (proto is then the caller's).
CommonAttrs *commonattrs_new(t_class *proto);
// Lets go of the maker's hold.
void commonattrs_release(CommonAttrs *set);
// Puts each attribute of the set in c's table. False, with nothing done,
// when c cannot take them as they are (its sticky attributes would change
// them, or it holds a set already): the caller then gives c its own.
bool class_addattrs_common(t_class *c, CommonAttrs *set);
// The attribute of c named name as c's own, copied from the set on the first
// change; null when c has none (or no copy could be made).
t_object *class_attr_own(t_class *c, symbol *name);
// The attribute of c named name, as c holds it now (nothing copied).
t_object *class_attr_find(t_class *c, symbol *name);
// How many sets are alive (for tests).
long commonattrs_live();

// The table of class namespaces (null until obex_init made it).
struct _hashtab *class_namespace_table();
void class_namespace_table_set(struct _hashtab *t);

// Symbols used on hot paths, interned once.
struct Syms {
    symbol *box, *nobox, *classname, *free, *anything, *list, *intsym, *floatsym, *get, *decorator,
        *getvalueof, *setvalueof, *getvalueof_ext, *setvalueof_ext, *attr_modified, *object_clone,
        *methods, *sticky_attr, *sticky_method, *typedwrapper, *adornments, *name_space, *filevolume,
        *getname, *usercanget, *usercanset, *class_stack, *poundP, *poundB, *patcher, *p, *nonmethod,
        *sendbox, *dumpout, *empty, *newsym, *stdargs, *all, *time, *poundS, *parameter_enable,
        *g_mess_attr_getdump, *g_mess_attr_setvalueof;
};
const Syms &syms();

// Sends count atoms (count > 0) to the receiver as one message: a leading
// number goes as int, float or list, a leading symbol is the selector. Any
// other first atom posts an error and leaves *result as it was.
void send_atoms(t_object *receiver, long count, t_atom *atoms, void **result);

} // namespace kiv::objsys
