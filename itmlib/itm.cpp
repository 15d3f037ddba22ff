// Transports: named musical clocks that run tasks at tick positions, and
// the transport tasks they run.
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "itmlib/itm_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Turns scheduler time into musical ticks and runs tasks when their tick comes. Each transport
// reads its position, state, tempo and signature through a clock source, and holds tasks in
// tick-ordered lists served by two clocks. itmclock_set inserts a task and aims a clock at the
// list; the clock calls regularTick or permanentTick, which run what is due and aim again. Changes
// of tempo, source, state or position first fix the current tick and time as a new anchor, then
// reschedule. The class setup in itm_initclass comes before everything else.
template <class F>
method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

t_class *s_itmClass = nullptr;
t_class *s_sourceClass = nullptr;
t_class *s_taskClass = nullptr;
// Compared by pointer throughout to tell whether a transport keeps its own position and running
// flag or follows a source outside it.
t_itm_clocksource *s_internal = nullptr;
t_itm *s_global = nullptr;
// Recursive because itm_initclass holds it while calling itm_clocksource_getnamed and itm_new,
// which lock it again.
std::recursive_mutex s_lock;
// Further transports of the same name, on other schedulers, are reached through the samename list
// they share with the first.
std::map<symbol *, t_itm *> s_transports;              // name -> first transport
std::map<symbol *, t_itm_clocksource *> s_sources;     // name -> record

constexpr double kWindow = 3; // tasks this close to the position run in the current pass

double schedNow(t_itm *x)
{
    double t = 0;
    scheduler_gettime(x->sched, &t);
    return t;
}

// At tempo 120 and resolution 480 this gives 0.96 ticks per ms. internalTicks uses the stored
// rate, so the position must be anchored before the rate changes.
void computeRates(t_itm *x)
{
    double tempo = itm_gettempo(x), res = itm_getresolution();
    x->ticksperms = res * tempo / 60000.0;
    x->mspertick = 60000.0 / (tempo * res);
}

// Built-in "internal" source: the transport keeps its own state.
void internalTicks(t_itm_clocksource *, t_itm *x, double *ticks)
{
    // While a task runs, its own tick is the position. Otherwise it is counted on from the anchor:
    // 500 ms after an anchor at tick 100, with 0.96 ticks per ms, it is 580. A stopped transport
    // stays at the anchor.
    if (x->running)
        *ticks = x->curtasktick != 0 ? x->curtasktick : x->syncticks + (schedNow(x) - x->synctime) * x->ticksperms;
    else
        *ticks = x->syncticks;
}
t_atom_long internalState(t_itm_clocksource *, t_itm *x) { return x->running; }
void internalTempo(t_itm_clocksource *, t_itm *x, double *tempo) { *tempo = x->tempo; }
void internalSig(t_itm_clocksource *, t_itm *x, t_atom_long *n, t_atom_long *d) { *n = x->num, *d = x->denom; }
void internalSr(t_itm_clocksource *, t_itm *, double *sr)
{
    // Without an object bound to dsp the value stays as the caller set it, and itm_getsr then
    // falls back to 44100.
    if (t_object *dsp = (t_object *)gensym("dsp")->thing)
        object_method(dsp, gensym("getsr"), sr);
}

// Made by name: ticks 0, stopped, tempo 127, 4/4, no sample rate.
void namedTicks(t_itm_clocksource *, t_itm *, double *ticks) { *ticks = 0; }
t_atom_long namedState(t_itm_clocksource *, t_itm *) { return 0; }
void namedTempo(t_itm_clocksource *, t_itm *, double *tempo) { *tempo = 127; }
void namedSig(t_itm_clocksource *, t_itm *, t_atom_long *n, t_atom_long *d) { *n = 4, *d = 4; }

// Divides by tempo x resolution rather than multiplying by the stored
// reciprocal: 960 ticks at 120 must be exactly 1000 ms, or a task due at the
// end of a scheduler run lands a rounding step after it and waits a pass.
double ticksToMs(t_itm *x, double ticks) { return ticks * 60000.0 / (itm_gettempo(x) * itm_getresolution()); }

// For the internal source the time is worked out from the anchor, not from the present moment:
// with tick 0 anchored at 2000 ms, tempo 120 and resolution 480, tick 960 falls at 3000 ms. Other
// sources have no such anchor to rely on, so the distance from their current position is added to
// now.
double futureTime(t_itm *x, double tick)
{
    if (x->source == s_internal)
        return ticksToMs(x, tick - x->syncticks) + x->synctime;
    return schedNow(x) + ticksToMs(x, tick - itm_getticks(x));
}

// A tick already passed gives a delay of 0, so the clock fires as soon as it can. The target of
// the permanent clock is remembered because permanentTick needs it to judge how late it was
// called.
void scheduleClock(t_itm *x, t_clock *c, double tick)
{
    double delay = futureTime(x, tick) - schedNow(x);
    clock_fdelay(c, delay < 0 ? 0 : delay);
    if (c == x->permclock)
        x->permclocktick = tick;
}

