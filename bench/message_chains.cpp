// One integer through chains of list shaping boxes: trigger fans it into
// both inlets of a pack, the pack's list is split again by an unpack, and in
// the second chain a route strips the list's head before the unpack. Reports
// the time per message and per box passed.
#include <benchmark/benchmark.h>

#include <vector>

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/lists.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

// route belongs to the routing boxes; the chain using it is skipped without it.
extern "C" __attribute__((weak)) void route_initclass(void);

namespace {

struct Sink {
    t_object ob;
    t_atom_long sum;
};

void sink_int(Sink *x, t_atom_long n) { x->sum += n; }

t_class *g_sink = nullptr;

void setup()
{
    if (g_sink)
        return;
    mess_init();
    obex_init();
    qnew_init();
    inout_init();
    proxy_initclass();
    trigger_initclass();
    pack_initclass();
    unpack_initclass();
    if (route_initclass)
        route_initclass();
    g_sink = class_new("benchlistsink", nullptr, nullptr, sizeof(Sink), nullptr, 0);
    class_addmethod(g_sink, reinterpret_cast<method>(sink_int), "int", A_LONG, 0);
    class_register(CLASS_NOBOX, g_sink);
}

t_object *box(const char *cls, std::vector<t_atom> args)
{
    return static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym(cls), long(args.size()), args.data()));
}

t_atom num(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

t_atom sym(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// Outlet k of from into inlet i of to.
void wire(t_object *from, long k, t_object *to, long i) { outlet_add(outlet_nth(from, k), inlet_nth(to, i)); }

struct Chain {
    t_object *head = nullptr;
    Sink *sink = nullptr;
    long boxes = 0;
};

// t b i -> pack 7 0 0 [-> route 7] -> unpack 0 0 -> sink (both outlets).
Chain makeChain(bool withRoute)
{
    setup();
    Chain c;
    t_object *t = box("t", {sym("b"), sym("i")});
    t_object *p = box("pack", {num(7), num(0), num(0)});
    t_object *u = box("unpack", {num(0), num(0)});
    c.sink = static_cast<Sink *>(object_alloc(g_sink));
    if (!t || !p || !u || !c.sink)
        return {};
    c.sink->sum = 0;
    wire(t, 1, p, 1);
    wire(t, 0, p, 0);
    c.boxes = 3;
    if (withRoute) {
        t_object *r = route_initclass ? box("route", {num(7)}) : nullptr;
        if (!r)
            return {};
        // The pack's first element is 7: route sends the rest on.
        wire(p, 0, r, 0);
        wire(r, 0, u, 0);
        c.boxes = 4;
    } else {
        wire(p, 0, u, 0);
    }
    wire(u, 0, &c.sink->ob, 0);
    wire(u, 1, &c.sink->ob, 0);
    c.head = t;
    return c;
}

void run(benchmark::State &state, bool withRoute)
{
    static Chain chains[2];
    Chain &c = chains[withRoute];
    if (!c.head)
        c = makeChain(withRoute);
    if (!c.head) {
        state.SkipWithError("a class of the chain is missing");
        return;
    }
    symbol *s_int = gensym("int");
    t_atom a = num(0);
    for (auto _ : state) {
        a.a_w.w_long++;
        typedmess(c.head, s_int, 1, &a);
    }
    benchmark::DoNotOptimize(c.sink->sum);
    if (c.sink->sum == 0)
        state.SkipWithError("nothing reached the end of the chain");
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_box"] = benchmark::Counter(double(state.iterations() * c.boxes),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_trigger_pack_unpack(benchmark::State &state) { run(state, false); }
void BM_trigger_pack_route_unpack(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_trigger_pack_unpack);
BENCHMARK(BM_trigger_pack_route_unpack);

} // namespace

BENCHMARK_MAIN();
