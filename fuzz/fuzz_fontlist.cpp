// A font-list file (recentfonts.kivfonts), read and written as the font panel does.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runFontlist(data, size);
}
