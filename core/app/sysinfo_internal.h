// Pieces of the system information that the tests reach directly.
#pragma once

#include <string>

namespace kiv::sysinfo {

// The version word of a version text ("6.1.6", "7.0b3"); standalone adds 0x4000.
short versionWord(const char *text, bool standalone);
// The string value of key in the top-level dictionary of an Info.plist file.
bool infoString(const std::string &plist, const char *key, std::string &out);
// The application folder's real path ("" when unknown).
std::string appFolder();

} // namespace kiv::sysinfo
