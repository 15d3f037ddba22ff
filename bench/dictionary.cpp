// Dictionary costs on the shapes a patcher load makes: a small box
// dictionary (five keys, one of them a four-atom rectangle) built and freed,
// cloned, filled from another with copyunique and from a class prototype, and
// the memory one such dictionary holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/symbol.h"

namespace {

struct Keys {
    symbol *kivclass, *id, *text, *numinlets, *rect, *fontsize, *hidden;
};

const Keys &keys()
{
    static const Keys k = [] {
        mess_init();
        obex_init();
        return Keys{gensym("kivclass"), gensym("id"),   gensym("text"),  gensym("numinlets"),
                    gensym("patching_rect"), gensym("fontsize"), gensym("hidden")};
    }();
    return k;
}

void fillBox(t_dictionary *d)
{
    const Keys &k = keys();
    t_atom rect[4];
    atom_setfloat(rect + 0, 20.0);
    atom_setfloat(rect + 1, 50.0);
    atom_setfloat(rect + 2, 60.0);
    atom_setfloat(rect + 3, 22.0);
    dictionary_appendsym(d, k.kivclass, gensym("newobj"));
    dictionary_appendsym(d, k.id, gensym("obj-2"));
    dictionary_appendsym(d, k.text, gensym("+ 1"));
    dictionary_appendlong(d, k.numinlets, 2);
    dictionary_appendatoms(d, k.rect, 4, rect);
}

t_dictionary *newBox()
{
    t_dictionary *d = dictionary_new();
    fillBox(d);
    return d;
}

void BM_DictionaryBuildFree(benchmark::State &state)
{
    keys();
    for (auto _ : state) {
        t_dictionary *d = newBox();
        benchmark::DoNotOptimize(d);
        object_free(d);
    }
}
BENCHMARK(BM_DictionaryBuildFree);

// Appending under keys already held: the entry is found and its value
// replaced in place, in one probe of the table.
void BM_DictionaryAppendExisting(benchmark::State &state)
{
    const Keys &k = keys();
    t_dictionary *d = newBox();
    long i = 0;
    for (auto _ : state) {
        dictionary_appendlong(d, k.numinlets, ++i);
        dictionary_appendsym(d, k.text, k.id);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    object_free(d);
}
BENCHMARK(BM_DictionaryAppendExisting);

void BM_DictionaryLookup(benchmark::State &state)
{
    const Keys &k = keys();
    t_dictionary *d = newBox();
    long ac = 0;
    t_atom *av = nullptr;
    for (auto _ : state) {
        dictionary_getatoms(d, k.rect, &ac, &av);
        benchmark::DoNotOptimize(av);
    }
    object_free(d);
}
BENCHMARK(BM_DictionaryLookup);

// The clone and its free: a box copied and dropped.
void BM_DictionaryCloneFree(benchmark::State &state)
{
    keys();
    t_dictionary *src = newBox();
    for (auto _ : state) {
        t_dictionary *c = dictionary_clone(src);
        benchmark::DoNotOptimize(c);
        object_free(c);
    }
    object_free(src);
}
BENCHMARK(BM_DictionaryCloneFree);

// A two-key dictionary completed from a five-key one, then freed.
void BM_DictionaryCopyUniqueFree(benchmark::State &state)
{
    const Keys &k = keys();
    t_dictionary *src = newBox();
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, k.kivclass, gensym("newobj"));
        dictionary_appendsym(d, k.text, gensym("+ 2"));
        dictionary_copyunique(d, src);
        benchmark::DoNotOptimize(d);
        object_free(d);
    }
    object_free(src);
}
BENCHMARK(BM_DictionaryCopyUniqueFree);

// A box dictionary completed from a class prototype of ten defaults (four of
// them atom arrays, as the box classes' colours and rectangles are).
void BM_DictionaryCopyUniqueDefaults(benchmark::State &state)
{
    const Keys &k = keys();
    static t_class *c = [] {
        t_class *cls = class_new("benchdictproto", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(CLASS_NOBOX, cls);
        t_dictionary *p = dictionary_prototypefromclass(cls);
        dictionary_readonly(p, 0);
        t_atom four[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(four + i, 0.25 * i);
        const char *names[] = {"color", "bgcolor", "textcolor", "presentation_rect"};
        for (const char *n : names)
            dictionary_appendatoms(p, gensym(n), 4, four);
        const char *longs[] = {"fontsize", "hidden", "ignoreclick", "presentation", "background", "fontface"};
        for (const char *n : longs)
            dictionary_appendlong(p, gensym(n), 1);
        dictionary_readonly(p, 1);
        return cls;
    }();
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, k.kivclass, gensym("newobj"));
        dictionary_copyunique_defaults(d, c);
        benchmark::DoNotOptimize(d);
        object_free(d);
    }
}
BENCHMARK(BM_DictionaryCopyUniqueDefaults);

void BM_AtomArrayNewFree(benchmark::State &state)
{
    keys();
    t_atom four[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(four + i, i);
    for (auto _ : state) {
        t_atomarray *a = atomarray_new(4, four);
        benchmark::DoNotOptimize(a);
        object_free(a);
    }
}
BENCHMARK(BM_AtomArrayNewFree);

size_t heapInUse()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What one small box dictionary holds, over many kept alive at once.
void BM_DictionaryBytes(benchmark::State &state)
{
    keys();
    constexpr int kCount = 20000;
    std::vector<t_dictionary *> held;
    held.reserve(kCount);
    double perDict = 0;
    for (auto _ : state) {
        // Warm the allocator's own structures so that they are not counted.
        object_free(newBox());
        size_t before = heapInUse();
        for (int i = 0; i < kCount; i++)
            held.push_back(newBox());
        size_t after = heapInUse();
        perDict = double(after - before) / kCount;
        state.PauseTiming();
        for (t_dictionary *d : held)
            object_free(d);
        held.clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_dict"] = perDict;
}
BENCHMARK(BM_DictionaryBytes)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
