// STAND-INS: see binfile_standins.h.
#include "core/standins/binfile_standins.h"

namespace kiv::binfile_standin {

short resolve(const char *name, short path, std::string &out)
{
    if (!name || !*name)
        return -43;
    if (path != 0)
        return -43;
    // The name is taken over unchanged; whether such a file exists is not tested here.
    out = name;
    return 0;
}

} // namespace kiv::binfile_standin
