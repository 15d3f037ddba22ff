// Plug-in files from the VST folders: does an ELF shared object export a VST
// entry (read from its symbol table, the library never loaded).
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kivfuzz::runElfentry(data, size);
}
