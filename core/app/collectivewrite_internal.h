// C++ side of the collective writer, shared by the writer, the merge and
// their tests.
#pragma once

#include <string>

#include "kiv/collective.h"

namespace kiv::collwrite {

// The file-system path of folder id (no name) or of name in it; the item
// need not exist. false when the folder is unknown.
bool nativePath(short id, const char *name, std::string &out);

// Writes the entry's bytes into a new file at `path` (created exclusively,
// never through a link). 0, or a file error code (nothing left behind).
short entryToNewFile(t_xpcoll *x, t_xpcentry *e, const std::string &path, bool executable);

// Writes the entry's bytes as file `name` of folder `folder` through a
// temporary file renamed over the target, then gives it the entry's type
// and, when not 0, its date. 0 or a file error code.
short entryReplaceFile(t_xpcoll *x, t_xpcentry *e, short folder, const char *name);

// An entry name is a piece of a bundle ("/zipfile", "/plist", ...).
bool isBundlePiece(const char *name);

// Keeps a collective open while its entries are opened and closed (closing
// the last entry file of an unreferenced collective would free it): the
// count goes back down without freeing, as loading does.
struct Hold {
    t_xpcoll *x;
    explicit Hold(t_xpcoll *c) : x(c)
    {
        if (x)
            x->refcount += 1;
    }
    ~Hold()
    {
        if (x)
            x->refcount -= 1;
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
};

// Test hook: play a system without the "kivzlib" class.
void setKivzlibHidden(bool hidden);

} // namespace kiv::collwrite
