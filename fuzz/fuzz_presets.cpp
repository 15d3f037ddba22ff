// A ".kivpresets" file read by a preset box: its slots restored, turned into
// objects, recalled and saved, and the save restored and saved again.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runPresets(data, size);
}
