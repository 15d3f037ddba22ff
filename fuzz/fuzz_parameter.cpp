// Parameter texts read in every unit style, and the hub's saved forms.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runParameter(data, size);
}
