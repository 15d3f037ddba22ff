// Named time bases: a setclock keeps a time of its own and fires the clocks
// other objects schedule against it as that time passes.
#include "kiv/setclock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

extern "C" {
// Lets objects share a time base by name: the first setclock made under a symbol owns it, and
// later ones shadow it and pass most messages on to it. Incoming numbers, or a tick clock that
// keeps rescheduling itself, move the owner's s_time, and fireDue then runs the clocks due by
// then. Other objects put clocks on that list, sorted by due time, through setclock_fdelay. A tick
// can wait on a master setclock instead of the scheduler, so time bases can be chained. s_listLock
// covers the list of setclocks and the handing over of names, while the scheduler's region covers
// each clock list.
double g_kiv_exttime = 0.0;
// Both external times are just read here: setclock_fgettime returns them as the current time in
// EXT and SMPTE modes.
double g_kiv_extsmptetime = 0.0;
}

namespace {

messlist *s_setclockClass = nullptr;
t_setclock *s_list = nullptr; // every linked setclock
std::recursive_mutex s_listLock;

// Null gives false, so a name's thing can be passed in without checking first that the name is
// bound. The magic number is tested before the class name is asked for.
bool isSetclock(const void *p)
{
    auto *o = static_cast<const t_object *>(p);
    return o && o->o_magic == OB_MAGIC && object_classname(const_cast<t_object *>(o)) == gensym("setclock");
}

// Messages other than "clock" and "dblclick" act on the owner of the name.
t_setclock *owner(t_setclock *x) { return x->s_shadowed ? x->s_shadowed : x; }

double schedTime() { return kiv_clock_gettime(); }

// Guards a setclock's clock list: the region clock_unset takes for clocks
// on the same scheduler.
t_critical region(t_setclock *x)
{
    return kiv::clocks::effective(scheduler_fromobject(&x->s_ob))->s_clockregion;
}

long modeOf(t_symbol *s)
{
    static const struct {
        const char *name;
        long mode;
    } kModes[] = {{"", SETCLOCK_MODE_PASS},      {"pass", SETCLOCK_MODE_PASS}, {"add", SETCLOCK_MODE_ADD},
                  {"ext", SETCLOCK_MODE_EXT},    {"interp", SETCLOCK_MODE_INTERP},
                  {"mul", SETCLOCK_MODE_MUL},    {"smpte", SETCLOCK_MODE_SMPTE}};
    for (const auto &m : kModes)
        if (s == gensym(m.name))
            return m.mode;
    // Negative means an unknown mode name; setUp reports it and leaves the setclock in
    // SETCLOCK_MODE_NONE, where tick does nothing.
    return -1;
}

// Sets the tick clock after delay ms on the master, or on the scheduler.
void scheduleTick(t_setclock *x, double delay)
{
    if (!x->s_tick)
        return;
    // With a master the tick sits in the master's clock list, so the delay counts in the master's
    // time and the tick stalls whenever the master does.
    if (x->s_master)
        setclock_fdelay(x->s_master, x->s_tick, delay);
    else
        clock_fdelay(x->s_tick, delay);
}

// Fires the clocks due by t, each at its own time, without holding the
// region while it runs.
void fireDue(t_setclock *x, double t)
{
    double remembered = x->s_time;
    t_critical r = region(x);
    for (;;) {
        critical_enter(r);
        t_clock *c = x->s_clocks;
        if (!c || !(c->c_time <= t)) {
            critical_exit(r);
            break;
        }
        // During the callback the time reads as the clock's own due time, so a clock that sets
        // itself again does not drift. With t at 125, a clock due at 100 that asks for 10 more
        // each time fires at 100, 110 and 120, and stays listed for 130.
        x->s_time = c->c_time;
        // The clock is unlinked, and its function and argument are copied, before the region is
        // left, so the callback can schedule the same clock again. The head is read afresh on each
        // pass because callbacks may change the list.
        x->s_clocks = c->c_next;
        c->c_next = nullptr;
        c->c_list = nullptr;
        t_object *arg = c->c_arg;
        method fn = c->c_fn;
        critical_exit(r);
        if (fn)
            reinterpret_cast<void (*)(void *)>(fn)(arg);
    }
    // The loop leaves s_time at the last fired clock's due time; this puts back the time the
    // caller had reached.
    x->s_time = remembered;
}

void tick(t_setclock *x)
{
    if (x->s_mode == SETCLOCK_MODE_NONE)
        return;
    double t = setclock_fgettime(x);
    switch (x->s_mode) {
    case SETCLOCK_MODE_PASS:
        x->s_time = t;
        break;
    case SETCLOCK_MODE_EXT:
    case SETCLOCK_MODE_SMPTE: {
        double jump = t - x->s_time;
        // A leap of more than 500 either way counts as a relocation, and waiting clocks move with
        // it to keep their remaining delay. Going from 1000 to 5000, a clock due at 1200 moves to
        // 5200, still 200 away. Adding the same amount to all of them keeps the list sorted.
        if (jump > 500 || jump < -500) {
            t_critical r = region(x);
            critical_enter(r);
            for (t_clock *c = x->s_clocks; c; c = c->c_next) {
                c->c_time += jump;
                c->c_key += jump;
            }
            critical_exit(r);
        }
        x->s_time = t;
        break;
    }
    case SETCLOCK_MODE_INTERP:
        x->s_accum += x->s_rate;
        // The time may not pass the end of the current segment before the next number arrives:
        // with a start of 200 and a length of 100 it waits at 299.
        x->s_time = std::min(x->s_segstart + x->s_lastnum - 1, x->s_accum / 1024);
        break;
    case SETCLOCK_MODE_MUL:
        x->s_time += x->s_rate;
        x->s_lastreal = schedTime();
        break;
    default:
        break;
    }
    fireDue(x, x->s_time);
    // This relies on the numeric order of the mode constants: modes above ADD keep themselves
    // going, while PASS and ADD advance when a message arrives.
    if (x->s_mode > SETCLOCK_MODE_ADD)
        scheduleTick(x, x->s_interval);
}

// Makes x the owner of its name and starts its mode.
void setUp(t_setclock *x)
{
    // An heir taking over a name comes through here too, so an existing tick clock is reused.
    if (!x->s_tick)
        x->s_tick = clock_new(x, as_method(tick));
    // The name holds the object header, which other functions cast back to t_setclock, so s_ob has
    // to stay the first member.
    x->s_name->thing = &x->s_ob;
    long mode = modeOf(x->s_modesym);
    if (mode < 0) {
        object_error(x, "setclock: no mode %s", x->s_modesym->name);
        mode = SETCLOCK_MODE_NONE;
    }
    x->s_mode = mode;
    switch (mode) {
    case SETCLOCK_MODE_EXT:
    case SETCLOCK_MODE_SMPTE:
        x->s_time = x->s_lastreal = 0;
        scheduleTick(x, 0);
        break;
    case SETCLOCK_MODE_MUL:
        x->s_time = x->s_lastreal = schedTime();
        // Time gained per tick: an interval of 5 with a multiplier of 2 adds 2.5 each time, so
        // this time base runs at half speed. The multiplier must not be zero; setclock_new and
        // sc_float both keep zero out.
        x->s_rate = x->s_interval / x->s_mult;
        scheduleTick(x, 0);
        break;
    default:
        break;
    }
}

void sc_float(t_setclock *x, double f)
{
    x = owner(x);
    switch (x->s_mode) {
    case SETCLOCK_MODE_MUL:
        if (f != 0) {
            x->s_mult = f;
            x->s_rate = x->s_interval / f;
        }
        scheduleTick(x, 0);
        break;
    case SETCLOCK_MODE_INTERP: {
        // Jumps to the end of the previous segment and fires what is still due there, so a number
        // that comes early skips no clocks. On the first number start and length are both 0, which
        // gives -1, and the new segment then begins at 0.
        x->s_time = x->s_segstart + x->s_lastnum - 1;
        fireDue(x, x->s_time);
        x->s_time += 1;
        x->s_lastnum = f;
        double now = schedTime();
        double d = now - x->s_lastreal;
        // Two numbers at the same scheduler time would otherwise divide by zero below.
        if (d <= 0)
            d = 1;
        // Spreads the new length over the time the last number took to be followed by this one,
        // scaled by 1024. For 100 units, an interval of 5 and 50 ms elapsed the rate is 10240, or
        // 10 units a tick, so ten ticks cover the segment.
        x->s_rate = f * x->s_interval * 1024 / d;
        x->s_accum = 1024 * x->s_time;
        x->s_lastreal = now;
        x->s_segstart = x->s_time;
        scheduleTick(x, 0);
        break;
    }
    case SETCLOCK_MODE_ADD:
        x->s_time += f;
        tick(x);
        break;
    case SETCLOCK_MODE_PASS:
        x->s_time = f;
        tick(x);
        break;
    default:
        break;
    }
}

void sc_int(t_setclock *x, t_atom_long n) { sc_float(x, double(n)); }

void sc_ft1(t_setclock *x, double f)
{
    x = owner(x);
    // NaN is replaced first because clamp would let it through. The lower bound keeps the interval
    // above zero, so a tick never reschedules itself with no delay.
    x->s_interval = std::clamp(std::isnan(f) ? 5.0 : f, 0.001, 50000.0);
    if (x->s_mode == SETCLOCK_MODE_MUL)
        x->s_rate = x->s_interval / x->s_mult;
}

void sc_set(t_setclock *x, double f)
{
    x = owner(x);
    if (x->s_mode == SETCLOCK_MODE_NONE)
        return;
    // In PASS and ADD the value replaces the time, and the tick below at once fires whatever that
    // makes due.
    if (x->s_mode == SETCLOCK_MODE_PASS || x->s_mode == SETCLOCK_MODE_ADD)
        x->s_time = f;
    else
        x->s_time += f;
    tick(x);
}

void sc_bang(t_setclock *x)
{
    t_setclock *o = owner(x);
    if (o->s_mode == SETCLOCK_MODE_NONE)
        return;
    // The time comes from the owner but leaves by the outlet of the object that got the bang, so a
    // shadow answers through its own patch cords.
    outlet_float(static_cast<t_outlet *>(x->s_out), o->s_time);
}

void sc_clock(t_setclock *x, t_symbol *s)
{
    // The message applies to the receiver itself, not to the owner; a shadow has no mode and so
    // never gets a master.
    if (x->s_mode == SETCLOCK_MODE_NONE)
        return;
    if (!s || s == gensym(""))
        x->s_master = nullptr;
    else if (isSetclock(s->thing))
        x->s_master = reinterpret_cast<t_setclock *>(s->thing);
    else {
        object_error(x, "%s not a setclock", s->name);
        return;
    }
    if (x->s_mode > SETCLOCK_MODE_ADD) {
        // The tick may still be waiting on the former time base, so it is taken off before being
        // set on the new one.
        clock_unset(x->s_tick);
        scheduleTick(x, 0);
    }
}

// The accumulator holds 1024 x the time, so a reset keeps that scale.
void sc_reset(t_setclock *x, double f)
{
    x = owner(x);
    if (x->s_mode != SETCLOCK_MODE_INTERP)
        return;
    x->s_accum = 1024 * f;
    x->s_segstart = x->s_time = x->s_lastreal = f;
}

void sc_dblclick(t_setclock *x)
{
    post("setclock %s at %.4f:", x->s_name->name, x->s_time);
    long i = 0;
    t_critical r = region(x);
    critical_enter(r);
    for (t_clock *c = x->s_clocks; c; c = c->c_next, i++) {
        const char *cls = "?";
        // The owner's magic number is checked before its class is looked up; an argument that is
        // not an object prints as "?".
        if (c->c_arg && c->c_arg->o_magic == OB_MAGIC)
            if (t_symbol *n = object_classname(c->c_arg))
                cls = n->name;
        post(" %ld time %.4f fun %lx owner %s", i, c->c_time,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->c_fn)), cls);
    }
    critical_exit(r);
}

