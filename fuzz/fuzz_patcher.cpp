// A whole patcher file -> a loaded patcher with loadbang sent (the load the
// application makes of a file's text), then freed.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runPatcher(data, size);
}
