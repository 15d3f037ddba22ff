// gate: messages at the right inlet pass out of the one open outlet, or
// nowhere when the gate is closed.
#include <cstdio>
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "internals/routing_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/routing.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

// Routes whatever arrives at a second inlet by retargeting that inlet, so no gate method handles
// the routed messages itself. Numbers pass through gate_open, which clamps them, records the
// choice in open and points data at one outlet or at a shared object that swallows messages.
// gate_new must have the outlets and the inlet in place before it calls gate_open for the starting
// state. The swallowing object is made on first request and the gates share it.
struct t_gate {
    t_object ob;
    t_outlet **outs; // outs[0] is outlet 1, the leftmost
    t_inlet *data;
    t_int32 count;
    t_atom_long open; // 0: closed
};

t_class *s_gate_class = nullptr;

void swallow(t_object *) {}
void swallowSym(t_object *, symbol *, long, t_atom *) {}
void swallowLong(t_object *, t_atom_long) {}
void swallowFloat(t_object *, double) {}

void gate_open(t_gate *x, t_atom_long n)
{
    // Any negative number means outlet 1, and anything past the end means the last outlet. With
    // count 3, -2 opens outlet 1, 7 opens outlet 3, and 0 closes the gate.
    if (n < 0)
        n = 1;
    if (n > x->count)
        n = x->count;
    x->open = n;
    // The number counts from 1 but outs from 0, hence n - 1. Zero must not reach the array, so it
    // selects the sink.
    inlet_to(x->data, n ? static_cast<void *>(x->outs[n - 1]) : static_cast<void *>(kiv::routing::sink()));
}

void gate_int(t_gate *x, t_atom_long n) { gate_open(x, n); }

void gate_float(t_gate *x, double f) { gate_open(x, kiv::routing::selectorFromFloat(f)); }

// Reports the state, 0 when closed, from the leftmost outlet whichever one is open.
void gate_bang(t_gate *x) { outlet_int(x->outs[0], x->open); }

void gate_assist(t_gate *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == ASSIST_INLET) {
        if (arg == 0)
            std::snprintf(dst, ASSIST_STRING_MAX, " 0 Closes gate, Non-zero Opens Gate Outlet");
        else if (arg == 1)
            std::snprintf(dst, ASSIST_STRING_MAX, " Incoming Gated Messages");
    } else if (msg == ASSIST_OUTLET && arg >= 0 && arg < x->count) {
        // arg counts from 0 and open from 1: with open at 2, arg 1 reads "Gate Output 2 (Currently
        // Open)".
        std::snprintf(dst, ASSIST_STRING_MAX, "Gate Output %ld (Currently %s)", arg + 1,
                      arg + 1 == x->open ? "Open" : "Closed");
    }
}

void gate_free(t_gate *x)
{
    if (x->outs)
        sysmem_freeptr(x->outs);
    x->outs = nullptr;
}

void *gate_new(symbol *, long ac, t_atom *av)
{
    const auto [n, open] = kiv::routing::portArgs(ac, av, 1);
    auto *x = static_cast<t_gate *>(object_alloc(s_gate_class));
    if (!x)
        return nullptr;
    x->count = 0;
    x->open = 0;
    x->outs = reinterpret_cast<t_outlet **>(sysmem_newptrclear(t_ptr_size(n) * sizeof(t_outlet *)));
    if (!x->outs) {
        object_free(x);
        return nullptr;
    }
    x->count = t_int32(n);
    // Each new outlet lands to the left of the earlier ones, so they are made from the highest
    // index down to leave outs[0] leftmost.
    for (t_atom_long k = n - 1; k >= 0; k--)
        x->outs[k] = outlet_new(x, nullptr);
    x->data = c_inlet_new(x, kiv::routing::sink(), nullptr, nullptr);
    if (!x->data) {
        object_free(x);
        return nullptr;
    }
    gate_open(x, open);
    return x;
}

t_class *s_sink_class = nullptr;
t_object *s_sink = nullptr;

void makeSink()
{
    t_class *c = class_new("routing_sink", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(swallow), "bang", 0);
    class_addmethod(c, as_method(swallowLong), "int", A_LONG, 0);
    class_addmethod(c, as_method(swallowFloat), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(swallowSym), "list", A_GIMME, 0);
    class_addmethod(c, as_method(swallowSym), "anything", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    s_sink_class = c;
    s_sink = static_cast<t_object *>(object_alloc(c));
}

} // namespace

namespace kiv::routing {

t_object *sink()
{
    static std::once_flag once;
    // makeSink runs once even if several threads ask together; should it fail, s_sink stays null
    // for later callers too.
    std::call_once(once, makeSink);
    return s_sink;
}

} // namespace kiv::routing

extern "C" void gate_initclass(void)
{
    if (s_gate_class)
        return;
    t_class *c = class_new("gate", as_method(gate_new), as_method(gate_free), sizeof(t_gate), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(gate_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(gate_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(gate_bang), "bang", 0);
    class_addmethod(c, as_method(kiv::routing::controlInletInfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(gate_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_gate_class = c;
}
