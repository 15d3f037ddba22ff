// What tests read of the clue window's process-wide state.
#pragma once

#include <string>

namespace kiv::clue {
// The headline and text written last (kept while no window exists) and the
// last user-text flag.
const std::string &lastHeadline();
const std::string &lastText();
long lastUserText();
// Empties the clue table and reads the clue file at this path into it
// (0 on success).
long readTable(const char *path);
} // namespace kiv::clue
