// Text a text editor window takes in: encodings, line ends, error statuses.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runJedtext(data, size);
}
