// STAND-INS for the message tracer of the object kernel (pausing on and
// stepping through messages, with its watchpoints; not built yet). The
// tracer defines these and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Set while the tracer is paused: never, without a tracer.
extern KIV_EXPORT char g_msg_debug_intraceloop;
// Steps when automatic stepping is due: nothing to step.
KIV_EXPORT void msg_debug_pollautostep(void);
// 1 when the tracer is paused and can step: 0.
KIV_EXPORT long msg_debug_canstep(void);
// Lets a paused tracer run on without stopping: nothing is paused.
KIV_EXPORT void msg_debug_autocontinue(void);

KIV_END_C
