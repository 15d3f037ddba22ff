// STAND-INS for the message tracer (see tracer_standins.h).
#include "core/standins/tracer_standins.h"

extern "C" {

char g_msg_debug_intraceloop = 0;
void msg_debug_pollautostep(void) {}
long msg_debug_canstep(void) { return 0; }
void msg_debug_autocontinue(void) {}

} // extern "C"
