// One send to a bus of 1,000 receive objects, each passing the integer on to
// a counter, from the main thread (the common case: no copy, direct calls);
// prints the time per receiver.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/through.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

constexpr int kReceivers = 1000;
constexpr int kSends = 10000;

// ob must stay the first member: the object system and counter_int use the same pointer.
struct Counter {
    t_object ob;
    t_atom_long sum;
};

void counter_int(Counter *x, t_atom_long v) { x->sum += v; }

Counter *g_counter = nullptr;
t_object *g_send = nullptr;

// Builds the bus once per process. g_send is assigned last and doubles as the mark that the set-up
// is done.
void setupBus()
{
    if (g_send)
        return;
    systhread_init();
    mess_init();
    obex_init();
    qnew_init();
    inout_init();
    send_initclass();
    receive_initclass();
    // The class has no constructor, so the one instance is allocated directly below and its sum
    // set by hand.
    t_class *c = class_new("benchbuscounter", nullptr, nullptr, sizeof(Counter), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(counter_int), "int", A_LONG, 0);
    class_register(CLASS_NOBOX, c);
    g_counter = static_cast<Counter *>(object_alloc(c));
    g_counter->sum = 0;
    t_atom name;
    atom_setsym(&name, gensym("benchbus"));
    for (int i = 0; i < kReceivers; i++) {
        auto *r = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("receive"), 1, &name));
        // The counter is attached straight to each receiver's first outlet, with no patcher or
        // cords between them.
        outlet_add(outlet_nth(r, 0), g_counter);
    }
    g_send = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("send"), 1, &name));
}

void BM_send_to_1000_receivers(benchmark::State &state)
{
    setupBus();
    t_atom one;
    atom_setlong(&one, 1);
    for (auto _ : state)
        typedmess(g_send, gensym("int"), 1, &one);
    benchmark::DoNotOptimize(g_counter->sum);
    // Each send must add 1 per receiver: 10,000 sends to 1,000 receivers make 10,000,000. A
    // smaller sum means the time covers less work than the result claims.
    if (g_counter->sum != (t_atom_long)state.iterations() * kReceivers)
        state.SkipWithError("a receiver was missed");
}

BENCHMARK(BM_send_to_1000_receivers)->Iterations(kSends);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    // The fixed iteration count adds a suffix to the run's name, which timeOf accepts. The time is
    // per send, so 5,000 ns would print as 5.00 ns per receiver.
    double t = reporter.timeOf("BM_send_to_1000_receivers");
    if (t > 0)
        std::printf("send: %.2f ns per receiver (%d receivers)\n", t / kReceivers, kReceivers);
    return 0;
}
