// Package roots are found once per process; tests that lay out new roots
// start the search again.
#pragma once

namespace kiv::packages {

// Forgets the roots and frees the watcher of the roots; packages.txt is then
// read from appfolder (0: the application folder).
void resetForTest(short appfolder = 0);

} // namespace kiv::packages
