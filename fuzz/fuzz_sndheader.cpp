// Sound-file bytes from anywhere: the header readers, then the sound file
// object opening them from memory, reading and playing.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runSndheader(data, size);
}
