// What display tests of the real application share: a patcher that sends
// the kiv object messages when it loads, waiting for a window of the
// process by its title, and xdotool on the test's own display.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_x11.h"
#include "desktop_session.h"
#include "kivprocess.h"

namespace apptest {

// A patcher in a window at (20, 500) whose loadbang sends each message to
// the kiv object, in order; more boxes and cords (JSON texts of a "boxes"
// and a "lines" list, each entry ending in a comma) come first.
std::string kivMessagesPatcher(const std::vector<std::string> &messages, const std::string &boxes = "",
                               const std::string &lines = "");

// A shown window of the process whose title starts with the text, once one
// does within the time.
std::optional<ClientWindow> waitForWindow(KivProcess &kiv, DesktopSession &desktop, const std::string &prefix,
                                          int seconds = 30);

// Whether the process shows the window (an id from its windows) now.
bool shownWindow(KivProcess &kiv, DesktopSession &desktop, unsigned long id);

// Reads what the process writes until ok() holds; false when it does not
// within the time.
bool waitReading(KivProcess &kiv, const std::function<bool()> &ok, int timeoutMs = 20000);

// The shown window of the process with the title, once it is there and
// keeps still; id 0 when none does within the time.
TopWindow steadyWindow(KivProcess &kiv, const std::string &title);

// Why display tests of the application cannot run here: no display, or no
// xdotool; empty when they can.
std::string missingDisplayTools();

// xdotool with these arguments on the display; its exit status.
int xdotoolOn(const DesktopSession &desktop, std::vector<std::string> args);

// The GUI library's popup menu (JUCE 7's PopupMenu) chooses an item on a
// button's release only when the release comes more than 250 ms after the
// menu's window was made, over the menu, with the button seen down while the
// pointer was over it; an earlier release is dropped and the menu stays open.
// (It also closes by itself while no window of the process has the focus.)
// Waits, reading the process, until a menu first seen on the screen at that
// time is surely that old: it was made before it was mapped. Then one click
// with the pointer moved straight onto the item (DesktopSession::moveAndClick)
// chooses it.
void waitUntilMenuTakesChoices(KivProcess &kiv, std::chrono::steady_clock::time_point seen);

} // namespace apptest
