// pvar: stands in for the box of its patcher that has a given scripting
// name. Messages go to that box's object, looked up anew each time; the
// object's outlets are joined to the pvar's own, so what it sends leaves the
// pvar too.
#include "kiv/pvar.h"

#include <cstdio>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

// Sending and joining are separate: messages look the name up each time, while connected and
// sources only describe the outlet joins. The two arrays both have outletcount entries, or are
// both null with a count of 0.
struct t_pvar {
    t_object ob;
    symbol *name;
    t_outlet **sources; // outlet i of the connected object feeding outlet i, or null
    // Not owned. The object is watched from the moment it is joined, and pvar_notify clears this
    // pointer when it is freed.
    t_object *connected;
    long outletcount;
    t_outlet **outlets;
    // Set when the name had no object at creation; pvar_loadbang then tries once more. A
    // successful join clears it.
    long connectpending;
    t_object *patcher;
};

t_class *s_pvar_class = nullptr;

symbol *emptySym() { return ps_; }

// False for every object until the class is registered, so the extern functions below can be
// handed any object.
bool isPvar(t_object *x) { return x && s_pvar_class && object_class(x) == s_pvar_class; }

t_object *namedBox(t_object *patcher, symbol *name)
{
    // An empty name never reaches the patcher, so an unnamed pvar finds no box and its messages go
    // nowhere.
    if (!patcher || !name || name == emptySym())
        return nullptr;
    return jpatcher_getnamedbox(patcher, name);
}

// The named box's object; never the pvar itself (a pvar carrying its own
// name would feed its own messages back into itself).
t_object *pvar_lookup(t_pvar *x)
{
    t_object *box = namedBox(x->patcher, x->name);
    t_object *obj = box ? jbox_getobject(box) : nullptr;
    return obj == &x->ob ? nullptr : obj;
}

// Removes the joins. `dying` when the object is being freed: it is
// forgotten, not detached from (its registration is ending anyway).
void pvar_disconnect(t_pvar *x, bool dying = false)
{
    if (g_kiv_debug)
        post("disconnect %s", x->name->name);
    // Kept aside because the field is cleared at once, while the detach at the end still needs the
    // object.
    t_object *was = x->connected;
    x->connected = nullptr;
    // Uses the outlets recorded at joining, without asking the object for them again. Entries that
    // were never joined are null and are skipped.
    for (long i = 0; i < x->outletcount; ++i) {
        if (x->sources[i] && x->outlets[i])
            outlet_rm(x->sources[i], x->outlets[i]);
        x->sources[i] = nullptr;
    }
    if (was && !dying)
        object_detach_byptr(x, was);
}

void pvar_connect(t_pvar *x, t_object *obj)
{
    if (g_kiv_debug)
        post("pvar_connect %s", x->name->name);
    // The old joins go first, as the loop below overwrites sources and would lose track of them.
    if (x->connected)
        pvar_disconnect(x);
    if (!obj)
        return;
    // Watching the object lets the joins go before its outlets do; an
    // object that cannot be watched is not joined.
    if (object_attach_byptr_register(x, obj, CLASS_BOX) != KERNEL_ERR_NONE)
        return;
    x->connected = obj;
    // Joins outlets pair by pair until either side runs out. A pvar with 3 outlets on an object
    // with 2 joins outlets 0 and 1, and sources[2] stays null.
    for (long i = 0; i < x->outletcount; ++i) {
        t_outlet *src = outlet_nth(obj, i);
        if (!src)
            break;
        // Recorded only when outlet_add reports success with 0, so pvar_disconnect removes just
        // the joins that were made.
        if (x->outlets[i] && outlet_add(src, x->outlets[i]) == 0)
            x->sources[i] = src;
    }
    // Reached only after the object is being watched; if the attach fails, a pending connection
    // stays pending.
    x->connectpending = 0;
}

// Every message handler ends here. It works whether or not the outlets are joined, and a name that
// finds nothing drops the message silently.
void pvar_send(t_pvar *x, symbol *s, long ac, t_atom *av)
{
    if (t_object *obj = pvar_lookup(x))
        typedmess(obj, s, ac, av);
}

void pvar_int(t_pvar *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    pvar_send(x, ps_int, 1, &a);
}

void pvar_float(t_pvar *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    pvar_send(x, ps_float, 1, &a);
}

void pvar_bang(t_pvar *x, symbol *, long, t_atom *) { pvar_send(x, ps_bang, 0, nullptr); }
void pvar_list(t_pvar *x, symbol *, long ac, t_atom *av) { pvar_send(x, ps_list, ac, av); }
void pvar_anything(t_pvar *x, symbol *s, long ac, t_atom *av) { pvar_send(x, s, ac, av); }
void pvar_preset(t_pvar *x, symbol *, long ac, t_atom *av)
{
    static symbol *const s_preset = gensym("preset");
    pvar_send(x, s_preset, ac, av);
}

// Covers a named box that is created after the pvar, which pvar_new could not find. If the name
// still finds nothing, the flag stays set.
void pvar_loadbang(t_pvar *x)
{
    if (!x->connectpending)
        return;
    if (g_kiv_debug)
        post("pvar_loadbang %s", x->name->name);
    if (t_object *obj = pvar_lookup(x))
        pvar_connect(x, obj);
}

void pvar_setname(t_pvar *x, symbol *name)
{
    if (!name)
        name = emptySym();
    // Setting the same name again keeps the present joins and does no new lookup.
    if (name == x->name)
        return;
    // Done before the name changes, so the debug line in pvar_disconnect still shows the old name.
    if (x->connected)
        pvar_disconnect(x);
    x->name = name;
    // A new name without an object leaves the pvar unjoined, yet messages still look it up, and
    // pvar_connectsym can join it later.
    if (t_object *obj = pvar_lookup(x))
        pvar_connect(x, obj);
}

