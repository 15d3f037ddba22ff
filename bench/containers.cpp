// Cost of the kernel's linked list and hash table, which every dictionary,
// obex and patcher list is built from: making, filling, looking up and
// freeing small ones, and the bytes an empty or small one occupies.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/symbol.h"

namespace {

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The application always runs several threads; in a process of one
    // thread the C library's mutexes skip their atomic operations, which
    // would flatter them here.
    std::thread([] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    // The allocator the application runs with: small blocks from the pooled
    // heap.
    utils_init();
    mess_init();
    obex_init();
}

// Keys as a dictionary has them: symbols.
const std::vector<symbol *> &keys()
{
    static const std::vector<symbol *> k = [] {
        std::vector<symbol *> v;
        const char *names[] = {"kivclass", "id", "text", "patching_rect", "numinlets", "numoutlets",
                               "outlettype", "fontsize", "fontname", "color", "hidden", "varname",
                               "presentation", "background", "ignoreclick", "annotation"};
        for (const char *n : names)
            v.push_back(gensym(n));
        return v;
    }();
    return k;
}

// Bytes held per container: the growth of the memory taken from the system
// over a large batch, less what lies unused in the pooled heap's lists (the
// heap takes 256 KB at a time, so a batch of several megabytes makes its
// last block's unused tail negligible). These run first and keep their
// containers, so that no freed pieces are handed out again.
double inUse()
{
    // Blocks above the mapping threshold (the heap's own) count apart.
    struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

template <typename Make>
void bytesPer(benchmark::State &state, Make make)
{
    setup();
    const long batch = long(state.range(0));
    double bytes = 0;
    for (auto _ : state) {
        const double before = inUse() - double(freelist_total());
        for (long i = 0; i < batch; i++)
            benchmark::DoNotOptimize(make());
        const double after = inUse() - double(freelist_total());
        bytes = (after - before) / double(batch);
    }
    state.counters["bytes_each"] = bytes;
}

void BM_BytesEmptyLinklist(benchmark::State &state)
{
    bytesPer(state, [] { return static_cast<void *>(linklist_new()); });
}
BENCHMARK(BM_BytesEmptyLinklist)->Arg(65536)->Iterations(1);

void BM_BytesEmptyHashtab(benchmark::State &state)
{
    bytesPer(state, [] { return static_cast<void *>(hashtab_new(0)); });
}
BENCHMARK(BM_BytesEmptyHashtab)->Arg(65536)->Iterations(1);

// Four data values in four slots, as a parsed box's dictionary holds.
void BM_BytesHashtab4(benchmark::State &state)
{
    bytesPer(
        state,
        [] {
            t_hashtab *x = hashtab_new(0);
            for (long i = 0; i < 4; i++)
                hashtab_storelong(x, keys()[size_t(i)], i);
            return static_cast<void *>(x);
        });
}
BENCHMARK(BM_BytesHashtab4)->Arg(16384)->Iterations(1);

void BM_BytesLinklist4(benchmark::State &state)
{
    bytesPer(
        state,
        [] {
            t_linklist *x = linklist_new();
            linklist_flags(x, LINKLIST_REFERENCES);
            for (long i = 0; i < 4; i++)
                linklist_append(x, reinterpret_cast<void *>(uintptr_t(i + 1)));
            return static_cast<void *>(x);
        });
}
BENCHMARK(BM_BytesLinklist4)->Arg(65536)->Iterations(1);

void BM_LinklistNewFree(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        t_linklist *x = linklist_new();
        benchmark::DoNotOptimize(x);
        object_free(x);
    }
}
BENCHMARK(BM_LinklistNewFree);

// A list of n references: made, filled, walked by funall and freed.
void BM_LinklistAppendFunallFree(benchmark::State &state)
{
    setup();
    const long n = long(state.range(0));
    long sum = 0;
    for (auto _ : state) {
        t_linklist *x = linklist_new();
        linklist_flags(x, LINKLIST_REFERENCES);
        for (long i = 0; i < n; i++)
            linklist_append(x, reinterpret_cast<void *>(uintptr_t(i + 1)));
        linklist_funall(
            x,
            reinterpret_cast<method>(+[](void *item, void *s) -> void * {
                *static_cast<long *>(s) += long(reinterpret_cast<uintptr_t>(item));
                return nullptr;
            }),
            &sum);
        object_free(x);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LinklistAppendFunallFree)->Arg(4)->Arg(64);

void BM_LinklistGetindex(benchmark::State &state)
{
    setup();
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_REFERENCES);
    for (long i = 0; i < 8; i++)
        linklist_append(x, reinterpret_cast<void *>(uintptr_t(i + 1)));
    long i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linklist_getindex(x, i));
        i = (i + 1) & 7;
    }
    object_free(x);
}
BENCHMARK(BM_LinklistGetindex);

