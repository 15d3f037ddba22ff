// Opening files whose names come from documents and settings: a name may
// point at a device, a FIFO or a socket, which would block the open or never
// end, so only regular files are read, and no more of them than their format
// can need.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::files {

// Patchers, message files and binary message files.
constexpr uint64_t kDocumentLimit = uint64_t(256) << 20;
// Standard MIDI files and seq's own text files.
constexpr uint64_t kSequenceLimit = uint64_t(64) << 20;

enum class Refusal { none, notRegular, tooBig };

// Opens path for reading. The open does not wait (a FIFO without a writer
// would hold it forever) and anything but a regular file is refused, as is a
// file larger than limit (0: any size). The descriptor, blocking again, or -1
// with *err a sysfile error code. *why tells a refusal from other failures;
// *size is the file's size.
int openRegular(const char *path, uint64_t limit, short *err, Refusal *why = nullptr, uint64_t *size = nullptr);

// Reads the whole of a regular file of at most limit bytes into out (at most
// limit bytes, should it grow meanwhile). 0, or a sysfile error code.
short readRegular(const char *path, uint64_t limit, std::string &out, Refusal *why = nullptr);

// Whether a whole path names something that is there but neither a regular
// file nor a folder (a device, FIFO or socket), asked without opening it:
// for the messages of lookups that skipped it.
bool namesNonRegular(const char *path);

// Why a file was refused: "not a regular file", "larger than 256 MB, not read".
std::string refusalReason(Refusal why, uint64_t limit);

// What the console says of a refused file called name: "NAME: not a regular
// file", "NAME: larger than 256 MB, not read".
std::string refusalText(const char *name, Refusal why, uint64_t limit);

// The refusal of the last open on this thread through openRegular (cleared by
// the next), for readers that report an open's failure themselves.
Refusal lastRefusal();
// Forgets it: for openers that may fail before they reach openRegular.
void clearRefusal();

// Posts the last refusal's text as an error for name (a complaint about the
// file) and clears it; false (nothing posted) when the last open was not
// refused.
bool postRefusal(const char *name);

} // namespace kiv::files
