// Probes and watchpoints on patch cords. The cord computes no probe value:
// it finds the object owning the real outlet of its connection and calls the
// methods named after the cord's type on it. The watchpoint object is the
// console's; the cord keeps the id and flags wanted for it.
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/jpatchline.h"
#include "kiv/jpatchlineprobe.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include <cstdio>

#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jpatchline_internal.h"

using kiv::box::sym;

// Watchpoint objects belong to the data views, inspector and console
// subsystem, which is not built yet. Until it defines these, no watchpoint
// is made: the cord keeps (and saves) the id and flags wanted, and makes the
// watchpoint once the console provides it.
extern "C" {
__attribute__((weak)) t_object *wiretap_new(t_outlet *outlet, t_object *source, t_object *destination, void *inlet,
                                            t_object *patcher, t_object *cord, long id, long flags);
__attribute__((weak)) void wiretap_remove(t_object *watchpoint);
}

namespace {

template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// A fan-in in front of a subpatcher outlet is walked one source at a time;
// this bounds the walk whatever the chain looks like.
constexpr long kMaxSources = 4096;

t_object *box_object(t_object *box) { return box ? jbox_getobject(box) : nullptr; }

// The cord's outlet, when it can still be followed: the source box must still
// hold it. A source object freed before its box takes its outlets with it,
// and the cord's pointer must not be read then.
t_outlet *live_outlet(t_jpatchline *x)
{
    if (!x->outlet || !x->box1 || !box_object(x->box1))
        return nullptr;
    return jbox_getoutlet(x->box1, x->outletnum) == x->outlet ? x->outlet : nullptr;
}

// One step of the walk to the object owning the real outlet: the n-th
// source's owner, its type and the ordinal of its outlet. False when the
// walk is over (no type at that position).
bool nth_source(t_outlet *outlet, long n, t_object **owner, symbol **type, long *ordinal)
{
    *owner = outlet->o_owner;
    *type = nullptr;
    *ordinal = 0;
    outlet_gets2_nth(outlet, n, owner, type, ordinal);
    return *type != nullptr && *owner != nullptr;
}

// "TYPE_WHAT"; null when it does not fit (no class has such a method).
symbol *probe_selector(symbol *type, const char *what)
{
    char name[512];
    int n = std::snprintf(name, sizeof name, "%s_%s", type->name, what);
    return n > 0 && size_t(n) < sizeof name ? gensym(name) : nullptr;
}

method probe_method(t_object *owner, symbol *type, const char *what)
{
    symbol *sel = probe_selector(type, what);
    return sel ? zgetfn(owner, sel) : nullptr; // null when the owner lacks it
}

// The cord's notifications, as the cord makes its others: to the patcher's
// views and to the cord's own observers.
void tell_views(t_jpatchline *x, symbol *msg)
{
    if (x->patcher)
        object_notify(x->patcher, msg, x);
    object_notify(x, msg, nullptr);
}

// ---- Methods and the "wiretap_info" attribute ----

void startprobe_m(t_jpatchline *x, long *result) { jpatchline_startprobe(x, result); }
void getprobevalue_m(t_jpatchline *x, void *context, long *count, t_atom **atoms)
{
    jpatchline_getprobevalue(x, context, count, atoms);
}
void endprobe_m(t_jpatchline *x) { jpatchline_endprobe(x); }
void addwiretap_m(t_jpatchline *x, long id, long flags) { jpatchline_addwiretap(x, id, flags); }
void removewiretap_m(t_jpatchline *x) { jpatchline_removewiretap(x); }
void disablewiretap_m(t_jpatchline *x) { jpatchline_disablewiretap(x); }
t_atom_long notify_m(t_jpatchline *x, symbol *s, symbol *msg, void *sender, void *data)
{
    return jpatchline_notify(x, s, msg, sender, data);
}

t_atom_long wiretapinfo_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (!*av || *ac < 2) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * 2));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 2;
    atom_setlong(*av, x->wiretapid);
    atom_setlong(*av + 1, x->wiretapflags);
    return KERNEL_ERR_NONE;
}

t_atom_long wiretapinfo_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return KERNEL_ERR_NONE;
    long id = static_cast<long>(atom_getlong(av));
    long flags = static_cast<long>(atom_getlong(av + 1));
    if (id || flags)
        jpatchline_addwiretap(x, id, flags);
    else
        jpatchline_removewiretap(x);
    return KERNEL_ERR_NONE;
}

} // namespace

