// Between the system clipboard layer and the clipboard object.
#pragma once

#include <string>

namespace kiv::clip {

// Counts the puts of this process: the clipboard object's per-event answers
// are stale once it changes.
long writeCount();

// The process clipboard's text changed by someone else (another program):
// no put is counted, so answers cached for the current event stand. Tests.
void setForeignText(const std::string &text);

} // namespace kiv::clip
