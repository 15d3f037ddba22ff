// STAND-IN for dropload (see loader_standin.h).
#include "core/standins/loader_standin.h"

#include "kiv/post.h"

extern "C" {

short dropload(const char *name, short path)
{
    cpost("Kiv: unable to open %s\n", name ? name : "");
    return 0;
}

} // extern "C"
