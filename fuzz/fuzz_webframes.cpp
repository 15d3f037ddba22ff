// The web view program's frames, read on either side.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kivfuzz::runWebframes(data, size); }
