// defaults_register is real now (kiv/defaults.h); this header stays for
// its includers.
#pragma once

#include "kiv/defaults.h"
#include "kiv/obj.h"
