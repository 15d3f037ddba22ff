// messfilt: passes a message's arguments out of the outlet of every symbol
// argument equal to its selector, the whole message when none is.
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "internals/routing_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/routing.h"
#include "kiv/symbol.h"

namespace {

using kiv::objsys::as_method;

// Routes a message by its selector. messfilt_new turns up to MESSFILT_MAXMATCH arguments into
// entries, one outlet each, plus a reject outlet. Bang, int, float and list go through
// filterTyped, which hands the input on unchanged where an argument names its type; other messages
// reach messfilt_anything, which drops the selector on a match. Both walk the entries from last to
// first, so outlets fire right to left.
struct t_messfiltentry {
    t_outlet *out;
    symbol *sym; // null for an argument that is not a symbol: it never matches
};

struct t_messfilt {
    t_object ob;
    short count;
    t_outlet *reject;
    t_messfiltentry entries[MESSFILT_MAXMATCH];
};

t_class *s_messfilt_class = nullptr;

using kiv::routing::isNumber;
using kiv::routing::sendAtoms;

// The typed messages: an argument naming the type passes the input as it came.
template <typename Send>
void filterTyped(t_messfilt *x, symbol *type, Send send)
{
    bool matched = false;
    // There is no early exit, so a repeated argument fires each of its outlets. With no arguments
    // the loop starts at -1 and the input goes to reject.
    for (short k = short(x->count - 1); k >= 0; k--)
        if (x->entries[k].sym == type) {
            matched = true;
            send(x->entries[k].out);
        }
    if (!matched)
        send(x->reject);
}

void messfilt_bang(t_messfilt *x)
{
    filterTyped(x, ps_bang, [](t_outlet *o) { outlet_bang(o); });
}

void messfilt_int(t_messfilt *x, t_atom_long n)
{
    filterTyped(x, ps_int, [n](t_outlet *o) { outlet_int(o, n); });
}

void messfilt_float(t_messfilt *x, double f)
{
    filterTyped(x, ps_float, [f](t_outlet *o) { outlet_float(o, f); });
}

void messfilt_list(t_messfilt *x, symbol *s, long ac, t_atom *av)
{
    filterTyped(x, ps_list, [&](t_outlet *o) { outlet_list(o, s, short(ac), av); });
}

void messfilt_anything(t_messfilt *x, symbol *s, long ac, t_atom *av)
{
    bool matched = false;
    // With the arguments "foo bar foo", the message "foo 5" sends 5 out of outlet 2 and then out
    // of outlet 0. Reject gets the selector as well, since nothing else would tell the receiver
    // which message came.
    for (short k = short(x->count - 1); k >= 0; k--)
        if (x->entries[k].sym == s) {
            matched = true;
            sendAtoms(x->entries[k].out, ac, av);
        }
    if (!matched)
        outlet_anything(x->reject, s, short(ac), av);
}

void messfilt_assist(t_messfilt *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == ASSIST_INLET) {
        std::snprintf(dst, ASSIST_STRING_MAX, "Message to be Routed");
    } else if (msg == ASSIST_OUTLET) {
        // Outlet indices equal entry indices, and the one just past them, count, is the reject
        // outlet.
        if (arg >= 0 && arg < x->count) {
            symbol *s = x->entries[arg].sym;
            // A number argument shows as its position: it has no name.
            if (s)
                std::snprintf(dst, ASSIST_STRING_MAX, "Message Arguments if Message is %s", s->name);
            else
                std::snprintf(dst, ASSIST_STRING_MAX, "Never Matches (Argument %ld Is Not a Symbol)", arg + 1);
        } else if (arg == x->count) {
            std::snprintf(dst, ASSIST_STRING_MAX, "Input Message if Message Doesn\u2019t Match");
        }
    }
}

void *messfilt_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_messfilt *>(object_alloc(s_messfilt_class));
    if (!x)
        return nullptr;
    if (ac < 0 || !av)
        ac = 0;
    // Arguments beyond the array's size are dropped and get no outlet.
    if (ac > MESSFILT_MAXMATCH)
        ac = MESSFILT_MAXMATCH;
    x->count = short(ac);
    // Outlets are made right to left: reject comes first to end up rightmost, and the loop counts
    // down so that entry 0 is leftmost.
    x->reject = outlet_new(x, nullptr);
    for (long k = ac - 1; k >= 0; k--) {
        x->entries[k].sym = av[k].a_type == A_SYM ? av[k].a_w.w_sym : nullptr;
        x->entries[k].out = outlet_new(x, nullptr);
    }
    return x;
}

} // namespace

extern "C" void messfilt_initclass(void)
{
    if (s_messfilt_class)
        return;
    t_class *c = class_new("messfilt", as_method(messfilt_new), nullptr, sizeof(t_messfilt), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(messfilt_bang), "bang", 0);
    class_addmethod(c, as_method(messfilt_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(messfilt_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(messfilt_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(messfilt_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(messfilt_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_messfilt_class = c;
}
