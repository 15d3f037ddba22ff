// Shared by int and float, the boxes that keep one number.
#pragma once

#include "internals/numbers_util.h"
#include "kiv/post.h"

namespace kiv::numbers {

inline void valueAssist(void *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, arg == 0 ? " bang Outputs Value, int Sets and Outputs Value" : " Set Value Without Output");
    else
        assistText(dst, " Value");
}

} // namespace kiv::numbers
