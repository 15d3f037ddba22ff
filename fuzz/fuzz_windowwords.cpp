// The words of a patcher's `window` message: parsed into a window object's
// queue, applied by `exec`, and the written settings script read back.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runWindowwords(data, size);
}
