// A chain of 1,000 objects, each adding 1 and sending the result on through
// outlet_int, driven 10,000 times, against the same chain as plain indirect
// calls; prints the time per hop of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

constexpr int kHops = 1000;
constexpr int kDrives = 10000;

struct Adder {
    t_object ob;
    t_outlet *out;
    t_atom_long last;
};

void adder_int(Adder *x, t_atom_long v)
{
    x->last = v + 1;
    outlet_int(x->out, v + 1);
}

std::vector<Adder *> g_chain;

void setupChain()
{
    if (!g_chain.empty())
        return;
    mess_init();
    obex_init();
    inout_init();
    t_class *c = class_new("benchadder", nullptr, nullptr, sizeof(Adder), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(adder_int), "int", A_LONG, 0);
    class_register(CLASS_NOBOX, c);
    for (int i = 0; i < kHops; i++) {
        auto *x = static_cast<Adder *>(object_alloc(c));
        x->out = intout(x);
        if (!g_chain.empty())
            outlet_add(g_chain.back()->out, x);
        g_chain.push_back(x);
    }
}

// The same chain as indirect C++ calls.
struct Plain {
    void (*fn)(Plain *, t_atom_long);
    Plain *next;
    t_atom_long last;
};

void plain_int(Plain *x, t_atom_long v)
{
    x->last = v + 1;
    if (x->next)
        x->next->fn(x->next, v + 1);
}

std::vector<Plain> g_plain;

void BM_outlet_chain(benchmark::State &state)
{
    setupChain();
    for (auto _ : state)
        adder_int(g_chain.front(), 0);
    benchmark::DoNotOptimize(g_chain.back()->last);
}

void BM_plain_chain(benchmark::State &state)
{
    if (g_plain.empty()) {
        g_plain.resize(kHops);
        for (int i = 0; i < kHops; i++)
            g_plain[i] = {plain_int, i + 1 < kHops ? &g_plain[i + 1] : nullptr, 0};
    }
    Plain *head = &g_plain.front();
    benchmark::DoNotOptimize(head);
    for (auto _ : state)
        head->fn(head, 0);
    benchmark::DoNotOptimize(g_plain.back().last);
}

BENCHMARK(BM_outlet_chain)->Iterations(kDrives);
BENCHMARK(BM_plain_chain)->Iterations(kDrives);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    double outlet = reporter.timeOf("BM_outlet_chain") / kHops;
    double plain = reporter.timeOf("BM_plain_chain") / kHops;
    if (outlet > 0 && plain > 0)
    {
        std::printf("outlet_int: %.2f ns per hop; indirect call: %.2f ns per hop; ratio %.1fx\n", outlet, plain,
                    outlet / plain);
        std::printf("goal (at most 8 ns and 4x the call): %s\n", outlet <= 8 && outlet <= 4 * plain ? "met" : "not met");
    }
    return 0;
}
