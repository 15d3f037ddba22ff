// The cord drawing's process-wide state, for the tests that drive it.
#pragma once

#include "kiv/jpatchlinepaint.h"

extern "C" {
// The one animator, or null before the curved-cord preference was first set.
t_jpatchlineanimator *jpatchline_animator(void);
}
