// The Lanczos filter's shape, shared by the library and the build step
// that writes its table, so that both compute each sample the same way.
#pragma once

#include <cmath>

namespace kiv::bitwrap {

inline double sinc(double x)
{
    if (x == 0)
        return 1;
    x *= M_PI;
    return std::sin(x) / x;
}

inline double lanczos3(double x)
{
    x = std::fabs(x);
    return x < 3 ? sinc(x) * sinc(x / 3) : 0;
}

// Entries of the table: 16384 samples to a unit of support, and the last.
constexpr long kLanczos3Samples = 16384 * 3;

inline double lanczos3Sample(long i) { return lanczos3((double)i * 3 / (double)kLanczos3Samples); }

} // namespace kiv::bitwrap
