// The 16-colour box palette of the older text form's colour numbers.
#include <cstdint>

#include "kiv/jbox.h"

namespace {

struct Rgb8 {
    int r, g, b;
};

// Entries 1 to 16.
constexpr Rgb8 s_jbox_palette[16] = {
    {255, 255, 255}, {204, 156, 97},  {255, 189, 156}, {204, 140, 140}, {255, 156, 156}, {255, 227, 23},
    {40, 204, 140},  {74, 156, 97},   {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215},
};

} // namespace

extern "C" void set_jrgba_from_boxcolor_index(long number, t_jrgba *c)
{
    if (!c)
        return;
    // Colour numbers are 16-bit in the older formats.
    auto n = static_cast<int16_t>(static_cast<uint16_t>(number));
    const Rgb8 &e = s_jbox_palette[(n >= 1 && n <= 16) ? n - 1 : 0];
    c->red = e.r / 255.;
    c->green = e.g / 255.;
    c->blue = e.b / 255.;
    c->alpha = 1.;
}
