// MIDI bytes from other programs, as packets on an input port, into a
// patcher of every MIDI input object.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runMidi(data, size);
}