void BM_HashtabNewFree(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        t_hashtab *x = hashtab_new(0);
        benchmark::DoNotOptimize(x);
        object_free(x);
    }
}
BENCHMARK(BM_HashtabNewFree);

// A table of n symbol keys holding data: made, stored into, freed.
void BM_HashtabStoreFree(benchmark::State &state)
{
    setup();
    const auto &k = keys();
    const long n = long(state.range(0));
    for (auto _ : state) {
        t_hashtab *x = hashtab_new(0);
        for (long i = 0; i < n; i++)
            hashtab_storelong(x, k[size_t(i)], i);
        object_free(x);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashtabStoreFree)->Arg(4)->Arg(16);

// A table of n keys holding objects it does not own, let go of by a chuck
// (the way a dictionary drops its table).
void BM_HashtabStoreChuck(benchmark::State &state)
{
    setup();
    const auto &k = keys();
    const long n = long(state.range(0));
    for (auto _ : state) {
        t_hashtab *x = hashtab_new(0);
        for (long i = 0; i < n; i++)
            hashtab_store(x, k[size_t(i)], reinterpret_cast<t_object *>(x));
        hashtab_chuck(x);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashtabStoreChuck)->Arg(4)->Arg(16);

// Storing again under present keys: the replace path.
void BM_HashtabReplace(benchmark::State &state)
{
    setup();
    const auto &k = keys();
    t_hashtab *x = hashtab_new(0);
    for (symbol *s : k)
        hashtab_storelong(x, s, 0);
    size_t i = 0;
    t_atom_long v = 0;
    for (auto _ : state) {
        hashtab_storelong(x, k[i], ++v);
        if (++i == k.size())
            i = 0;
    }
    object_free(x);
}
BENCHMARK(BM_HashtabReplace);

void BM_HashtabLookupHit(benchmark::State &state)
{
    setup();
    const auto &k = keys();
    t_hashtab *x = hashtab_new(0);
    for (size_t i = 0; i < k.size(); i++)
        hashtab_storelong(x, k[i], t_atom_long(i));
    size_t i = 0;
    for (auto _ : state) {
        t_object *v = nullptr;
        benchmark::DoNotOptimize(hashtab_lookup(x, k[i], &v));
        benchmark::DoNotOptimize(v);
        if (++i == k.size())
            i = 0;
    }
    object_free(x);
}
BENCHMARK(BM_HashtabLookupHit);

void BM_HashtabLookupMiss(benchmark::State &state)
{
    setup();
    const auto &k = keys();
    t_hashtab *x = hashtab_new(0);
    for (size_t i = 0; i < 4; i++)
        hashtab_storelong(x, k[i], t_atom_long(i));
    size_t i = 4;
    for (auto _ : state) {
        t_object *v = nullptr;
        benchmark::DoNotOptimize(hashtab_lookup(x, k[i], &v));
        if (++i == k.size())
            i = 4;
    }
    object_free(x);
}
BENCHMARK(BM_HashtabLookupMiss);

} // namespace

BENCHMARK_MAIN();
