// STAND-INS for the path layer, which does not exist yet: binary message
// files open their files by plain path. Replace with the path table's lookups.
#pragma once

#include <string>

namespace kiv::binfile_standin {

// The file system path of a name in a folder. Path ID 0 means the name is a
// plain path (absolute, or relative to the working directory); there is no
// path table yet, so any other ID fails with the "file not found" code.
// 0 and *out set, or a file error code.
short resolve(const char *name, short path, std::string &out);

} // namespace kiv::binfile_standin
