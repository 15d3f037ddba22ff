// The typed-text history file and the interface strings file, read where
// the application reads them.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runHistory(data, size);
}
