// The one float-to-integer conversion of the kernel: truncation toward zero,
// with NaN and values outside the signed 64-bit range giving the lowest
// 64-bit integer (what the number objects give too), never a plain cast.
#pragma once

#include <cstdint>

namespace kiv {

inline int64_t floatToLong(double f)
{
    if (f >= -9223372036854775808.0 && f < 9223372036854775808.0)
        return static_cast<int64_t>(f);
    return INT64_MIN;
}

} // namespace kiv
