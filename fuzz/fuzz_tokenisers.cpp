// Code read by the JavaScript, expression-language and Lua tokenisers.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runTokenisers(data, size);
}
