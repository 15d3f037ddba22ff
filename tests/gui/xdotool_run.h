// xdotool driven from a display test.
#pragma once

#include <string>
#include <vector>

namespace guitest {

// Runs xdotool with the arguments (no shell), pumping the message loop while
// it runs: the events it sends come back to this process. False when it is
// missing or fails.
bool xdotool(const std::vector<std::string> &args);
bool haveXdotool();

} // namespace guitest
