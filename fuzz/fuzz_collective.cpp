// Collective files: the directory reader, name lookups and opening entries,
// from a file and from memory.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runCollective(data, size);
}
