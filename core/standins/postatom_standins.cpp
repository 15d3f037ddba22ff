// Stand-ins for services of subsystems not built yet (see the header).
#include "core/standins/postatom_standins.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <juce_events/juce_events.h>

#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

extern "C" {

// No alert window exists yet: the alert goes to the system log and no button
// is reported as chosen.
long cocoa_utils_advise(void *, const char *message, const char *explanation, const char *b1, const char *b2,
                        const char *b3)
{
    cpost("alert: %s%s%s\n", message ? message : "", explanation && *explanation ? " -- " : "",
          explanation ? explanation : "");
    return 0;
}

// Headless and without a console window: nothing to show.
void jkivwindow_show(void) {}

} // extern "C"
