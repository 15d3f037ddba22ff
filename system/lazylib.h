// Libraries opened on their first use instead of with the program, and the
// forwarders that stand for their functions: a run that never needs one
// does not map it or bind its symbols at start.
#pragma once

#include <dlfcn.h>

#include "kiv/post.h"

namespace kiv::lazylib {

// The library, or null with why posted under `who` once per caller's static.
inline void *open(const char *file, const char *who)
{
    void *h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        kiv_error("%s: unable to load %s: %s", who, file, why ? why : "");
    }
    return h;
}

template <typename F>
F resolve(void *library, const char *name)
{
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

} // namespace kiv::lazylib

// One forwarder: the function of the library `lib()` opens, or `fail` when
// that library is missing.
#define KIV_LAZY_FORWARD(lib, ret, name, params, args, fail)                                                           \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        static const auto real = kiv::lazylib::resolve<ret(*) params>(lib(), #name);                                  \
        if (!real)                                                                                                     \
            return fail;                                                                                               \
        return real args;                                                                                              \
    }

#define KIV_LAZY_FORWARD_VOID(lib, name, params, args)                                                                 \
    extern "C" void name params                                                                                        \
    {                                                                                                                  \
        static const auto real = kiv::lazylib::resolve<void(*) params>(lib(), #name);                                  \
        if (real)                                                                                                      \
            real args;                                                                                                 \
    }
