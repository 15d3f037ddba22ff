// Parameters: loading patchers of named parameter boxes (beside the same
// boxes without parameter mode), a hub's collect (gather and swap), and a
// host's automation per audio block (100 values of duration 0 and one tick
// per 64 samples at 48 kHz, scheduler time moving a block each round)
// beside plain setvalueof calls on the same boxes.
//
// The scaling cases time the small and the large size in one run and fail
// when the large one costs more than 15 times the small one; the block case
// fails when a block's work exceeds a quarter of the block (333 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_patcher.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherload.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/sysmem.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"

namespace {

using kiv::objsys::as_method;

// The smallest object that can be a parameter: one number, read and written through the two value
// methods below. The t_object must stay first, since the object system handles a Knob through a
// t_object pointer.
struct Knob {
    t_object ob;
    double value;
};

t_class *s_knob = nullptr;

void *knob_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Knob *>(object_alloc(s_knob));
    if (x)
        x->value = 0;
    return x;
}

// Writes into the caller's atom if there is one. With a null pointer or a count below 1 it
// allocates an atom and hands it back through av, with ac set to 1.
t_atom_long knob_getvalueof(Knob *x, long *ac, t_atom **av)
{
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        *ac = 1;
    }
    atom_setfloat(*av, x->value);
    return 0;
}

// Takes the first atom only. An empty list leaves the value as it was.
t_atom_long knob_setvalueof(Knob *x, long ac, t_atom *av)
{
    if (ac > 0)
        x->value = atom_getfloat(av);
    return 0;
}

// Every benchmark calls this, and a set s_knob shows that the class is already registered, so the
// rest is done once.
void setUp()
{
    kivbench::initPatcherModel("kivbench_pass");
    if (s_knob)
        return;
    jsonwriter_initclass();
    parameter_init();
    s_knob = class_new("kivbench_knob", as_method(knob_new), nullptr, sizeof(Knob), nullptr, A_GIMME, 0);
    class_addmethod(s_knob, as_method(knob_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(s_knob, as_method(knob_setvalueof), "setvalueof", A_CANT, 0);
    class_register(CLASS_BOX, s_knob);
}

// Patcher text with n knob boxes, 40 to a row: box 83 lies at x = (83 % 40) * 30 = 90 and y = 83 /
// 40 * 30 = 60, the division being an integer one. With parameters on, each box also gets its own
// long name, knob0 upward. The boxes are otherwise the same, so the two kinds can be compared.
std::string document(int n, bool parameters)
{
    std::string s = "{\"patcher\":{\"boxes\":[";
    char buf[512];
    for (int i = 0; i < n; i++) {
        if (parameters)
            snprintf(buf, sizeof buf,
                     "%s{\"box\":{\"id\":\"obj-%d\",\"kivclass\":\"newobj\",\"text\":\"kivbench_knob\","
                     "\"patching_rect\":[%d.0,%d.0,60.0,22.0],\"saved_object_attributes\":{\"parameter_enable\":1},"
                     "\"saved_attribute_attributes\":{\"valueof\":{\"parameter_longname\":\"knob%d\","
                     "\"parameter_type\":0,\"parameter_mmin\":0.0,\"parameter_mmax\":100.0,\"parameter_speedlim\":0.0}}}}",
                     i ? "," : "", i, (i % 40) * 30, i / 40 * 30, i);
        else
            snprintf(buf, sizeof buf,
                     "%s{\"box\":{\"id\":\"obj-%d\",\"kivclass\":\"newobj\",\"text\":\"kivbench_knob\","
                     "\"patching_rect\":[%d.0,%d.0,60.0,22.0]}}",
                     i ? "," : "", i, (i % 40) * 30, i / 40 * 30);
        s += buf;
    }
    return s + "]}}";
}

// Loads the text, sends the loadbang and runs the queued work before returning, so a caller's
// timing includes all three. Returns null if the load fails; otherwise the caller frees the
// patcher.
t_object *loadDocument(const std::string &doc)
{
    auto *p = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(nullptr, 0, doc.c_str(),
                                                                          static_cast<long>(doc.size()), 0, nullptr,
                                                                          CLASS_BOX));
    if (p)
        jpatcher_loadbang(p);
    // Load steps queued by records named outside a load run in one pass.
    long old = 0;
    // The limit is raised so that a single sched_dequeue can empty a long queue, then put back for
    // whatever runs later.
    sched_setqueuethrottle(1 << 30, &old);
    sched_dequeue();
    sched_setqueuethrottle(old, nullptr);
    return p;
}

long paramCount(t_object *hub)
{
    long n = 0;
    object_method(hub, gensym("getparamcount"), &n);
    return n;
}

// The returned time covers loadDocument only, not the count or the freeing. ok is cleared on
// failure and never set back to true, so one bad load in a series still shows at the end.
double secondsToLoad(const std::string &doc, long expected, bool parameters, bool *ok)
{
    auto t0 = std::chrono::steady_clock::now();
    t_object *p = loadDocument(doc);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!p) {
        *ok = false;
        return s;
    }
    if (parameters) {
        t_object *hub = parameter_get_hub_for_patcher(p, 0);
        // Without a hub the count is -1, which matches no expected number and so fails the check.
        long got = hub ? paramCount(hub) : -1;
        *ok = *ok && got == expected;
    }
    object_free(p);
    return s;
}

