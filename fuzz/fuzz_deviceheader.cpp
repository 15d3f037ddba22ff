// A device file's first bytes -> its chunk headers up to "ptch".
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runDeviceheader(data, size);
}
