// A translation file (comma-separated or quoted pairs) of the active
// language, then the lookups that take translated formats.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runTranslation(data, size);
}
