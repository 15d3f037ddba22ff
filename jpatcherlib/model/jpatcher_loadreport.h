// What a patcher being loaded reports about its file, and how deep its
// construction nests.
#pragma once

#include "kiv/types.h"

namespace kiv::load {

// Patchers nest (subpatchers, abstractions, bpatchers) to at most this many
// levels under construction at once: each level costs stack on the thread
// that loads, and the deepest level any real patcher needs is far below it.
constexpr long kMaxPatcherNesting = 512;

// The number of patchers under construction or import from `parent` up
// (`parent` included; 0 for null), counted up to kMaxPatcherNesting + 1.
long nesting_depth(t_object *parent);

// Whether one more patcher may be built inside `parent` on this thread: its
// nesting stays within kMaxPatcherNesting and the thread has stack left for
// a level (an abstraction's costs most; a thread with a small stack, or a
// build whose frames are larger, reaches the end of its stack first). When
// not, says why, naming the file being loaded.
bool may_nest(t_object *parent);

// Posts an error about what is being loaded into `patcher`, preceded by the
// name of the file it comes from (its own, or that of the patcher whose
// load builds it); attributed to the patcher when there is no file.
void document_error(t_object *patcher, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace kiv::load
