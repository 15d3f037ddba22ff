// STAND-INS for the tick's and the poll's missing services (see the header).
#include "core/standins/tick_standins.h"

extern "C" {

long sysmidi_usingdriver(void) { return 0; }

long sysmidi_rcvpacket(t_sysmidi_port **, unsigned char **, double *, long *) { return -1; }

void sysmidi_init(void) {}
void sysmidi_stop(void) {}

void midiin_sendinput(long, t_scheduler *, t_sysmidi_state *, t_sysmidi_port *, unsigned char *, long) {}
void stdin_sendinput(t_scheduler *, t_sysmidi_state *, t_sysmidi_port *, unsigned char *) {}

void sysabout_post(const char *, ...) {}

void jmenu_startup(void) {}

char g_msg_debug_intraceloop = 0;
void msg_debug_pollautostep(void) {}

} // extern "C"