// Relies on the list being in tick order, as insertByTick leaves it; null means that all tasks lie
// behind the tick.
t_itmclock *firstAtOrAfter(t_linklist *l, double tick)
{
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i) {
        auto *t = (t_itmclock *)linklist_getindex(l, i);
        if (t->tick >= tick)
            return t;
    }
    return nullptr;
}

// The regular clock takes the head of its list even if it is overdue, since regular tasks leave
// the list when they run. Permanent tasks stay in theirs, so the ones already passed must be
// skipped.
void reschedule(t_itm *x)
{
    if (auto *first = (t_itmclock *)linklist_getindex(x->regular, 0))
        scheduleClock(x, x->regclock, first->tick);
    if (t_itmclock *p = firstAtOrAfter(x->permanent, itm_getticks(x)))
        scheduleClock(x, x->permclock, p->tick);
}

// With curtasktick set, itm_getticks answers with the tick the task was due at, however late the
// clock was. A task due at 480 that delays itself by 480 therefore lands on 960 and lateness does
// not add up. Zero stands for no running task.
void runTask(t_itm *x, t_itmclock *t)
{
    x->curtasktick = t->tick;
    if (t->fn)
        t->fn(t->owner);
    x->curtasktick = 0;
}

void regularTick(t_itm *x)
{
    if (!itm_getstate(x))
        return;
    // itm_seek raises this flag when a task moves the transport, so it is cleared before any task
    // of the pass can run.
    x->seekflag = 0;
    // Read once for the whole pass. At position 957 a task at 960 still runs, while one at 961
    // gets the clock aimed at it.
    double p = itm_getticks(x);
    // The limit keeps a task that sets itself again at the same tick from holding the scheduler
    // for good.
    for (t_atom_long i = 0; i < x->taskspass; ++i) {
        auto *t = (t_itmclock *)linklist_getindex(x->regular, 0);
        if (!t)
            return;
        if (t->tick > p + kWindow) {
            scheduleClock(x, x->regclock, t->tick);
            return;
        }
        // Taken out and marked as unset before it runs, so the task may set itself again from its
        // own function.
        linklist_chuckindex(x->regular, 0);
        t->transport = nullptr;
        runTask(x, t);
        // The seek has already rescheduled the clocks, and p is now the old position.
        if (x->seekflag)
            return;
    }
    // More were due than one pass runs: come back for them at once.
    if (auto *t = (t_itmclock *)linklist_getindex(x->regular, 0))
        scheduleClock(x, x->regclock, t->tick);
}

void permanentTick(t_itm *x)
{
    if (!itm_getstate(x))
        return;
    x->lastperm = nullptr;
    double p = itm_getticks(x), s = x->permclocktick;
    // A clock up to 5 ticks late is treated as if it were on time. Aimed at 960 and called at 963,
    // m is 960 and the tasks from 959 to 961 run; measured from 963 they would be skipped. Beyond
    // 5 ticks, or with no target yet (-1), the real position counts.
    double m = (s >= 0 && p > s && p - s <= 5) ? s : p;
    t_itmclock *next = nullptr;
    bool end = false, seeked = false;
    x->seekflag = 0;
    // A copy of the pointers, so that a task which adds to or removes from the list does not shift
    // the index of this loop.
    std::vector<t_itmclock *> tasks((size_t)linklist_getsize(x->permanent));
    linklist_makearray(x->permanent, (void **)tasks.data(), (t_atom_long)tasks.size());
    size_t i = 0;
    for (; i < tasks.size(); ++i) {
        t_itmclock *t = tasks[i];
        if (t->tick < m - 1)
            continue;
        if (t->tick > m + 1) {
            next = t;
            break;
        }
        runTask(x, t);
        // Remembered so that updatePermanent does not aim the clock at a task that has just run at
        // this position.
        x->lastperm = t;
        // The remaining tasks were picked for the old position, so the pass ends here.
        if (x->seekflag) {
            seeked = true;
            break;
        }
    }
    if (i >= tasks.size())
        end = true;
    // A task may have stopped the transport; its clock is then left alone until the next start.
    if (!itm_getstate(x))
        return;
    // Three ways on: a later task was found and is aimed at; the end of the list was reached and
    // nothing is left to schedule; or a seek broke the loop and the search starts again from the
    // new position.
    if (next)
        scheduleClock(x, x->permclock, next->tick);
    else if (!end)
        if (t_itmclock *t = firstAtOrAfter(x->permanent, seeked ? itm_getticks(x) : m))
            scheduleClock(x, x->permclock, t->tick);
}

// Permanent tasks given in bars.beats.units get their ticks again in the
// new signature, and the permanent clock follows the first one still ahead.
void updatePermanent(t_itm *x)
{
    // Walks a copy, so the loop does not depend on the list keeping its order while followsig
    // changes the tasks.
    std::vector<t_itmclock *> tasks((size_t)linklist_getsize(x->permanent));
    linklist_makearray(x->permanent, (void **)tasks.data(), (t_atom_long)tasks.size());
    for (t_itmclock *t : tasks)
        if (t && t->timeobj)
            itm_timeobj_followsig(t->timeobj);
    t_itmclock *t = firstAtOrAfter(x->permanent, itm_getticks(x));
    // The task that ran last is left out, as it would otherwise run twice for one tick.
    if (t && t != x->lastperm && itm_getstate(x))
        scheduleClock(x, x->permclock, t->tick);
}

