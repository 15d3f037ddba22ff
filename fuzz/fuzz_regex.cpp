// Regular expressions: a pattern, a text and a substitution (separated by NUL
// bytes) through the object other parts make by name: the matches, the
// substituted text, and the bounds on steps and stack.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runRegex(data, size);
}
