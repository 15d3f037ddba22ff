// Whole-file replacement shared by the preference file, the text preference
// files and the kiv object's file writers, and the check that a file name
// handed with a folder stays inside it.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::prefs {
// A plain file name: not empty, not "." or "..", no '/'.
bool safe_component(const char *name);

// Writes bytes as folder/name through a temporary file in the same folder
// renamed over the target, so a failed write leaves the old file whole.
// 0, or a sysfile error. unchangedIsDone: a regular file that already holds
// exactly these bytes is left untouched.
short replaceFile(const std::string &folder, const char *name, const char *bytes, size_t size,
                  bool unchangedIsDone = false);
} // namespace kiv::prefs
