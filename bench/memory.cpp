// Cost of the small-block heap and of making and freeing objects, beside
// the system allocator doing the same.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

struct Plain {
    t_object ob;
    long value;
};

struct WithObex {
    t_object ob;
    long value;
    void *obex;
};

t_class *s_plain = nullptr;
t_class *s_withObex = nullptr;

void setUp()
{
    // Every benchmark that needs the heap or the two classes calls setUp before its loop; the flag
    // keeps later calls from registering the classes again.
    static bool done = false;
    if (done)
        return;
    done = true;
    mess_init();
    utils_init();
    obex_init();
    s_plain = class_new("benchplain", nullptr, nullptr, sizeof(Plain), nullptr, 0);
    class_register(CLASS_NOBOX, s_plain);
    s_withObex = class_new("benchwithobex", nullptr, nullptr, sizeof(WithObex), nullptr, 0);
    // The class has to know where in the struct its obex pointer lies, and is told so before it is
    // registered.
    class_obexoffset_set(s_withObex, long(offsetof(WithObex, obex)));
    class_register(CLASS_NOBOX, s_withObex);
}

void BM_GetbytesFree(benchmark::State &state)
{
    setUp();
    // freebytes is handed the size again, so the same value must go to both calls.
    const auto size = t_getbytes_size(state.range(0));
    for (auto _ : state) {
        char *p = getbytes(size);
        benchmark::DoNotOptimize(p);
        freebytes(p, size);
    }
}
BENCHMARK(BM_GetbytesFree)->Arg(24)->Arg(96)->Arg(472)->Arg(4000);
BENCHMARK(BM_GetbytesFree)->Arg(96)->Threads(4);

void BM_MallocFree(benchmark::State &state)
{
    const auto size = size_t(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        // A compiler may remove a malloc and free pair whose pointer is never used; this makes the
        // pointer count as used.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(24)->Arg(96)->Arg(472)->Arg(4000);
BENCHMARK(BM_MallocFree)->Arg(96)->Threads(4);

// A load's pattern: many blocks made, then all freed.
void BM_SysmemBurst(benchmark::State &state)
{
    setUp();
    // Sized before the loop, so the vector's own storage is not timed.
    std::vector<t_ptr> held(size_t(state.range(0)));
    for (auto _ : state) {
        // All the blocks are live together before the first is freed, unlike in the one-block
        // loops above. They are then freed oldest first.
        for (auto &p : held)
            p = sysmem_newptr(72);
        for (auto p : held)
            sysmem_freeptr(p);
    }
    // One item is a block made and freed: 3 iterations of 10,000 blocks count as 30,000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SysmemBurst)->Arg(10000);

void BM_MallocBurst(benchmark::State &state)
{
    std::vector<void *> held(size_t(state.range(0)));
    for (auto _ : state) {
        for (auto &p : held)
            p = std::malloc(88);
        for (auto p : held)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MallocBurst)->Arg(10000);

void BM_ObjectAllocFree(benchmark::State &state)
{
    setUp();
    for (auto _ : state) {
        void *x = object_alloc(s_plain);
        benchmark::DoNotOptimize(x);
        object_free(x);
    }
}
BENCHMARK(BM_ObjectAllocFree);

// WithObex adds only the obex pointer to Plain, so the gap to the benchmark above is what that
// slot costs.
void BM_ObjectWithObexAllocFree(benchmark::State &state)
{
    setUp();
    for (auto _ : state) {
        void *x = object_alloc(s_withObex);
        benchmark::DoNotOptimize(x);
        object_free(x);
    }
}
BENCHMARK(BM_ObjectWithObexAllocFree);

} // namespace

BENCHMARK_MAIN();
