// send: passes every message it gets to all receivers of its name.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/through.h"

namespace {

using kiv::objsys::as_method;

// Hands messages to a named bus, with send_out as the common exit for bangs, numbers, lists and
// other selectors. send_new obtains the bus and send_free gives it back. Presets take another
// path: send_preset catches the receivers' state in a temporary buffer, and send_presetflush
// readdresses each message to this object. send_initclass has to run first, since send_new
// allocates from the class it registers.
struct t_send {
    t_object ob;
    void *obex;
    t_through *bus;
    t_scheduler *sched;
    // Found through the patcher's ##plugdevice## entry; stays null when there is no patcher or no
    // such entry.
    t_object *notify;
};

t_class *s_send_class = nullptr;

void send_out(t_send *x, symbol *s, long ac, t_atom *av)
{
    through_scheduler_sendit(x->bus, x->sched, x->notify, 0, s, ac, av);
}

void send_bang(t_send *x) { send_out(x, ps_bang, 0, nullptr); }

void send_int(t_send *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    send_out(x, ps_int, 1, &a);
}

void send_float(t_send *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    send_out(x, ps_float, 1, &a);
}

void send_anything(t_send *x, symbol *s, long ac, t_atom *av) { send_out(x, s, ac, av); }

// Appends one collected message to the outer preset buffer as the send's own.
void send_presetflush(t_send *x, void *outer, std::vector<t_atom> &msg)
{
    static symbol *const s_send = gensym("send");
    if (msg.empty())
        return;
    if (outer) {
        // The first two atoms, which name the receiver, are overwritten. A collected message A B
        // int 5 becomes this object, send, int 5, so a recall arrives here as int 5.
        atom_setobj(&msg[0], x);
        if (msg.size() > 1)
            atom_setsym(&msg[1], s_send);
        // The count is passed as a short, so it is capped at 4096 atoms before the cast.
        binbuf_insert(outer, nullptr, (short)std::min<size_t>(msg.size(), 4096), msg.data());
    }
    msg.clear();
}

// Collects the preset state of the receivers reachable without queueing and
// rewrites it so that recalling it comes back through this send.
void send_preset(t_send *x)
{
    static symbol *const s_underpreset = gensym("_preset");
    void *inner = binbuf_new();
    if (!inner)
        return;
    // The previous target is kept and put back below. It can itself be the temporary buffer of
    // another send being collected, which is how nested sends pass their state outwards.
    t_object *outer = s_underpreset->thing;
    s_underpreset->thing = static_cast<t_object *>(inner);
    through_scheduler_sendit(x->bus, x->sched, nullptr, THROUGH_FLAG_NOQUEUE, gensym("preset"), 0, nullptr);
    // A message is gathered whole, however long; the insertion cuts it.
    std::vector<t_atom> msg;
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(inner, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI)
            send_presetflush(x, outer, msg);
        else
            msg.push_back(a);
    }
    // Covers a last message that has no closing semicolon; after a semicolon msg is empty and
    // nothing happens.
    send_presetflush(x, outer, msg);
    // Restored before the buffer is freed, so the symbol does not point at a freed object.
    s_underpreset->thing = outer;
    freeobject(inner);
}

void send_dblclick(t_send *) {}

long send_checkin(t_send *, symbol *) { return 0; }

void send_assist(t_send *x, void *, long, long, char *dst)
{
    if (dst)
        std::snprintf(dst, 512, "Message to Send to receive %s", x->bus && x->bus->b_name ? x->bus->b_name->name : "");
}

void *send_new(symbol *name)
{
    static symbol *const s_poundP = gensym("#P");
    static symbol *const s_plugdevice = gensym("##plugdevice##");
    t_through *bus = through_new(name ? name : gensym(""));
    if (!bus)
        return nullptr;
    auto *x = static_cast<t_send *>(object_alloc(s_send_class));
    if (!x) {
        // Balances through_new, because send_free will not run for an object that was not
        // allocated.
        through_detach(bus);
        return nullptr;
    }
    x->bus = bus;
    x->sched = scheduler_fromobject(&x->ob);
    x->notify = nullptr;
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, s_poundP, &patcher) == 0 && patcher)
        object_obex_lookup(patcher, s_plugdevice, &x->notify);
    return x;
}

void send_free(t_send *x)
{
    if (x->bus)
        through_detach(x->bus);
    x->bus = nullptr;
}

} // namespace

extern "C" void send_initclass(void)
{
    if (s_send_class)
        return;
    through_initclass();
    t_class *c = class_new("send", as_method(send_new), as_method(send_free), (long)sizeof(t_send), nullptr,
                           A_DEFSYM, 0);
    if (!c)
        return;
    class_obexoffset_set(c, (long)offsetof(t_send, obex));
    class_addmethod(c, as_method(send_bang), "bang", 0);
    class_addmethod(c, as_method(send_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(send_float), "float", A_FLOAT, 0);
    // Lists and other messages share one handler: the selector is passed along, so receivers can
    // still tell them apart.
    class_addmethod(c, as_method(send_anything), "list", A_GIMME, 0);
    class_addmethod(c, as_method(send_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(send_preset), "preset", 0);
    class_addmethod(c, as_method(send_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(send_checkin), "checkin", A_CANT, 0);
    class_addmethod(c, as_method(send_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    class_alias(c, gensym("s"));
    // Set last, so a failed class_new leaves it null and a later call can try again.
    s_send_class = c;
}
