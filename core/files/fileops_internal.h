// File names for the kernel's readers and writers that open files themselves
// (tool files, message-buffer files).
#pragma once

#include <string>

namespace kiv::fileops {

// The real path of the file name in folder path; the file need not exist.
// With path 0 (or the default path) a name holding separators is an absolute
// path name whose folder must exist, as path_createsysfile takes it; otherwise
// the name is a plain file name in the folder. 0, or -43 (file not found) when
// the folder is unknown or the name is not usable.
short file_system_path(const char *name, short path, std::string &out);

} // namespace kiv::fileops
