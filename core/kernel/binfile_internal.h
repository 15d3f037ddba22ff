// Pieces shared by the tool file, the binary message file reader/writer and
// their tests.
#pragma once

#include <cstdio>

#include "kiv/binfile.h"

namespace kiv::binfile {

// A tool file writing to an already open file (the writer creates its
// temporary file itself, exclusively). Null when the object cannot be made;
// the file is then closed.
t_toolfile *toolfile_fromstdio(FILE *f, short path, bool write);
// The error number of the last failed open or create of a tool file.
short last_open_error();
// Flushes the buffer, then the file to the disk; 0 or -1.
long toolfile_sync(t_toolfile *x);
// The next temporary-name sequence number the writer will use.
long long next_temp_sequence();

} // namespace kiv::binfile
