// Whole-file replacement shared by the preference file and the text
// preference files.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::prefs {
// Writes bytes as folder/name through a temporary file in the same folder
// renamed over the target, so a failed write leaves the old file whole.
// 0, or a sysfile error.
short replaceFile(const std::string &folder, const char *name, const char *bytes, size_t size);
} // namespace kiv::prefs
