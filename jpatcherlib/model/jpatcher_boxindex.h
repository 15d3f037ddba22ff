// Kernel-private upkeep of a patcher's id -> box index.
#pragma once

#include "kiv/obj.h"
#include "kiv/symbol.h"

extern "C" {
// A linked box's id changed from oldid to its current one: keeps the patcher's index in step.
void jpatcher_boxidchanged(t_object *patcher, t_object *box, symbol *oldid);
// Counts every box unlinked from any patcher: a walk over a snapshot of boxes
// need only check that a box is still linked when this has moved.
t_atom_long jpatcher_unlinkserial(void);
}

// A hint that about `boxes` boxes and `lines` cords are to be linked to the
// patcher in a batch (a paste, a load): its indexes make room for them at
// once instead of growing step by step.
void jpatcher_reserveindex(t_object *patcher, long boxes, long lines);
