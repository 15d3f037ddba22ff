// Random keys, clicks and commands over random text in the code editor.
#include <cstdio>
#include <cstdlib>

#include "fuzzcases_codeeditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string failed = kivfuzz::codeEditorCase(data, size);
    if (!failed.empty()) {
        std::fprintf(stderr, "code editor: %s\n", failed.c_str());
        std::abort();
    }
    return 0;
}
