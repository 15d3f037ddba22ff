// grab: sends each message to another object with that object's outlets
// replaced for the moment by the grab's result outlets, so the answer comes
// out of the grab instead. The object is the one below the grab outlet, the
// receivers of a named bus, or the object bound to the name.
#include <cstdio>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/routing.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/through.h"


namespace {

using kiv::objsys::as_method;

struct t_grab {
    t_object ob;
    symbol *name;      // null: no name
    t_outlet *grabout; // null when made with a name
    long count;        // result outlets
    t_scheduler *sched;
};

t_class *s_grab_class = nullptr;

t_outlet *firstResult(t_grab *x) { return x->count > 0 ? reinterpret_cast<t_outlet *>(x->ob.o_outlet) : nullptr; }

// The target's outlets take the result outlets' connections, in order, for
// one message; every one is put back afterwards.
void substmess(t_grab *x, t_object *target, symbol *s, long ac, t_atom *av)
{
    struct Saved {
        t_outlet *o;
        t_dll *dll;
        symbol *type;
        uint64_t cache[2];
    };
    std::vector<Saved> saved;
    t_class *tc = object_class(target);
    t_outlet *t = tc && !tc->c_tiny ? reinterpret_cast<t_outlet *>(target->o_outlet) : nullptr;
    long n = 0;
    for (t_outlet *g = firstResult(x); t && g && n < x->count; t = t->o_next, g = g->o_next, n++) {
        saved.push_back({t, t->o_dll, t->o_type, {t->o_cache[0], t->o_cache[1]}});
        t->o_dll = g->o_dll;
        t->o_type = g->o_type;
        t->o_cache[0] = t->o_cache[1] = 0;
    }
    typedmess(target, s, ac, av);
    for (const Saved &v : saved) {
        v.o->o_dll = v.dll;
        v.o->o_type = v.type;
        v.o->o_cache[0] = v.cache[0];
        v.o->o_cache[1] = v.cache[1];
    }
}

void grab_send(t_grab *x, symbol *s, long ac, t_atom *av)
{
    if (ac < 0 || !av)
        ac = 0;
    if (x->grabout) {
        outlet_substmess(x->grabout, firstResult(x), s, short(ac), av);
        return;
    }
    if (!x->name || !x->name->thing)
        return;
    t_object *thing = x->name->thing;
    static symbol *const s_through = gensym("through");
    if (object_classname(thing) == s_through) {
        auto *bus = reinterpret_cast<t_through *>(thing);
        t_through *peer = nullptr;
        if (!x->sched)
            x->sched = scheduler_fromobject(&x->ob);
        peer = through_findpeer(bus, x->sched);
        if (!peer)
            peer = bus;
        outlet_fanmess(reinterpret_cast<t_outlet *>(peer->b_ob.o_outlet), firstResult(x), s, short(ac), av);
        return;
    }
    substmess(x, thing, s, ac, av);
}

void grab_bang(t_grab *x) { grab_send(x, ps_bang, 0, nullptr); }

void grab_int(t_grab *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    grab_send(x, ps_int, 1, &a);
}

void grab_float(t_grab *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    grab_send(x, ps_float, 1, &a);
}

void grab_list(t_grab *x, symbol *, long ac, t_atom *av) { grab_send(x, ps_list, ac, av); }
void grab_anything(t_grab *x, symbol *s, long ac, t_atom *av) { grab_send(x, s, ac, av); }

void grab_set(t_grab *x, symbol *s)
{
    if (s)
        x->name = s;
}

void grab_assist(t_grab *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == ASSIST_INLET)
        std::snprintf(dst, ASSIST_STRING_MAX, "Message to Send to Object");
    else if (msg == ASSIST_OUTLET && arg >= 0 && arg < x->count)
        std::snprintf(dst, ASSIST_STRING_MAX, "Result of Remote Message");
    else if (msg == ASSIST_OUTLET && x->grabout && arg == x->count)
        std::snprintf(dst, ASSIST_STRING_MAX, "Connect to Object That Will Receive Message");
}

void *grab_new(symbol *, long ac, t_atom *av)
{
    if (ac < 0 || !av)
        ac = 0;
    t_atom_long n = ac > 0 ? atom_getlong(&av[0]) : 0;
    if (n == 0)
        n = 1;
    if (n < 0)
        n = 0;
    // A result outlet beyond the most an object can have would never be used.
    if (n > 0x7fff)
        n = 0x7fff;
    symbol *name = ac > 1 && av[1].a_type == A_SYM ? av[1].a_w.w_sym : nullptr;
    if (name && name->name[0] == 0)
        name = nullptr;
    auto *x = static_cast<t_grab *>(object_alloc(s_grab_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->count = long(n);
    x->sched = nullptr;
    x->grabout = name ? nullptr : outlet_new(x, nullptr);
    for (long k = 0; k < x->count; k++)
        outlet_new(x, nullptr);
    return x;
}

} // namespace

extern "C" void grab_initclass(void)
{
    if (s_grab_class)
        return;
    t_class *c = class_new("grab", as_method(grab_new), nullptr, sizeof(t_grab), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(grab_bang), "bang", 0);
    class_addmethod(c, as_method(grab_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(grab_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(grab_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(grab_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(grab_set), "set", A_SYM, 0);
    class_addmethod(c, as_method(grab_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_grab_class = c;
}