// Sets the signature and the origin that bars are counted from. A ticks and bar of -1 together
// mean that no place was given, and the origin comes from the current position.
void setTimeSig(t_itm *x, t_atom_long num, t_atom_long denom, double ticks, t_atom_long bar)
{
    if (!x)
        return;
    if (ticks != -1 || bar != -1) {
        x->origticks = ticks < 0 ? 0 : ticks;
        x->origbar = bar;
        x->origbeat = 1;
        x->origunits = 0;
    } else {
        // Called while num and denom still hold the old signature.
        itm_setoriginfrommove(x, 0, itm_getticks(x));
    }
    if (denom == 0)
        denom = 1;
    // Tested after a zero denominator has become 1. Setting the same signature again still moves
    // the origin but notifies nobody.
    bool changed = num != x->num || denom != x->denom;
    x->num = num;
    x->denom = denom;
    if (changed) {
        // Sent after the new values are stored, so a listener that asks for the signature gets the
        // new one.
        object_notify(x, gensym("timesigchanged"), nullptr);
        updatePermanent(x);
        // Left for the next itm_seek, which works out the origin again and clears it.
        x->timesigchanged = 1;
    }
}

// The list a permanent task of that event-list name lives in; made on demand.
t_linklist *eventList(t_itm *x, symbol *name, bool make)
{
    if (!name || name == gensym(""))
        return x->permanent;
    t_object *l = nullptr;
    if (x->eventlists && hashtab_lookup(x->eventlists, name, &l) == KERNEL_ERR_NONE && l)
        return (t_linklist *)l;
    if (!make || !x->eventlists)
        return nullptr;
    t_linklist *nl = linklist_new();
    if (!nl)
        return nullptr;
    linklist_flags(nl, 1);
    hashtab_store(x->eventlists, name, (t_object *)nl);
    return nl;
}

// Tasks of equal tick keep the order in which they were set: into 0, 480, 480, 960 a new 480 goes
// at index 3.
void insertByTick(t_linklist *l, t_itmclock *t)
{
    t_atom_long i = 0, n = linklist_getsize(l);
    while (i < n && ((t_itmclock *)linklist_getindex(l, i))->tick <= t->tick)
        ++i;
    linklist_insertindex(l, t, i);
}

void setTempo(t_itm *x, double tempo)
{
    if (tempo <= 0) {
        object_error(&x->ob, "cannot set master clock tempo negative or zero");
        return;
    }
    // Compared with the last tempo set here, not with what the source reports now.
    if (tempo == x->lasttempo)
        return;
    // Only the internal tempo function reads this field; other sources keep a tempo of their own.
    if (x->source->gettempo == internalTempo)
        x->tempo = tempo;
    // The anchor is taken at the old rate, before computeRates. The other way round the position
    // would jump: 1000 ms after an anchor at 0, a change from 120 to 240 would read 1920 ticks and
    // not 960.
    x->syncticks = itm_getticks(x);
    x->synctime = schedNow(x);
    computeRates(x);
    // The pending delays were worked out in milliseconds of the old tempo.
    if (itm_getstate(x))
        reschedule(x);
    x->lasttempo = tempo;
    object_notify(x, gensym("attr_modified"), nullptr);
}

