// Binary message files ('kivb' blocks) -> atoms through binbuf_newread; what
// was read is written back in the binary form and must read back the same.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runBinfile(data, size);
}
