// Shared set-up of the fuzz targets.
#ifndef KIV_FUZZSUPPORT_H
#define KIV_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivfuzz {

// Makes the symbol table and the basic classes (no start-up).
void initBasic();
// Starts the kernel once with a temporary home and working folder, posts muted.
void initKernel();
// A scratch folder of this process (made once).
const std::string &scratch();
// Stops the run with a message (libFuzzer keeps the input).
[[noreturn]] void fail(const char *what);

} // namespace kivfuzz

#endif
