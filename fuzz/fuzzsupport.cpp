// Start-up of the fuzz targets (not used by the regression tests).
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <sanitizer/lsan_interface.h>

#include "fuzzcases.h"
#include "kiv/post.h"
#include "kiv/startup.h"

namespace kivfuzz {

namespace {

void muteConsole(void *, long, const char *) {}
void muteLog(const char *) {}

} // namespace

void initKernel()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Never the real home: preferences and caches go to the scratch folder
    // (scripts/fuzz.sh runs in a working folder of its own).
    setenv("HOME", scratch().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch() + "/.config").c_str(), 1);
    // KIVFUZZ_VERBOSE=1 keeps the posts (to look at one input).
    if (!std::getenv("KIVFUZZ_VERBOSE")) {
        post_setconsolesink(muteConsole);
        post_setlogsink(muteLog);
    }
    // What start-up makes lives as long as the process; the statics holding
    // it are gone before the exit-time leak check.
    __lsan_disable();
    kiv_startup();
    __lsan_enable();
}

} // namespace kivfuzz