void sc_assist(t_setclock *, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == 1)
        std::strcpy(dst, arg == 0 ? " Time Values or Adjustments" : " Time Update Interval");
    else if (msg == 2)
        std::strcpy(dst, " Current Time of Clock (bang Message)");
}

void sc_delay(t_setclock *x, t_clock *c, long d) { setclock_delay(x, c, d); }
void sc_fdelay(t_setclock *x, t_clock *c, double d) { setclock_fdelay(x, c, d); }
void sc_unset(t_setclock *x, t_clock *c) { setclock_unset(x, c); }

void setclock_setupclass(long)
{
    c_new(gensym("setclock"), as_method(setclock_free), sizeof(t_setclock), 0, 0);
    addint(as_method(sc_int));
    addfloat(as_method(sc_float));
    // Serves the inlet that setclock_new makes with floatin(x, 1).
    addftx(as_method(sc_ft1), 1);
    addmess(as_method(sc_set), "set", A_FLOAT, 0);
    addbang(as_method(sc_bang));
    addmess(as_method(sc_clock), "clock", A_DEFSYM, 0);
    addmess(as_method(sc_reset), "reset", A_DEFFLOAT, 0);
    addmess(as_method(sc_dblclick), "dblclick", A_CANT, 0);
    addmess(as_method(sc_assist), "assist", A_CANT, 0);
    addmess(as_method(sc_delay), "delay", A_CANT, 0);
    addmess(as_method(sc_fdelay), "fdelay", A_CANT, 0);
    addmess(as_method(sc_unset), "unset", A_CANT, 0);
}

} // namespace

