// The window settings messages of the window object: `window` and its
// words, `savewindow`.
#include "jpatcherlib/windows/jwind_private.h"

namespace kiv::wind {

void addSettingsMethods(t_class *) {}

} // namespace kiv::wind
