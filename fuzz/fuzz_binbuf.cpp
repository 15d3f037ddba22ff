// Message-buffer text -> atoms under either tokenizer rule set (first byte),
// by binbuf_text or binbuf_addtext; binbuf_totext of the result must read
// back (current rules) to a buffer that writes the same text again.
#include "fuzzcases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    return kivfuzz::runBinbuf(data, size);
}
