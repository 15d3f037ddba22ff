// STAND-IN for the about box (see aboutbox_standins.h).
#include "core/standins/aboutbox_standins.h"

extern "C" void sysabout_post(const char *, ...) {}
