// STAND-INS for the patcher-model services that message delivery uses:
// the top-level patcher, its outlets-disabled byte and its error bar.
#pragma once

#include "kiv/types.h"

extern "C" {
// Hands over the listener named by the last error bar asked for (null when
// none) and forgets it, so a caller without a patcher view can dismiss it.
t_object *outlets_standin_takelistener(void);
}
