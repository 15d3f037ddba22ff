// The web box's special links: a link's text split into atoms, and which
// pages may send them. "kiv:" drives the kiv object, so only pages of our
// own documentation and of the search results may use it; "kivmessage:"
// only goes out of the box, but a remote page still has no say in a patch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kiv/atom.h"

namespace kiv::webbox {

// More pieces than this refuse the whole link rather than cut it.
inline constexpr size_t kMaxLinkPieces = 1024;

// Pieces split at every '/' that is neither the first character nor after
// a backslash (which stays in its piece); a final '/' adds no empty piece.
std::vector<std::string> splitLink(std::string_view text);

// %XX sequences decoded; a '%' not followed by two hex digits stays.
std::string percentDecode(std::string_view text);
// Everything but unreserved characters and '/' as %XX.
std::string percentEncode(std::string_view text, bool keepSlash = true);

// A decoded piece as an atom: a number when it looks like one, else a
// symbol (the empty piece is the empty symbol).
t_atom pieceAtom(const std::string &piece);

// The link's atoms; false (out empty) when it has too many pieces.
bool linkAtoms(std::string_view text, std::vector<t_atom> &out);

// The real path of a local page's address ("file://" with no host or
// "localhost"; query and fragment dropped); empty for any other address or
// a file that does not exist.
std::string localPagePath(std::string_view url);

// Whether path lies inside one of the folders (real paths, whole
// components).
bool insideFolders(const std::string &path, const std::vector<std::string> &folders);

// The documentation folders of the application and of every package.
std::vector<std::string> documentFolders();

// The folders whose pages may send "kiv:": the documentation folders of
// the application and of every package, and the results folder.
std::vector<std::string> trustedFolders();

// Whether a link of this kind (0 "kiv:", 1 "kivmessage:") from the page at
// pageUrl may be followed.
bool linkAllowed(int flag, std::string_view pageUrl);
bool linkAllowed(int flag, std::string_view pageUrl, const std::vector<std::string> &trusted);

} // namespace kiv::webbox
