// Text helpers the tests share.
#pragma once

#include <string>
#include <vector>

namespace kivtest {

// The text's lines, without their ends.
std::vector<std::string> lines(const std::string &text);

} // namespace kivtest
