// Zipped projects as "kivzlib" unpacks them into a scratch folder.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runUnkivzip(data, size);
}
