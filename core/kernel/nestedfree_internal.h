// Freeing containers held in containers without recursion: a value nested
// a hundred thousand deep must not need a hundred thousand stack frames.
#pragma once

#include "kiv/types.h"

namespace kiv::nestedfree {

// Frees o with fn(o). Called from within another such free on this thread,
// o is only queued: the outermost call frees everything queued meanwhile
// (and what that frees in turn) before it returns, so the stack holds at
// most two container frees whatever the depth.
void release(t_object *o, void (*fn)(t_object *));

} // namespace kiv::nestedfree
