// The process's arguments, NUL-separated.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kivfuzz::runCmdline(data, size);
}
