// Compressed patcher text through both decoders and the signature check;
// any input round-trips through both compressors.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runCompressed(data, size);
}
