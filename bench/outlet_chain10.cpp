// A chain of 10 objects fed from one outlet, with message tracing off: each
// object passes on what it gets through its own outlet. Timed for an int
// (the cached hop) and for a two-atom list (the general delivery at every
// hop), so that the cost of the untraced path of delivery can be compared
// between builds.
#include <benchmark/benchmark.h>

#include <vector>

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

constexpr int kObjects = 10;

struct Link {
    t_object ob;
    t_outlet *out;
    t_atom_long last;
};

void link_int(Link *x, t_atom_long v)
{
    x->last = v;
    outlet_int(x->out, v + 1);
}

void link_list(Link *x, t_symbol *s, long ac, t_atom *av)
{
    x->last = ac;
    outlet_list(x->out, s, short(ac), av);
}

struct Source {
    t_object ob;
};

t_outlet *g_intSource = nullptr;
t_outlet *g_listSource = nullptr;
std::vector<Link *> g_intChain, g_listChain;

t_outlet *makeChain(t_class *c, const char *type, std::vector<Link *> &chain)
{
    static t_class *sc = [] {
        t_class *k = class_new("bench_chain_source", nullptr, nullptr, sizeof(Source), nullptr, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *src = static_cast<Source *>(object_alloc(sc));
    t_outlet *head = outlet_new(src, type);
    t_outlet *prev = head;
    for (int i = 0; i < kObjects; i++) {
        auto *x = static_cast<Link *>(object_alloc(c));
        x->out = outlet_new(x, type);
        x->last = 0;
        outlet_add(prev, x);
        prev = x->out;
        chain.push_back(x);
    }
    return head;
}

void setup()
{
    if (g_intSource)
        return;
    mess_init();
    obex_init();
    inout_init();
    t_class *c = class_new("bench_chain_link", nullptr, nullptr, sizeof(Link), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(link_int), "int", A_LONG, 0);
    class_addmethod(c, reinterpret_cast<method>(link_list), "list", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    g_intSource = makeChain(c, "int", g_intChain);
    g_listSource = makeChain(c, "list", g_listChain);
}

void BM_chain10_int(benchmark::State &state)
{
    setup();
    t_atom_long v = 0;
    for (auto _ : state)
        outlet_int(g_intSource, v++);
    benchmark::DoNotOptimize(g_intChain.back()->last);
}

void BM_chain10_list(benchmark::State &state)
{
    setup();
    t_atom a[2];
    atom_setlong(a, 1);
    atom_setfloat(a + 1, 2.5);
    t_symbol *list = gensym("list");
    for (auto _ : state)
        outlet_list(g_listSource, list, 2, a);
    benchmark::DoNotOptimize(g_listChain.back()->last);
}

BENCHMARK(BM_chain10_int);
BENCHMARK(BM_chain10_list);

} // namespace

BENCHMARK_MAIN();
