// STAND-INS for path_frompathname and dropload (see loader_standin.h).
#include "core/standins/loader_standin.h"

#include <sys/stat.h>

#include <cstring>

#include "kiv/post.h"

extern "C" {

short path_frompathname(const char *name, short *path, char *filename)
{
    struct stat st;
    if (!name || !*name || stat(name, &st) != 0)
        return -43;
    if (path)
        *path = 0;
    if (filename) {
        const char *base = "";
        if (!S_ISDIR(st.st_mode)) {
            const char *slash = std::strrchr(name, '/');
            base = slash ? slash + 1 : name;
        }
        std::strncpy(filename, base, 511);
        filename[511] = 0;
    }
    return 0;
}

short dropload(const char *name, short path)
{
    cpost("Kiv: unable to open %s\n", name ? name : "");
    return 0;
}

} // extern "C"