extern "C" {

void jpatchline_dropwiretap(t_jpatchline *x)
{
    t_object *tap = x ? x->wiretap : nullptr;
    if (!tap)
        return;
    x->wiretap = nullptr;
    object_detach_byptr(x, tap);
    // The monitor sits on the outlet: it went with the outlet if that is gone.
    if (wiretap_remove && live_outlet(x))
        wiretap_remove(tap);
    object_free(tap);
}

void jpatchline_probemessage(t_jpatchline *x, symbol *name, long *result)
{
    long dummy = 0;
    long &r = result ? *result : dummy;
    r = -1;
    t_outlet *outlet = x && name ? live_outlet(x) : nullptr;
    if (!outlet)
        return;
    for (long n = 0; n < kMaxSources; n++) {
        t_object *owner = nullptr;
        symbol *type = nullptr;
        long ordinal = 0;
        if (!nth_source(outlet, n, &owner, &type, &ordinal))
            return;
        if (method m = probe_method(owner, type, name->name)) {
            m(owner);
            r = 0;
            return;
        }
    }
}

void jpatchline_startprobe(t_jpatchline *x, long *result)
{
    if (result)
        *result = -1;
    if (!x)
        return;
    // A second start without an end would leave the source object with one
    // probe it is never told to stop.
    if (x->probing)
        jpatchline_endprobe(x);
    x->probing = 1;
    jpatchline_probemessage(x, sym<"startprobe">(), result);
}

void jpatchline_getprobevalue(t_jpatchline *x, void *, long *count, t_atom **atoms)
{
    if (!count)
        return;
    t_outlet *outlet = x && atoms ? live_outlet(x) : nullptr;
    if (!outlet) {
        *count = 0;
        return;
    }
    for (long n = 0; n < kMaxSources; n++) {
        t_object *owner = nullptr;
        symbol *type = nullptr;
        long ordinal = 0;
        if (!nth_source(outlet, n, &owner, &type, &ordinal))
            break;
        method m = probe_method(owner, type, "probevalue");
        if (!m)
            continue;
        long status = -1;
        reinterpret_cast<t_probevalue_method>(reinterpret_cast<void *>(m))(owner, -1, ordinal, &status, count,
                                                                          atoms);
        if (status == 0) {
            if (*count < 0)
                *count = 0;
            return;
        }
        break;
    }
    *count = 0;
}

void jpatchline_endprobe(t_jpatchline *x)
{
    if (!x || !x->probing)
        return;
    // Cleared first: an end reached again from inside the source object's
    // method sends nothing more.
    x->probing = 0;
    long result = -1;
    jpatchline_probemessage(x, sym<"endprobe">(), &result);
}

void jpatchline_addwiretap(t_jpatchline *x, long id, long flags)
{
    if (!x)
        return;
    x->wiretapflags = flags;
    x->wiretapid = id;
    if (x->wiretap) {
        wiretap_set_flags(x->wiretap, flags);
        jpatchline_notifychanged(x);
        return;
    }
    // Made at connection when the cord has no ends yet.
    if (!x->outlet || !x->box1 || !x->box2 || !wiretap_new)
        return;
    t_object *tap = wiretap_new(x->outlet, box_object(x->box1), box_object(x->box2), x->inlet, x->patcher, &x->ob,
                                id, flags);
    if (!tap)
        return;
    x->wiretap = tap;
    x->wiretapid = static_cast<long>(wiretap_get_id(tap));
    object_attach_byptr_register(x, tap, CLASS_NOBOX);
    tell_views(x, sym<"addwiretap">());
}

void jpatchline_removewiretap(t_jpatchline *x)
{
    if (!x)
        return;
    x->wiretapflags = 0;
    x->wiretapid = 0;
    jpatchline_dropwiretap(x);
    tell_views(x, sym<"removewiretap">());
}

void jpatchline_disablewiretap(t_jpatchline *x)
{
    if (!x)
        return;
    if (x->wiretap)
        wiretap_set_flags(x->wiretap, 0);
    // Also without a watchpoint: a cord disabled before it is connected must
    // not get an active watchpoint at connection.
    x->wiretapflags = 0;
    jpatchline_notifychanged(x);
}

void jpatchline_appendwiretap(t_jpatchline *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    t_atom_long id = x->wiretapid, flags = x->wiretapflags;
    if (x->wiretap) {
        id = wiretap_get_id(x->wiretap);
        flags = wiretap_get_flags(x->wiretap);
    } else if (!id && !flags) {
        return;
    }
    // Without a watchpoint object the wanted pair is saved, so a file keeps
    // its watchpoints while none can be made.
    dictionary_appendlong(d, sym<"watchpoint_id">(), id);
    dictionary_appendlong(d, sym<"watchpoint_flags">(), flags);
}

t_atom_long jpatchline_notify(t_jpatchline *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x || !data || !x->wiretap || sender != x->wiretap || msg != sym<"attr_modified">())
        return 0;
    auto *name = static_cast<symbol *>(object_method(data, sym<"getname">()));
    if (name == sym<"lastmessage">())
        tell_views(x, sym<"watchpoint_gotmessage">());
    return 0;
}

void jpatchline_probe_addtoclass(t_class *c)
{
    if (!c)
        return;
    class_addmethod(c, as_method(startprobe_m), "startprobe", A_CANT, 0);
    class_addmethod(c, as_method(getprobevalue_m), "getprobevalue", A_CANT, 0);
    class_addmethod(c, as_method(endprobe_m), "endprobe", A_CANT, 0);
    class_addmethod(c, as_method(addwiretap_m), "addwiretap", A_CANT, 0);
    class_addmethod(c, as_method(removewiretap_m), "removewiretap", A_CANT, 0);
    class_addmethod(c, as_method(disablewiretap_m), "disablewiretap", A_CANT, 0);
    class_addmethod(c, as_method(notify_m), "notify", A_CANT, 0);
    if (t_object *attr = attribute_new("wiretap_info", gensym("long"), 0, as_method(wiretapinfo_get),
                                       as_method(wiretapinfo_set)))
        class_addattr(c, attr);
}

} // extern "C"
