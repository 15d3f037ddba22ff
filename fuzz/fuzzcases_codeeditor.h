// Random keys, clicks and commands over random text in the code editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivfuzz {

// The first bytes are the text (its length in the first byte, times 8), the
// rest two-byte commands. Checks that the selection's start never passes
// its end, that the longest line is what a scan of the lines finds, and that
// undoing every step gives back the text. Empty when all held, else what failed.
std::string codeEditorCase(const uint8_t *data, size_t size);

} // namespace kivfuzz
