// Kernel-internal view of box text parsing.
#pragma once

#include "kiv/boxtext.h"

// atombuf_text_flags without its post: a text of more than ATOMBUF_TEXT_MAX
// atoms keeps the first ones and *cutAt receives the offset in the text
// just past the last atom kept (-1 when nothing was cut), for the caller to
// say where its text was cut.
extern "C" t_atombuf *atombuf_text_cut_internal(t_atombuf **x, t_handle h, long size, long flags, long *cutAt);
