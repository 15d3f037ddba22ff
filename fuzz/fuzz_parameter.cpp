// Parameters: a hub's device state as JSON and its blobs (see fuzzcases_param.cpp), and typed texts
// read in every unit style (fuzzcases_parameter.cpp).
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runParameter(data, size);
}
