// Kernel-private helpers of external loading.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Removes an external-object suffix (".kvo") from name in place: 1 when one
// was removed.
long external_stripsuffix(char *name);
// How many times class_load has been asked to look for a class.
long external_classloadcount(void);
// How many of those searched the disk (a name found missing is searched
// again only once the search path or its folders changed).
long external_classsearchcount(void);
// The folder of a bundle made by classfilename_loadbundle, or null.
const char *classfilename_bundlefolder(const void *bundle);
// A bundle (as classfilename_loadbundle makes) of a folder given by its full
// path; null when it is not a folder.
void *classfilename_bundlefromfolder(const char *dir);

KIV_END_C
