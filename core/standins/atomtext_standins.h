// Message-buffer reading that the atom text functions call before message
// buffers exist. Replaced by the message-buffer implementation.
#pragma once

#include "kiv/types.h"

extern "C" {

// The number of atoms in a message buffer; negative when it cannot be read.
long binbuf_countatoms(void *x);
// 0 and the atom at the position (both positions advanced); nonzero at the end.
short binbuf_getatom(void *x, long *typeindex, long *valueoffset, t_atom *ap);
}
