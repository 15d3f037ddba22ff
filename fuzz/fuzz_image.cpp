// Image file data (PNG, JPEG, GIF) -> surface, as image-loading objects read it.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runImage(data, size);
}
