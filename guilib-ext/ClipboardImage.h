// Images on the X11 clipboard. The GUI library's clipboard carries text
// only; this asks the CLIPBOARD selection's owner for a PNG (target
// "image/png"). Decoding is left to the image-file reader, which guards
// sizes.
#pragma once

#include <vector>

namespace kiv::ui {

// Whether the clipboard offers a PNG image; with png given, its bytes are
// fetched as well (false when that fails or they are no PNG). False without
// a display connection, and when this process owns the clipboard (it only
// ever puts text there).
bool getImageFromClipboard(std::vector<unsigned char> *png);

} // namespace kiv::ui
