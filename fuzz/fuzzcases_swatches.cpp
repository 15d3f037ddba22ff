// A swatch palette file: read into the palette as the selector's "load"
// does; every entry must stay a colour (0..1, no NaN), and the palette
// written out must read back to itself.
#include "fuzzcases.h"

#include <cmath>
#include <string>

#include "kiv/colorpanel.h"
#include "kiv/path.h"

namespace kivfuzz {

namespace {

bool component(double v) { return !std::isnan(v) && v >= 0.0 && v <= 1.0; }

} // namespace

int runSwatches(const uint8_t *data, size_t size)
{
    static const std::string input = scratch() + "/input.kivswatches";
    writeBytes(input, data, size);
    short path = 0;
    char name[MAX_PATH_CHARS];
    if (path_frompathname(input.c_str(), &path, name) != 0)
        fail("no path for the scratch folder");
    swatches_read(name, path);
    t_jrgba read[SWATCHES_COUNT];
    for (long i = 0; i < SWATCHES_COUNT; i++) {
        swatches_getcolor(i, &read[i]);
        const t_jrgba &c = read[i];
        if (!component(c.red) || !component(c.green) || !component(c.blue) || !component(c.alpha))
            fail("a swatch outside 0..1 after reading a file");
    }
    if (swatches_write("output.kivswatches", path) != 0)
        fail("the palette cannot be written");
    const t_jrgba grey = {0.5, 0.5, 0.5, 0.5};
    for (long i = 0; i < SWATCHES_COUNT; i++)
        swatches_setcolor(i, &grey);
    if (swatches_read("output.kivswatches", path) != 0)
        fail("a written palette does not read back");
    for (long i = 0; i < SWATCHES_COUNT; i++) {
        t_jrgba c;
        swatches_getcolor(i, &c);
        if (std::fabs(c.red - read[i].red) > 1e-9 || std::fabs(c.green - read[i].green) > 1e-9 ||
            std::fabs(c.blue - read[i].blue) > 1e-9 || std::fabs(c.alpha - read[i].alpha) > 1e-9)
            fail("a written palette reads back different");
    }
    return 0;
}

} // namespace kivfuzz
