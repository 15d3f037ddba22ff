// YAML text -> dictionary (the "yaml" class's reader), written back as YAML
// and read again: the same dictionary both times, within the bounds on
// nesting and aliases.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runYaml(data, size);
}
