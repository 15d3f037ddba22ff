// Documentation texts and link names as the sidebar and the hover help take them.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runDocwindows(data, size);
}
