// Clipboard text -> its kinds and box count, its copy text, its dictionary
// pasted into a scratch patcher and put back, its message buffer.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runClipboard(data, size);
}
