// STAND-INS (see app_standins.h).
#include "core/standins/app_standins.h"

extern "C" {

void jwind_notifyprocessactive(long active) {}

} // extern "C"
