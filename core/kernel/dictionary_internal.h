// Kernel-internal view of the dictionary: the live-instance count (what is
// reported to the debug counters), for leak checks.
#pragma once

long dictionary_live_count();

struct _dictionary;

// A new dictionary made read-only (as dictionary_readonly(d, 1) makes it):
// nobody else has seen its new, empty containers, so their flags are set
// straight.
struct _dictionary *dictionary_new_readonly_internal();

struct atom;

// A new read-only dictionary (as dictionary_new_readonly_internal makes
// one) holding n pairs, given as 2n atoms (a key symbol, then its value),
// as n stores of dictionary_appendatom would make it (a later value of a
// key replaces the earlier one in its place), its entries carved from
// blocks the dictionary owns. Each value taken is replaced in pairs by an
// empty atom; on failure (null) the values left there stay the caller's.
struct _dictionary *dictionary_new_frompairs_internal(long n, struct atom *pairs);

struct _dictionary_entry;
struct object;

// A box made in patcher from its attribute dictionary, which it takes (as
// newobject_sprintf makes one); null when it cannot be made.
extern "C" struct object *newobject_frombox(struct object *patcher, struct _dictionary *box);

// Calls fn(entry, arg) for each entry of d in order, all under the order
// list's lock, as dictionary_funall would visit them. For a reader that
// runs no code and touches no container: 0, or -1 when d is no dictionary.
long dictionary_scan_internal(struct _dictionary *d, void (*fn)(struct _dictionary_entry *, void *), void *arg);