extern "C" {

void *setclock_new(t_symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || argv[0].a_type != A_SYM || !argv[0].a_w.w_sym) {
        kiv_error("setclock: bad arguments");
        return nullptr;
    }
    auto *x = static_cast<t_setclock *>(box_obj_new(&s_setclockClass, as_method(setclock_setupclass)));
    if (!x)
        return nullptr;
    floatin(x, 1);
    x->s_out = floatout(x);
    x->s_tick = nullptr;
    x->s_clocks = nullptr;
    x->s_name = argv[0].a_w.w_sym;
    x->s_mode = SETCLOCK_MODE_NONE;
    x->s_time = x->s_lastreal = 0;
    x->s_mult = argc > 2 ? atom_getfloat(argv + 2) : 1;
    // setUp divides the interval by this, so zero and NaN fall back to 1.
    if (x->s_mult == 0 || std::isnan(x->s_mult))
        x->s_mult = 1;
    x->s_interval = 5;
    x->s_rate = x->s_accum = x->s_lastnum = x->s_segstart = 0;
    x->s_master = x->s_next = x->s_shadowed = nullptr;
    x->s_modesym = argc > 1 && argv[1].a_type == A_SYM && argv[1].a_w.w_sym ? argv[1].a_w.w_sym : gensym("");

    // Held from the look at the name until the object is linked, so two setclocks created at once
    // cannot both claim a name.
    std::lock_guard<std::recursive_mutex> g(s_listLock);
    t_object *bound = x->s_name->thing;
    if (bound) {
        // The object is still returned, but unlinked and without a mode or tick: clocks set on it
        // go to the scheduler, and setclock_free stops before touching the name.
        if (!isSetclock(bound)) {
            object_error(x, "%s in use", x->s_name->name);
            return x;
        }
        // Going through owner() makes a shadow point at the owner itself and never at another
        // shadow, so a single step always resolves it.
        x->s_shadowed = owner(reinterpret_cast<t_setclock *>(bound));
    } else {
        setUp(x);
    }
    x->s_next = s_list;
    s_list = x;
    return x;
}

