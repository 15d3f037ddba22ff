// The platform font panel (being built).
#include "kiv/cocoa_utils.h"

extern "C" {
void cocoa_utils_fontpanel_init(void) {}
void cocoa_utils_fontpanel_show(long) {}
long cocoa_utils_fontpanel_isvisible(void) { return 0; }
void cocoa_utils_fontpanel_setselection(const char *, double, double, double, double, long, long, double) {}
}
