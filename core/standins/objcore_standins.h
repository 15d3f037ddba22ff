// STAND-INS for the loader, the file-format table and the small-block
// heap's free path, which do not exist yet. Replace each when its part
// arrives.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// The path ID of the external being installed, 0 when none is loading.
// Without a loader nothing is ever loading.
short objcore_standin_install_loadingpath(void);
// Strips an external-object file suffix (".kvo") in place: 1 when one was
// there.
long objcore_standin_stripexternalsuffix(char *name);
// How many times class_load has been asked (tests check that unknown
// classes are looked for, and known ones are not).
long objcore_standin_loadcount(void);

KIV_END_C
