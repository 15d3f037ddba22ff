// Interface definition files: commands, menus, the bar and toolbars built
// from the bytes, checked against their platform menus, then freed.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runInterface(data, size);
}