void setclock_free(t_setclock *x)
{
    if (!x)
        return;
    std::lock_guard<std::recursive_mutex> g(s_listLock);
    t_critical r = region(x);
    critical_enter(r);
    // Waiting clocks belong to the objects that made them, so they are detached and not freed.
    // Clearing c_list keeps them from referring to this list once it is gone.
    for (t_clock *c = x->s_clocks; c;) {
        t_clock *next = c->c_next;
        c->c_next = nullptr;
        c->c_list = nullptr;
        c = next;
    }
    x->s_clocks = nullptr;
    critical_exit(r);
    if (x->s_tick) {
        clock_unset(x->s_tick);
        clock_free(x->s_tick);
        x->s_tick = nullptr;
    }
    bool linked = false;
    for (t_setclock **pp = &s_list; *pp; pp = &(*pp)->s_next)
        if (*pp == x) {
            *pp = x->s_next;
            linked = true;
            break;
        }
    x->s_next = nullptr;
    if (!linked)
        return;
    // Setclocks it drove tick on the scheduler again rather than on freed memory.
    for (t_setclock *o = s_list; o; o = o->s_next)
        if (o->s_master == x) {
            // Its tick may have been among the clocks detached above, so modes that run by
            // themselves need a new one.
            o->s_master = nullptr;
            if (o->s_mode > SETCLOCK_MODE_ADD)
                scheduleTick(o, 0);
        }
    if (x->s_name->thing != &x->s_ob)
        return;
    // Hand the name to the oldest setclock that shadowed this one.
    t_setclock *heir = nullptr;
    // New setclocks go in at the front of the list, so the last match is the oldest.
    for (t_setclock *o = s_list; o; o = o->s_next)
        if (o->s_shadowed == x)
            heir = o;
    if (!heir) {
        x->s_name->thing = nullptr;
        return;
    }
    // With owner A and shadows B then C, freeing A makes B the owner and C a shadow of B. The heir
    // starts with its own mode and time; A's waiting clocks do not pass to it.
    for (t_setclock *o = s_list; o; o = o->s_next)
        if (o->s_shadowed == x)
            o->s_shadowed = o == heir ? nullptr : heir;
    setUp(heir);
}

