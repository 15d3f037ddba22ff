// receive: outputs what the bus of its name delivers. A receive made without
// a name has an inlet for "set".
#include <cstddef>
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/through.h"

namespace {

using kiv::objsys::as_method;

struct t_receive {
    t_object ob;
    void *obex;
    t_outlet *out;
    // Null while there is no source. Otherwise it holds what through_new gave, to be released by
    // one through_detach.
    t_through *bus;
    // Set once in receive_new, and null for a receive made without a name. through_add and
    // through_rm must be given the same value.
    t_scheduler *sched;
    char unnamed;
};

t_class *s_receive_class = nullptr;

// The receive's outlet is the receiver: it forwards every message it gets.
t_object *receiver(t_receive *x) { return reinterpret_cast<t_object *>(x->out); }

// The outlet is taken off the bus before the bus is released, because through_rm still needs it.
// Without a bus this does nothing, so it can be called at any time.
void receive_leave(t_receive *x)
{
    if (!x->bus)
        return;
    through_rm(x->bus, x->sched, receiver(x));
    through_detach(x->bus);
    x->bus = nullptr;
}

void receive_doset(t_receive *x, symbol *s, short, t_atom *)
{
    static symbol *const s_empty = gensym("");
    if (!s)
        s = s_empty;
    // Already on this bus: leaving and joining again would gain nothing.
    if (x->bus && x->bus->b_name == s)
        return;
    if (s == s_empty) {
        receive_leave(x);
        return;
    }
    // The new bus is obtained before the old one is left, so a failure here keeps the present
    // source.
    t_through *bus = through_new(s);
    if (!bus)
        return;
    receive_leave(x);
    x->bus = bus;
    through_add(bus, x->sched, receiver(x));
}

// Handed to receive_doset through defer, so the change of bus is made on the main thread.
void receive_set(t_receive *x, symbol *s) { defer(x, as_method(receive_doset), s, 0, nullptr); }

void receive_dblclick(t_receive *) {}

void receive_assist(t_receive *x, void *, long msg, long, char *dst)
{
    if (!dst)
        return;
    const char *name = x->bus && x->bus->b_name ? x->bus->b_name->name : nullptr;
    if (msg == 1)
        std::snprintf(dst, 512, "set Changes Receive Source (currently %s)", name ? name : "not assigned");
    else
        std::snprintf(dst, 512, name ? "Message Received from send %s" : "%s", name ? name : "");
}

void *receive_new(symbol *s)
{
    static symbol *const s_empty = gensym("");
    bool named = s && s != s_empty;
    // Read when the box counts its inlets: a named receive has none.
    s_receive_class->c_noinlet = named ? 1 : 0;
    // The alias "r" has a class entry of its own, so it needs the same inlet setting for this box.
    if (t_class *alias = class_findbyname(CLASS_BOX, gensym("r")))
        alias->c_noinlet = s_receive_class->c_noinlet;
    t_through *bus = nullptr;
    // Obtained before the object is made; from here on, each failure must release it.
    if (named && !(bus = through_new(s)))
        return nullptr;
    auto *x = static_cast<t_receive *>(object_alloc(s_receive_class));
    if (!x) {
        if (bus)
            through_detach(bus);
        return nullptr;
    }
    x->bus = nullptr;
    x->sched = nullptr;
    x->unnamed = named ? 0 : 1;
    x->out = outlet_new(x, nullptr);
    // x->bus is still null at this point, so receive_free would not release the bus; it is
    // detached by hand first.
    if (!x->out) {
        if (bus)
            through_detach(bus);
        object_free(x);
        return nullptr;
    }
    // Only now, because the outlet is what gets added to the bus and so must exist.
    if (bus) {
        x->bus = bus;
        x->sched = scheduler_fromobject(&x->ob);
        through_add(bus, x->sched, receiver(x));
    }
    return x;
}

void receive_free(t_receive *x) { receive_leave(x); }

} // namespace

extern "C" void receive_initclass(void)
{
    if (s_receive_class)
        return;
    // Comes first, since receives get their buses from through_new.
    through_initclass();
    t_class *c = class_new("receive", as_method(receive_new), as_method(receive_free), (long)sizeof(t_receive),
                           nullptr, A_DEFSYM, 0);
    if (!c)
        return;
    class_obexoffset_set(c, (long)offsetof(t_receive, obex));
    class_addmethod(c, as_method(receive_set), "set", A_DEFSYM, 0);
    class_addmethod(c, as_method(receive_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(receive_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    class_alias(c, gensym("r"));
    s_receive_class = c;
}
