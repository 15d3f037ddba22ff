// Hash table: an odd number of slots, each a linked list of entry objects in
// the order of their first store. Values leave the table through two rules:
// replacing a present key (hashtab_storeflags) and removing an entry (the
// entry's free method).
#include "kiv/hashtab.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/kernel/atomarray_internal.h"
#include "core/kernel/carve_internal.h"
#include "core/kernel/hashtab_internal.h"
#include "core/kernel/linklist_internal.h"
#include "core/kernel/nestedfree_internal.h"
#include "core/kernel/obex_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

t_class *g_hashtab_class = nullptr;
t_class *g_hashtab_entry_class = nullptr;

namespace {

constexpr long KEEP_BITS = OBJ_FLAG_REF | OBJ_FLAG_DATA;

symbol *s_entry_new;
symbol *s_entry_free;
symbol *s_hashtab_free;

void ht_symbols()
{
    if (!s_hashtab_free) {
        s_entry_new = gensym("hashtab_entry_new");
        s_entry_free = gensym("hashtab_entry_free");
        s_hashtab_free = gensym("hashtab_free");
    }
}

// The slot array is made by the first store (most tables made never hold a
// key, or hold one only later); until then every slot reads as empty.
inline t_linklist **ht_slots(t_hashtab *x) { return __atomic_load_n(&x->slots, __ATOMIC_ACQUIRE); }

inline t_atom_ulong ht_index(t_hashtab *x, symbol *key)
{
    return t_atom_ulong(hashtab_slotindex_internal(x, key));
}

inline t_linklist *ht_slot(t_hashtab *x, symbol *key)
{
    t_linklist **slots = ht_slots(x);
    return slots ? __atomic_load_n(&slots[ht_index(x, key)], __ATOMIC_ACQUIRE) : nullptr;
}

// An object's obex may hold an entry not made yet (see obex_internal.h):
// every public call that could see it has it made first. Other tables pay
// one test of their flags.
__attribute__((noinline, cold)) void ht_settle(t_hashtab *x) { kiv::obex::settle_pending(x); }

inline bool ht_pending(t_hashtab *x)
{
    return __builtin_expect((__atomic_load_n(&x->flags, __ATOMIC_ACQUIRE) & HASHTAB_FLAGS_PRIVATE) != 0, 0);
}

inline void ht_ready(t_hashtab *x)
{
    if (x && ht_pending(x))
        ht_settle(x);
}

// A call that reads key alone sees the pending entry only under its key.
inline void ht_readyfor(t_hashtab *x, symbol *key)
{
    if (x && ht_pending(x) && key == kiv::obex::syms().attributes)
        ht_settle(x);
}

// The slot array of a table carved from a dictionary's block (made and
// freed by the thousand while files load, most holding a few keys) also
// holds room for the first few slot lists, carved from it as slots are
// first stored into: a list costs no allocation of its own. Other tables
// (long-lived ones, as an object's obex) keep the plain array. Lists beyond the room are
// carved from chunks of seven made as needed and chained from the room.
// Carved lists go before the array (every path frees the slots' lists,
// then the chunks and the array); the room travels with the array.
constexpr size_t kCarvedLists = 4;
constexpr size_t kChunkLists = 7;

struct ListChunk {
    ListChunk *next;
    size_t used; // lists carved from it so far (may pass kChunkLists: then full)
};

struct SlotRoom {
    size_t used; // lists made for the table (may pass kCarvedLists: the rest are in chunks)
    ListChunk *more;
    // The slots (of the first 64) given a carved list: the array's free finds
    // them without a walk over every slot.
    uint64_t carved;
    uint64_t pad;
};

static_assert(sizeof(ListChunk) % 16 == 0 && sizeof(SlotRoom) % 16 == 0, "carved lists stay aligned");

inline size_t ht_slotbytes(t_atom_long slotcount) { return (size_t(slotcount) * sizeof(t_linklist *) + 15) & ~size_t(15); }

inline SlotRoom *ht_room(t_hashtab *x, t_linklist **slots)
{
    return reinterpret_cast<SlotRoom *>(reinterpret_cast<char *>(slots) + ht_slotbytes(x->slotcount));
}

inline bool ht_carvedtable(t_hashtab *x) { return (reinterpret_cast<sysmem_header *>(x) - 1)->tag == SYSMEM_TAG_PART; }

// A small table that always gets keys (an object's obex or own attribute
// table) may carry its slot array at the end of its own block: no block of
// its own, no header. Only a live table's own block can hold an array at
// that address, so the address tells.
inline bool ht_inlineslots(t_hashtab *x, t_linklist **slots)
{
    const size_t bytes = size_t(x->slotcount) * sizeof(t_linklist *);
    const size_t size = sysmem_ptrsize(x);
    return size >= sizeof(t_hashtab) + bytes && reinterpret_cast<char *>(slots) == reinterpret_cast<char *>(x) + size - bytes;
}

// Whether an array has the room (it moves with the array between tables).
inline bool ht_hasroom(t_hashtab *x, t_linklist **slots)
{
    return !ht_inlineslots(x, slots) && sysmem_ptrsize(slots) > ht_slotbytes(x->slotcount);
}

// Notes that the list for slot `index` was carved (see SlotRoom).
inline void ht_notecarved(SlotRoom *room, t_atom_ulong index)
{
    if (index < 64)
        __atomic_fetch_or(&room->carved, uint64_t(1) << index, __ATOMIC_RELAXED);
}

// A new, empty slot list for slot `index`: carved from the room, else from
// a chunk; made on its own for an array without room.
t_linklist *ht_newlist(t_hashtab *x, t_linklist **slots, t_atom_ulong index)
{
    if (!ht_hasroom(x, slots))
        return linklist_new();
    SlotRoom *room = ht_room(x, slots);
    const size_t i = __atomic_fetch_add(&room->used, 1, __ATOMIC_RELAXED);
    if (i < kCarvedLists) {
        ht_notecarved(room, index);
        return linklist_carve(reinterpret_cast<char *>(room + 1) + i * linklist_carveroom());
    }
    ListChunk *chunk = __atomic_load_n(&room->more, __ATOMIC_ACQUIRE);
    for (;;) {
        if (chunk) {
            const size_t j = __atomic_fetch_add(&chunk->used, 1, __ATOMIC_RELAXED);
            if (j < kChunkLists) {
                ht_notecarved(room, index);
                return linklist_carve(reinterpret_cast<char *>(chunk + 1) + j * linklist_carveroom());
            }
        }
        auto *fresh = reinterpret_cast<ListChunk *>(sysmem_newptr(sizeof(ListChunk) + kChunkLists * linklist_carveroom()));
        if (!fresh)
            return linklist_new();
        fresh->next = chunk;
        fresh->used = 0;
        // Of two threads adding a chunk at once, one chunk stands.
        if (!__atomic_compare_exchange_n(&room->more, &chunk, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            sysmem_freeptr(fresh);
        else
            chunk = fresh;
    }
}

// The slot array, made now when the table has none; null when out of memory.
__attribute__((noinline)) t_linklist **ht_makeslots_new(t_hashtab *x)
{
    if (t_linklist **slots = ht_slots(x))
        return slots;
    if (t_atom_ulong(x->slotcount) > (SIZE_MAX - 4096) / sizeof(t_linklist *) - kCarvedLists * 256)
        return nullptr;
    const bool room = ht_carvedtable(x);
    // A plain array is the slots alone; one with room keeps the room aligned.
    const size_t bytes = room ? ht_slotbytes(x->slotcount) : size_t(x->slotcount) * sizeof(t_linklist *);
    auto *made = reinterpret_cast<t_linklist **>(
        sysmem_newptr(bytes + (room ? sizeof(SlotRoom) + kCarvedLists * linklist_carveroom() : 0)));
    if (!made)
        return nullptr;
    // Nobody sees the array before the exchange below publishes it.
    std::memset(made, 0, bytes);
    if (room) {
        ht_room(x, made)->used = 0;
        ht_room(x, made)->more = nullptr;
        ht_room(x, made)->carved = 0;
    }
    // Two first stores from two threads install one array.
    t_linklist **expected = nullptr;
    if (__atomic_compare_exchange_n(&x->slots, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    sysmem_freeptr(made);
    return expected;
}

inline t_linklist **ht_makeslots(t_hashtab *x)
{
    if (t_linklist **slots = ht_slots(x))
        return slots;
    return ht_makeslots_new(x);
}

void freeReplaced(t_object *o) { object_free(o); }
void freeRemoved(t_object *o) { freeobject(o); }

inline bool ht_silent(t_hashtab *x, long entryflags)
{
    return ((x->flags | entryflags) & OBJ_FLAG_SILENT) != 0;
}

// One rule for every value that leaves the table, whether replaced or
// removed: a reference or data value (on the table or the entry) is kept, a
// memory block goes back to the allocator, and only a live object is freed.
void ht_freevalue(t_hashtab *x, long entryflags, void *value, bool replacing)
{
    if (!value)
        return;
    const long flags = long(x ? x->flags : 0) | entryflags;
    if (flags & KEEP_BITS)
        return;
    if (flags & OBJ_FLAG_MEMORY)
        sysmem_freeptr(value);
    else if (linklist_isobject(value)) {
        // Tables, arrays and dictionaries may nest as deep as their maker
        // made them: freed from a work list, not one frame per level.
        auto *o = static_cast<t_object *>(value);
        static symbol *const s_dictionary = gensym("dictionary");
        if (object_class(o) == g_hashtab_class || atomarray_isexact_internal(o) || object_classname(o) == s_dictionary)
            kiv::nestedfree::release(o, replacing ? freeReplaced : freeRemoved);
        else if (replacing)
            object_free(value);
        else
            freeobject(value);
    }
}

t_hashtab_entry *ht_newentry(t_hashtab *x, symbol *key, t_object *value, long flags, void *room = nullptr)
{
    if (!g_hashtab_entry_class)
        hashtab_initclass();
    auto *e = reinterpret_cast<t_hashtab_entry *>(room ? kiv::carve::object(room, g_hashtab_entry_class)
                                                  : kiv::carve::make_record(g_hashtab_entry_class));
    if (!e)
        return nullptr;
    e->key = key;
    e->value = value;
    e->flags = flags;
    e->parent = x;
    return e;
}

// The entry of key, found under the slot's lock; null when absent.
t_hashtab_entry *ht_find(t_hashtab *x, symbol *key)
{
    t_linklist *ll = ht_slot(x, key);
    if (!ll)
        return nullptr;
    void *e = nullptr;
    linklist_findfirst_hashkey(ll, &e, key);
    return static_cast<t_hashtab_entry *>(e);
}

inline bool ht_valid(t_hashtab *x) { return x != nullptr; }

// The entry of key in a slot whose lock the caller holds; null when absent.
t_hashtab_entry *ht_findlocked(t_linklist *ll, symbol *key)
{
    for (t_llelem *n = ll->head; n; n = n->next) {
        auto *e = static_cast<t_hashtab_entry *>(n->thing);
        if (e && e->key == key)
            return e;
    }
    return nullptr;
}

// Value and flags of key, read under the slot's lock as one pair (*val and
// *flags cleared by the caller).
__attribute__((always_inline)) inline kernel_err ht_lookupheld(t_hashtab *x, symbol *key, t_object **val, long *flags)
{
    t_linklist *ll = ht_slot(x, key);
    if (!ll)
        return KERNEL_ERR_GENERIC;
    kernel_err err = KERNEL_ERR_GENERIC;
    linklist_lock_internal(ll);
    if (t_hashtab_entry *e = ht_findlocked(ll, key)) {
        if (val)
            *val = e->value;
        if (flags)
            *flags = long(e->flags);
        err = KERNEL_ERR_NONE;
    }
    linklist_unlock_internal(ll);
    return err;
}

// A look-up in a table with an entry pending: out of line (and reached by a
// tail call), so that the common look-up keeps a small frame.
__attribute__((noinline, cold)) kernel_err ht_lookuppending(t_hashtab *x, symbol *key, t_object **val, long *flags)
{
    ht_readyfor(x, key);
    return ht_lookupheld(x, key, val, flags);
}

__attribute__((always_inline)) inline kernel_err ht_lookup(t_hashtab *x, symbol *key, t_object **val, long *flags)
{
    if (val)
        *val = nullptr;
    if (flags)
        *flags = 0;
    if (!ht_valid(x))
        return KERNEL_ERR_GENERIC;
    if (ht_pending(x))
        return ht_lookuppending(x, key, val, flags);
    return ht_lookupheld(x, key, val, flags);
}

// Quiet: a store into a table with nothing pending, telling nobody.
template <bool Quiet = false>
kernel_err ht_store(t_hashtab *x, symbol *key, t_object *value, long flags, bool safe)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    if (!Quiet)
        ht_ready(x);
    t_linklist **slots = ht_makeslots(x);
    if (!slots)
        return KERNEL_ERR_OUT_OF_MEM;
    const long newflags = safe ? 0 : flags;
    t_linklist **slotp = &slots[ht_index(x, key)];
    t_linklist *ll = __atomic_load_n(slotp, __ATOMIC_ACQUIRE);
    t_hashtab_entry *fresh = nullptr;
    if (!ll) {
        // A first store into a slot: the new list gets its entry before any
        // other thread can see it, so it needs no lock.
        fresh = ht_newentry(x, key, value, newflags);
        t_linklist *made = fresh ? ht_newlist(x, slots, t_atom_ulong(slotp - slots)) : nullptr;
        if (made)
            made->readonly = x->readonly ? 1 : 0; // nobody else sees it yet
        if (!made || !linklist_append_locked(made, fresh)) {
            if (made)
                object_free(made);
            if (fresh) {
                fresh->value = nullptr;
                freeobject(fresh);
            }
            return KERNEL_ERR_OUT_OF_MEM;
        }
        // Two first stores into one slot must not each install a list: the
        // loser's entry would be lost with its list.
        t_linklist *expected = nullptr;
        if (__atomic_compare_exchange_n(slotp, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            if (!Quiet && !ht_silent(x, newflags)) {
                ht_symbols();
                object_notify(x, s_entry_new, key);
            }
            return KERNEL_ERR_NONE;
        }
        // The other thread's list stands; the entry goes there (below).
        linklist_chuck(made);
        ll = expected;
    }

    linklist_lock_internal(ll);
    t_hashtab_entry *found = ht_findlocked(ll, key);
    void *old = nullptr;
    long oldflags = 0;
    long notifyflags = newflags;
    bool added = false;
    if (found) {
        old = found->value;
        oldflags = long(found->flags);
        found->value = value;
        if (!safe)
            found->flags = flags;
        notifyflags = long(found->flags);
    } else {
        // Made under the slot's lock: making an entry never uses the table.
        if (!fresh)
            fresh = ht_newentry(x, key, value, newflags);
        added = fresh && linklist_append_locked(ll, fresh);
    }
    linklist_unlock_internal(ll);

    if (fresh && !added) {
        // Made for a first store that another thread's store of the same key
        // overtook, or not appended for want of memory.
        fresh->value = nullptr;
        freeobject(fresh);
    }
    if (found) {
        // The value freed outside the slot's lock: its free method may use
        // the table. Storing the value already held is not a replacement.
        if (!safe && old != value)
            ht_freevalue(x, oldflags, old, true);
    } else if (!added) {
        return KERNEL_ERR_OUT_OF_MEM;
    }
    if (!Quiet && !ht_silent(x, notifyflags)) {
        ht_symbols();
        object_notify(x, s_entry_new, key);
    }
    return KERNEL_ERR_NONE;
}

// Puts an empty list made for an empty slot in place. Of two racing
// installs one list stands: the loser is freed, or, carved, left unused.
t_linklist *ht_install(t_hashtab *x, t_linklist **slotp, t_linklist *made, bool carved)
{
    made->readonly = x->readonly ? 1 : 0;
    t_linklist *expected = nullptr;
    if (__atomic_compare_exchange_n(slotp, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    if (carved)
        made->ob.o_magic = 0;
    else
        object_free(made);
    return expected;
}

kernel_err ht_findorstore(t_hashtab *x, symbol *key, t_object *(*make)(void *), void *arg, t_object **value,
                          bool *added, size_t entryOffset)
{
    *value = nullptr;
    *added = false;
    if (!x || !make)
        return KERNEL_ERR_GENERIC;
    t_linklist **slots = ht_makeslots(x);
    if (!slots)
        return KERNEL_ERR_OUT_OF_MEM;
    t_linklist **slotp = &slots[ht_index(x, key)];
    t_linklist *ll = __atomic_load_n(slotp, __ATOMIC_ACQUIRE);
    if (!ll) {
        // An empty list installed first; the probe below is the same for
        // every slot. Of two racing installs, one list stands.
        t_linklist *made = ht_newlist(x, slots, t_atom_ulong(slotp - slots));
        if (!made)
            return KERNEL_ERR_OUT_OF_MEM;
        ll = ht_install(x, slotp, made, false);
    }
    linklist_lock_internal(ll);
    if (t_hashtab_entry *found = ht_findlocked(ll, key)) {
        *value = found->value;
        linklist_unlock_internal(ll);
        return KERNEL_ERR_NONE;
    }
    t_object *v = make(arg);
    t_hashtab_entry *fresh =
        v ? ht_newentry(x, key, v, 0, entryOffset ? reinterpret_cast<char *>(v) + entryOffset : nullptr) : nullptr;
    *added = fresh && linklist_append_locked(ll, fresh);
    linklist_unlock_internal(ll);
    *value = v;
    if (!*added) {
        if (fresh) {
            fresh->value = nullptr;
            freeobject(fresh);
        }
        return KERNEL_ERR_OUT_OF_MEM;
    }
    if (!ht_silent(x, 0)) {
        ht_symbols();
        object_notify(x, s_entry_new, key);
    }
    return KERNEL_ERR_NONE;
}

// A store into a table being filled from its owner's block: the table's
// entry carved at entryOffset past value, the slot's node given, a new slot
// list taken from the array's room, else carved at listroom (*listused
// then set; with no listroom, one made as any store makes it).
// KERNEL_ERR_DUPLICATE, with nothing stored, when key is held.
kernel_err ht_storecarved(t_hashtab *x, symbol *key, t_object *value, size_t entryOffset, t_llelem *node,
                          void *listroom, bool *listused)
{
    *listused = false;
    t_linklist **slots = ht_makeslots(x);
    if (!slots)
        return KERNEL_ERR_OUT_OF_MEM;
    t_linklist **slotp = &slots[ht_index(x, key)];
    t_linklist *ll = __atomic_load_n(slotp, __ATOMIC_ACQUIRE);
    if (!ll) {
        t_linklist *made;
        SlotRoom *room = listroom && ht_hasroom(x, slots) ? ht_room(x, slots) : nullptr;
        if (!listroom || (room && __atomic_load_n(&room->used, __ATOMIC_ACQUIRE) < kCarvedLists)) {
            made = ht_newlist(x, slots, t_atom_ulong(slotp - slots));
        } else {
            made = linklist_carve(listroom);
            *listused = true;
            if (room) {
                __atomic_fetch_add(&room->used, 1, __ATOMIC_RELAXED); // counted as installed
                ht_notecarved(room, t_atom_ulong(slotp - slots));
            }
        }
        if (!made)
            return KERNEL_ERR_OUT_OF_MEM;
        ll = ht_install(x, slotp, made, *listused);
    }
    linklist_lock_internal(ll);
    if (ht_findlocked(ll, key)) {
        linklist_unlock_internal(ll);
        return KERNEL_ERR_DUPLICATE;
    }
    t_hashtab_entry *fresh = ht_newentry(x, key, value, 0, reinterpret_cast<char *>(value) + entryOffset);
    linklist_append_carvednode_locked(ll, node, fresh);
    linklist_unlock_internal(ll);
    if (!ht_silent(x, 0)) {
        ht_symbols();
        object_notify(x, s_entry_new, key);
    }
    return KERNEL_ERR_NONE;
}

// How many more slot lists the array's room can carve.
size_t ht_roomleft(t_hashtab *x)
{
    t_linklist **slots = ht_slots(x);
    if (!slots)
        return ht_carvedtable(x) ? kCarvedLists : 0;
    if (!ht_hasroom(x, slots))
        return 0;
    const size_t used = __atomic_load_n(&ht_room(x, slots)->used, __ATOMIC_ACQUIRE);
    return used < kCarvedLists ? kCarvedLists - used : 0;
}

kernel_err ht_remove(t_hashtab *x, symbol *key, bool chuck)
{
    if (!ht_valid(x))
        return KERNEL_ERR_GENERIC;
    ht_ready(x);
    t_linklist *ll = ht_slot(x, key);
    t_hashtab_entry *e = ht_find(x, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    if (chuck || ((x->flags | e->flags) & KEEP_BITS))
        e->value = nullptr;
    if (!ht_silent(x, long(e->flags))) {
        ht_symbols();
        object_notify(x, s_entry_free, key);
    }
    // Removed by pointer: finding and unlinking happen under one lock.
    return linklist_deleteobject(ll, e) == 0 ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

// The free method of an entry: the removal rule.
void hashtab_entry_free(t_hashtab_entry *e)
{
    if (e->value)
        ht_freevalue(e->parent, long(e->flags), e->value, false);
    e->value = nullptr;
    e->flags = 0;
    e->parent = nullptr;
}

// An entry's "forward": the message goes on to a value that is an object and
// is not data or a memory block.
void *hashtab_entry_forward(t_hashtab_entry *e, symbol *s, void *a1, void *a2, void *a3, void *a4, void *a5,
                            void *a6, void *a7, void *a8)
{
    const long flags = long(e->flags) | long(e->parent ? e->parent->flags : 0);
    if (!s || (flags & (OBJ_FLAG_DATA | OBJ_FLAG_MEMORY)) || !linklist_isobject(e->value))
        return nullptr;
    return object_method_imp(e->value, s, a1, a2, a3, a4, a5, a6, a7, a8);
}

void *hashtab_entry_objfun(t_hashtab_entry *e, method fun, void *arg)
{
    if (fun && linklist_isobject(e->value))
        fun(e->value, arg);
    return nullptr;
}

void hashtab_entry_free(t_hashtab_entry *e);

// Frees a slot's list and with it its entries (by the removal rule).
void ht_freelist(t_linklist *ll)
{
    linklist_free_records_internal(ll, g_hashtab_entry_class, reinterpret_cast<void (*)(void *)>(hashtab_entry_free));
}

// An array carried in the table's block goes back in place, emptied, unless
// a store made the table another one meanwhile.
void ht_reinstall(t_hashtab *x, t_linklist **slots)
{
    std::memset(slots, 0, size_t(x->slotcount) * sizeof(t_linklist *));
    t_linklist **expected = nullptr;
    __atomic_compare_exchange_n(&x->slots, &expected, slots, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Takes the slot array from the table and frees every slot's list (and
// with it the entries, by the removal rule), then the array.
void ht_freearray(t_hashtab *x)
{
    t_linklist **slots = __atomic_exchange_n(&x->slots, nullptr, __ATOMIC_ACQ_REL);
    if (!slots)
        return;
    if (!ht_hasroom(x, slots)) {
        const t_atom_long n = x->slotcount;
        for (t_atom_long i = 0; i < n; i++)
            if (t_linklist *ll = slots[i])
                ht_freelist(ll);
        if (ht_inlineslots(x, slots))
            ht_reinstall(x, slots);
        else
            sysmem_freeptr(slots);
        return;
    }
    SlotRoom *room = ht_room(x, slots);
    const size_t made = __atomic_load_n(&room->used, __ATOMIC_ACQUIRE);
    if (made <= kCarvedLists) {
        // Every list was carved from the room, in the order made: no walk
        // over the slots. A list that lost a race to be installed is gone.
        char *at = reinterpret_cast<char *>(room + 1) + sizeof(sysmem_header);
        for (size_t i = 0; i < made; i++, at += linklist_carveroom()) {
            auto *ll = reinterpret_cast<t_linklist *>(at);
            if (ll->ob.o_magic == OB_MAGIC)
                ht_freelist(ll);
        }
    } else {
        // At most `made` lists are installed: the walk ends with the last.
        const t_atom_long n = x->slotcount;
        size_t left = made;
        // The noted slots first; the walk finds any other list (one made on
        // its own; a list that lost a race to be installed leaves it longer).
        for (uint64_t carved = __atomic_load_n(&room->carved, __ATOMIC_ACQUIRE); carved && left;
             carved &= carved - 1) {
            t_linklist **slotp = &slots[__builtin_ctzll(carved)];
            if (t_linklist *ll = *slotp) {
                *slotp = nullptr;
                ht_freelist(ll);
                left--;
            }
        }
        for (t_atom_long i = 0; i < n && left; i++)
            if (t_linklist *ll = slots[i]) {
                ht_freelist(ll);
                left--;
            }
    }
    for (ListChunk *c = room->more; c;) {
        ListChunk *next = c->next;
        sysmem_freeptr(c);
        c = next;
    }
    sysmem_freeptr(slots);
}

// Tells the table's clients that it emptied, unless it is silent.
void ht_notifyfree(t_hashtab *x)
{
    if (!(x->flags & OBJ_FLAG_SILENT)) {
        ht_symbols();
        object_notify(x, s_hashtab_free, nullptr);
    }
}

// The free method of a table.
void hashtab_free(t_hashtab *x)
{
    ht_freearray(x);
    ht_notifyfree(x);
}

// Message forms of the functions answering kernel_err: the 32-bit result is
// widened to the pointer-sized answer of a call by name, so -1 stays -1.
template <auto F>
struct Widened;
template <typename... A, kernel_err (*F)(A...)>
struct Widened<F> {
    static void *call(A... a) { return reinterpret_cast<void *>(intptr_t(F(a...))); }
};

void *hashtab_methodall_message(t_hashtab *x, symbol *s, void *a1, void *a2, void *a3, void *a4, void *a5,
                                void *a6, void *a7, void *a8)
{
    return reinterpret_cast<void *>(intptr_t(hashtab_methodall(x, s, a1, a2, a3, a4, a5, a6, a7, a8)));
}

// A stored value read back as the plain value it was stored from.
template <typename T>
kernel_err ht_lookupas(t_hashtab *x, symbol *key, T *val)
{
    if (!val)
        return KERNEL_ERR_GENERIC;
    t_object *v = nullptr;
    kernel_err err = hashtab_lookupflags(x, key, &v, nullptr);
    *val = reinterpret_cast<T>(v);
    return err;
}

// A fresh table's fields: no slot array until the first store.
t_hashtab *emptyTable(t_hashtab *x, long slotcount)
{
    x->slotcount = slotcount;
    x->slots = nullptr;
    x->readonly = 0;
    x->flags = 0;
    x->reserved = nullptr;
    return x;
}

// The default for 0 or less; an even count is made odd.
long slotCountFor(long slotcount)
{
    if (slotcount <= 0)
        return HASHTAB_DEFAULT_SLOTS;
    return slotcount & 1 ? slotcount : slotcount + 1;
}

} // namespace

extern "C" {

t_hashtab *hashtab_new(long slotcount)
{
    if (!g_hashtab_class)
        hashtab_initclass();
    slotcount = slotCountFor(slotcount);
    // A slot array that could never be made: no table.
    if (t_atom_ulong(slotcount) > SIZE_MAX / sizeof(t_linklist *))
        return nullptr;
    auto *x = static_cast<t_hashtab *>(object_alloc(g_hashtab_class));
    return x ? emptyTable(x, slotcount) : nullptr;
}

} // extern "C"

kernel_err hashtab_findorstore_internal(t_hashtab *x, symbol *key, t_object *(*make)(void *), void *arg,
                                        t_object **value, bool *added, size_t entryOffset)
{
    return ht_findorstore(x, key, make, arg, value, added, entryOffset);
}

kernel_err hashtab_storequiet_internal(t_hashtab *x, symbol *key, t_object *value)
{
    return ht_store<true>(x, key, value, 0, false);
}

t_hashtab *hashtab_new_inline_internal(long slotcount, size_t before)
{
    if (!g_hashtab_class)
        hashtab_initclass();
    slotcount = slotCountFor(slotcount);
    if (t_atom_ulong(slotcount) > 4096)
        return hashtab_new(slotcount);
    const size_t bytes = size_t(slotcount) * sizeof(t_linklist *);
    auto *x = static_cast<t_hashtab *>(kiv::obex::object_alloc_extra(g_hashtab_class, before + bytes));
    if (!x)
        return nullptr;
    emptyTable(x, slotcount);
    auto *slots = reinterpret_cast<t_linklist **>(reinterpret_cast<char *>(x) + sysmem_ptrsize(x) - bytes);
    std::memset(slots, 0, bytes);
    x->slots = slots; // nobody sees the table yet
    return x;
}

kernel_err hashtab_storecarved_internal(t_hashtab *x, symbol *key, t_object *value, size_t entryOffset,
                                        t_llelem *node, void *listroom, bool *listused)
{
    return ht_storecarved(x, key, value, entryOffset, node, listroom, listused);
}

kernel_err hashtab_storefresh_internal(t_hashtab *x, symbol *key, t_object *value, size_t entryOffset, t_llelem *node,
                                      void *listroom, bool *listused)
{
    t_linklist **slots = x->slots;
    *listused = false;
    const t_atom_ulong index = ht_index(x, key);
    t_linklist *ll = slots[index];
    if (!ll) {
        // The slot's list from the array's room, else from listroom, as
        // ht_storecarved takes them; plain stores, as nobody sees the table.
        SlotRoom *room = ht_room(x, slots);
        void *at;
        if (room->used < kCarvedLists)
            at = reinterpret_cast<char *>(room + 1) + room->used * linklist_carveroom();
        else if (listroom)
            at = listroom, *listused = true;
        else
            return ht_storecarved(x, key, value, entryOffset, node, listroom, listused);
        room->used++;
        if (index < 64)
            room->carved |= uint64_t(1) << index;
        ll = linklist_carve(at);
        ll->readonly = x->readonly ? 1 : 0;
        slots[index] = ll;
    } else if (ht_findlocked(ll, key)) {
        return KERNEL_ERR_DUPLICATE;
    }
    auto *fresh = reinterpret_cast<t_hashtab_entry *>(
        kiv::carve::object(reinterpret_cast<char *>(value) + entryOffset, g_hashtab_entry_class));
    fresh->key = key;
    fresh->value = value;
    fresh->flags = 0;
    fresh->parent = x;
    linklist_append_carvednode_locked(ll, node, fresh);
    if (!ht_silent(x, 0)) {
        ht_symbols();
        object_notify(x, s_entry_new, key);
    }
    return KERNEL_ERR_NONE;
}

size_t hashtab_carvedlistsleft_internal(t_hashtab *x) { return ht_roomleft(x); }

size_t hashtab_slotsroom_internal(long slotcount)
{
    return sizeof(sysmem_header) + ht_slotbytes(slotcount) + sizeof(SlotRoom) + kCarvedLists * linklist_carveroom();
}

size_t hashtab_roomlists_internal() { return kCarvedLists; }

bool hashtab_carveslots_internal(t_hashtab *x, void *room)
{
    if (ht_slots(x))
        return false;
    // As ht_makeslots_new makes one for a carved table, with the room for
    // its first lists.
    auto *h = static_cast<sysmem_header *>(room);
    h->size = hashtab_slotsroom_internal(long(x->slotcount)) - sizeof(sysmem_header);
    h->tag = SYSMEM_TAG_PART;
    auto *made = reinterpret_cast<t_linklist **>(h + 1);
    std::memset(made, 0, ht_slotbytes(x->slotcount));
    ht_room(x, made)->used = 0;
    ht_room(x, made)->more = nullptr;
    ht_room(x, made)->carved = 0;
    t_linklist **expected = nullptr;
    return __atomic_compare_exchange_n(&x->slots, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

size_t hashtab_entryroom() { return kiv::carve::room(sizeof(t_hashtab_entry)); }

size_t hashtab_carveroom() { return kiv::carve::room(sizeof(t_hashtab)); }

t_hashtab *hashtab_carve(void *room, long slotcount)
{
    if (!g_hashtab_class)
        hashtab_initclass();
    slotcount = slotCountFor(slotcount);
    return emptyTable(reinterpret_cast<t_hashtab *>(kiv::carve::object(room, g_hashtab_class)), slotcount);
}

void hashtab_swapcontents_internal(t_hashtab *a, t_hashtab *b)
{
    t_linklist **sa = ht_slots(a), **sb = ht_slots(b);
    if ((sa && ht_inlineslots(a, sa)) || (sb && ht_inlineslots(b, sb))) {
        // An array carried in a table's block stays there: the lists move
        // (neither array has room for carved lists then).
        sa = ht_makeslots(a);
        sb = ht_makeslots(b);
        if (!sa || !sb)
            return;
        for (t_atom_long i = 0; i < a->slotcount; i++)
            std::swap(sa[i], sb[i]);
    } else {
        __atomic_store_n(&a->slots, sb, __ATOMIC_RELEASE);
        __atomic_store_n(&b->slots, sa, __ATOMIC_RELEASE);
    }
    std::swap(a->readonly, b->readonly);
    // Every entry names its table.
    for (t_hashtab *t : {a, b}) {
        t_linklist **slots = ht_slots(t);
        for (t_atom_long i = 0; slots && i < t->slotcount; i++)
            for (t_llelem *node = slots[i] ? slots[i]->head : nullptr; node; node = node->next)
                if (auto *e = static_cast<t_hashtab_entry *>(node->thing))
                    e->parent = t;
    }
}

extern "C" {

kernel_err hashtab_storeflags(t_hashtab *x, symbol *key, t_object *val, long flags)
{
    return ht_store(x, key, val, flags, false);
}

kernel_err hashtab_store(t_hashtab *x, symbol *key, t_object *val) { return ht_store(x, key, val, 0, false); }

kernel_err hashtab_storelong(t_hashtab *x, symbol *key, t_atom_long val)
{
    return ht_store(x, key, reinterpret_cast<t_object *>(val), OBJ_FLAG_DATA, false);
}

kernel_err hashtab_storesym(t_hashtab *x, symbol *key, symbol *val)
{
    return ht_store(x, key, reinterpret_cast<t_object *>(val), OBJ_FLAG_DATA, false);
}

kernel_err hashtab_store_safe(t_hashtab *x, symbol *key, t_object *val) { return ht_store(x, key, val, 0, true); }

kernel_err hashtab_lookupflags(t_hashtab *x, symbol *key, t_object **val, long *flags)
{
    return ht_lookup(x, key, val, flags);
}

kernel_err hashtab_lookup(t_hashtab *x, symbol *key, t_object **val)
{
    if (!val) {
        return KERNEL_ERR_GENERIC;
    }
    return ht_lookup(x, key, val, nullptr);
}

kernel_err hashtab_lookuplong(t_hashtab *x, symbol *key, t_atom_long *val) { return ht_lookupas(x, key, val); }
kernel_err hashtab_lookupsym(t_hashtab *x, symbol *key, symbol **val) { return ht_lookupas(x, key, val); }

kernel_err hashtab_lookupentry(t_hashtab *x, symbol *key, t_hashtab_entry **entry)
{
    if (entry)
        *entry = nullptr;
    if (!ht_valid(x) || !entry)
        return KERNEL_ERR_GENERIC;
    ht_readyfor(x, key);
    *entry = ht_find(x, key);
    return *entry ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

kernel_err hashtab_keyflags(t_hashtab *x, symbol *key, long flags)
{
    if (!ht_valid(x))
        return KERNEL_ERR_GENERIC;
    ht_readyfor(x, key);
    t_hashtab_entry *e = ht_find(x, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    e->flags = flags;
    return KERNEL_ERR_NONE;
}

long hashtab_getkeyflags(t_hashtab *x, symbol *key)
{
    long flags = 0;
    hashtab_lookupflags(x, key, nullptr, &flags);
    return flags;
}

kernel_err hashtab_delete(t_hashtab *x, symbol *key) { return ht_remove(x, key, false); }

kernel_err hashtab_chuckkey(t_hashtab *x, symbol *key) { return ht_remove(x, key, true); }

kernel_err hashtab_clear(t_hashtab *x)
{
    if (!ht_valid(x))
        return KERNEL_ERR_GENERIC;
    ht_ready(x);
    ht_freearray(x);
    ht_notifyfree(x);
    return KERNEL_ERR_NONE;
}

kernel_err hashtab_chuck(t_hashtab *x)
{
    if (!ht_valid(x))
        return KERNEL_ERR_GENERIC;
    ht_ready(x);
    // A table nobody observes hears no "hashtab_free": its values are let
    // go of and its slots freed in one walk, leaving its free nothing to do.
    if (!object_obex_get(x)) {
        if (ht_slots(x)) {
            // The table goes now: as one that only refers to its values,
            // its entries leave them alone, with no walk beforehand.
            x->flags |= OBJ_FLAG_REF;
            ht_freearray(x);
        }
        // Its free method is all there is to run (see carve::free_record);
        // the notice it sends goes nowhere, as nothing observes the table.
        if (x->ob.o_messlist == g_hashtab_class->c_messlist)
            kiv::carve::free_record(&x->ob, reinterpret_cast<void (*)(void *)>(hashtab_free));
        else
            object_free(x);
        return KERNEL_ERR_NONE;
    }
    // Every value let go of, slot by slot under the slot's lock: nothing is
    // called back, so no iteration is needed.
    t_linklist **slots = ht_slots(x);
    for (t_atom_long i = 0; slots && i < x->slotcount; i++) {
        t_linklist *ll = __atomic_load_n(&slots[i], __ATOMIC_ACQUIRE);
        if (!ll)
            continue;
        linklist_lock_internal(ll);
        for (t_llelem *n = ll->head; n; n = n->next)
            if (auto *e = static_cast<t_hashtab_entry *>(n->thing))
                e->value = nullptr;
        linklist_unlock_internal(ll);
    }
    ht_notifyfree(x);
    object_free(x);
    return KERNEL_ERR_NONE;
}

t_atom_long hashtab_getsize(t_hashtab *x)
{
    if (!ht_valid(x))
        return 0;
    ht_ready(x);
    t_linklist **slots = ht_slots(x);
    t_atom_long n = 0;
    for (t_atom_long i = 0; slots && i < x->slotcount; i++)
        if (slots[i]) // most slots of a small table were never stored into
            n += linklist_getsize(slots[i]);
    return n;
}

kernel_err hashtab_getkeys(t_hashtab *x, long *kc, symbol ***kv)
{
    if (!kc || !kv)
        return KERNEL_ERR_GENERIC;
    ht_ready(x);
    const bool callerArray = *kc > 0 && *kv;
    long capacity = callerArray ? *kc : long(hashtab_getsize(x));
    if (!callerArray) {
        *kv = nullptr;
        *kc = 0;
    }
    if (!ht_valid(x) || capacity <= 0) {
        *kc = 0;
        if (!callerArray)
            *kv = nullptr;
        return KERNEL_ERR_NONE;
    }
    symbol **keys = *kv;
    if (!callerArray) {
        keys = reinterpret_cast<symbol **>(sysmem_newptr(size_t(capacity) * sizeof(symbol *)));
        if (!keys)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    t_linklist **slots = ht_slots(x);
    long n = 0;
    for (t_atom_long i = 0; slots && i < x->slotcount && n < capacity; i++) {
        t_linklist *ll = slots[i];
        if (!ll)
            continue;
        linklist_lock_internal(ll);
        for (t_llelem *node = ll->head; node && n < capacity; node = node->next)
            if (auto *e = static_cast<t_hashtab_entry *>(node->thing))
                keys[n++] = e->key;
        linklist_unlock_internal(ll);
    }
    if (!callerArray && n == 0) {
        sysmem_freeptr(keys);
        keys = nullptr;
    }
    *kv = keys;
    *kc = n;
    return KERNEL_ERR_NONE;
}

void hashtab_funall(t_hashtab *x, method fun, void *arg)
{
    if (!ht_valid(x) || !fun)
        return;
    ht_ready(x);
    t_linklist **slots = ht_slots(x);
    for (t_atom_long i = 0; slots && i < x->slotcount; i++)
        if (slots[i])
            linklist_funall(slots[i], fun, arg);
}

kernel_err hashtab_findfirst(t_hashtab *x, void **o, t_cmpfn test, void *arg)
{
    if (o)
        *o = nullptr;
    if (!ht_valid(x) || !test)
        return KERNEL_ERR_GENERIC;
    ht_ready(x);
    struct Probe {
        t_cmpfn test;
        void *arg;
    } probe{test, arg};
    auto onEntry = [](void *e, void *p) -> long {
        auto *pr = static_cast<Probe *>(p);
        return pr->test(static_cast<t_hashtab_entry *>(e)->value, pr->arg);
    };
    t_linklist **slots = ht_slots(x);
    for (t_atom_long i = 0; slots && i < x->slotcount; i++) {
        void *found = nullptr;
        if (slots[i] && linklist_findfirst(slots[i], &found, onEntry, &probe) >= 0) {
            if (o)
                *o = static_cast<t_hashtab_entry *>(found)->value;
            return KERNEL_ERR_NONE;
        }
    }
    return KERNEL_ERR_GENERIC;
}

kernel_err hashtab_methodall(t_hashtab *x, symbol *s, ...)
{
    if (!ht_valid(x) || !s)
        return KERNEL_ERR_NONE;
    struct Call {
        symbol *s;
        void *a[8];
    } call;
    call.s = s;
    va_list ap;
    va_start(ap, s);
    for (auto &w : call.a)
        w = va_arg(ap, void *);
    va_end(ap);
    hashtab_funall(
        x,
        kiv_asmethod(+[](void *e, void *arg_) -> void * {
            auto *c = static_cast<Call *>(arg_);
            hashtab_entry_forward(static_cast<t_hashtab_entry *>(e), c->s, c->a[0], c->a[1], c->a[2], c->a[3],
                                  c->a[4], c->a[5], c->a[6], c->a[7]);
            return nullptr;
        }),
        &call);
    return KERNEL_ERR_NONE;
}

kernel_err hashtab_objfunall(t_hashtab *x, method fun, void *arg)
{
    if (!ht_valid(x) || !fun)
        return KERNEL_ERR_NONE;
    struct Call {
        method fun;
        void *arg;
    } call{fun, arg};
    hashtab_funall(
        x,
        kiv_asmethod(+[](void *e, void *arg_) -> void * {
            auto *c = static_cast<Call *>(arg_);
            return hashtab_entry_objfun(static_cast<t_hashtab_entry *>(e), c->fun, c->arg);
        }),
        &call);
    return KERNEL_ERR_NONE;
}

void hashtab_funall_sorted(t_hashtab *x, method fun, void *arg, t_cmpfn cmpfn)
{
    if (!ht_valid(x) || !fun)
        return;
    t_linklist *ll = linklist_new();
    if (!ll)
        return;
    linklist_flags(ll, OBJ_FLAG_REF);
    hashtab_funall(
        x,
        kiv_asmethod(+[](void *e, void *arg_) -> void * {
            auto *list = static_cast<t_linklist *>(arg_);
            linklist_append(list, e);
            return nullptr;
        }),
        ll);
    if (cmpfn)
        linklist_sort(ll, cmpfn);
    linklist_funall(ll, fun, arg);
    linklist_chuck(ll);
}

t_linklist *hashtab_tolinklist(t_hashtab *x, t_linklist *ll)
{
    if (!ht_valid(x))
        return ll;
    if (!ll && !(ll = linklist_new()))
        return nullptr;
    hashtab_funall(
        x,
        kiv_asmethod(+[](void *e, void *arg_) -> void * {
            auto *list = static_cast<t_linklist *>(arg_);
            linklist_append(list, static_cast<t_hashtab_entry *>(e)->value);
            return nullptr;
        }),
        ll);
    return ll;
}

void hashtab_readonly(t_hashtab *x, long readonly)
{
    if (!ht_valid(x))
        return;
    ht_ready(x);
    x->readonly = readonly;
    t_linklist **slots = ht_slots(x);
    for (t_atom_long i = 0; slots && i < x->slotcount; i++)
        if (slots[i])
            linklist_readonly(slots[i], readonly);
}

void hashtab_flags(t_hashtab *x, long flags)
{
    if (x) {
        ht_ready(x);
        x->flags = (flags & ~HASHTAB_FLAGS_HIDDEN) | (x->flags & HASHTAB_FLAG_SHOWN);
    }
}

t_atom_long hashtab_getflags(t_hashtab *x)
{
    return x ? __atomic_load_n(&x->flags, __ATOMIC_ACQUIRE) & ~HASHTAB_FLAGS_HIDDEN : 0;
}

void hashtab_print(t_hashtab *x)
{
    if (!ht_valid(x))
        return;
    ht_ready(x);
    t_linklist **slots = ht_slots(x);
    long total = 0, used = 0, most = 0;
    for (t_atom_long i = 0; slots && i < x->slotcount; i++) {
        t_linklist *ll = slots[i];
        if (!ll)
            continue;
        long n = long(linklist_getsize(ll));
        post("slot[%d] contains %d entries", int(i), int(n));
        total += n;
        used++;
        if (n > most)
            most = n;
    }
    post("total size is %d entries", int(total));
    post("using %d out of %d slots", int(used), int(x->slotcount));
    // No slot in use gives 0/0: the average is not a number.
    post("average entries per non-empty slot is %f", double(total) / double(used));
    post("maximum entries in a slot is %d", int(most));
}

void hashtab_initclass(void)
{
    if (g_hashtab_class)
        return;
    // Both records exist before any method goes in: adding a method may
    // make a table, which needs both classes.
    t_class *c = class_new("hashtab", kiv_asmethod(hashtab_new), kiv_asmethod(hashtab_free), sizeof(t_hashtab), nullptr,
                           A_DEFLONG, 0);
    t_class *ec = class_new("hashtab_entry", nullptr, kiv_asmethod(hashtab_entry_free), sizeof(t_hashtab_entry),
                            nullptr, 0);
    if (!c || !ec)
        return;
    c->c_flags |= class_flag_no_zero;
    ec->c_flags |= class_flag_no_zero;
    g_hashtab_class = c;
    g_hashtab_entry_class = ec;

    class_addmethod(ec, kiv_asmethod(hashtab_entry_forward), "forward", A_CANT, 0);
    class_addmethod(ec, kiv_asmethod(hashtab_entry_objfun), "objfun", A_CANT, 0);

    static const kiv::objsys::MethodEntry entries[] = {
        {"class_hashtab", kiv_asmethod(method_true)},
        {"store", kiv_asmethod(&Widened<hashtab_store>::call)},
        {"lookup", kiv_asmethod(&Widened<hashtab_lookup>::call)},
        {"delete", kiv_asmethod(&Widened<hashtab_delete>::call)},
        {"clear", kiv_asmethod(&Widened<hashtab_clear>::call)},
        {"chuckkey", kiv_asmethod(&Widened<hashtab_chuckkey>::call)},
        {"chuck", kiv_asmethod(&Widened<hashtab_chuck>::call)},
        {"getsize", kiv_asmethod(hashtab_getsize)},
        {"print", kiv_asmethod(hashtab_print)},
        {"findfirst", kiv_asmethod(&Widened<hashtab_findfirst>::call)},
        {"methodall", kiv_asmethod(hashtab_methodall_message)},
        {"funall", kiv_asmethod(hashtab_funall)},
        {"funall_sorted", kiv_asmethod(hashtab_funall_sorted)},
        {"objfunall", kiv_asmethod(&Widened<hashtab_objfunall>::call)},
        {"getkeys", kiv_asmethod(&Widened<hashtab_getkeys>::call)},
        {"readonly", kiv_asmethod(hashtab_readonly)},
        {"flags", kiv_asmethod(hashtab_flags)},
        {"getflags", kiv_asmethod(hashtab_getflags)},
        {"storeflags", kiv_asmethod(&Widened<hashtab_storeflags>::call)},
        {"lookupflags", kiv_asmethod(&Widened<hashtab_lookupflags>::call)},
        {"lookupentry", kiv_asmethod(&Widened<hashtab_lookupentry>::call)},
        {"keyflags", kiv_asmethod(&Widened<hashtab_keyflags>::call)},
        {"getkeyflags", kiv_asmethod(hashtab_getkeyflags)},
        {"tolinklist", kiv_asmethod(hashtab_tolinklist)},
    };
    kiv::objsys::add_methods(c, entries);
}

} // extern "C"
