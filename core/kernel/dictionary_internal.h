// Kernel-internal view of the dictionary: the live-instance count (what is
// reported to the debug counters), for leak checks.
#pragma once

long dictionary_live_count();

struct _dictionary;

// A new dictionary made read-only (as dictionary_readonly(d, 1) makes it):
// nobody else has seen its new, empty containers, so their flags are set
// straight.
struct _dictionary *dictionary_new_readonly_internal();
