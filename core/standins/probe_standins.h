// STAND-IN for the probing switch of the application kernel's menu commands
// (core/app, the "probeenable" command not built yet). That subsystem
// defines the switch and its setter (and the menu check mark) and this pair
// is deleted. Until then the switch is only what probe_enable last set.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Nonzero while hovering a cord may start a signal probe. Starts off.
extern KIV_EXPORT char g_kiv_probe_enable;
KIV_EXPORT void probe_enable(long on);

KIV_END_C
