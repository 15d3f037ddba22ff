// STAND-IN for onecopy_fileload (see prefs_standins.h).
#include "core/standins/prefs_standins.h"

extern "C" {

void *onecopy_fileload(const char *name, short path)
{
    (void)name;
    (void)path;
    return nullptr;
}

} // extern "C"
