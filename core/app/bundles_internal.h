// Helpers shared by the collective writer, the bundle writer and the zip
// class: names that must stay inside a folder, folders written beside their
// target and swapped in whole, and whole-folder removal in-process.
#pragma once

#include <string>
#include <string_view>

namespace kiv::bundles {

// A relative name whose parts all stay inside the folder it is used in: not
// empty, no NUL, not starting with '/', no empty, "." or ".." part. With
// allowSlash false it must be one plain name.
bool safeRelative(std::string_view name, bool allowSlash = true);

// A new empty folder beside `target` (same parent, so a rename between the
// two never crosses file systems), named from target's last part. Its real
// path in `out`. false when it cannot be made.
bool makeStaging(const std::string &target, std::string &out);

// Puts the folder or file `fresh` in place of `target`: atomically exchanged
// with an existing target (which is then deleted), or renamed when there is
// none. The old target is never removed before the new one stands in its
// place. 0, or a file error code (fresh is left where it was).
short swapIn(const std::string &fresh, const std::string &target);

// Deletes a file or a folder with its contents, never following links.
// 0, or a file error code.
short removeTree(const std::string &path);

// The parent of a path ("/" for a top-level item) and its last part.
std::string parentOf(const std::string &path);
std::string leafOf(const std::string &path);

} // namespace kiv::bundles
