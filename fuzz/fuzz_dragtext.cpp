// Drag descriptions arriving at drop targets (jdrag_fromstring and the
// target calls).
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runDragtext(data, size);
}
