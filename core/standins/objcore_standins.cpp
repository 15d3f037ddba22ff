// Old names forwarding to the real services (see objcore_standins.h).
#include "core/standins/objcore_standins.h"

#include "core/app/externals_internal.h"

extern "C" {

long objcore_standin_stripexternalsuffix(char *name) { return external_stripsuffix(name); }

long objcore_standin_loadcount(void) { return external_classloadcount(); }

} // extern "C"
