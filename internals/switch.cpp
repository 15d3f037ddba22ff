// switch: messages at the one open data inlet pass out of the outlet; the
// other data inlets drop theirs.
#include <cstdio>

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

// Routes one of several data inlets to a single outlet by changing where the inlets point, so no
// method here handles the data messages themselves. Each data inlet starts at a shared sink, and
// selecting one points it at the outlet after sending the previous one back to the sink. The
// number of the open inlet counts from 1, with 0 for off, so its entry in the array is one lower.
struct t_switch {
    t_object ob;
    t_inlet **ins; // ins[0] is data inlet 1, the leftmost after the control inlet
    t_atom_long open; // 0: off
    t_atom_long count;
    t_outlet *out;
};

t_class *s_switch_class = nullptr;

void switch_select(t_switch *x, t_atom_long n)
{
    // The lowest value has no absolute value: it selects the last inlet.
    t_atom_long v = n == INT64_MIN ? x->count : (n < 0 ? -n : n);
    // Selection goes by magnitude and is clamped: with two data inlets, -2 and 5 both select inlet
    // 2. This also keeps the array index in range.
    if (v > x->count)
        v = x->count;
    if (v == x->open)
        return;
    // The old inlet is closed before the new one opens, so at most one leads to the outlet. When
    // the switch was off there is nothing to close.
    if (x->open)
        inlet_to(x->ins[x->open - 1], kiv::routing::sink());
    x->open = v;
    if (v)
        inlet_to(x->ins[v - 1], x->out);
}

void switch_int(t_switch *x, t_atom_long n) { switch_select(x, n); }

void switch_float(t_switch *x, double f) { switch_select(x, kiv::routing::selectorFromFloat(f)); }

// Reports the open inlet's number, or 0 when off, through the same outlet as the data.
void switch_bang(t_switch *x) { outlet_int(x->out, x->open); }

void switch_assist(t_switch *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == ASSIST_INLET) {
        // Inlet 0 is the control, so arg for a data inlet has the same numbering as open and can
        // be compared directly.
        if (arg == 0)
            std::snprintf(dst, ASSIST_STRING_MAX, "0 Turns switch Off, Non-zero Selects Input");
        else if (arg <= x->count)
            std::snprintf(dst, ASSIST_STRING_MAX, "Switch Input %ld (Currently %s)", arg,
                          arg == x->open ? "Open" : "Closed");
    } else if (msg == ASSIST_OUTLET && arg == 0) {
        std::snprintf(dst, ASSIST_STRING_MAX, "Output if Open Input Receives Anything");
    }
}

void switch_free(t_switch *x)
{
    if (x->ins)
        sysmem_freeptr(x->ins);
    x->ins = nullptr;
}

void *switch_new(symbol *, long ac, t_atom *av)
{
    const auto [n, open] = kiv::routing::portArgs(ac, av, 2);
    auto *x = static_cast<t_switch *>(object_alloc(s_switch_class));
    if (!x)
        return nullptr;
    x->count = 0;
    x->open = 0;
    // The array is cleared and ins is set before anything can fail, so switch_free can run on a
    // half-built object.
    x->ins = reinterpret_cast<t_inlet **>(sysmem_newptrclear(t_ptr_size(n) * sizeof(t_inlet *)));
    if (!x->ins) {
        object_free(x);
        return nullptr;
    }
    x->out = outlet_new(x, nullptr);
    // Inlets are added from right to left, so counting down makes ins[0] the leftmost data inlet.
    for (t_atom_long k = n - 1; k >= 0; k--) {
        x->ins[k] = c_inlet_new(x, kiv::routing::sink(), nullptr, nullptr);
        if (!x->ins[k]) {
            object_free(x);
            return nullptr;
        }
    }
    // The count must be set before the first selection, which clamps against it; a count of 0
    // would turn every choice into off.
    x->count = n;
    switch_select(x, open);
    return x;
}

} // namespace

extern "C" void switch_initclass(void)
{
    if (s_switch_class)
        return;
    t_class *c =
        class_new("switch", as_method(switch_new), as_method(switch_free), sizeof(t_switch), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(switch_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(switch_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(switch_bang), "bang", 0);
    class_addmethod(c, as_method(kiv::routing::controlInletInfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(switch_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_switch_class = c;
}
