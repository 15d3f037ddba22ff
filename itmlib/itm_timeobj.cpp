// Time values: objects whose attributes hold times in any unit, follow their
// transport's tempo and signature, and schedule their owner at that time.
#include <cmath>
#include <cstring>
#include <vector>

#include "itmlib/itm_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"


namespace {

// Gives an owner object time values that it can show as attributes and be scheduled by. Each owner
// carries one interface object under the key "time", which holds its transport and a table from
// attribute name to time object. Attribute writes reach time_setvalue, which parses, stores, and
// reschedules permanent times. Fixed units run on a clock in ms, tempo-relative ones on a
// transport task in ticks, and the choice is made again at each call from the current unit. The
// transport is looked up through the owner every time, so replacing it reaches all its time
// objects.
template <class F>
method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

// The unit decides which stored value counts: ms, or samples for that unit, when fixed; ticks
// otherwise. The others may be 0 or stale.
struct t_timeobj {
    t_object ob;
    double ticks;
    double ms;
    double samples;
    double lookahead; // stored negated
    symbol *unit;
    // Key in the interface table, the same as the owner's attribute name.
    symbol *name;
    // Holds the creator's options together with two state bits, FIXED and BBUSOURCE, which
    // parseInto rewrites on each new value.
    t_atom_long flags;
    t_object *owner;
    // Clock and task exist only when the object was made with TIME_FLAGS_USECLOCK, so code that
    // uses them tests for null.
    t_clock *clock;
    t_itmclock *task;
    method callback;
    symbol *eventlist;
    // Owner attribute that mirrors the value in ms; null until time_listen names one.
    symbol *msattr;
    // Earliest moment the limiter may fire again: scheduler ms for a fixed unit, transport ticks
    // otherwise.
    double nextdue;
    // Quantum of the last limited call in ticks, kept so that time_tick can work out the next due
    // point with it.
    t_timeobj *quantize;
    char defer;
    char attached;
    // Set while a limiter wake-up is outstanding; further limited calls are dropped until it
    // fires.
    char pending;
    // Fields as entered, kept so that a signature change can convert them again. They are current
    // only while BBUSOURCE is set.
    t_atom_long bbu[3];
    // Symbol that may have a setclock bound to it; boundSetclock checks at each use.
    symbol *binding;
};

// Shared by all time objects of one owner and holds one reference on the transport.
struct t_itm_interface {
    t_object ob;
    t_hashtab *objects;
    t_itm *transport;
};

t_class *s_timeClass = nullptr;
t_class *s_interfaceClass = nullptr;

t_timeobj *asTime(t_object *x)
{
    // The public functions take plain objects and pass them through here, so null, another class,
    // or a call before class setup all end as null.
    return (x && s_timeClass && x->o_messlist && object_classname(x) == gensym("time")) ? (t_timeobj *)x : nullptr;
}

t_itm_interface *interfaceOf(t_object *owner)
{
    t_object *i = nullptr;
    if (!owner || object_obex_lookup(owner, gensym("time"), &i) != KERNEL_ERR_NONE || !i)
        return nullptr;
    // The class is checked because the owner's "time" slot is reached by name alone.
    return object_classname(i) == gensym("itm_interface") ? (t_itm_interface *)i : nullptr;
}

t_itm_interface *interfaceNew(t_object *owner, symbol *transportname)
{
    auto *i = (t_itm_interface *)object_alloc(s_interfaceClass);
    if (!i)
        return nullptr;
    i->objects = hashtab_new(0);
    if (i->objects)
        hashtab_flags(i->objects, OBJ_FLAG_REF);
    // The transport may turn out null and the interface is still returned, so users of transportOf
    // must handle null.
    i->transport = itm_getfromarg(owner, transportname ? transportname : gensym(""));
    if (i->transport)
        itm_reference(i->transport);
    return i;
}

void interfaceFree(t_itm_interface *i)
{
    if (i->objects)
        object_free(i->objects);
    // Gives back the reference taken in interfaceNew or transportSet.
    if (i->transport)
        itm_dereference(i->transport);
}

t_itm *transportOf(t_timeobj *t)
{
    t_itm_interface *i = t ? interfaceOf(t->owner) : nullptr;
    return i ? i->transport : nullptr;
}

using t_timecallback = void (*)(t_object *, long);
// The callback is called with the owner and the defer setting, not with the time object.
t_timecallback callbackOf(t_timeobj *t)
{
    return reinterpret_cast<t_timecallback>(reinterpret_cast<void *>(t->callback));
}

bool isFixed(t_timeobj *t) { return t->flags & TIME_FLAGS_FIXED; }

double fixedMs(t_timeobj *t)
{
    // Samples are converted at the current rate instead of using the stored ms: 441 samples last
    // 10 ms at 44100 and 5 ms at 88200.
    if (t->unit == gensym("samples"))
        return itm_sampstoms(transportOf(t), t->samples);
    return t->ms;
}

// Ticks are converted on each call, so the result follows the tempo.
double valueMs(t_timeobj *t) { return isFixed(t) ? fixedMs(t) : itm_tickstoms(transportOf(t), t->ticks); }

void updateMsAttr(t_timeobj *t)
{
    if (t->msattr && t->owner)
        object_attr_setfloat(t->owner, t->msattr, valueMs(t));
}

bool canSchedule(t_timeobj *t)
{
    // Without this flag the owner isn't asked; with it, a null answer to "canschedule" keeps the
    // time from being scheduled.
    if (!(t->flags & TIME_FLAGS_CHECKSCHEDULE))
        return true;
    return object_method(t->owner, gensym("canschedule"), t->name) != nullptr;
}

void schedulePermanent(t_timeobj *t)
{
    // Only permanent times restart by themselves when their value changes; others wait for the
    // owner to schedule them.
    if ((t->flags & TIME_FLAGS_PERMANENT) && canSchedule(t))
        time_schedule(&t->ob, nullptr);
}

// A delay from the position that lands on a multiple of the quantum.
double quantized(t_itm *x, double v, t_timeobj *q)
{
    double Q = q ? q->ticks : 0;
    if (Q == 0)
        return v;
    double p = itm_getticks(x);
    double xq = (p + v) / Q;
    double n = std::trunc(xq), f = xq - n;
    // Rounds to the nearest multiple, but always up when the quantum is longer than the delay,
    // since rounding down could land before the present. At position 100 with quantum 240, a delay
    // of 480 becomes 380 and lands on 480; a delay of 0 becomes 140 and lands on 240.
    if (f > 0.49 || (f > 0 && Q > v))
        n += 1;
    double a = n * Q - (p + v);
    return v + a < 0 ? v - a : v + a;
}

t_atom_long period(t_timeobj *q) { return q ? (t_atom_long)std::trunc(q->ticks) : 0; }

t_setclock *boundSetclock(t_timeobj *t)
{
    // Looked up at each use because the object behind the symbol can change; null means the plain
    // clock is used.
    if (!t->binding || !t->binding->thing)
        return nullptr;
    auto *o = (t_object *)t->binding->thing;
    return object_classname(o) == gensym("setclock") ? (t_setclock *)o : nullptr;
}

void clockDelay(t_timeobj *t, double ms)
{
    if (!t->clock)
        return;
    // Must choose the same route as clockUnset, or a delay set through a setclock would not be
    // cancelled there.
    if (t_setclock *sc = boundSetclock(t))
        setclock_fdelay(sc, t->clock, ms);
    else
        clock_fdelay(t->clock, ms);
}

void clockUnset(t_timeobj *t)
{
    if (!t->clock)
        return;
    if (t_setclock *sc = boundSetclock(t))
        setclock_unset(sc, t->clock);
    else
        clock_unset(t->clock);
}

double schedTime(t_timeobj *t)
{
    double now = 0;
    scheduler_gettime(scheduler_fromobject(t->owner), &now);
    return now;
}

// The parsed value is stored; false when the atoms do not parse.
bool parseInto(t_timeobj *t, long ac, t_atom *av)
{
    t_itm *x = transportOf(t);
    double ticks = 0, ms = 0;
    // The present unit goes in as the default. Results stay in locals until parsing succeeds, so a
    // failure leaves the old value whole.
    symbol *unit = t->unit;
    t_atom_long bbu[3] = {0, 0, 0};
    char frombbu = 0;
    if (itm_parse(x, ac, av, t->flags, &ticks, &ms, &unit, bbu, &frombbu) != 0)
        return false;
    if ((t->flags & TIME_FLAGS_POSITIVE) && ticks < 0 && ms < 0)
        return false;
    t->ticks = ticks;
    t->ms = ms;
    t->unit = unit;
    if (frombbu)
        std::memcpy(t->bbu, bbu, sizeof bbu);
    // The flag is derived from the unit at each parse, so one object can move between clock and
    // task from value to value.
    if (unit && itm_isunitfixed(unit)) {
        t->flags |= TIME_FLAGS_FIXED;
        if (unit == gensym("samples"))
            t->samples = itm_mstosamps(x, ms);
    } else {
        t->flags &= ~(t_atom_long)TIME_FLAGS_FIXED;
    }
    // Cleared as well as set, so that fields left from an earlier value are not converted again.
    if (frombbu)
        t->flags |= TIME_FLAGS_BBUSOURCE;
    else
        t->flags &= ~(t_atom_long)TIME_FLAGS_BBUSOURCE;
    return true;
}

void timeFree(t_timeobj *t)
{
    if (t_itm_interface *i = interfaceOf(t->owner)) {
        t_object *cur = nullptr;
        // The entry is removed only if it is still this object, since a newer one of the same name
        // may have taken its place.
        if (i->objects && hashtab_lookup(i->objects, t->name, &cur) == KERNEL_ERR_NONE && cur == &t->ob)
            hashtab_chuckkey(i->objects, t->name);
        if (t->attached && i->transport)
            object_detach_byptr(t, i->transport);
    }
    if (t->clock) {
        // Stopped first, through the setclock if one is bound, so nothing is left waiting on a
        // freed clock.
        clockUnset(t);
        clock_free(t->clock);
    }
    if (t->task)
        object_free(t->task);
}

// Steps shared by the transport's signature change and the notification.
void followSig(t_timeobj *t)
{
    // Only values entered as bars, beats and units depend on the signature.
    if (!(t->flags & TIME_FLAGS_BBUSOURCE))
        return;
    t_itm *x = transportOf(t);
    char pos = (t->flags & TIME_FLAGS_POSITION) ? 1 : 0;
    // A position the transport has already passed keeps its old tick value.
    if (pos) {
        t_atom_long b = 0, k = 0;
        double u = 0;
        itm_tickstobarbeatunits(x, itm_getticks(x), &b, &k, &u, 1);
        // Compares bar first, then beat, then units: 3.2.0 is later than 3.1.240.
        bool later = b != t->bbu[0] ? b > t->bbu[0] : k != t->bbu[1] ? k > t->bbu[1] : u > (double)t->bbu[2];
        if (later)
            return;
    }
    double ticks = 0;
    // At resolution 480, a stored duration of two bars is 3840 ticks in 4/4 and becomes 2880 in
    // 3/4.
    itm_barbeatunitstoticks(x, t->bbu[0], t->bbu[1], (double)t->bbu[2], &ticks, pos);
    t->ticks = ticks;
    t->ms = itm_tickstoms(x, ticks);
    if (isFixed(t))
        updateMsAttr(t);
    else
        schedulePermanent(t);
}

void timeNotify(t_timeobj *t, symbol *, symbol *msg, void *sender, void *data)
{
    t_itm *x = transportOf(t);
    // Notifications from anything but the current transport are ignored.
    if (!x || sender != x)
        return;
    if (msg == gensym("attr_modified")) {
        // The transport sends its own tempo changes without data, or with the
        // attribute that changed.
        auto *a = (t_attr *)data;
        // A new tempo changes what a tick value is worth in ms, so the mirrored attribute is
        // refreshed; the ticks stay as they are.
        if (!a || a->name == gensym("tempo"))
            updateMsAttr(t);
    } else if (msg == gensym("timesigchanged")) {
        followSig(t);
    }
}

t_timeobj *fromAttr(void *owner, void *attr)
{
    auto *a = (t_attr *)attr;
    // The attribute's name doubles as the table key, so one getter and setter pair serves every
    // time attribute.
    return a ? (t_timeobj *)time_getnamed((t_object *)owner, a->name) : nullptr;
}

// The companion attributes name the value attribute under "timeobj".
t_timeobj *fromCompanion(void *owner, void *attr)
{
    auto *a = (t_attr *)attr;
    if (!a)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    symbol *name = nullptr;
    if (object_attr_attr_getvalueof(owner, a->name, gensym("timeobj"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
        name = atom_getsym(av);
    // The fetched atoms are released even if the lookup failed after allocating them.
    if (av)
        sysmem_freeptr(av);
    return name && name != gensym("") ? (t_timeobj *)time_getnamed((t_object *)owner, name) : nullptr;
}

t_atom_long valueGet(void *owner, void *attr, long *ac, t_atom **av)
{
    t_timeobj *t = fromAttr(owner, attr);
    // An owner without this time object reports an empty value, not an error.
    if (!t) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    itm_format(transportOf(t), t->ms, t->ticks, t->flags, t->unit, ac, av);
    return KERNEL_ERR_NONE;
}

t_atom_long valueSet(void *owner, void *attr, long ac, t_atom *av)
{
    t_timeobj *t = fromAttr(owner, attr);
    // A value that doesn't parse is dropped without an error and the old one stays.
    if (t && ac > 0 && av)
        time_setvalue(&t->ob, nullptr, ac, av);
    return KERNEL_ERR_NONE;
}

t_atom_long oneAtom(long *ac, t_atom **av)
{
    // Callers test the result as a truth value: anything but KERNEL_ERR_NONE means there is no
    // atom to write to.
    return atom_alloc(ac, av, nullptr) == KERNEL_ERR_NONE ? KERNEL_ERR_NONE : KERNEL_ERR_OUT_OF_MEM;
}

t_atom_long lookaheadGet(void *owner, void *attr, long *ac, t_atom **av)
{
    if (oneAtom(ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    t_timeobj *t = fromCompanion(owner, attr);
    // The sign is turned back here: setting 20 stores -20 and reads as 20.
    atom_setfloat(*av, t ? -t->lookahead : 0);
    return KERNEL_ERR_NONE;
}
t_atom_long lookaheadSet(void *owner, void *attr, long ac, t_atom *av)
{
    if (t_timeobj *t = fromCompanion(owner, attr); t && ac > 0 && av)
        t->lookahead = -atom_getfloat(av);
    return KERNEL_ERR_NONE;
}
t_atom_long deferGet(void *owner, void *attr, long *ac, t_atom **av)
{
    if (oneAtom(ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    t_timeobj *t = fromCompanion(owner, attr);
    atom_setlong(*av, t ? t->defer : 0);
    return KERNEL_ERR_NONE;
}
t_atom_long deferSet(void *owner, void *attr, long ac, t_atom *av)
{
    if (t_timeobj *t = fromCompanion(owner, attr); t && ac > 0 && av)
        t->defer = (char)atom_getlong(av);
    return KERNEL_ERR_NONE;
}
t_atom_long eventlistGet(void *owner, void *attr, long *ac, t_atom **av)
{
    if (oneAtom(ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    t_timeobj *t = fromCompanion(owner, attr);
    atom_setsym(*av, t && t->eventlist ? t->eventlist : gensym(""));
    return KERNEL_ERR_NONE;
}
t_atom_long eventlistSet(void *owner, void *attr, long ac, t_atom *av)
{
    if (t_timeobj *t = fromCompanion(owner, attr); t && ac > 0 && av)
        t->eventlist = atom_getsym(av);
    return KERNEL_ERR_NONE;
}

t_atom_long transportGet(void *owner, void *, long *ac, t_atom **av)
{
    if (oneAtom(ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    t_itm_interface *i = interfaceOf((t_object *)owner);
    symbol *name = i && i->transport ? itm_getname(i->transport) : gensym("");
    // The default transport goes by an internal name, which is replaced with "<default>" for
    // display.
    atom_setsym(*av, name == gensym("__masterclock__") ? gensym("<default>") : name);
    return KERNEL_ERR_NONE;
}

t_atom_long transportSet(void *owner, void *, long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return KERNEL_ERR_NONE;
    auto *o = (t_object *)owner;
    symbol *name = atom_getsym(av);
    t_itm_interface *i = interfaceOf(o);
    // The attribute can be set before the first time object exists. The interface made here
    // already has the transport, and time_new picks it up later.
    if (!i) {
        if ((i = interfaceNew(o, name)))
            object_obex_store(o, gensym("time"), &i->ob);
        return KERNEL_ERR_NONE;
    }
    t_itm *nx = itm_getfromarg(o, name);
    // If no transport comes back for the name, the current one stays in use.
    if (!nx)
        return KERNEL_ERR_NONE;
    // The new reference is taken before the old one is dropped, so the transport is still held if
    // both are the same.
    itm_reference(nx);
    t_itm *old = i->transport;
    if (old && old != nx) {
        long n = 0;
        symbol **keys = nullptr;
        // Affected objects are collected first, so the table is not being walked while the owner's
        // "reschedule" method runs.
        std::vector<t_timeobj *> moved;
        if (i->objects && hashtab_getkeys(i->objects, &n, &keys) == KERNEL_ERR_NONE) {
            for (long k = 0; k < n; ++k) {
                t_object *v = nullptr;
                if (hashtab_lookup(i->objects, keys[k], &v) == KERNEL_ERR_NONE && v && ((t_timeobj *)v)->task)
                    moved.push_back((t_timeobj *)v);
            }
            sysmem_freeptr(keys);
        }
        // Tasks must be cancelled while the old transport is still in place, and restarted only
        // once the new one is set.
        for (t_timeobj *t : moved)
            itmclock_unset(t->task);
        i->transport = nx;
        // The owner decides how to restart each time; this code doesn't schedule them itself.
        for (t_timeobj *t : moved)
            object_method(o, gensym("reschedule"), t);
        itm_dereference(old);
    } else if (old == nx) {
        itm_dereference(nx); // already held
    } else {
        i->transport = nx;
    }
    return KERNEL_ERR_NONE;
}

// One symbol as an attribute attribute; labels and categories are translated.
void addSymAttr(t_class *c, const char *attr, const char *name, const char *text, bool translate)
{
    t_atom a;
    atom_setsym(&a, translate ? gensym_tr(text) : gensym(text));
    class_attr_addattr_atoms(c, attr, name, gensym("symbol"), 0, 1, &a);
}

void addCompanion(t_class *c, const char *name, const char *type, const char *label, method get, method set,
                  const char *valueattr)
{
    t_object *a = attribute_new(name, gensym(type), 0, get, set);
    // If the attribute can't be added, its label and link are left out too.
    if (!a || class_addattr(c, a) != KERNEL_ERR_NONE)
        return;
    addSymAttr(c, name, "label", label, true);
    t_atom v;
    // This link is what fromCompanion reads to get from, say, "lookahead" to the time object it
    // belongs to.
    atom_setsym(&v, gensym(valueattr));
    class_attr_addattr_atoms(c, name, "timeobj", gensym("symbol"), 0, 1, &v);
}

} // namespace

void itm_timeclasses_init()
{
    // Makes repeated calls harmless; both classes are set up the first time.
    if (s_timeClass)
        return;
    s_timeClass = class_new("time", nullptr, M(timeFree), sizeof(t_timeobj), nullptr, 0);
    class_addmethod(s_timeClass, M(timeNotify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), s_timeClass);
    s_interfaceClass =
        class_new("itm_interface", nullptr, M(interfaceFree), sizeof(t_itm_interface), nullptr, 0);
    class_register(gensym("nobox"), s_interfaceClass);
}

void itm_timeobj_followsig(t_object *timeobj)
{
    if (t_timeobj *t = asTime(timeobj))
        followSig(t);
}

extern "C" {

t_object *time_new(t_object *owner, symbol *attrname, method tick, t_atom_long flags)
{
    // Class setup is put off until the first time object is made.
    if (!s_timeClass)
        itm_initclass();
    if (!owner || !attrname || !s_timeClass)
        return nullptr;
    t_itm_interface *i = interfaceOf(owner);
    // The first time object creates the owner's interface; later ones share it and its transport.
    if (!i) {
        if (!(i = interfaceNew(owner, nullptr)))
            return nullptr;
        object_obex_store(owner, gensym("time"), &i->ob);
    }
    auto *t = (t_timeobj *)object_alloc(s_timeClass);
    if (!t)
        return nullptr;
    t->unit = (flags & TIME_FLAGS_TICKSONLY) ? gensym("ticks") : gensym("ms");
    t->name = attrname;
    t->flags = flags;
    t->owner = owner;
    t->callback = tick;
    t->eventlist = gensym("");
    t->binding = gensym("");
    if (flags & TIME_FLAGS_USECLOCK) {
        bool limited = flags & TIME_FLAGS_USEQUEUE;
        // With USEQUEUE the timers call time_tick on the time object, which runs the owner's
        // callback and then updates the limiter. Without it they call the owner's function
        // directly and no limiter state is kept.
        t_object *target = limited ? &t->ob : owner;
        method fn = limited ? M(time_tick) : tick;
        // Both timers are made up front because a later value may switch between fixed and
        // tempo-relative units.
        t->clock = clock_new_withscheduler(target, fn, scheduler_fromobject(owner));
        t->task = itmclock_new(target, &t->ob, fn, nullptr, (flags & TIME_FLAGS_PERMANENT) ? 1 : 0);
    }
    if (i->objects) {
        // A second object of the same name takes over the entry; the earlier one is not freed
        // here.
        t_object *old = nullptr;
        if (hashtab_lookup(i->objects, attrname, &old) == KERNEL_ERR_NONE)
            hashtab_chuckkey(i->objects, attrname);
        hashtab_store(i->objects, attrname, &t->ob);
    }
    return &t->ob;
}

t_object *time_getnamed(t_object *owner, symbol *attrname)
{
    t_itm_interface *i = interfaceOf(owner);
    t_object *t = nullptr;
    if (!i || !i->objects || !attrname || hashtab_lookup(i->objects, attrname, &t) != KERNEL_ERR_NONE)
        return nullptr;
    return t;
}

t_itm *time_getitm(t_object *x)
{
    t_timeobj *t = asTime(x);
    return t ? transportOf(t) : nullptr;
}

void class_time_addattr(t_class *c, const char *attrname, const char *attrlabel, long flags)
{
    if (!c || !attrname)
        return;
    t_object *a = attribute_new(attrname, gensym("atom"), 0, M(valueGet), M(valueSet));
    if (!a || class_addattr(c, a) != KERNEL_ERR_NONE)
        return;
    addSymAttr(c, attrname, "style", "time", false);
    if (attrlabel)
        addSymAttr(c, attrname, "label", attrlabel, true);
    // Only advertises the units for display. What parsing accepts depends on the flags given to
    // time_new, so the two should agree.
    const char *units = (flags & TIME_ATTR_TICKSONLY)   ? "ticks bars.beats.units notevalues"
                        : (flags & TIME_ATTR_FIXEDONLY) ? "ms hh:mm:ss hz samples"
                                                        : "ms hh:mm:ss ticks bars.beats.units notevalues hz samples";
    class_attr_addattr_parse(c, attrname, "units", gensym("atom"), 0, units);
    addSymAttr(c, attrname, "category", "Timing", true);
    if (flags & TIME_ATTR_LOOKAHEAD) {
        // Companion names are the same for every class, and each links to the time attribute being
        // added here.
        addCompanion(c, "lookahead", "float64", "Lookahead", M(lookaheadGet), M(lookaheadSet), attrname);
        class_attr_addattr_parse(c, "lookahead", "invisible", gensym("long"), 0, "1");
    }
    if (flags & TIME_ATTR_DEFER) {
        addCompanion(c, "defer", "float64", "Defer", M(deferGet), M(deferSet), attrname);
        addSymAttr(c, "defer", "style", "onoff", false);
        addSymAttr(c, "defer", "category", "Timing", true);
    }
    if (flags & TIME_ATTR_TRANSPORT) {
        addCompanion(c, "transport", "symbol", "Transport", M(transportGet), M(transportSet), attrname);
        addSymAttr(c, "transport", "category", "Timing", true);
    }
    if (flags & TIME_ATTR_EVENTLIST) {
        addCompanion(c, "eventlist", "symbol", "Event List", M(eventlistGet), M(eventlistSet), attrname);
        addSymAttr(c, "eventlist", "category", "Timing", true);
    }
}

long time_setvalue(t_object *x, symbol *s, long argc, t_atom *argv)
{
    t_timeobj *t = asTime(x);
    if (!t || !interfaceOf(t->owner))
        return -1;
    t_atom list[64];
    long n = 0;
    // A value such as "4n" may arrive as the message name itself, so it becomes the first atom;
    // the word "list" is not part of the value.
    if (s && s != gensym("list") && s != gensym(""))
        atom_setsym(list + n++, s);
    // Atoms beyond the 64 that fit are dropped.
    for (long i = 0; i < argc && argv && n < 64; ++i)
        list[n++] = argv[i];
    if (!parseInto(t, n, list))
        return -1;
    schedulePermanent(t);
    updateMsAttr(t);
    return 0;
}

double time_getticks(t_object *x)
{
    t_timeobj *t = asTime(x);
    // This is the raw stored field: a value entered as 500 ms without ticks-only has 0 here.
    return t ? t->ticks : 0;
}

double time_getms(t_object *x)
{
    t_timeobj *t = asTime(x);
    return t ? valueMs(t) : 0;
}

long time_isfixedunit(t_object *x)
{
    t_timeobj *t = asTime(x);
    return t && isFixed(t) ? 1 : 0;
}

double time_calcquantize(t_object *x, t_itm *itm, t_object *quantize)
{
    t_timeobj *t = asTime(x);
    if (!t)
        return 0;
    // Works on the tick value, so it means something for tempo-relative times only. A given
    // transport takes precedence over the owner's.
    return quantized(itm ? itm : transportOf(t), t->ticks, asTime(quantize));
}

void time_schedule(t_object *x, t_object *quantize)
{
    t_timeobj *t = asTime(x);
    if (!t)
        return;
    t_timeobj *q = asTime(quantize);
    t_itm *tr = transportOf(t);
    if (isFixed(t)) {
        // Fixed times ignore the quantum, because it is measured in transport ticks.
        clockDelay(t, fixedMs(t));
    } else if (!t->task || !tr) {
        return;
    } else if ((t->flags & TIME_FLAGS_PERMANENT) && (t->flags & TIME_FLAGS_POSITION)) {
        // A permanent position is set as an absolute tick; the other tempo-relative times are
        // delays from the present position.
        itmclock_set(t->task, tr, nullptr, t->ticks);
    } else {
        itmclock_delay(t->task, tr, nullptr, period(q), time_calcquantize(x, tr, quantize));
    }
}

void time_now(t_object *x, t_object *quantize)
{
    t_timeobj *t = asTime(x);
    if (!t)
        return;
    t_timeobj *q = asTime(quantize);
    t_itm *tr = transportOf(t);
    if (isFixed(t)) {
        // A zero delay still goes through the clock, so the callback runs from the scheduler and
        // not inside this call.
        clockDelay(t, 0);
    } else if (!t->task || !tr) {
        return;
    } else if ((t->flags & TIME_FLAGS_PERMANENT) && (t->flags & TIME_FLAGS_POSITION)) {
        itmclock_set(t->task, tr, nullptr, 0);
    } else {
        // Now means the next multiple of the quantum: at tick 500 with 480 the delay is 460.
        // Without a quantum it is 0.
        itmclock_delay(t->task, tr, nullptr, period(q), quantized(tr, 0, q));
    }
}

void time_stop(t_object *x)
{
    t_timeobj *t = asTime(x);
    if (!t)
        return;
    if (isFixed(t))
        clockUnset(t);
    else if (t->task)
        itmclock_unset(t->task);
}

void time_schedule_limit(t_object *x, t_object *quantize)
{
    t_timeobj *t = asTime(x);
    // The outstanding wake-up already covers this request, so bursts collapse into one callback.
    if (!t || t->pending)
        return;
    auto cb = callbackOf(t);
    if (isFixed(t)) {
        double now = schedTime(t);
        // With an interval of 100 ms, a call at 1000 fires at once and sets nextdue to 1100. A
        // call at 1030 sets a wake-up 70 ms ahead, and calls until then are dropped.
        if (now >= t->nextdue) {
            t->nextdue = now + fixedMs(t);
            if (cb)
                cb(t->owner, t->defer);
            t->pending = 0;
        } else {
            clockDelay(t, t->nextdue - now);
            t->pending = 1;
        }
        return;
    }
    t_itm *tr = transportOf(t);
    if (!tr || !t->task)
        return;
    t_timeobj *q = asTime(quantize);
    double interval = quantized(tr, t->ticks, q);
    t->quantize = q;
    double p = itm_getticks(tr);
    // A due point more than one interval ahead means the transport moved back or the interval
    // shrank. It is pulled in to now: with 5000 due, position 100 and interval 480, the call fires
    // at once.
    if (t->nextdue > p + interval)
        t->nextdue = p;
    if (p >= t->nextdue) {
        if (cb)
            cb(t->owner, t->defer);
        t->pending = 0;
        t->nextdue = p + interval;
    } else {
        itmclock_delay(t->task, tr, nullptr, period(q), t->nextdue - p);
        t->pending = 1;
    }
}

void time_tick(t_object *x)
{
    t_timeobj *t = asTime(x);
    if (!t)
        return;
    // Read before the callback runs, because only a limiter wake-up should move nextdue.
    char was = t->pending;
    if (auto cb = callbackOf(t))
        cb(t->owner, t->defer);
    // Cleared after the callback, so a limited call made from inside it during a wake-up is
    // dropped.
    t->pending = 0;
    if (!was)
        return;
    if (isFixed(t)) {
        t->nextdue = schedTime(t) + fixedMs(t);
    } else if (t_itm *tr = transportOf(t)) {
        // The next slot is counted from the moment of firing, with the quantum saved by
        // time_schedule_limit.
        t->nextdue = itm_getticks(tr) + quantized(tr, t->ticks, t->quantize);
    }
}

void time_getphase(t_object *x, double *phase, double *slope, double *ticks)
{
    t_timeobj *t = asTime(x);
    if (!t)
        return;
    // Fixed times have no place in the transport's cycle. Only phase is written here, so callers
    // must preset slope and ticks.
    if (isFixed(t)) {
        if (phase)
            *phase = 0;
        return;
    }
    t_itm *tr = transportOf(t);
    double p = itm_getticks(tr), v = t->ticks;
    if (ticks)
        *ticks = p;
    // Position 600 with a length of 480 is 120 ticks in, a phase of 0.25.
    if (phase)
        *phase = v != 0 ? std::fmod(p, v) / v : 0;
    if (slope) {
        // The slope is the phase gained per sample: 480 ticks at 120 BPM and 44100 give 1/22050.
        // It is 0 while the transport is stopped or the length is 0.
        t_atom_long samps = v != 0 ? itm_tickstosamps(tr, v) : 0;
        *slope = (itm_getstate(tr) && samps != 0) ? 1.0 / (double)samps : 0;
    }
}

void time_listen(t_object *x, symbol *attrname, long flags)
{
    t_timeobj *t = asTime(x);
    if (!t || !attrname)
        return;
    t_itm *tr = transportOf(t);
    if (!tr)
        return;
    t->msattr = attrname;
    // Attaches at most once, since a second listener would repeat the notifications. If attaching
    // fails, the flag stays clear and a later call tries again.
    if (!t->attached && !((flags & TIME_FLAGS_LISTENTICKS) && isFixed(t))) {
        if (object_attach_byptr(t, tr) == KERNEL_ERR_NONE)
            t->attached = 1;
    }
    // Fills the attribute at once instead of leaving it until the next tempo change.
    updateMsAttr(t);
}

void time_setclock(t_object *x, symbol *binding)
{
    t_timeobj *t = asTime(x);
    if (!t || !binding)
        return;
    double remaining = -1;
    // A clock that is waiting carries its remaining time over to the new time base; -1 means there
    // is nothing to carry.
    if (t->clock && t->clock->c_list) {
        double now;
        // The remaining time must be read against the old time base, so this comes before the
        // binding changes.
        if (t_setclock *sc = boundSetclock(t))
            now = setclock_fgettime(sc);
        else
            now = schedTime(t);
        remaining = t->clock->c_time - now;
    }
    // Has to run before the new binding is stored, since clockUnset finds the setclock through it.
    // A clock due at 1500 when the old base reads 1200 is then set for 300 on the new one.
    clockUnset(t);
    t->binding = binding;
    if (remaining >= 0)
        clockDelay(t, remaining);
}

void time_enable_attributes(t_object *x)
{
    t_timeobj *t = asTime(x);
    if (!t || !t->owner)
        return;
    // Fixed times use neither quantum nor transport when scheduled, so both attributes are
    // disabled for them and enabled again otherwise.
    long off = isFixed(t) ? 1 : 0;
    for (const char *name : {"quantize", "transport"})
        if (object_attr_get(t->owner, gensym(name)))
            object_attr_setdisabled(t->owner, gensym(name), off);
}

} // extern "C"
