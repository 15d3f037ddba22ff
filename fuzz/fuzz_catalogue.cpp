// The object catalogue (obj-qlookup.json), loaded and filtered.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runCatalogue(data, size);
}
