// STAND-IN for the kiv object, which does not exist yet. Remove this file and
// its .cpp when the kiv object arrives.
//
// What stands in: an object of a small "kiv" class of the "nobox" namespace,
// bound to the symbol "kiv" and registered under a unique name so that it can
// be observed, with the one attribute the application follows
// ("eventinterval", default 2) and the message "quit". There are no windows
// to close yet, so "quit" goes straight to the application object.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Makes the kiv object (once) and binds "kiv" to it. Returns null: the
// placeholder for the matrix extension ("rvx") is not made here.
KIV_EXPORT symbol *m_obj_init(void);
// Marks the welcome screen as not to be shown.
KIV_EXPORT void kiv_cancelwelcome(void);

KIV_END_C