// Loads of n boxes (state.range(0)); parameter mode on or off.
void load(benchmark::State &state, bool parameters)
{
    setUp();
    const int n = int(state.range(0));
    const std::string doc = document(n, parameters);
    bool ok = true;
    // The returned seconds are ignored here. The library times the whole call, so these figures
    // include the parameter count and freeing the patcher.
    for (auto _ : state)
        secondsToLoad(doc, n, parameters, &ok);
    if (!ok)
        state.SkipWithError("the parameters did not all load");
    // A rate turned upside down gives seconds per box: 10 loads of 1,000 boxes in 2 s are 5,000
    // boxes a second, shown as 0.0002 s.
    state.counters["time_per_box"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadParameterBoxes(benchmark::State &state) { load(state, true); }
BENCHMARK(BM_LoadParameterBoxes)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPlainBoxes(benchmark::State &state) { load(state, false); }
BENCHMARK(BM_LoadPlainBoxes)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadParameterBoxesScaling(benchmark::State &state)
{
    setUp();
    const std::string small = document(1'000, true), large = document(10'000, true);
    bool ok = true;
    double ratio = 0;
    // Each round overwrites the ratio, so the last of the three is judged. Linear cost gives about
    // 10 and quadratic cost about 100: 20 ms against 240 ms is 12 and passes, 20 ms against 340 ms
    // is 17 and fails.
    for (auto _ : state) {
        double a = secondsToLoad(small, 1'000, true, &ok);
        double b = secondsToLoad(large, 10'000, true, &ok);
        ratio = b / a;
    }
    state.counters["ratio_10k_to_1k"] = ratio;
    if (!ok)
        state.SkipWithError("the parameters did not all load");
    else if (ratio > 15) {
        char why[120];
        snprintf(why, sizeof why, "loading 10,000 parameter boxes costs %.0f times loading 1,000 (at most 15)", ratio);
        state.SkipWithError(why);
    }
}
BENCHMARK(BM_LoadParameterBoxesScaling)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mean time of one gather followed by one swap. rounds must be above 0, as the total is divided by
// it.
double secondsToCollect(t_object *hub, int rounds)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        object_method(hub, gensym("gather"), reinterpret_cast<void *>(0));
        object_method(hub, gensym("swap"));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

// Both patchers stay loaded for the whole run, so loading is outside the measured loop. A failed
// load doesn't return early: the end of the function still frees whichever patcher was made.
void BM_CollectScaling(benchmark::State &state)
{
    setUp();
    t_object *small = loadDocument(document(1'000, true));
    t_object *large = loadDocument(document(10'000, true));
    t_object *hs = small ? parameter_get_hub_for_patcher(small, 0) : nullptr;
    t_object *hl = large ? parameter_get_hub_for_patcher(large, 0) : nullptr;
    if (!hs || !hl || paramCount(hs) != 1'000 || paramCount(hl) != 10'000) {
        state.SkipWithError("the parameters did not all load");
    } else {
        double a = 0, b = 0;
        for (auto _ : state) {
            // Twenty collects are averaged for each size. The counters keep the last round's
            // means, turned from seconds into microseconds.
            a = secondsToCollect(hs, 20);
            b = secondsToCollect(hl, 20);
        }
        state.counters["collect_1k_us"] = a * 1e6;
        state.counters["collect_10k_us"] = b * 1e6;
        state.counters["ratio_10k_to_1k"] = b / a;
        if (b / a > 15) {
            char why[160];
            snprintf(why, sizeof why, "a collect of 10,000 records (%.0f us) costs more than 15 times one of 1,000 (%.0f us)",
                     b * 1e6, a * 1e6);
            state.SkipWithError(why);
        }
    }
    if (small)
        object_free(small);
    if (large)
        object_free(large);
}
BENCHMARK(BM_CollectScaling)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One size (state.range(0)) alone, for profiles.
void BM_Collect(benchmark::State &state)
{
    setUp();
    const long n = long(state.range(0));
    t_object *p = loadDocument(document(int(n), true));
    t_object *hub = p ? parameter_get_hub_for_patcher(p, 0) : nullptr;
    if (!hub || paramCount(hub) != n) {
        state.SkipWithError("the parameters did not all load");
    } else {
        // Here the library's own timing counts, and the mean that secondsToCollect returns is
        // dropped.
        for (auto _ : state)
            secondsToCollect(hub, 1);
    }
    if (p)
        object_free(p);
}
BENCHMARK(BM_Collect)->Arg(1'000)->Arg(3'000)->Unit(benchmark::kMicrosecond);

constexpr double kBlockMs = 64.0 / 48.0; // 1.333 ms

// One block: 100 host values of duration 0, then a tick (or, plain, 100
// setvalueof calls); scheduler time moves a block each round.
void block(benchmark::State &state, bool host)
{
    setUp();
    t_object *p = loadDocument(document(100, true));
    t_object *hub = p ? parameter_get_hub_for_patcher(p, 0) : nullptr;
    if (!hub || paramCount(hub) != 100) {
        state.SkipWithError("the parameters did not all load");
        if (p)
            object_free(p);
        return;
    }
    using SetFn = void *(*)(t_object *, long, double, double, double, double);
    // Both methods are looked up once, outside the loop, so that the lookup isn't timed. The
    // pointer type has to agree with the hub's method: doubles are commonly passed in other
    // registers than integers, so a wrong type would garble the arguments.
    auto set = reinterpret_cast<SetFn>(object_method_direct_getmethod(hub, gensym("setautomationvalue")));
    auto tick = object_method_direct_getmethod(hub, gensym("tick"));
    std::vector<t_object *> knobs;
    {
        long n = 0;
        t_atom *boxes = nullptr;
        // The array of boxes is freed here, but the objects taken from it still belong to the
        // patcher and are valid only until it is freed.
        jpatcher_getboxes(p, &n, &boxes);
        for (long i = 0; i < n; i++)
            knobs.push_back(jbox_get_object(static_cast<t_object *>(atom_getobj(boxes + i))));
        sysmem_freeptr(boxes);
    }
    t_scheduler *sched = scheduler_get();
    double now = 1000, worst = 0, total = 0;
    long round = 0;
    for (auto _ : state) {
        now += kBlockMs;
        // The clock moves first, so the values below are stamped with the scheduler's present
        // time. It also moves before t0, which keeps it out of the block's own figure.
        scheduler_settime(sched, now);
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < 100; i++) {
            // Values stay within 0 to 99, and each parameter changes every round: number 90 gets
            // 90 in round 0 and (13 + 90) % 100 = 3 in round 1. No call repeats the value set
            // before it.
            double v = double((round * 13 + i) % 100);
            if (host) {
                set(hub, i, v, now, 0, 0);
            } else {
                t_atom a;
                atom_setfloat(&a, v);
                object_setvalueof(knobs[size_t(i)], 1, &a);
            }
        }
        // The tick is timed along with the 100 values, as both belong to a block's work.
        if (host)
            tick(hub);
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us);
        total += us;
        round++;
    }
    state.counters["block_budget_us"] = kBlockMs * 1000 / 4;
    state.counters["worst_block_us"] = worst;
    // Guards against dividing by zero when no round was run.
    double mean = state.iterations() > 0 ? total / double(state.iterations()) : 0;
    state.counters["mean_block_us"] = mean;
    // The mean decides, so a single slow block shows up only in worst_block_us. The plain variant
    // is there for comparison and never fails on time.
    if (host && mean > kBlockMs * 1000 / 4)
        state.SkipWithError("a block's automation costs more than a quarter of the block");
    object_free(p);
}

void BM_HostBlock(benchmark::State &state) { block(state, true); }
// 3,000 blocks move scheduler time by 4,000 ms, from 1,000 to 5,000.
BENCHMARK(BM_HostBlock)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_PlainSetvalueofBlock(benchmark::State &state) { block(state, false); }
BENCHMARK(BM_PlainSetvalueofBlock)->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
