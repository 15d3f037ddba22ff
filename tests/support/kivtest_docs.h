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

} // namespace kivtest
