// Test hooks of the object defaults.
#pragma once

namespace kiv::defaults {

// Forgets the changed flag, the kept user file and the folders found, so a
// test can start again with new folders. The named defaults stay.
void resetForTest();
// True when a default of the global instance changed since start.
bool changed();

} // namespace kiv::defaults
