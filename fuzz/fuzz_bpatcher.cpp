// A bpatcher box from the older text form's arguments or a box dictionary.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runBpatcher(data, size);
}
