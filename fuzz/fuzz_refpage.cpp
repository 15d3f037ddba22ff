// Reference page -> class-information dictionary, or merged into a generated page.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runRefpage(data, size);
}
