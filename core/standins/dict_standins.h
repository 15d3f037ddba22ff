// The object-defaults functions the dictionary calls are real now
// (kiv/defaults.h); this header stays for its includers.
#pragma once

#include "kiv/defaults.h"
#include "kiv/legacycompat.h" // the debug counters, for the callers of this header
#include "kiv/types.h"
