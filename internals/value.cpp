// value: every value box of one name shares one stored message, kept in the
// bus of the name. Storing sends nothing; "bang" sends the stored message.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/through.h"

namespace {

using kiv::objsys::as_method;

// Gives boxes access to a message that lives in a t_through bus and not in the box. value_new
// takes the bus for the name in its first argument, and value_free gives it up again. The input
// methods pack what they receive into atoms, selector first where one is kept, and hand them to
// through_store; value_bang rebuilds the message from those atoms alone. value_initclass has to
// succeed before a box can be made.
struct t_value {
    t_object ob;
    void *obex;
    t_outlet *out;
    t_through *bus;
};

t_class *s_value_class = nullptr;

void value_int(t_value *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    through_store(x->bus, 1, &a);
}

void value_float(t_value *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    through_store(x->bus, 1, &a);
}

// Kept as two atoms, ps_symbol and then s, so that value_bang sends a symbol message; a lone atom
// would go out with s itself as the selector. A null s is stored as ps_.
void value_symbol(t_value *x, symbol *s)
{
    t_atom a[2];
    atom_setsym(a, ps_symbol);
    atom_setsym(a + 1, s ? s : ps_);
    through_store(x->bus, 2, a);
}

void value_list(t_value *x, symbol *, long ac, t_atom *av) { through_store(x->bus, ac, av); }

void value_anything(t_value *x, symbol *s, long ac, t_atom *av)
{
    // One slot more than the arguments, for the selector: foo 1 2 becomes three atoms. A negative
    // count or null av leaves the selector alone.
    std::vector<t_atom> m((size_t)(ac > 0 && av ? ac : 0) + 1);
    atom_setsym(&m[0], s);
    if (ac > 0 && av)
        std::copy(av, av + ac, m.begin() + 1);
    through_store(x->bus, (long)m.size(), m.data());
}

void value_bang(t_value *x)
{
    long ac = 0;
    t_atom *stored = nullptr;
    through_getstored(x->bus, &ac, &stored);
    if (ac <= 0 || !stored)
        return;
    // A receiver may store into the bus while the message is out: send a copy.
    std::vector<t_atom> av(stored, stored + ac);
    // The outlet calls get a short count, so of 40000 stored atoms the first 32767 are sent.
    short n = (short)std::min<long>(ac, 32767);
    if (n == 1) {
        if (av[0].a_type == A_LONG)
            outlet_int(x->out, av[0].a_w.w_long);
        else if (av[0].a_type == A_FLOAT)
            outlet_float(x->out, av[0].a_w.w_float);
        else if (av[0].a_type == A_SYM)
            outlet_anything(x->out, av[0].a_w.w_sym, 0, nullptr);
        return;
    }
    // A leading symbol becomes the selector and the rest its arguments: foo 1 2 goes out as foo
    // with two arguments.
    if (av[0].a_type == A_SYM)
        outlet_anything(x->out, av[0].a_w.w_sym, (short)(n - 1), av.data() + 1);
    else
        outlet_list(x->out, ps_list, n, av.data());
}

void value_dblclick(t_value *) {}

void value_assist(t_value *x, void *, long msg, long, char *dst)
{
    if (!dst)
        return;
    if (msg == 1)
        std::snprintf(dst, 512, "int or float Sets Value, bang Causes Output");
    else
        std::snprintf(dst, 512, "Value Shared by All value %s Objects",
                      x->bus && x->bus->b_name ? x->bus->b_name->name : "");
}

void *value_new(symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || av[0].a_type != A_SYM) {
        object_error(gensym("#B")->thing, "value: new: missing or bad arguments");
        return nullptr;
    }
    // Taken before the box is allocated, so a failed allocation has to detach it by hand.
    t_through *bus = through_new(av[0].a_w.w_sym);
    if (!bus)
        return nullptr;
    auto *x = static_cast<t_value *>(object_alloc(s_value_class));
    if (!x) {
        through_detach(bus);
        return nullptr;
    }
    // Set before the outlet is made: if that fails, object_free reaches value_free, which detaches
    // the bus.
    x->bus = bus;
    x->out = outlet_new(x, nullptr);
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    // Further arguments replace the shared message for every box of the name; without them the
    // stored one is left as it is.
    if (ac > 1)
        through_store(bus, ac - 1, av + 1);
    return x;
}

void value_free(t_value *x)
{
    if (x->bus)
        through_detach(x->bus);
    x->bus = nullptr;
}

} // namespace

extern "C" {

void value_initclass(void)
{
    if (s_value_class)
        return;
    through_initclass();
    t_class *c = class_new("value", as_method(value_new), as_method(value_free), (long)sizeof(t_value), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, (long)offsetof(t_value, obex));
    class_addmethod(c, as_method(value_bang), "bang", 0);
    class_addmethod(c, as_method(value_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(value_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(value_symbol), "symbol", A_SYM, 0);
    class_addmethod(c, as_method(value_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(value_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(value_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(value_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    class_alias(c, gensym("v"));
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_value_class = c;
}

struct kivclass *value_getclass(void) { return s_value_class; }

} // extern "C"
