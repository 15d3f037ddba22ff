// Registration of the kiv object's diagnostics messages (kivobj_diag.cpp).
#pragma once

#include "kiv/obj.h"

namespace kiv::diag {

// The undocumented diagnostics messages; called while the class's sticky
// "undocumented" attribute is on.
void addMethods(t_class *c);
// "copysupportinfotoclipboard": registered after the sticky attribute is cleared.
void addUnmarkedMethods(t_class *c);
// "reportnonfactoryexternals" over the folder (the support folder) and its
// subfolders.
void reportNonFactoryExternals(short folder);
// Frees the glossary and a pending benchmark clock, and clears the switches (tests).
void reset();
// How many blocks "membench" takes per phase: 10,240 unless a test, run
// under a sanitizer where each large block costs milliseconds, asks for
// fewer. Answers the count used before.
long setBenchCount(long count);

} // namespace kiv::diag
