// STAND-INS kept under their old names for callers that have not moved to
// the real services yet: the loading path (install_loadingpath in
// kiv/legacy.h), the external suffix (external_stripsuffix) and the count of
// class_load calls (external_classloadcount, core/externals_internal.h).
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

short objcore_standin_install_loadingpath(void);
long objcore_standin_stripexternalsuffix(char *name);
long objcore_standin_loadcount(void);

KIV_END_C
