/*
 * Loads the pattern-matching functions of libpcre.so.3 at run time into one table. The first call
 * of api() runs load(), and its result, good or bad, stays for the life of the process. The table
 * is all or nothing, so a caller that gets a pointer can use each entry without a null test.
 */
#include "kivpcre/pcrelib.h"

#include "system/lazylib.h"

namespace kiv::pcrelib {

namespace {

Api load()
{
    Api a{};
    void *lib = kiv::lazylib::open("libpcre.so.3", "regexp");
    if (!lib)
        return a;
    using kiv::lazylib::resolve;
    a.compile = resolve<decltype(a.compile)>(lib, "pcre_compile");
    a.study = resolve<decltype(a.study)>(lib, "pcre_study");
    a.free_study = resolve<decltype(a.free_study)>(lib, "pcre_free_study");
    a.exec = resolve<decltype(a.exec)>(lib, "pcre_exec");
    a.fullinfo = resolve<decltype(a.fullinfo)>(lib, "pcre_fullinfo");
    a.config = resolve<decltype(a.config)>(lib, "pcre_config");
    a.maketables = resolve<decltype(a.maketables)>(lib, "pcre_maketables");
    // pcre_free is a variable holding the function.
    auto **freeVar = resolve<void (**)(void *)>(lib, "pcre_free");
    a.release = freeVar ? *freeVar : nullptr;
    if (!a.compile || !a.study || !a.free_study || !a.exec || !a.fullinfo || !a.config || !a.maketables ||
        !a.release)
        return Api{};
    // The matcher answers its frame size, negated, to this call.
    int frame = -a.exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    // An answer that is not negative falls back to 1024: exec returning 5 makes frame -5.
    a.frameSize = frame > 0 ? frame : 1024;
    return a;
}

} // namespace

const Api *api()
{
    static const Api s_api = load();
    return s_api.compile ? &s_api : nullptr;
}

} // namespace kiv::pcrelib
