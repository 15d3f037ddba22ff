// Every fuzz target lives in one program, which links the kernel once rather
// than once a target; it runs the target its name gives (kiv_fuzz_json runs
// json), the build making a link of that name for each.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define KIV_FUZZ_TARGET(name) extern "C" int kivfuzz_entry_##name(const uint8_t *, size_t);
#include "fuzz/fuzz_targets.inc"
#undef KIV_FUZZ_TARGET

namespace {

struct Entry {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

const Entry kEntries[] = {
#define KIV_FUZZ_TARGET(name) {#name, kivfuzz_entry_##name},
#include "fuzz/fuzz_targets.inc"
#undef KIV_FUZZ_TARGET
};

int (*chosen)(const uint8_t *, size_t) = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const char *self = *argc > 0 ? (*argv)[0] : "";
    const char *base = std::strrchr(self, '/');
    base = base ? base + 1 : self;
    static const char prefix[] = "kiv_fuzz_";
    if (std::strncmp(base, prefix, sizeof prefix - 1) == 0)
        for (const Entry &e : kEntries)
            if (std::strcmp(base + sizeof prefix - 1, e.name) == 0)
                chosen = e.run;
    if (!chosen) {
        std::fprintf(stderr, "%s: run as kiv_fuzz_TARGET, where TARGET is one of:", base);
        for (const Entry &e : kEntries)
            std::fprintf(stderr, " %s", e.name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return chosen(data, size);
}
