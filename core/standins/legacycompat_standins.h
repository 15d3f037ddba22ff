// STAND-IN for the console's name of a posting object, which the error
// subscribers need and whose console does not exist yet. Delete when the
// console arrives and point the callers at its header.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// The name under which the console shows the object: its "postname" answer
// when that is a non-empty symbol, else its class name; the empty symbol for
// a null or dead object.
KIV_EXPORT symbol *postrow_refname(t_object *x);

KIV_END_C
