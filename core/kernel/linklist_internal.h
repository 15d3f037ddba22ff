// Node-level access to a linked list for the hash table, which needs to find
// and add an entry in one locked step.
#pragma once

#include "core/kernel/lightmutex.h"
#include "kiv/linklist.h"

// Take / drop the list's lock (nothing for a read-only list).
inline void linklist_lock_internal(t_linklist *x)
{
    if (!x->readonly)
        kiv::lightmutex::lock_any(x->lock);
}

inline void linklist_unlock_internal(t_linklist *x)
{
    if (!x->readonly)
        kiv::lightmutex::unlock_any(x->lock);
}
// With the lock held: appends a node for item; false when no node could be
// made (the list is unchanged).
bool linklist_append_locked(t_linklist *x, void *item);

// A node carved from its owner's block (see carve_internal.h) carries this
// bit in its flags: unlinking it gives nothing back, its owner's block does.
constexpr t_atom_long LINKLIST_NODE_CARVED_INTERNAL = t_atom_long(1) << 30;

// With the lock held: links n, a carved node, at the end for item.
void linklist_append_carvednode_locked(t_linklist *x, t_llelem *n, void *item);

// Room for a list carved from its owner's block (see carve_internal.h), and
// the list made there, empty, as linklist_new makes one.
size_t linklist_carveroom();
t_linklist *linklist_carve(void *room);

// Gives a and b each other's items (and readonly state), with neither list
// being iterated; nothing is freed or called.
void linklist_swapcontents_internal(t_linklist *a, t_linklist *b);

// Frees x as object_free would, taking its items apart in one walk: an
// item of class c that nothing observes is freed by calling freefn (c's
// free method) directly (see carve::free_record); others by the list's rule.
void linklist_free_records_internal(t_linklist *x, struct kivclass *c, void (*freefn)(void *));

// True when p is a live object: a plausible pointer whose header carries the
// object magic. Values that are small integers are never dereferenced.
bool linklist_isobject(const void *p);

// A function of any signature as a method-table entry.
template <typename F>
inline method kiv_asmethod(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}
