// What the patcher readers produce (a JSON document kept whole, or the older
// text form) built into patchers, loadbanged and freed.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runPatcherbuild(data, size);
}
