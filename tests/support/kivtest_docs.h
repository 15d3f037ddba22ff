// The documentation fixture (tests/docs) as an application folder.
#pragma once

#include <string>

namespace kivtest {

// Copies tests/docs (but its classinfo folder) and the build's interfaces
// folder into a fresh folder under the test home and answers its path.
// Starting bin/kiv with KIV_APP_DIR set to it indexes the fixture documents
// into the file database (its init script turns the database on).
std::string docsAppFolder();

// The file database the last start made in the test home ("" when none).
std::string docsDatabaseFile();

// What the documentation tests in the real application need: why they
// cannot run here ("" when they can: a display and xdotool).
std::string desktopMissing();
// A patcher that sends the kiv object the message once it loads.
std::string kivMessagePatcher(const std::string &message);
// A folder under the test home, emptied.
std::string freshFolder(const std::string &name);

// Where the Help menu's title sits in a patcher window's menu bar, and its
// first item ("Kiv Documentation") in the menu it opens.
constexpr int kHelpX = 392, kHelpY = 12, kFirstItemX = 75, kFirstItemY = 13;

} // namespace kivtest
