// The search field at the top of the documentation window's page (dynamic
// documentation), as the screen shows it: a white field in a grey bar, with
// a blue focus ring while it has the keyboard.
#pragma once

#include <optional>

#include "desktop_session.h"
#include "kivprocess.h"

namespace docfield {

struct Point {
    int x, y;
};

// The field's middle (down the window's middle), once the page shows it
// (20 s at most).
std::optional<Point> find(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop,
                          const apptest::ClientWindow &doc);

// Whether the field comes to show its focus ring, or no longer shows it, as
// asked, within 20 s: the keys go to the field, or no longer do.
bool focused(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop, const Point &field, bool focused);

} // namespace docfield
