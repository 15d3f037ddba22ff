// Copying containers held in containers without recursion: a value nested a
// hundred thousand deep must not need a hundred thousand stack frames.
#pragma once

#include "kiv/types.h"

namespace kiv::nestedclone {

using Fill = void (*)(t_object *src, t_object *dst);

// Fills dst, a fresh empty copy of src, with fill(src, dst), then fills
// every copy queued meanwhile (and what those queue) before it returns.
// Runs nest: each has its own list, so a clone method of some other class
// called from within one gets a whole copy back.
void run(t_object *src, t_object *dst, Fill fill);

// Within a run on this thread, queues the filling of dst for that run to do;
// outside one (or with no room to queue), fills it now through run.
void fill(t_object *src, t_object *dst, Fill fill);

// A copy of o held by a container being copied: a dictionary or atom array of
// the class itself made empty and filled from the run's list, anything else
// copied by its own clone. Null when o cannot be copied.
t_object *clone_held(t_object *o);

} // namespace kiv::nestedclone
