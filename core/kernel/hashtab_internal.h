// Kernel-internal hash table operations for the containers built on it.
#pragma once

#include <cstdint>

#include "core/kernel/linklist_internal.h"
#include "kiv/hashtab.h"

// Finds key or stores a new value under it, in one probe under the slot's
// lock. Found: *value is the value held, *added false. Absent: make(arg)
// makes the value (under the slot's lock: it must not use this table), it
// is stored with no flags and the table's clients are told, *added true.
// KERNEL_ERR_OUT_OF_MEM when no entry could be stored; *value is then the
// value made but not stored (or null), which stays the caller's.
// With entryOffset non-zero the table's entry is carved (see
// carve_internal.h) at that many bytes past the value made, which has room
// for it (hashtab_entryroom()) and outlives the entry in this table.
kernel_err hashtab_findorstore_internal(t_hashtab *x, symbol *key, t_object *(*make)(void *), void *arg,
                                        t_object **value, bool *added, size_t entryOffset = 0);

// Stores value, an object with room for the table's entry at entryOffset
// past it (as above), under key, with nothing allocated for it: the slot's
// node is node (carved), and a slot list the array's room cannot carve is
// carved at listroom (linklist_carveroom() bytes; *listused then true; with
// no listroom, made as any store makes one).
// Clients are told as for any store. KERNEL_ERR_DUPLICATE when key is held
// (nothing stored).
kernel_err hashtab_storecarved_internal(t_hashtab *x, symbol *key, t_object *value, size_t entryOffset,
                                        t_llelem *node, void *listroom, bool *listused);

// hashtab_storecarved_internal for a table that no other thread can see
// yet (its slot array carved by hashtab_carveslots_internal, nothing
// removed from it, its entry class made): the same result, with plain
// stores instead of atomic ones and no locks.
kernel_err hashtab_storefresh_internal(t_hashtab *x, symbol *key, t_object *value, size_t entryOffset,
                                       t_llelem *node, void *listroom, bool *listused);

// How many more slot lists the slot array's own room can carve.
size_t hashtab_carvedlistsleft_internal(t_hashtab *x);

// Room for a slot array carved from its owner's block (with room for its
// first few lists, as the array of a carved table has), and the array made
// there for a table that has none yet (false when it has one); the owner's
// block outlives the table's use of it.
size_t hashtab_slotsroom_internal(long slotcount);
// How many lists that room holds.
size_t hashtab_roomlists_internal();
bool hashtab_carveslots_internal(t_hashtab *x, void *room);

size_t hashtab_entryroom();

// Room for a table carved from its owner's block, and the table made there
// as hashtab_new(slotcount) makes one.
size_t hashtab_carveroom();
t_hashtab *hashtab_carve(void *room, long slotcount);

// A table as hashtab_new(slotcount) makes one, with its slot array made now
// at the end of its own block, after `before` bytes of the caller's own
// (not cleared) that follow the table: for small tables that get keys at
// once. The array stays with the block (cleared, it is emptied in place).
t_hashtab *hashtab_new_inline_internal(long slotcount, size_t before = 0);

// Gives a and b (of the same slot count) each other's entries and readonly
// state; nothing is freed or told.
void hashtab_swapcontents_internal(t_hashtab *a, t_hashtab *b);

// The slot of key: the default slot count is a constant, whose remainder
// the compiler takes by multiplying instead of a slow division.
inline uintptr_t hashtab_slotindex_internal(const t_hashtab *x, const symbol *key)
{
    const auto k = reinterpret_cast<uintptr_t>(key);
    const auto n = uintptr_t(x->slotcount);
    return n == HASHTAB_DEFAULT_SLOTS ? k % uintptr_t(HASHTAB_DEFAULT_SLOTS) : k % n;
}

// The value held under key, or null when there is none: hashtab_lookup
// inline, for the containers' own look-ups.
inline t_object *hashtab_find_internal(t_hashtab *x, symbol *key)
{
    t_linklist **slots = __atomic_load_n(&x->slots, __ATOMIC_ACQUIRE);
    if (!slots)
        return nullptr;
    t_linklist *ll =
        __atomic_load_n(&slots[hashtab_slotindex_internal(x, key)], __ATOMIC_ACQUIRE);
    if (!ll)
        return nullptr;
    t_object *v = nullptr;
    linklist_lock_internal(ll);
    for (t_llelem *n = ll->head; n; n = n->next) {
        auto *e = static_cast<t_hashtab_entry *>(n->thing);
        if (e && e->key == key) {
            v = e->value;
            break;
        }
    }
    linklist_unlock_internal(ll);
    return v;
}

// Private bits of a table's flags, never seen through hashtab_getflags: an
// object's obex holds an entry it has not made yet (made by the obex's
// settle_pending, on the first call that could see it), or one being made now.
// (Below bit 31: one test of the field against an immediate.)
constexpr t_atom_long HASHTAB_FLAG_PENDING = t_atom_long(1) << 28;
constexpr t_atom_long HASHTAB_FLAG_BUILDING = t_atom_long(1) << 29;
constexpr t_atom_long HASHTAB_FLAGS_PRIVATE = HASHTAB_FLAG_PENDING | HASHTAB_FLAG_BUILDING;
// The obex's record was handed out: a holder may read it at any time, so
// nothing may wait to be made in it.
constexpr t_atom_long HASHTAB_FLAG_SHOWN = t_atom_long(1) << 30;
constexpr t_atom_long HASHTAB_FLAGS_HIDDEN = HASHTAB_FLAGS_PRIVATE | HASHTAB_FLAG_SHOWN;

// hashtab_store telling nobody, on a table with no entry pending: for the
// entry a pending table makes.
kernel_err hashtab_storequiet_internal(t_hashtab *x, symbol *key, t_object *value);

// Whether x has its slot array yet.
inline bool ht_slotsmade_internal(t_hashtab *x) { return __atomic_load_n(&x->slots, __ATOMIC_ACQUIRE) != nullptr; }
