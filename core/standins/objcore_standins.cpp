// STAND-INS for the loader and the file-format table (see
// objcore_standins.h).
#include "core/standins/objcore_standins.h"

#include <atomic>
#include <cstring>

#include "core/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {
std::atomic<long> s_loadCount{0};
}

extern "C" {

long objcore_standin_stripexternalsuffix(char *name)
{
    size_t n = name ? std::strlen(name) : 0;
    if (n > 4 && std::strcmp(name + n - 4, ".kvo") == 0) {
        name[n - 4] = 0;
        return 1;
    }
    return 0;
}

long objcore_standin_loadcount(void) { return s_loadCount.load(); }

// No loader yet: nothing can be found on the search path.
long class_load(symbol *classname)
{
    if (!classname)
        return -1;
    s_loadCount.fetch_add(1);
    return -1;
}

} // extern "C"
