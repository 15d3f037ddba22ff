// Preference files (the preferences file, the dialog folders' text file,
// the translation choice) read where start-up reads them.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runPrefs(data, size);
}
