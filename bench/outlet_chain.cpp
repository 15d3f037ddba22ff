// A chain of 1,000 objects, each adding 1 and sending the result on through
// outlet_int, driven 10,000 times, against the same chain as plain indirect
// calls; prints the time per hop of both and their ratio.
//
// The plain chain's call is its function's last act, so the compiler makes it
// a jump: that chain never returns until its end. A hop cannot do that (it
// counts the depth back and returns 1 after the call), so the chain is also
// timed with calls that return to their caller, as a hop's call does, and
// both ratios are printed.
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

// The same chain with calls that return to their caller before it returns.
struct Returning {
    void *(*fn)(Returning *, t_atom_long);
    Returning *next;
    t_atom_long last;
};

void *returning_int(Returning *x, t_atom_long v)
{
    x->last = v + 1;
    if (x->next)
        x->next->fn(x->next, v + 1);
    return x;
}

std::vector<Returning> g_returning;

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

void BM_returning_chain(benchmark::State &state)
{
    if (g_returning.empty()) {
        g_returning.resize(kHops);
        for (int i = 0; i < kHops; i++)
            g_returning[i] = {returning_int, i + 1 < kHops ? &g_returning[i + 1] : nullptr, 0};
    }
    Returning *head = &g_returning.front();
    benchmark::DoNotOptimize(head);
    for (auto _ : state)
        benchmark::DoNotOptimize(head->fn(head, 0));
    benchmark::DoNotOptimize(g_returning.back().last);
}

BENCHMARK(BM_outlet_chain)->Iterations(kDrives);
BENCHMARK(BM_plain_chain)->Iterations(kDrives);
BENCHMARK(BM_returning_chain)->Iterations(kDrives);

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
    double returning = reporter.timeOf("BM_returning_chain") / kHops;
    if (outlet > 0 && returning > 0)
        std::printf("indirect call that returns: %.2f ns per hop; ratio %.1fx\n", returning, outlet / returning);
    return 0;
}
