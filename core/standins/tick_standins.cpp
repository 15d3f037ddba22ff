// STAND-INS for the tick's and the poll's missing services (see the header).
#include "core/standins/tick_standins.h"

extern "C" {


void sysabout_post(const char *, ...) {}

char g_msg_debug_intraceloop = 0;
void msg_debug_pollautostep(void) {}

} // extern "C"
