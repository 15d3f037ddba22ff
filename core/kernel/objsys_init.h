// The object system's start-up as its tests see it.
#pragma once

#include <string>
#include <vector>

#include "kiv/types.h"

namespace kiv::objsys {

// The names of the set-up steps obex_init ran, in the order it ran them.
const std::vector<std::string> &startup_steps_run();

} // namespace kiv::objsys

extern "C" {
// The self-test classes "obex_tester" and "obex_tester_subclass".
kernel_err obex_tester_initclass(void);
}
