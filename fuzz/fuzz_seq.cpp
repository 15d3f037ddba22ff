// Standard MIDI files (and seq's text form) read into seq through
// midiseq_readfile from a file; what was read is written and read back.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runSeq(data, size);
}
