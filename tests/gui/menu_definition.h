// A test's own menu definition (the JSON text of an interface file) read
// and installed as the application's menu bar, as the start-up does with
// the real one, with the object its commands go to.
#pragma once

#include "kiv/obj.h"

namespace menutest {

// Once a process (later calls do nothing): the GUI library and the kiv
// object, then an object of a class of its own bound to the target name,
// which the definition's commands can name as their target (its message of
// that name calls fn), then the definition installed.
void install(const char *definition, const char *target, const char *message, method fn);

} // namespace menutest
