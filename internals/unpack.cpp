// unpack: a list split into one value per outlet, rightmost first.
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "internals/listargs_common.h"
#include "internals/lists_internal.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/lists.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::lists::atomFloat;
using kiv::lists::atomLong;
using kiv::objsys::as_method;

// Splits a message into single values and sends them from the last outlet to the first, each in
// the kind its creation argument chose. Every handler ends in one delivery routine, which stores
// the value as the outlet's last one and then sends it. A bang replays those stored values, which
// begin as the creation arguments, so it has something to work from before any list arrives.
t_class *s_unpack_class = nullptr;

void deliver(t_unpack *x, t_atom_long k, const t_atom *v)
{
    t_unpackitem &it = x->u_items[k];
    // Stored before sending and without conversion, so a later bang converts the original value
    // again.
    it.u_last = *v;
    switch (it.u_kind) {
    case UNPACK_INT:
        outlet_int(it.u_out, atomLong(v));
        break;
    case UNPACK_FLOAT:
        outlet_float(it.u_out, atomFloat(v));
        break;
    default:
        // A symbol outlet stays silent for a number, though the number has already replaced its
        // last value.
        if (v->a_type == A_SYM && v->a_w.w_sym)
            outlet_anything(it.u_out, v->a_w.w_sym, 0, nullptr);
    }
}

// Each value is copied before it is delivered: an outlet call may reach
// back into this unpack and overwrite the last values being sent.
void unpack_list(t_unpack *x, symbol *, long ac, t_atom *av)
{
    if (!av)
        return;
    // With three outlets, the list 5 6 sends 6 from the second and 5 from the first; the third
    // sends nothing and keeps its last value. Elements beyond the outlet count are ignored.
    t_atom_long n = ac < x->u_count ? ac : x->u_count;
    for (t_atom_long k = n - 1; k >= 0; k--) {
        t_atom v = av[k];
        deliver(x, k, &v);
    }
}

void unpack_int(t_unpack *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    deliver(x, 0, &a);
}

void unpack_float(t_unpack *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    deliver(x, 0, &a);
}

void unpack_anything(t_unpack *x, symbol *s, long ac, t_atom *av)
{
    // The selector takes the first outlet, so arguments shift up by one and one fewer fits. With
    // three outlets, "foo 1 2" sends 2, then 1, then foo.
    t_atom_long n = av ? (ac < x->u_count - 1 ? ac : x->u_count - 1) : 0;
    for (t_atom_long k = n; k >= 1; k--) {
        t_atom v = av[k - 1];
        deliver(x, k, &v);
    }
    t_atom sel;
    atom_setsym(&sel, s);
    deliver(x, 0, &sel);
}

void unpack_bang(t_unpack *x)
{
    for (t_atom_long k = x->u_count - 1; k >= 0; k--) {
        // The copy is needed because deliver writes to u_last, which a nested message may also
        // change during the send.
        t_atom v = x->u_items[k].u_last;
        deliver(x, k, &v);
    }
}

void unpack_assist(t_unpack *, void *, long kind, long index, char *dst)
{
    if (!dst)
        return;
    if (kind == ASSIST_INLET)
        std::snprintf(dst, ASSIST_STRING_MAX, "List to be Unpacked");
    else
        std::snprintf(dst, ASSIST_STRING_MAX, "Element %ld of List", index + 1);
}

void unpack_free(t_unpack *x)
{
    if (x->u_items) {
        sysmem_freeptr(x->u_items);
        x->u_items = nullptr;
    }
    x->u_count = 0;
}

} // namespace

extern "C" {

void *unpack_new(symbol *, long ac, t_atom *av)
{
    // Creation sets up the class itself if that has not happened yet.
    if (!s_unpack_class)
        unpack_initclass();
    if (!s_unpack_class)
        return nullptr;
    t_atom defaults[2];
    kiv::lists::twoZerosIfNone(ac, av, defaults);
    auto *x = static_cast<t_unpack *>(object_alloc(s_unpack_class));
    if (!x)
        return nullptr;
    x->u_count = 0;
    x->u_items = reinterpret_cast<t_unpackitem *>(sysmem_newptrclear(t_ptr_size(ac) * sizeof(t_unpackitem)));
    if (!x->u_items) {
        object_free(x);
        return nullptr;
    }
    for (long k = 0; k < ac; k++) {
        t_unpackitem &it = x->u_items[k];
        const t_atom &a = av[k];
        it.u_last = a;
        if (a.a_type == A_LONG) {
            it.u_kind = UNPACK_INT;
        } else if (a.a_type == A_FLOAT) {
            it.u_kind = UNPACK_FLOAT;
        } else if (kiv::lists::namedTypeZero(a, &it.u_last)) {
            it.u_kind = it.u_last.a_type == A_LONG ? UNPACK_INT : UNPACK_FLOAT;
        } else {
            it.u_kind = UNPACK_SYM;
        }
    }
    // The count is set only once each item has its kind and starting value; the outlets follow in
    // a separate pass because they are made in the opposite order.
    x->u_count = ac;
    // Right to left: the last outlet is made first.
    for (long k = ac - 1; k >= 0; k--) {
        t_unpackitem &it = x->u_items[k];
        it.u_out = outlet_new(x, it.u_kind == UNPACK_INT ? "int" : it.u_kind == UNPACK_FLOAT ? "float" : nullptr);
    }
    return x;
}

void unpack_initclass(void)
{
    if (s_unpack_class)
        return;
    t_class *c = class_new("unpack", as_method(unpack_new), as_method(unpack_free), long(sizeof(t_unpack)), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(unpack_bang), "bang", 0);
    class_addmethod(c, as_method(unpack_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(unpack_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(unpack_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(unpack_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(unpack_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_unpack_class = c;
}

} // extern "C"
