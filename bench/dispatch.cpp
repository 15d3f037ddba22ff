// Cost per call of typedmess and object_method against a direct call of the
// same method, in one run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

// Times one small method reached three ways: through a function pointer, through typedmess and
// through object_method. The three benchmarks share one object and one method symbol, which setup
// must create before a loop uses them. The method adds to a running total, so each call has an
// effect, and main divides the two dispatch times by the direct one.
struct Counter {
    t_object ob;
    t_atom_long total;
};

// Kept out of line so that the direct case pays for a real call.
__attribute__((noinline)) void *counter_add(Counter *x, t_atom_long v)
{
    x->total += v;
    return nullptr;
}

Counter *g_x;
symbol *g_add;

void setup()
{
    // Every benchmark calls this, possibly more than once; the class must be registered only the
    // first time.
    if (g_x)
        return;
    mess_init();
    obex_init();
    t_class *c = class_new("benchcounter", nullptr, nullptr, sizeof(Counter), nullptr, 0);
    // A realistic list: the method sits behind a dozen others.
    for (int i = 0; i < 12; i++)
        class_addmethod(c, reinterpret_cast<method>(counter_add), ("filler" + std::to_string(i)).c_str(), A_LONG, 0);
    class_addmethod(c, reinterpret_cast<method>(counter_add), "add", A_LONG, 0);
    class_register(CLASS_NOBOX, c);
    g_x = static_cast<Counter *>(object_alloc(c));
    g_add = gensym("add");
}


void BM_direct(benchmark::State &state)
{
    setup();
    auto *fn = &counter_add;
    // Hides the pointer's value from the optimizer, so the call stays indirect.
    benchmark::DoNotOptimize(fn);
    for (auto _ : state)
        fn(g_x, 1);
    benchmark::DoNotOptimize(g_x->total);
}

void BM_typedmess(benchmark::State &state)
{
    setup();
    // The atom is filled once, outside the loop, so only the dispatch is timed.
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = 1;
    for (auto _ : state)
        typedmess(&g_x->ob, g_add, 1, &a);
    benchmark::DoNotOptimize(g_x->total);
}

void BM_object_method(benchmark::State &state)
{
    setup();
    for (auto _ : state)
        object_method(g_x, g_add, reinterpret_cast<void *>(1));
    benchmark::DoNotOptimize(g_x->total);
}

BENCHMARK(BM_direct);
BENCHMARK(BM_typedmess);
BENCHMARK(BM_object_method);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    auto &g_ns = reporter.ns;
    double direct = g_ns["BM_direct"];
    // Guards the divisions: 2 ns direct and 9 ns for typedmess print 4.5x and "met".
    if (direct > 0) {
        std::printf("typedmess / direct call: %.1fx\n", g_ns["BM_typedmess"] / direct);
        std::printf("object_method / direct call: %.1fx\n", g_ns["BM_object_method"] / direct);
        std::printf("typedmess %.1f ns; goal (at most 10 ns): %s\n", g_ns["BM_typedmess"],
                    g_ns["BM_typedmess"] <= 10 ? "met" : "not met");
    }
    return 0;
}