void setclock_fdelay(t_setclock *x, t_clock *c, double delay)
{
    if (!c)
        return;
    if (x)
        x = owner(x);
    // Without a running time base the clock would never fire: use the scheduler.
    if (!x || x->s_mode == SETCLOCK_MODE_NONE || !x->s_tick) {
        clock_fdelay(c, delay);
        return;
    }
    if (c->c_list)
        clock_unset(c);
    // Delays count from the setclock's own time, which during a callback is the due time of the
    // clock being fired.
    double when = x->s_time + delay;
    t_critical r = region(x);
    critical_enter(r);
    t_clock **pp = &x->s_clocks;
    // Equal times are passed over, so clocks due together fire in the order they were set: a new
    // 20 in the list 10, 20, 30 goes just before 30.
    if (!std::isnan(when))
        while (*pp && (*pp)->c_time <= when)
            pp = &(*pp)->c_next;
    c->c_next = *pp;
    *pp = c;
    // A non-null c_list marks the clock as waiting; fireDue and setclock_free clear it when they
    // unlink one.
    c->c_list = &x->s_clocks;
    c->c_time = c->c_key = when;
    critical_exit(r);
}

void setclock_delay(t_setclock *x, t_clock *c, long delay) { setclock_fdelay(x, c, double(delay)); }

void setclock_unset(t_setclock *, t_clock *c) { clock_unset(c); }

double setclock_fgettime(t_setclock *x)
{
    if (x)
        x = owner(x);
    if (x)
        switch (x->s_mode) {
        case SETCLOCK_MODE_PASS:
        case SETCLOCK_MODE_ADD:
        case SETCLOCK_MODE_MUL:
            return x->s_time;
        case SETCLOCK_MODE_EXT:
            // Read straight from the global, so it can be ahead of s_time, which follows at the
            // next tick.
            return g_kiv_exttime;
        case SETCLOCK_MODE_SMPTE:
            return g_kiv_extsmptetime;
        default:
            break;
        }
    // Null and a setclock without a mode read the scheduler's time, matching where setclock_fdelay
    // sends their clocks.
    return schedTime();
}

void setclock_getftime(t_setclock *x, double *time)
{
    if (time)
        *time = setclock_fgettime(x);
}

// The conversion drops the fraction: 12.9 gives 12.
long setclock_gettime(t_setclock *x) { return long(setclock_fgettime(x)); }

} // extern "C"
