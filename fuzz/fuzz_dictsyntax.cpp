// Dictionary syntax -> JSON (dictobj_jsonfromstring) and -> dictionary
// (dictobj_dictionaryfromstring, as syntax and as JSON): the JSON made always
// parses as an object; a dictionary made converts to atoms and back.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runDictsyntax(data, size);
}
