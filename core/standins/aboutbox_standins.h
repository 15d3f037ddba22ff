// STAND-IN for the about box's report line. The about box is a patcher
// shown in a window (application kernel, built once the patcher windows
// exist); it defines sysabout_post and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Start-up progress for the splash ("Initializing MIDI", "Patcher: NAME",
// "External: NAME"): shown nowhere. Start-up failures do not come here; they
// go to the console.
KIV_EXPORT void sysabout_post(const char *fmt, ...);

KIV_END_C
