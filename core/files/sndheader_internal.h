// The sound-file header reader over an open file, shared by sndfile_info,
// the sound file object (its AIFF instrument and marker data) and the
// fuzz cases (headers read from memory).
#pragma once

#include "kiv/filehandle.h"
#include "kiv/sndfile.h"

namespace kiv::sndheader {

// Reads the header of the open file (from its start) as the type says
// ('WAVE', '.WAV', 'AIFF', 'AIFC', 'NxTS', 'ULAW') into info, then works out
// frames and frame size. info->flags chooses the AIFF chunks kept. The type
// is stored; the name is not touched. 0, or -1 (unknown type, bad header,
// no channels or sample size) with no chunk kept.
short read(t_sysfile *f, t_fourcc type, t_sndfileinfo *info);

} // namespace kiv::sndheader
