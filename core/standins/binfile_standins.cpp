// STAND-INS: see binfile_standins.h.
#include "core/standins/binfile_standins.h"

#include <cerrno>

namespace kiv::binfile_standin {

short resolve(const char *name, short path, std::string &out)
{
    if (!name || !*name)
        return -43;
    if (path != 0)
        return -43;
    out = name;
    return 0;
}

short error_from_errno(int e)
{
    switch (e) {
    case 0: return 0;
    case ENOENT: return -43;
    case EEXIST: return -48;
    case EACCES:
    case EPERM:
    case EROFS: return -5000;
    case ENOTDIR: return -120;
    case ENOSPC: return -34;
    case EIO: return -36;
    case EMFILE: return -42;
    default: return -1;
    }
}

} // namespace kiv::binfile_standin
