// The object explorer's pieces that work without a window: where the
// floating window goes, whether a file lies in a folder, the texts of the
// details pane and the tag filters. The class itself is in explorer.cpp.
#pragma once

#include <string>

#include "kiv/jpatcheraccess.h"
#include "kiv/types.h"

namespace kiv::explorer {

// The rectangle r moved next to the screen point (sx, sy) of the display d:
// centred on the point and 10 px inside both side edges of the display,
// below the point when it fits, else above, else below and shortened.
t_rect placeNear(t_rect r, t_rect d, long sx, long sy);

// Whether path lies in folder or in a folder inside it: whole folder
// names compare, so ".../examples2/x" is not inside ".../examples".
bool insideFolder(const std::string &path, const std::string &folder);

// Each text escaped for the markup before it is put in.
std::string escaped(const char *text);
// "<b>name</b><br /><br />digest" (no digest: nothing after the breaks).
std::string entryText(const char *name, const char *digest);
// The text of a file found on the search path: its name, kind and location.
std::string fileText(const char *name, const char *kind, const char *path);
// The title of an entry with class information: the icon view adds the digest.
std::string infoTitle(const char *name, const char *digest, bool iconView);

// Tag bits of the entry flags.
enum { kTagCount = 6, kQueryTag = 5 };
// Whether tag i takes an entry with the flags; the query tag answers only
// for the flag test, the examples test is the explorer's.
bool tagTakesFlags(int tag, t_atom_long flags);

// The item-count label's text.
std::string countText(long n);

// The "explorer_rect" preference, for tests.
void rect(double out[4]);

} // namespace kiv::explorer
