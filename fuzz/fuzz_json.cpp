// JSON text -> dictionary (the patcher and dictionary-file reader), then the
// writer's text read back must write the same text again.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runJson(data, size);
}
