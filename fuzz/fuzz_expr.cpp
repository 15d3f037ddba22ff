// Expression text -> atoms (as a box's text) -> compiled by expr_new and
// evaluated with inputs of the kinds the expression asks for.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runExpr(data, size);
}
