// Services that posting and the atom utilities call in subsystems not built
// yet. Each is replaced by its real owner; until then the definitions in
// postatom_standins.cpp do only what can honestly be done without it.
#pragma once

#include "kiv/errorobj.h" // error_dispatch, for the callers of this header
#include "kiv/types.h"

extern "C" {

// Modal alert on the main thread: 1 first button, 3 second, 2 third.
long cocoa_utils_advise(void *syswind, const char *message, const char *explanation, const char *b1,
                        const char *b2, const char *b3);

// The console window.
void jkivwindow_show(void);

}
