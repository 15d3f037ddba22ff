// Drawings given to "mgraphics_svg" as text and rendered by "mgraphics".
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runMgraphicsSvg(data, size);
}