void pvar_notify(t_pvar *x, symbol *, symbol *msg, void *sender, void *)
{
    static symbol *const willfree = gensym("willfree"), *const freeS = gensym("free");
    // Other senders and messages are ignored. The first of the two messages clears connected, so
    // if the second follows it no longer matches.
    if (sender && sender == x->connected && (msg == willfree || msg == freeS))
        pvar_disconnect(x, true);
}

void pvar_assist(t_pvar *x, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    const char *state = x->connected ? "Connected" : "Disconnected";
    if (msg == ASSIST_INLET) {
        std::snprintf(dst, ASSIST_STRING_MAX, "Messages for Object %s (%s)", x->name->name, state);
    } else if (msg == ASSIST_OUTLET && arg >= 0 && arg < x->outletcount) {
        // Outlets count from 0 in the code and from 1 in the text: arg 0 reads as output 1.
        std::snprintf(dst, ASSIST_STRING_MAX, "Object %s (%s) output %ld (%s)", x->name->name, state, arg + 1,
                      x->sources[arg] ? "In Use" : "Not In Use");
    }
}

void *pvar_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_pvar *>(object_alloc(s_pvar_class));
    if (!x)
        return nullptr;
    x->name = emptySym();
    x->outletcount = 1;
    x->patcher = gensym("#P")->thing;
    static symbol *const addpvar = gensym("addpvar");
    // The patcher is told only if it has the method; pvar_free does the same in reverse with
    // deletepvar.
    if (x->patcher && zgetfn(x->patcher, addpvar))
        object_method(x->patcher, addpvar, x);
    // Index of the outlet count argument. "pvar foo 3" has it at 1, "pvar 3" at 0 with no name,
    // and "pvar foo" has none and keeps one outlet.
    long i = 0;
    if (ac > 0 && atom_gettype(av) == A_SYM) {
        x->name = atom_getsym(av);
        i = 1;
    }
    if (i < ac && (atom_gettype(av + i) == A_LONG || atom_gettype(av + i) == A_FLOAT))
        x->outletcount = (long)atom_getlong(av + i);
    // Zero is allowed and gives a pvar that only passes messages on; a negative count is reported
    // and treated as zero.
    if (x->outletcount < 0) {
        kiv_error("pvar: bad outlet count argument");
        x->outletcount = 0;
    }
    if (x->outletcount > 0) {
        size_t bytes = sizeof(t_outlet *) * (size_t)x->outletcount;
        x->outlets = reinterpret_cast<t_outlet **>(sysmem_newptrclear((long)bytes));
        x->sources = reinterpret_cast<t_outlet **>(sysmem_newptrclear((long)bytes));
        // Running out of memory here does not fail the creation: the pvar still sends to its
        // object but has no outlets.
        if (!x->outlets || !x->sources) {
            // Free path reads the count: no arrays, no outlets.
            sysmem_freeptr(x->outlets);
            sysmem_freeptr(x->sources);
            x->outlets = x->sources = nullptr;
            x->outletcount = 0;
        }
        // Outlets are created from right to left, so outlets[0] ends up leftmost. This must
        // precede the connection below, which joins only outlets that exist.
        for (long k = x->outletcount - 1; k >= 0; --k)
            x->outlets[k] = outlet_new(x, nullptr);
    }
    if (x->name != emptySym()) {
        if (t_object *obj = pvar_lookup(x))
            pvar_connect(x, obj);
        else
            x->connectpending = 1;
    }
    return x;
}

void pvar_free(t_pvar *x)
{
    // The watch on the connected object clears it before that object goes,
    // so a remembered object is always alive here.
    if (x->connected)
        pvar_disconnect(x);
    sysmem_freeptr(x->outlets);
    sysmem_freeptr(x->sources);
    x->outlets = x->sources = nullptr;
    x->outletcount = 0;
    static symbol *const deletepvar = gensym("deletepvar");
    if (x->patcher && zgetfn(x->patcher, deletepvar))
        object_method(x->patcher, deletepvar, x);
}

} // namespace

extern "C" {

void pvar_connectsym(t_object *ob, symbol *name)
{
    if (!isPvar(ob) || !name)
        return;
    auto *x = reinterpret_cast<t_pvar *>(ob);
    // Only the name the pvar already has is accepted: this call makes the join again and does not
    // rename.
    if (name != x->name || name == emptySym())
        return;
    if (t_object *obj = pvar_lookup(x))
        pvar_connect(x, obj);
}

void pvar_disconnectsym(t_object *ob, symbol *name)
{
    if (!isPvar(ob) || !name)
        return;
    auto *x = reinterpret_cast<t_pvar *>(ob);
    // A call for another name, or for a pvar that is not joined, changes nothing.
    if (name == x->name && x->connected)
        pvar_disconnect(x);
}

void pvar_initclass(void)
{
    if (s_pvar_class)
        return;
    t_class *c = class_new("pvar", as_method(pvar_new), as_method(pvar_free), sizeof(t_pvar), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(pvar_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(pvar_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(pvar_bang), "bang", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_preset), "preset", A_GIMME, 0);
    class_addmethod(c, as_method(pvar_loadbang), "loadbang", 0);
    class_addmethod(c, as_method(pvar_setname), "setname", A_DEFSYM, 0);
    class_addmethod(c, as_method(pvar_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(pvar_assist), "assist", A_CANT, 0);
    // On failure the class is freed and s_pvar_class stays null, so isPvar stays false and a later
    // call can try again.
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        class_free(c);
        return;
    }
    s_pvar_class = c;
}

} // extern "C"
