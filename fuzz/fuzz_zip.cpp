// Zip archives as "kivzlib" unzips a bundle packed in a collective.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runZip(data, size);
}
