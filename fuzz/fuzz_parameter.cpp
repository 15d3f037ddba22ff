// Parameters: a hub's device state as JSON and its blobs (see fuzzcases_param.cpp).
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runParameter(data, size);
}
