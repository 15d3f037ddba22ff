// Metadata import files ("db.importmetadata"): the text read as an exported
// result, walked, and written out and read back again.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runDbimport(data, size);
}
