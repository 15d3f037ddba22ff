// Clocks: timed callbacks kept in their scheduler's time-sorted list.
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using namespace kiv::clocks;
using kiv::objsys::as_method;

namespace {

// Makes clocks and links them into their scheduler's lists. A clock is in one list at most: c_list
// points to the head of that list and is null while the clock is idle. The timed setters all end
// in clock_fset2, which inserts by key, while clock_everytime_set uses a separate unsorted list.
// Lists are changed inside the region that guards them, and the tick is woken when a new first
// clock may be due sooner than the one it waits for.
t_class *s_clockClass = nullptr;

// Unlinks the clock before its memory goes, so no list is left pointing at it.
void clock_freemethod(t_clock *c) { clock_unset(c); }

t_class *clockClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_clockClass = class_new("clock", nullptr, as_method(clock_freemethod), sizeof(t_clock), nullptr, 0);
        gensym("clock_setowner")->thing = reinterpret_cast<t_object *>(as_method(clock_setowner));
    });
    return s_clockClass;
}

// The region guarding the list the clock is in: the every-poll list is its
// scheduler's own, every other list the effective scheduler's.
t_critical regionOfList(t_clock *c)
{
    t_scheduler *s = clock_scheduler(c);
    if (c->c_list == &s->s_everypoll)
        return s->s_clockregion;
    return effective(s)->s_clockregion;
}

// Takes c out of the list its list field names; the caller holds that
// list's region.
void unlinkLocked(t_clock *c)
{
    if (!c->c_list)
        return;
    // pp points at the link that leads to a clock, not at the clock, so taking out the first one
    // rewrites the list head with no special case.
    for (t_clock **pp = c->c_list; *pp; pp = &(*pp)->c_next)
        if (*pp == c) {
            *pp = c->c_next;
            break;
        }
    c->c_next = nullptr;
    c->c_list = nullptr;
}

} // namespace

namespace kiv::clocks {

t_scheduler *clock_scheduler(t_clock *c)
{
    return c->c_sched ? c->c_sched : scheduler_getglobal(0);
}

} // namespace kiv::clocks

extern "C" {

t_clock *clock_new_withscheduler(void *owner, method fn, t_scheduler *s)
{
    scheduler_init();
    t_class *k = clockClass();
    if (!k)
        return nullptr;
    auto *c = static_cast<t_clock *>(object_alloc(k));
    if (!c)
        return nullptr;
    c->c_next = nullptr;
    c->c_arg = static_cast<t_object *>(owner);
    c->c_fn = fn;
    c->c_reserved = 0;
    c->c_list = nullptr;
    c->c_key = 0;
    c->c_time = 0;
    c->c_sched = s ? s : scheduler_getglobal(0);
    c->c_purgeowner = nullptr;
    auto *o = static_cast<t_object *>(owner);
    // The owner may be plain data. Only one that carries the object magic is marked for the purge
    // and kept as purge owner.
    if (o && o->o_magic == OB_MAGIC) {
        object_obex_needsschedpurge_set(o, 1);
        c->c_purgeowner = o;
    }
    return c;
}

t_clock *clock_new(void *owner, method fn)
{
    scheduler_init();
    // The owner is passed as null here, so it is neither marked for the purge nor made purge
    // owner. It only picks the scheduler and becomes the callback's argument.
    t_clock *c = clock_new_withscheduler(nullptr, fn, scheduler_fromobject(static_cast<t_object *>(owner)));
    if (c)
        c->c_arg = static_cast<t_object *>(owner);
    return c;
}

void clock_setowner(t_clock *c, t_object *owner)
{
    if (c)
        c->c_purgeowner = owner;
}

void clock_fset2(t_clock *c, double time, double offset)
{
    if (!c)
        return;
    t_scheduler *e = effective(clock_scheduler(c));
    critical_enter(e->s_clockregion);
    // Setting a clock that is already set moves it. Its old list may be the every-poll one, whose
    // region can differ from the one held, and then that region is entered as well.
    if (c->c_list) {
        t_critical r = regionOfList(c);
        if (r != e->s_clockregion) {
            critical_enter(r);
            unlinkLocked(c);
            critical_exit(r);
        } else {
            unlinkLocked(c);
        }
    }
    double key = time + offset;
    // Finds the link to insert at. With keys 10, 20 and 20 in the list, a new 15 goes after the 10
    // and a new 20 goes after both others.
    t_clock **pp = &e->s_clocks;
    // A key that compares unordered (NaN) goes to the front; equal keys run
    // in the order they were set.
    if (!std::isnan(key))
        while (*pp && key >= (*pp)->c_key)
            pp = &(*pp)->c_next;
    c->c_next = *pp;
    *pp = c;
    c->c_list = &e->s_clocks;
    // Only the key includes the offset: time 100 with offset 0.5 sorts at 100.5 while c_time stays
    // 100.
    c->c_time = time;
    c->c_key = key;
    const bool head = pp == &e->s_clocks;
    critical_exit(e->s_clockregion);
    // A resting tick waits for the head of the lists it polls.
    if (head)
        kiv::tick::wake();
}

void clock_fset(t_clock *c, double time) { clock_fset2(c, time, 0); }
void clock_set(t_clock *c, long time) { clock_fset2(c, double(time), 0); }

void clock_fdelay2(t_clock *c, double ms, double offset)
{
    if (!c)
        return;
    double now = 0;
    scheduler_gettime(clock_scheduler(c), &now);
    clock_fset2(c, now + ms, offset);
}

void clock_fdelay(t_clock *c, double ms) { clock_fdelay2(c, ms, 0); }
// A negative delay becomes 0 here, whereas clock_fdelay passes it on and the key then lies before
// the present time.
void clock_delay(t_clock *c, long ms) { clock_fdelay2(c, double(ms < 0 ? 0 : ms), 0); }

void clock_everytime_set(t_clock *c)
{
    if (!c)
        return;
    t_scheduler *s = clock_scheduler(c);
    critical_enter(s->s_clockregion);
    // A clock has one c_next, so it must leave its old list before it is linked into this one.
    if (c->c_list)
        clock_unset(c);
    c->c_next = s->s_everypoll;
    s->s_everypoll = c;
    c->c_list = &s->s_everypoll;
    critical_exit(s->s_clockregion);
    kiv::tick::wake();
}

long clock_unset(t_clock *c)
{
    if (!c || !c->c_list)
        return 0;
    t_critical r = regionOfList(c);
    critical_enter(r);
    // Asked again inside the region, because another thread may have taken the clock out since the
    // first check; the answer is then 0.
    bool was = c->c_list != nullptr;
    unlinkLocked(c);
    critical_exit(r);
    return was ? 1 : 0;
}

void clock_free(t_clock *c)
{
    if (c)
        object_free(c);
}

double kiv_clock_gettime(void)
{
    double t = 0;
    scheduler_gettime(scheduler_get(), &t);
    return t;
}

void clock_getftime(double *time)
{
    if (time)
        *time = kiv_clock_gettime();
}

// Reads the time of the object's own scheduler, whereas clock_getftime reads that of the scheduler
// given by scheduler_get.
void object_getftime(t_object *x, double *time)
{
    if (time)
        scheduler_gettime(scheduler_fromobject(x), time);
}

} // extern "C"
