// File names for the kernel's readers and writers that open files themselves
// (tool files, message-buffer files).
#pragma once

#include <string>

#include "kiv/types.h"

struct _pathfolder;

namespace kiv::fileops {

// The real path of the file name in folder path; the file need not exist.
// With path 0 (or the default path) a name holding separators is an absolute
// path name whose folder must exist, as path_createsysfile takes it; otherwise
// the name is a plain file name in the folder. 0, or -43 (file not found) when
// the folder is unknown or the name is not usable.
short file_system_path(const char *name, short path, std::string &out);

// The entry path_foldernextfile gave last: whether it is a folder (links
// resolved as the listing resolved them), and its dates and size as
// path_getfiledatesandsize gives them, asked relative to the open folder so a
// harvest costs one file-system call per entry.
bool folder_lastisfolder(const _pathfolder *f);
short folder_lastdatesandsize(_pathfolder *f, t_atom_ulong *created, t_atom_ulong *modified, t_ptr_size *size);

} // namespace kiv::fileops
