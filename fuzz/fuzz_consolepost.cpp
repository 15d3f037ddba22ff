// Posts of any flags, kind and text through the console's line assembly.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runConsolepost(data, size);
}
