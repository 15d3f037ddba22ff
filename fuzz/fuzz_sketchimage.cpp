// An image file read by a sketch_image: arbitrary bytes as the file.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runSketchimage(data, size);
}
