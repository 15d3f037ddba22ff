// Kinds and types of folder entries already listed: the listing tells
// whether an entry is a folder, so these ask the file system nothing.
#pragma once

#include "kiv/types.h"

struct symbol;

namespace kiv::fileformat {

// fileformat_filetype (no sniffing) of an entry whose folder-ness is known.
short filetype_listed(const char *name, short path, bool isFolder, t_fourcc *type);

} // namespace kiv::fileformat

namespace kiv::filekind {

// filekind_getname of an entry whose folder-ness is known.
long getname_listed(const char *filename, short path, bool isFolder, symbol **kindname);

} // namespace kiv::filekind
