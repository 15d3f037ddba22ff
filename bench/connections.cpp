// Cords from one outlet to N destinations: made one by one (each checked for
// a second cord to the same place), then all removed with the outlet; and
// the freeing alone, with the outlet and cord by cord from the destinations'
// side (as a patcher deleting boxes does). Time per cord should not grow
// with N.
#include <benchmark/benchmark.h>

#include <vector>

#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

struct Sink {
    t_object ob;
};

void sink_int(Sink *, t_atom_long) {}

t_class *g_sinkClass = nullptr;
t_object *g_source = nullptr;
std::vector<Sink *> g_sinks;

void setup(size_t n)
{
    if (!g_sinkClass) {
        mess_init();
        obex_init();
        inout_init();
        g_sinkClass = class_new("benchsink", nullptr, nullptr, sizeof(Sink), nullptr, 0);
        class_addmethod(g_sinkClass, reinterpret_cast<method>(sink_int), "int", A_LONG, 0);
        class_register(CLASS_NOBOX, g_sinkClass);
        g_source = static_cast<t_object *>(object_alloc(g_sinkClass));
    }
    while (g_sinks.size() < n)
        g_sinks.push_back(static_cast<Sink *>(object_alloc(g_sinkClass)));
}

void BM_FanOutConnectAndFree(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    setup(n);
    for (auto _ : state) {
        t_outlet *o = intout(g_source);
        for (size_t i = 0; i < n; i++)
            outlet_add(o, g_sinks[i]);
        // A second cord to each place is refused.
        benchmark::DoNotOptimize(outlet_add(o, g_sinks[n / 2]));
        freeobject(reinterpret_cast<t_object *>(o));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

t_outlet *fanOut(size_t n)
{
    t_outlet *o = intout(g_source);
    for (size_t i = 0; i < n; i++)
        outlet_add(o, g_sinks[i]);
    return o;
}

// The whole fan-out goes with its outlet.
void BM_FanOutFreeOutlet(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    setup(n);
    for (auto _ : state) {
        state.PauseTiming();
        t_outlet *o = fanOut(n);
        state.ResumeTiming();
        freeobject(reinterpret_cast<t_object *>(o));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Each cord removed on its own, oldest first (the order boxes made one after
// another are deleted in), then the empty outlet.
void BM_FanOutRemoveEach(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    setup(n);
    for (auto _ : state) {
        state.PauseTiming();
        t_outlet *o = fanOut(n);
        state.ResumeTiming();
        for (size_t i = 0; i < n; i++)
            outlet_rm(o, g_sinks[i]);
        freeobject(reinterpret_cast<t_object *>(o));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The mirror case: N outlets into one inlet object (which keeps a list of
// its feeders, newest first), made, then freed oldest first. timeConnect
// and timeFree choose the part that is timed.
void fanIn(benchmark::State &state, bool timeConnect, bool timeFree)
{
    const size_t n = static_cast<size_t>(state.range(0));
    setup(n);
    t_inlet *in = inlet_new(g_source, nullptr);
    std::vector<t_outlet *> outs(n);
    for (auto _ : state) {
        if (!timeConnect)
            state.PauseTiming();
        for (size_t i = 0; i < n; i++) {
            outs[i] = intout(g_sinks[i]);
            outlet_add(outs[i], in);
        }
        if (!timeConnect)
            state.ResumeTiming();
        if (!timeFree)
            state.PauseTiming();
        for (size_t i = 0; i < n; i++)
            freeobject(reinterpret_cast<t_object *>(outs[i]));
        if (!timeFree)
            state.ResumeTiming();
    }
    freeobject(reinterpret_cast<t_object *>(in));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_FanInConnect(benchmark::State &state) { fanIn(state, true, false); }
void BM_FanInFreeSources(benchmark::State &state) { fanIn(state, false, true); }

} // namespace

BENCHMARK(BM_FanInConnect)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FanInFreeSources)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FanOutFreeOutlet)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FanOutRemoveEach)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FanOutConnectAndFree)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
