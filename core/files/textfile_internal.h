// Whole-file text shared by the readers of files.
#pragma once

#include <string>

namespace kiv::files {

// A JSON file's bytes as the JSON reader takes them. JSON is UTF-8, so the
// bytes stay as they are, as in any text handed to the reader (which keeps
// what is not UTF-8 as it is), but for a byte-order mark: a UTF-8 one is
// dropped, a UTF-16 one has the rest decoded to UTF-8. False, with the text
// unchanged, when that decoding fails.
bool jsonFileText(std::string &text);

} // namespace kiv::files
