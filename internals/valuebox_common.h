// Shared by int and float, the boxes that keep one number.
#pragma once

#include "internals/numbers_util.h"
#include "kiv/post.h"

namespace kiv::numbers {

// A "send" needs the name first; otherwise the error is posted.
inline bool sendNameGiven(void *x, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || argv[0].a_type != A_SYM) {
        object_error(x, "%s", kBadSend);
        return false;
    }
    return true;
}

inline void valueAssist(void *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, arg == 0 ? " bang Outputs Value, int Sets and Outputs Value" : " Set Value Without Output");
    else
        assistText(dst, " Value");
}

} // namespace kiv::numbers