t_atom_long tempoGet(t_itm *x, void *, long *ac, t_atom **av)
{
    if (atom_alloc(ac, av, nullptr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*av, itm_gettempo(x));
    return KERNEL_ERR_NONE;
}
t_atom_long tempoSet(t_itm *x, void *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        setTempo(x, atom_getfloat(av));
    return KERNEL_ERR_NONE;
}
t_atom_long srGet(t_itm *x, void *, long *ac, t_atom **av)
{
    if (atom_alloc(ac, av, nullptr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*av, itm_getsr(x));
    return KERNEL_ERR_NONE;
}
// The rate belongs to the clock source, so setting it is refused.
t_atom_long srSet(t_itm *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }
t_atom_long resetGet(t_itm *x, void *, long *ac, t_atom **av)
{
    if (atom_alloc(ac, av, nullptr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, x->resetbarcount);
    return KERNEL_ERR_NONE;
}
t_atom_long resetSet(t_itm *x, void *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->resetbarcount = (char)atom_getlong(av);
    return KERNEL_ERR_NONE;
}

void addAttr(t_class *c, const char *name, const char *type, method get, method set)
{
    if (t_object *a = attribute_new(name, gensym(type), 0, get, set))
        class_addattr(c, a);
}

t_atom_long sourceGet(t_itm *x, void *, long *ac, t_atom **av)
{
    if (atom_alloc(ac, av, nullptr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setsym(*av, x->sourcename ? x->sourcename : gensym("internal"));
    return KERNEL_ERR_NONE;
}

void setSource(t_itm *x, symbol *name)
{
    t_itm_clocksource *src;
    // No name, an empty one and default all mean the internal source. Any other name is created if
    // needed, so it can be chosen before something has filled in its functions.
    if (!name || name == gensym("") || name == gensym("default"))
        src = itm_clocksource_getnamed(gensym("internal"), 0);
    else
        src = itm_clocksource_getnamed(name, 1);
    if (!src || src == x->source)
        return;
    // Read from the old source before the switch; itm_seek below needs it to move the waiting
    // tasks.
    double pos = itm_getticks(x);
    // Attaching is what brings the notifications of the source to itmNotify. The internal source
    // has no need of it, as its state is in the transport.
    if (x->source != s_internal)
        object_detach_byptr(x, x->source);
    if (src != s_internal)
        object_attach_byptr(x, src);
    x->source = src;
    x->sourcename = name ? name : gensym("");
    // By now itm_gettempo asks the new source, so this takes over its tempo.
    setTempo(x, itm_gettempo(x));
    // Shifts regular tasks by the difference between the two positions: moving from 1000 to 0, a
    // task at 1480 goes to 480.
    itm_seek(x, pos, itm_getticks(x), 0);
    // Repeated here because setTempo returns before its own call when the tempo is unchanged.
    computeRates(x);
}

t_atom_long sourceSet(t_itm *x, void *, long ac, t_atom *av)
{
    setSource(x, ac > 0 && av ? atom_getsym(av) : gensym(""));
    return KERNEL_ERR_NONE;
}
t_atom_long extsyncGet(t_itm *x, void *, long *ac, t_atom **av)
{
    if (atom_alloc(ac, av, nullptr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, x->source != s_internal ? 1 : 0);
    return KERNEL_ERR_NONE;
}

void setRunning(t_itm *x, bool run)
{
    // The position has to be read before the running flag changes: once it is 0, internalTicks
    // returns the anchor, which would throw a stopping transport back to its last one.
    double p = itm_getticks(x);
    x->syncticks = p;
    x->synctime = schedNow(x);
    if (x->source == s_internal)
        x->running = run ? 1 : 0;
    if (run) {
        computeRates(x);
        // A seek to the same place, made for its rescheduling of both clocks.
        itm_seek(x, p, p, 0);
    } else {
        // The permanent clock may still fire, but permanentTick returns at once when the transport
        // is stopped.
        clock_unset(x->regclock);
    }
}

// What a source sends along with timesigchanged. itmNotify casts the data pointer to it, so the
// sender must use the same layout.
struct TimeSigNote {
    t_atom_long num, denom;
    double ticks;
    t_atom_long bar;
};

void itmNotify(t_itm *x, symbol *, symbol *msg, void *, void *data)
{
    // Messages that arrive on another scheduler than the one of the transport are dropped.
    if (scheduler_get() != x->sched)
        return;
    if (msg == gensym("updatestate")) {
        // The pointer itself is the value: null stops, anything else starts.
        setRunning(x, data != nullptr);
    } else if (msg == gensym("tempo")) {
        if (data)
            object_attr_setfloat(x, gensym("tempo"), *(double *)data);
    } else if (msg == gensym("seek")) {
        // The data is two doubles, the old position and then the new.
        if (data)
            itm_seek(x, ((double *)data)[0], ((double *)data)[1], 0);
    } else if (msg == gensym("timesigchanged")) {
        if (auto *n = (TimeSigNote *)data)
            setTimeSig(x, n->num, n->denom, n->ticks, n->bar);
    }
}

void dumpTask(t_itmclock *t)
{
    if (!t->owner)
        post("<no owner> %.2f", t->tick);
    else if (t->owner->o_magic != OB_MAGIC)
        post("BAD OWNER -- this is not good");
    else
        post("%s %.2f", object_classname(t->owner)->name, t->tick);
}

void dumpList(t_linklist *l)
{
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
        dumpTask((t_itmclock *)linklist_getindex(l, i));
}

// Fills the record with the state of the transport at the moment of the call; the reader has to
// call it again for newer values.
void plugSync(t_itm_plugsync *r)
{
    t_itm *x = r ? r->transport : nullptr;
    if (!x)
        return;
    double ticks = itm_getticks(x), res = itm_getresolution();
    t_atom_long n = 4, d = 4, bar = 1, beat = 1;
    double units = 0;
    itm_gettimesignature(x, &n, &d);
    itm_tickstobarbeatunits(x, ticks, &bar, &beat, &units, 1);
    double tempo = itm_gettempo(x);
    r->cleared[0] = r->cleared[1] = 0;
    // At resolution 480, tick 1440 gives 3.
    r->position = ticks / res;
    r->num = n;
    r->denom = d;
    // Relative to a quarter note: a denominator of 8 gives 0.5. Zero is taken as 1 to keep the
    // division defined.
    r->beatlength = (float)(4.0 / (double)(d ? d : 1));
    r->beat = beat;
    r->bar = bar;
    r->beatfraction = units / res;
    // Follows the tempo alone, 22050 at 120. itm_gettempo returns only values above zero, so the
    // division is defined.
    r->sampsperquarter = 2646000.0 / tempo;
    r->state = itm_getstate(x);
    r->flags = 0;
    r->flags |= 0x1E;
    r->tempo = tempo;
}

void itmFree(t_itm *x)
{
    std::lock_guard<std::recursive_mutex> g(s_lock);
    if (x->samename) {
        linklist_chuckobject(x->samename, x);
        // If this was the first transport of its name, the next in the shared list takes its place
        // in the map, or the name is dropped, so that itm_getnamed does not hand out a freed
        // pointer.
        auto it = s_transports.find(x->name);
        if (it != s_transports.end() && it->second == x) {
            if (auto *first = (t_itm *)linklist_getindex(x->samename, 0))
                it->second = first;
            else
                s_transports.erase(it);
        }
        // The last transport of the name frees the list they shared.
        if (linklist_getsize(x->samename) == 0)
            object_free(x->samename);
    }
    if (x->source && x->source != s_internal)
        object_detach_byptr(x, x->source);
    // The tests matter because itm_new also frees a transport that is only partly built.
    if (x->regclock)
        clock_free(x->regclock);
    if (x->permclock)
        clock_free(x->permclock);
    for (t_linklist *l : {x->regular, x->permanent}) {
        if (!l)
            continue;
        // The tasks belong to their owners and are not freed here. With a null transport, a later
        // itmclock_unset returns without touching the lists.
        for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
            ((t_itmclock *)linklist_getindex(l, i))->transport = nullptr;
        object_free(l);
    }
    if (x->plugsync) {
        // Cleared only if the symbol still points to this record, since another transport may have
        // put its own there.
        if (gensym("##plugsync_host##")->thing == (t_object *)x->plugsync)
            gensym("##plugsync_host##")->thing = nullptr;
        sysmem_freeptr(x->plugsync);
    }
    if (x->eventlists) {
        long n = 0;
        symbol **keys = nullptr;
        if (hashtab_getkeys(x->eventlists, &n, &keys) == KERNEL_ERR_NONE) {
            // The names were collected beforehand, as each deletion takes an entry out of the
            // table.
            for (long i = 0; i < n; ++i)
                itm_deleteeventlist(x, keys[i]);
            sysmem_freeptr(keys);
        }
        object_free(x->eventlists);
    }
}

// Takes the task out of its list first, so that no clock pass meets a freed pointer.
void taskFree(t_itmclock *x) { itmclock_unset(x); }

} // namespace

extern "C" {

void itm_initclass(void)
{
    std::lock_guard<std::recursive_mutex> g(s_lock);
    if (s_itmClass)
        return;
    s_taskClass = class_new("itmclock", nullptr, M(taskFree), sizeof(t_itmclock), nullptr, 0);
    class_register(gensym("nobox"), s_taskClass);
    itm_timeclasses_init();
    s_itmClass = class_new("itm", nullptr, M(itmFree), sizeof(t_itm), nullptr, 0);
    addAttr(s_itmClass, "tempo", "float64", M(tempoGet), M(tempoSet));
    addAttr(s_itmClass, "sr", "float64", M(srGet), M(srSet));
    addAttr(s_itmClass, "resetbarcount", "char", M(resetGet), M(resetSet));
    addAttr(s_itmClass, "clocksource", "symbol", M(sourceGet), M(sourceSet));
    if (t_object *a = attribute_new("externalsync", gensym("char"), 514, M(extsyncGet), M(resetSet)))
        class_addattr(s_itmClass, a);
    class_addmethod(s_itmClass, M(itmNotify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), s_itmClass);
    s_sourceClass = class_new("itm_clocksource", nullptr, nullptr, sizeof(t_itm_clocksource), nullptr, 0);
    // Must come before itm_new, whose computeRates divides by the resolution.
    itm_setresolution(480);
    // The record starts with the functions of a stopped named source; they are replaced by the
    // internal ones before the global transport is made on top of it.
    s_internal = itm_clocksource_getnamed(gensym("internal"), 1);
    if (s_internal) {
        s_internal->getticks = internalTicks;
        s_internal->getstate = internalState;
        s_internal->gettempo = internalTempo;
        s_internal->gettimesig = internalSig;
        s_internal->getsr = internalSr;
    }
    s_global = itm_new(gensym("internal"), scheduler_getglobal(0), gensym("internal"));
    if (s_global) {
        itm_reference(s_global);
        gensym("##plugsync_host##")->thing = (t_object *)s_global->plugsync;
        itm_reference(s_global); // lives for the whole process
    }
}

t_itm *itm_getglobal(void) { return s_global; }

t_itm_clocksource *itm_clocksource_getnamed(symbol *name, long create)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::recursive_mutex> g(s_lock);
    auto it = s_sources.find(name);
    if (it != s_sources.end())
        return it->second;
    if (!create || !s_sourceClass)
        return nullptr;
    auto *src = (t_itm_clocksource *)object_alloc(s_sourceClass);
    if (!src)
        return nullptr;
    // Placeholder functions, so a transport can use the source at once; whoever drives the source
    // writes its own over them.
    src->getticks = namedTicks;
    src->getstate = namedState;
    src->name = name;
    src->reserved = nullptr;
    src->gettempo = namedTempo;
    src->gettimesig = namedSig;
    src->getsr = nullptr;
    object_register(gensym("nobox"), symbol_unique(), src);
    s_sources[name] = src;
    return src;
}

// Returns the transport without counting a reference for the caller, who does that with
// itm_reference.
t_itm *itm_new(symbol *name, void *scheduler, symbol *clocksourcename)
{
    if (!s_itmClass)
        itm_initclass();
    if (!name || !s_itmClass)
        return nullptr;
    auto *x = (t_itm *)object_alloc(s_itmClass);
    if (!x)
        return nullptr;
    x->name = name;
    x->sched = scheduler ? (t_scheduler *)scheduler : scheduler_getglobal(0);
    x->regular = linklist_new();
    x->permanent = linklist_new();
    if (x->regular)
        linklist_flags(x->regular, 1);
    if (x->permanent)
        linklist_flags(x->permanent, 1);
    x->taskspass = 300;
    x->tempo = 120;
    // The same as tempo, so setting 120 on a fresh transport counts as no change.
    x->lasttempo = 120;
    x->num = 4, x->denom = 4;
    x->curevents = x->permanent;
    static_assert(sizeof(t_itm_plugsync) == 128, "plug-in sync record layout");
    if (auto *r = (t_itm_plugsync *)sysmem_newptrclear(sizeof(t_itm_plugsync))) {
        r->num = 4, r->denom = 4, r->beatlength = 1.0f;
        r->sync = plugSync;
        r->transport = x;
        x->plugsync = r;
    }
    x->eventlists = hashtab_new(0);
    if (x->eventlists)
        hashtab_flags(x->eventlists, 1);
    x->permclocktick = -1;
    x->origticks = 0, x->origbar = 1, x->origbeat = 1, x->origunits = 0;
    x->regclock = clock_new_withscheduler(x, M(regularTick), x->sched);
    x->permclock = clock_new_withscheduler(x, M(permanentTick), x->sched);
    symbol *srcname = clocksourcename ? clocksourcename : gensym("internal");
    x->source = itm_clocksource_getnamed(srcname, 1);
    if (!x->source)
        x->source = s_internal;
    x->sourcename = x->source ? x->source->name : gensym("internal");
    // At this point samename is not set, so itmFree leaves the name map alone.
    if (!x->regular || !x->permanent || !x->regclock || !x->permclock || !x->source) {
        object_free(x);
        return nullptr;
    }
    computeRates(x);
    x->synctime = schedNow(x);
    {
        std::lock_guard<std::recursive_mutex> g(s_lock);
        auto it = s_transports.find(name);
        if (it != s_transports.end()) {
            // The map entry stays with the first transport; this one only joins the shared list.
            x->samename = it->second->samename;
            linklist_append(x->samename, x);
        } else {
            x->samename = linklist_new();
            linklist_flags(x->samename, 1);
            linklist_append(x->samename, x);
            s_transports[name] = x;
        }
    }
    object_register(gensym("nobox"), symbol_unique(), x);
    if (x->source != s_internal)
        object_attach_byptr(x, x->source);
    itm_notevalues();
    return x;
}

// There is one transport for each pair of name and scheduler, so a match of the name alone is not
// enough. An empty name or <default> stands for internal. Without create, a miss returns null.
t_itm *itm_getnamed(symbol *name, void *scheduler, symbol *defaultclocksourcename, long create)
{
    if (!s_itmClass)
        itm_initclass();
    auto *s = scheduler ? (t_scheduler *)scheduler : scheduler_getglobal(0);
    if (!name || name == gensym("") || name == gensym("<default>"))
        name = gensym("internal");
    {
        std::lock_guard<std::recursive_mutex> g(s_lock);
        auto it = s_transports.find(name);
        if (it != s_transports.end()) {
            if (it->second->sched == s)
                return it->second;
            for (t_atom_long i = 0, n = linklist_getsize(it->second->samename); i < n; ++i) {
                auto *t = (t_itm *)linklist_getindex(it->second->samename, i);
                if (t->sched == s)
                    return t;
            }
        }
    }
    return create ? itm_new(name, s, defaultclocksourcename) : nullptr;
}

void itm_reference(t_itm *x)
{
    if (x)
        ++x->refcount;
}

// Returns the references left, or the result of object_free when the last one goes; after that the
// pointer must not be used.
t_atom_long itm_dereference(t_itm *x)
{
    if (!x)
        return 0;
    if (x->refcount == 1) {
        x->refcount = 0;
        return object_free(x);
    }
    return --x->refcount;
}

symbol *itm_getname(t_itm *x) { return x ? x->name : nullptr; }

double itm_getticks(t_itm *x)
{
    if (!x)
        return 0;
    // Tested before the source is asked, so a running task sees its own tick whatever the source
    // is.
    if (x->curtasktick != 0)
        return x->curtasktick;
    double t = 0;
    if (x->source && x->source->getticks)
        x->source->getticks(x->source, x, &t);
    return t;
}

double itm_gettempo(t_itm *x)
{
    double t = 0;
    if (x && x->source && x->source->gettempo)
        x->source->gettempo(x->source, x, &t);
    // Never zero or negative, which lets the callers divide by it.
    return t > 0 ? t : 120;
}

double itm_getsr(t_itm *x)
{
    double sr = 0;
    if (x && x->source && x->source->getsr)
        x->source->getsr(x->source, x, &sr);
    return sr > 0 ? sr : 44100;
}

t_atom_long itm_getstate(t_itm *x)
{
    return (x && x->source && x->source->getstate) ? x->source->getstate(x->source, x) : 0;
}

void itm_gettimesignature(t_itm *x, t_atom_long *num, t_atom_long *denom)
{
    // 4/4 stands when the source has no function for it. Either result pointer may be null.
    t_atom_long n = 4, d = 4;
    if (x && x->source && x->source->gettimesig)
        x->source->gettimesig(x->source, x, &n, &d);
    if (num)
        *num = n;
    if (denom)
        *denom = d;
}

void itm_settimesignature(t_itm *x, t_atom_long num, t_atom_long denom, t_atom_long flags)
{
    (void)flags;
    setTimeSig(x, num, denom, -1, -1);
}

double itm_gettime(void)
{
    double t = 0;
    clock_getftime(&t);
    return t;
}

// Moves the anchor to the present without changing the position.
void itm_sync(t_itm *x)
{
    if (!x)
        return;
    x->syncticks = itm_getticks(x);
    x->synctime = schedNow(x);
}

void itm_pause(t_itm *x)
{
    // Other sources decide for themselves whether they run, so pause and resume leave them alone.
    if (!x || x->source != s_internal)
        return;
    x->syncticks = itm_getticks(x);
    x->synctime = schedNow(x);
    x->running = 0;
    clock_unset(x->regclock);
}

void itm_resume(t_itm *x)
{
    if (!x || x->source != s_internal)
        return;
    // Has to come before running is set, or the time spent stopped would count: paused at 960 for
    // 5 seconds at 0.96 ticks per ms, it would resume at 5760.
    itm_sync(x);
    x->running = 1;
    double p = itm_getticks(x);
    itm_seek(x, p, p, 0);
}

// Moves the anchor to newticks and shifts the waiting regular tasks to match; oldticks tells how
// far each of them still had to go. If the transport runs, the clocks are aimed again.
void itm_seek(t_itm *x, double oldticks, double newticks, long chase)
{
    if (!x)
        return;
    x->synctime = schedNow(x);
    x->syncticks = newticks;
    // Called from inside a task, the seek must also change the tick that the task sees as the
    // current position.
    if (x->curtasktick != 0)
        x->curtasktick = newticks;
    if (x->timesigchanged) {
        itm_setoriginfrommove(x, oldticks, newticks);
        if (oldticks > newticks)
            updatePermanent(x);
        x->timesigchanged = 0;
    }
    for (t_atom_long i = 0, n = linklist_getsize(x->regular); i < n; ++i) {
        auto *t = (t_itmclock *)linklist_getindex(x->regular, i);
        if (t->period) {
            if (t->tick > newticks || t->tick < newticks - kWindow) {
                // Periodic tasks snap to a multiple of their period: with 480, a seek to 1000
                // gives 1440, and a seek to exactly 960 gives 960.
                t_atom_long k = (t_atom_long)std::trunc(newticks / (double)t->period) * t->period;
                t->tick = newticks <= (double)k ? (double)k : (double)(k + t->period);
            }
        } else if (t->tick < oldticks && !t->installedrunning) {
            // Overdue and set while the transport was stopped: it becomes due at the new position.
            t->tick = newticks;
        } else {
            // Keeps its distance: a task at 1200, moved from 1000 to 0, is due at 200.
            t->tick = newticks + (t->tick - oldticks);
        }
    }
    if (itm_getstate(x)) {
        reschedule(x);
        // Tells a pass that is still running that its position is out of date.
        x->seekflag = 1;
    }
}

// On success the caller owns the array and frees it with sysmem_freeptr. The names come in order
// of symbol address, not of spelling.
void itm_getclocksources(long *count, symbol ***sources)
{
    if (!count || !sources)
        return;
    std::lock_guard<std::recursive_mutex> g(s_lock);
    *count = 0;
    *sources = nullptr;
    if (s_sources.empty())
        return;
    auto **v = (symbol **)sysmem_newptr((t_ptr_size)(s_sources.size() * sizeof(symbol *)));
    if (!v)
        return;
    long i = 0;
    for (auto &e : s_sources)
        v[i++] = e.first;
    *count = i;
    *sources = v;
}

void itm_geteventlistnames(t_itm *x, long *count, symbol ***names)
{
    if (!count || !names)
        return;
    *count = 0;
    *names = nullptr;
    if (x && x->eventlists)
        hashtab_getkeys(x->eventlists, count, names);
}

// Does not create a list: an unknown name leaves curevents null, which itm_dump allows for.
t_linklist *itm_switcheventlist(t_itm *x, symbol *eventlist)
{
    if (!x)
        return nullptr;
    if (!eventlist || eventlist == gensym(""))
        x->curevents = x->permanent;
    else
        x->curevents = eventList(x, eventlist, false);
    return x->curevents;
}

void itm_deleteeventlist(t_itm *x, symbol *eventlist)
{
    if (!x || !eventlist || eventlist == gensym("") || !x->eventlists)
        return;
    t_linklist *l = eventList(x, eventlist, false);
    if (!l)
        return;
    // The entry goes before the list is freed, so no lookup can return it afterwards.
    hashtab_chuckkey(x->eventlists, eventlist);
    if (x->curevents == l)
        x->curevents = x->permanent;
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
        ((t_itmclock *)linklist_getindex(l, i))->transport = nullptr;
    object_free(l);
}

void itm_eventlistseek(t_itm *x)
{
    // Nothing reads the mark: kept for outside code that sets it.
    (void)x;
}

void itm_dump(t_itm *x)
{
    if (!x)
        return;
    post("%s regular list:", x->name->name);
    dumpList(x->regular);
    post("%s permanent list:", x->name->name);
    dumpList(x->permanent);
    if (x->curevents) {
        post("%s current eventlist:", x->name->name);
        dumpList(x->curevents);
    }
}

// Finds the transport for an object and a name, creating it if needed. The scheduler is the global
// one unless the object runs in another whose owner has a plug-in interface with plugcontext 1.
t_itm *itm_getfromarg(t_object *o, symbol *arg)
{
    t_scheduler *s = scheduler_getglobal(0);
    symbol *source = nullptr;
    if (o) {
        t_scheduler *os = scheduler_fromobject(o);
        if (os && os != s) {
            auto *owner = (t_object *)object_attr_getobj(os, gensym("owner"));
            t_object *plug = nullptr;
            if (owner && object_obex_lookup(owner, gensym("##pluginterface##"), &plug) == KERNEL_ERR_NONE && plug &&
                object_attr_getlong(plug, gensym("plugcontext")) == 1)
                s = os;
        }
        t_object *patcher = nullptr;
        symbol *name = nullptr;
        if (object_obex_lookup(o, gensym("#P"), &patcher) == KERNEL_ERR_NONE && patcher &&
            object_obex_lookupsym(patcher, gensym("##defaultclocksourcename##"), &name) == KERNEL_ERR_NONE && name)
            source = name;
    }
    t_itm *x = itm_getnamed(arg, s, source, 1);
    // A patcher with a default clock source replaces the internal transport by one named after
    // that source; an explicit other name is kept.
    if (source && x && x->name == gensym("internal"))
        x = itm_getnamed(source, s, source, 1);
    return x;
}

// The new task is in no list until itmclock_set gives it a transport and a tick.
t_itmclock *itmclock_new(t_object *owner, t_object *timeobj, method task, method killer, long permanent)
{
    if (!s_taskClass)
        itm_initclass();
    auto *x = s_taskClass ? (t_itmclock *)object_alloc(s_taskClass) : nullptr;
    if (!x)
        return nullptr;
    x->owner = owner;
    x->timeobj = timeobj;
    x->fn = task;
    x->data = (void *)killer;
    x->permanent = permanent ? 1 : 0;
    return x;
}

void itmclock_set(t_itmclock *x, t_itm *transport, symbol *eventlist, double time)
{
    if (!x || !transport)
        return;
    // Has to come first: it finds the old list through the transport and eventlist that the next
    // lines overwrite.
    itmclock_unset(x);
    x->tick = time;
    x->eventlist = eventlist;
    x->transport = transport;
    if (x->permanent) {
        // Tasks of named event lists stay in their lists and never run.
        t_linklist *l = eventList(transport, eventlist, true);
        if (!l) {
            x->transport = nullptr;
            return;
        }
        insertByTick(l, x);
        if (itm_getstate(transport))
            if (t_itmclock *t = firstAtOrAfter(l, itm_getticks(transport)))
                scheduleClock(transport, transport->permclock, t->tick);
    } else {
        insertByTick(transport->regular, x);
        // Read by itm_seek, which treats overdue tasks differently if they were set while stopped.
        x->installedrunning = itm_getstate(transport) > 0;
        // Aims at the head of the list, which may be an earlier task than this one. A stopped
        // transport gets its clocks when it starts.
        if (itm_getstate(transport))
            scheduleClock(transport, transport->regclock,
                          ((t_itmclock *)linklist_getindex(transport->regular, 0))->tick);
    }
}

// Called from a task, the delay counts from the tick that task was due at. The period only guides
// itm_seek; a task that is to repeat must set itself again.
void itmclock_delay(t_itmclock *x, t_itm *transport, symbol *eventlist, t_atom_long period, double delay)
{
    if (!x || !transport)
        return;
    x->period = period;
    itmclock_set(x, transport, eventlist, itm_getticks(transport) + delay);
}

// Does nothing for a task that is not set. The clocks stay as they are, since a pass that finds
// nothing due just aims again or returns.
void itmclock_unset(t_itmclock *x)
{
    if (!x || !x->transport)
        return;
    t_itm *t = x->transport;
    t_linklist *l = x->permanent ? eventList(t, x->eventlist, false) : t->regular;
    if (l)
        linklist_chuckobject(l, x);
    if (t->lastperm == x)
        t->lastperm = nullptr;
    x->transport = nullptr;
}

} // extern "C"
