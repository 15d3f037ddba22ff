// A project file (*.kivproj) -> a project made from it, written back.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runProjectdict(data, size);
}
