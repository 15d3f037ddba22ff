// A whole patcher file -> a loaded patcher with loadbang sent (the load the
// application makes of a file's text), then freed.
#include "fuzzsupport.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    void *p = lowload_jpatcher_frombuffer(reinterpret_cast<const char *>(data), static_cast<long>(size));
    if (p)
        object_free(p);
    kiv_tick();
    return 0;
}
