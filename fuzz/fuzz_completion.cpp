// Text typed into an object box: token, name replacement and the completion
// sections from a small file database.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runCompletion(data, size);
}
