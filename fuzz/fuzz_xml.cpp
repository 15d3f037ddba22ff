// XML text -> tree (expat), then both writers, whose output must read back.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runXml(data, size);
}
