// SVG text -> drawing, measured and drawn into a small surface.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runSvg(data, size);
}
