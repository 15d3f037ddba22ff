// The one road a parameter value takes, from the box, its valueof
// attribute, the host or the record's own settings: clipped and stepped,
// kept as the automation value, modulated, rate-limited, optionally moved to
// the main thread, stored as the linear value and handed to the box.
// Setting states (event contexts of class 9) keep the road from looping.
#include <cmath>

#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "parameter/param_side.h"
#include "parameter/param_hub.h"

using namespace kiv::param;

namespace kiv::param {

// Sends numeric values (types 0 to 2) through a cycle that setting states break. A write to
// valueof in state 0 becomes a linear automation value under state 1; the tick advances the ramps
// and then outputs at once, after the speed limit or through the queue. The output adds modulation
// and writes valueof again under state 2, which passes the value to the box under state 3, where a
// further write is ignored. Types above 2 skip the ramps and go to the box directly. The hub lock
// comes before the record's own lock, and nested calls take it again on the same thread.
SettingState::SettingState(t_param_object *x, long variant)
{
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, variant, nullptr, &x->ob);
}

// Ends the innermost context of the thread, so scopes must close in the reverse order of their
// opening.
SettingState::~SettingState() { eventcontext_end(); }

namespace {
void beginGesture(t_object *device, t_symbol *, short, t_atom *) { object_method(device, S("begingesture")); }
} // namespace

// Without a device there is nothing to tell. On the main thread the message goes out at once; from
// another thread it is deferred, so a gesture may reach the device after the value that follows it
// has been set.
void gestureBegin(t_object *x)
{
    t_object *device = nullptr;
    object_parameter_getplugdevice(x, &device);
    if (!device)
        return;
    if (systhread_ismainthread())
        beginGesture(device, nullptr, 0, nullptr);
    else
        defer(device, reinterpret_cast<method>(reinterpret_cast<void (*)()>(beginGesture)), nullptr, 0, nullptr);
}

} // namespace kiv::param

namespace {

// The record a box's valueof attribute leads to, or null.
t_param_object *recordByValueAttr(t_object *x)
{
    auto *va = x ? static_cast<t_object *>(object_attr_get(x, S("valueof"))) : nullptr;
    return va ? recordOfValueAttr(va) : nullptr;
}

// (v - lo) / (hi - lo); 0 over a range of no width.
double normalised(t_param_object *r, double v)
{
    // With a range of 0 to 10, 5 gives 0.5 and 15 gives 1.5: the result is not clipped. The width
    // test also catches a NaN or infinite range, so no division by zero follows.
    double lo = 0, hi = 0;
    param_object_range(r, &lo, &hi);
    double w = hi - lo;
    if (!(w != 0) || !std::isfinite(w))
        return 0;
    double d = (v - lo) / w;
    return std::isfinite(d) ? d : 0;
}

// Clips d to a..c. The first test is written as a negation so that a NaN d fails it and comes out
// as a, the lower end.
double limited(double d, double a, double c) { return !(a < d) ? a : (d < c ? d : c); }

// Adds n to an atomic counter.
void atomicAdd(t_int32 *p, t_int32 n) { __atomic_fetch_add(p, n, __ATOMIC_ACQ_REL); }
t_int32 atomicGet(t_int32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
// Lowers the counter by one when it is above 0.
void atomicLowerPositive(t_int32 *p)
{
    // A failed exchange reloads v with the current count, so the loop tests it afresh and stops at
    // 0 instead of going negative.
    t_int32 v = atomicGet(p);
    while (v > 0 && !__atomic_compare_exchange_n(p, &v, v - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

double boxValue(t_object *x)
{
    // Only the first atom counts; a failed read or an empty value gives 0.
    Atoms v;
    if (object_attr_getvalueof(x, S("valueof"), &v.ac, &v.av) != KERNEL_ERR_NONE || v.ac < 1 || !v.av)
        return 0;
    return atom_getfloat(v.av);
}

void notifyAttr(t_param_object *r, const char *name)
{
    if (void *a = object_attr_get(r, S(name)))
        object_notify(r, S("attr_modified"), a);
}

// Holds the lock of the hub a record belongs to (if any) for a scope; host
// threads change ramps and tick under it. Always taken before a record's own
// lock.
class HubLocked {
public:
    // Nests on one thread: param_object_set_automation_value holds the hub while param_object_tick
    // and param_object_tick_finish take it again, so the hub lock has to be re-enterable. A record
    // without owner or hub is simply not locked.
    explicit HubLocked(t_param_object *r) : hub_(r && r->owner ? object_parameter_get_hub(r->owner) : nullptr)
    {
        if (hub_)
            param_hub_lock(hub_);
    }
    ~HubLocked()
    {
        if (hub_)
            param_hub_unlock(hub_);
    }
    HubLocked(const HubLocked &) = delete;
    HubLocked &operator=(const HubLocked &) = delete;

private:
    t_object *hub_;
};

class Locked {
public:
    explicit Locked(t_critical c) : c_(c) { critical_enter(c_); }
    ~Locked() { critical_exit(c_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    t_critical c_;
};

// Shared body of the plain and nonotify setters. Numeric types use the first atom and go through
// object_parameter_value_set, which brings clipping and ramps into play; other types, or a call
// without atoms, write the attribute as it stands.
long doSetvalueof(t_object *x, long argc, t_atom *argv, char flag, bool nonotify)
{
    t_param_object *r = recordByValueAttr(x);
    if (!r)
        return 0;
    HubLocked held(r);
    // object_parameter_value_set leaves hold_value at 0, so a nonotify call puts the former state
    // back itself. Otherwise a hold begun further out would end with this inner call.
    char wasHolding = r->hold_value;
    if (nonotify)
        r->hold_value = 1;
    r->report_change = flag != 0;
    long res = 0;
    if (r->type <= 2 && argc > 0 && argv) {
        double real = atom_getfloat(argv), dist = 0;
        res = object_parameter_value_set(x, nonotify ? PARAMETER_VALUE_SET_REAL_HOLD : PARAMETER_VALUE_SET_REAL, &dist,
                                         &real, flag);
    } else {
        res = object_attr_setvalueof(x, S("valueof"), argc, argv);
    }
    r->report_change = 0;
    if (nonotify)
        r->hold_value = wasHolding;
    return res;
}

// Reads what the box now holds and sends it through the road as if newly set, so a box that
// changed its own value gets the record to follow.
long doChanged(t_object *x, char flag, bool nonotify)
{
    t_param_object *r = recordByValueAttr(x);
    if (!r)
        return 0;
    HubLocked held(r);
    // A file parameter only announces the change; its value is not read back or set again.
    // report_change is raised just for the duration of the notification.
    if (r->type == PARAMETER_TYPE_FILE) {
        r->report_change = flag != 0;
        object_notify(r, S("attr_modified"), r->value_attribute);
        r->report_change = 0;
        return 0;
    }
    Atoms v;
    if (object_attr_getvalueof(x, S("valueof"), &v.ac, &v.av) != KERNEL_ERR_NONE || v.ac < 1 || !v.av)
        return 0;
    if (r->initialized) {
        t_object *device = nullptr;
        object_parameter_getplugdevice(x, &device);
        if (!device || !object_parameter_is_in_endrestorepreset(device))
            gestureBegin(x);
    }
    doSetvalueof(x, v.ac, v.av, flag, nonotify);
    return 0;
}

} // namespace

extern "C" {

// Looks at the innermost context only: a context for another record opened inside this one hides
// it and gives 0. The three variants must stay consecutive in the order automation, linear, box
// for the subtraction to yield 1, 2 and 3.
long param_get_setting_state(t_param_object *x)
{
    t_eventcontext *ec = eventcontext_get();
    if (!x || !ec || ec->ec_class != PARAM_EVENTCONTEXT_CLASS || ec->ec_object != &x->ob)
        return 0;
    if (ec->ec_variant >= PARAM_SETTING_STATE_AUTOMATION && ec->ec_variant <= PARAM_SETTING_STATE_BOX)
        return ec->ec_variant - PARAM_SETTING_STATE_AUTOMATION + 1;
    return 0;
}

void param_begin_setting_state(t_object *x, long state)
{
    if (x && state >= 1 && state <= 3)
        eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_SETTING_STATE_AUTOMATION + state - 1, nullptr, x);
}

void param_end_setting_state(t_object *x, long state)
{
    // Ends the context only if the innermost one is the matching state of this object, so an
    // unmatched call leaves somebody else's context in place.
    t_eventcontext *ec = eventcontext_get();
    if (ec && ec->ec_class == PARAM_EVENTCONTEXT_CLASS && ec->ec_object == x &&
        ec->ec_variant == PARAM_SETTING_STATE_AUTOMATION + state - 1)
        eventcontext_end();
}

long object_parameter_is_in_endrestorepreset(t_object *x)
{
    // Walks the whole chain, unlike param_get_setting_state, because the restore may be several
    // contexts further out than the current write.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == PARAM_EVENTCONTEXT_CLASS && ec->ec_variant == PARAM_SETTING_STATE_ENDRESTORE &&
            ec->ec_object == x)
            return 1;
    return 0;
}

void object_parameter_host_gesture_begin_def(t_object *device)
{
    // Sends the message on the calling thread, without the move to the main thread that
    // gestureBegin makes.
    if (device)
        object_method(device, S("begingesture"));
}

void object_parameter_host_gesture_begin(t_object *x) { gestureBegin(x); }

t_atom_long object_valueof_get(t_object *x, t_object *, long *argc, t_atom **argv)
{
    t_param_object *r = recordOf(x);
    if (!r || r->type > 2)
        return object_getvalueof_ext(x, argc, argv, r);
    double f = 0;
    // During a hold the box has not been given the new value, so the one kept by
    // object_valueof_set answers instead.
    if (r->hold_value) {
        f = r->held_value;
    } else {
        Atoms v;
        if (object_getvalueof_ext(x, &v.ac, &v.av, r) == KERNEL_ERR_NONE && v.ac > 0 && v.av)
            f = atom_getfloat(v.av);
    }
    // Types other than float are rounded down, not towards zero: 2.7 reads as 2 and -0.5 as -1.
    if (r->type != PARAMETER_TYPE_FLOAT)
        f = std::floor(f);
    return returnFloat(argc, argv, f);
}

t_atom_long object_valueof_set(t_object *x, t_object *, long argc, t_atom *argv)
{
    t_param_object *r = recordOf(x);
    if (!r || argc < 1 || !argv)
        return KERNEL_ERR_NONE;
    // State 3 means this write comes from the road's own hand-over to the box, and stopping here
    // ends the cycle. For numeric types state 1 falls through both branches below and changes
    // nothing.
    long state = param_get_setting_state(r);
    if (state == 3)
        return KERNEL_ERR_NONE;
    if (r->type <= 2) {
        double v = atom_getfloat(argv);
        if (state == 2) {
            // The linear-value setter's state 2 ends with its own scope.
            r->held_value = v;
            // While a value is held, only held_value and the blob are updated and the box stays
            // untouched; object_valueof_get then reports the held value.
            if (!r->hold_value) {
                SettingState box(r, PARAM_SETTING_STATE_BOX);
                t_atom a;
                atom_setfloat(&a, v);
                object_setvalueof_ext(x, 1, &a, r);
            }
            param_object_parameter_setblobval(r, argc, argv);
        } else if (state == 0) {
            {
                // A write from outside, in real units, is turned into a linear one and enters the
                // road. The state covers the synchronous part only: a queued output later runs in
                // state 0, which the linear setter accepts too.
                SettingState automation(r, PARAM_SETTING_STATE_AUTOMATION);
                param_object_set_automation_value(r, param_object_real2linear(r, v));
            }
            param_object_parameter_setblobval(r, argc, argv);
        }
        return KERNEL_ERR_NONE;
    }
    if (!r->initialized)
        return KERNEL_ERR_NONE;
    param_object_parameter_setblobval(r, argc, argv);
    // A file value must be a symbol, and only its first atom goes to the box. Atoms of another
    // kind stop here, after the blob step but before the box is written.
    if (r->type == PARAMETER_TYPE_FILE) {
        if (atom_gettype(argv) != A_SYM)
            return KERNEL_ERR_NONE;
        argc = 1;
    }
    t_atom_long res = KERNEL_ERR_NONE;
    if (!r->hold_value)
        res = object_setvalueof_ext(x, argc, argv, r);
    if (r->value_attribute)
        object_notify(r, S("attr_modified"), r->value_attribute);
    return res;
}

long param_object_set_automation_value(t_param_object *x, double v)
{
    if (!x || !x->owner)
        return 0;
    t_object *hub = object_parameter_get_hub(x->owner);
    if (!hub)
        return 0;
    param_hub_lock(hub);
    // A local guard, so the early return during a restore also releases the hub.
    struct Unlock {
        t_object *h;
        ~Unlock() { param_hub_unlock(h); }
    } unlock{hub};
    // While the hub restores, a value for a record not yet restored is dropped, so it cannot get
    // ahead of the stored one. Hidden parameters are let through.
    if (param_hub_is_restoring(hub) && !x->restored && x->invisible != PARAMETER_VISIBILITY_HIDDEN)
        return 0;
    v = param_object_clip_and_step(x, v);
    double now = 0;
    object_getftime(&x->ob, &now);
    long force = 0;
    // A record without an index is set in place and its ramp is stopped. The tick must then be
    // forced: with no ramp running, nothing in it would show that the value changed.
    if (x->index < 0) {
        x->automation_value = v;
        x->automation_step = 0;
        x->automation_left = 0;
        force = 1;
    } else {
        param_hub_set_automation_value(hub, x->index, v, now, 0, 0);
    }
    param_object_tick(x, force, now);
    param_hub_create_param_automation(hub, &x->ob);
    return 0;
}

long param_object_tick(t_param_object *x, long force, double now)
{
    // setting_count is above 0 while param_object_tick_finish writes the box; returning here keeps
    // a box that reacts to the write from starting a second output inside the first.
    if (!x || !x->initialized || atomicGet(&x->setting_count) != 0)
        return 0;
    HubLocked held(x);
    double elapsed = now - x->last_tick;
    if (elapsed == 0 && !force)
        return 0;
    // The cast drops the fraction, so a step back of less than one whole unit does not count as a
    // new clock. With last_tick 5000 and now 20, elapsed becomes 20 instead of -4980.
    if (static_cast<long>(elapsed) < 0) {
        // The clock went back (a new scheduler): measure from its start.
        x->last_tick = 0;
        elapsed = now;
    }
    // Cancels the wait of an earlier tick; it is started anew below with the time still to go if
    // the limit holds the output back.
    if (x->speedlim_clock)
        clock_unset(x->speedlim_clock);
    bool moved = false;
    // Advances one ramp to now, with step as the change per time unit. Value 10, step 2, left 5,
    // time 100: at 103 it is 16 with 2 left; at 110 only those 2 count, so it ends at 20 and step
    // becomes 0. A ramp with no time left jumps by the whole step once.
    auto ramp = [now, &moved](double &value, double &step, double &time, double &left) {
        if (step == 0)
            return;
        double t = now - time, h = 0;
        if (t > 0)
            h = t < left ? t : left;
        value += h != 0 ? step * h : step;
        left -= h;
        time = now;
        if (left <= 0)
            step = 0;
        moved = true;
    };
    ramp(x->automation_value, x->automation_step, x->automation_time, x->automation_left);
    ramp(x->modulation_value, x->modulation_step, x->modulation_time, x->modulation_left);
    // Remembers the change across ticks that the speed limit or the queue holds back, so a later
    // tick still outputs it after the ramp has ended. param_object_tick_finish clears it.
    if (moved)
        x->change_pending = 1;
    if (!force && !moved && !x->change_pending)
        return 0;
    // A held set skips the speed limit and the queue, since its caller reads the result straight
    // after the call.
    if (x->hold_value) {
        param_object_tick_finish(x, now);
        return 0;
    }
    // With a limit of 20 and the last output 12 ago, the clock is set for 8. Exactly 20 is already
    // enough to output.
    if (elapsed < x->speedlim) {
        if (x->speedlim_clock)
            clock_fdelay(x->speedlim_clock, x->speedlim - elapsed);
        return 0;
    }
    if (systhread_ismainthread() || !x->defer) {
        param_object_tick_finish(x, now);
        return 0;
    }
    // Only the tick that turns the flag from 0 to 1 sets the queue. Later ticks need not: the
    // queued output reads the record when it runs and so picks up the newest value.
    t_int32 none = 0;
    if (__atomic_compare_exchange_n(&x->defer_pending, &none, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) &&
        x->defer_queue)
        qelem_set(x->defer_queue);
    return 0;
}

void param_object_slclock(t_param_object *x)
{
    if (!x)
        return;
    // Sets the queue without raising defer_pending, which is why param_object_deferq lowers that
    // flag only when it is above 0.
    if (x->defer && x->defer_queue)
        qelem_set(x->defer_queue);
    else
        param_object_deferq(x);
}

void param_object_deferq(t_param_object *x)
{
    if (!x)
        return;
    double now = 0;
    object_getftime(&x->ob, &now);
    param_object_tick_finish(x, now);
    atomicLowerPositive(&x->defer_pending);
}

void param_object_tick_finish(t_param_object *x, double now)
{
    if (!x)
        return;
    HubLocked held(x);
    // Starts the next speed-limit interval, which is measured from output to output and not from
    // when the value was set.
    x->last_tick = now;
    double d = x->automation_value, a = x->lmin, c = x->lmax, m = x->modulation_value;
    // With range 0 to 100, unipolar takes 80 to 80 at m 1, 40 at m 0 and 0 at m -1. Bipolar scales
    // the distance to the nearer end: at m 0.5, 30 gives 45 and 80 gives 90. Additive moves by
    // half the range times m, so 30 at 0.5 gives 55, while absolute adds m itself and gives 30.5.
    switch (x->modmode) {
    case PARAMETER_MOD_UNIPOLAR:
        d = d * (0.5 * m + 0.5) + a * (0.5 - 0.5 * m);
        break;
    case PARAMETER_MOD_BIPOLAR: {
        double f = d <= (a + c) / 2 ? d - a : c - d;
        d = limited(d + f * m, a, c);
        break;
    }
    case PARAMETER_MOD_ADDITIVE:
        d = limited(d + (c - a) / 2 * m, a, c);
        break;
    case PARAMETER_MOD_ABSOLUTE:
        d = limited(d + m, a, c);
        break;
    default:
        break;
    }
    // Blocks param_object_tick for this record during the write. The two calls must stay paired,
    // or the record would never tick again.
    atomicAdd(&x->setting_count, 1);
    param_object_parameter_setlval(x, d);
    atomicAdd(&x->setting_count, -1);
    x->change_pending = 0;
}

void param_object_parameter_setlval(t_param_object *x, double lval)
{
    if (!x || !x->owner || !x->initialized)
        return;
    param_object_parameter_lval_setter(x, lval);
    notifyAttr(x, "parameter_lval");
    notifyAttr(x, "parameter_mval");
}

long param_object_parameter_lval_setter(t_param_object *x, double lval)
{
    if (!x || x->type > 2 || !x->owner || !x->value_attribute)
        return 0;
    // States 2 and 3 mean a write to the box is already under way, so another one is refused. The
    // result is 0 whether or not something was written.
    long state = param_get_setting_state(x);
    if (state != 0 && state != 1)
        return 0;
    HubLocked held(x);
    // The linear value that comes back, not the argument, is converted to real units for the box.
    // It is fetched before the record's own lock is entered.
    double y = param_object_parameter_do_lval_set(x, lval);
    Locked hold(x->lock);
    // Tells object_valueof_set that this value comes from the road, so it is handed to the box and
    // not taken as a new automation value.
    SettingState writing(x, PARAM_SETTING_STATE_LINEAR);
    t_atom a;
    atom_setfloat(&a, param_object_linear2real(x, y));
    object_attr_setvalueof(x->owner, S("valueof"), 1, &a);
    return 0;
}

void param_object_parameter_setblobval(t_param_object *x, long argc, t_atom *argv)
{
    if (!x || !param_object_is_blobstored(x))
        return;
    // The new array is filled before it replaces the old one, so a failed allocation leaves the
    // stored value as it was. A null argv stores an empty array.
    t_atomarray *fresh = atomarray_new(0, nullptr);
    if (!fresh)
        return;
    atomarray_flags(fresh, ATOMARRAY_FLAG_FREECHILDREN);
    for (long i = 0; argv && i < argc; i++) {
        t_atom a;
        parameter_atom_fix_objects(&argv[i], &a, 0);
        atomarray_appendatom(fresh, &a);
    }
    t_atomarray *old = x->blob_value;
    x->blob_value = fresh;
    if (old)
        object_free(old);
}

// ---- exported to box classes ----

long object_parameter_value_set(t_object *x, long kind, double *distance, double *real, char flag)
{
    t_param_object *r = recordByValueAttr(x);
    if (!r)
        return 0;
    HubLocked held(r);
    // Only a set from outside the road starts a gesture. In state 3 the box is just being written,
    // so the sets below convert the argument for the caller, return -1 and store nothing.
    long state = param_get_setting_state(r);
    if (state == 0)
        gestureBegin(x);
    r->report_change = flag != 0;
    r->hold_value = kind == PARAMETER_VALUE_SET_DISTANCE_HOLD || kind == PARAMETER_VALUE_SET_REAL_HOLD;
    long res = 0;
    // Returns what the box and record hold after the set, which can differ from the request
    // through clipping, stepping or modulation. If the output still waits for the speed limit or
    // the queue, this is the former value.
    auto readBack = [&] {
        if (real)
            *real = boxValue(x);
        if (distance) {
            double lv = r->lval;
            if (r->value_attribute) {
                Atoms l;
                if (object_attr_getvalueof(r->value_attribute, S("parameter_lval"), &l.ac, &l.av) ==
                        KERNEL_ERR_NONE &&
                    l.ac > 0)
                    lv = atom_getfloat(l.av);
            }
            *distance = normalised(r, lv);
        }
    };
    if (r->type <= 2) {
        switch (kind) {
        case PARAMETER_VALUE_SET_DISTANCE:
        case PARAMETER_VALUE_SET_DISTANCE_HOLD: {
            double rv = param_object_distance2real(r, distance ? *distance : 0);
            if (state == 3) {
                if (real)
                    *real = rv;
                res = -1;
            } else {
                param_object_set_automation_value(r, param_object_real2linear(r, rv));
                readBack();
            }
            break;
        }
        case PARAMETER_VALUE_SET_REAL:
        case PARAMETER_VALUE_SET_REAL_HOLD: {
            double rv = real ? *real : 0;
            if (state == 3) {
                if (distance)
                    *distance = param_object_real2distance(r, rv);
                res = -1;
            } else {
                param_object_set_automation_value(r, param_object_real2linear(r, rv));
                readBack();
            }
            break;
        }
        case PARAMETER_VALUE_GET:
            readBack();
            break;
        default:
            break;
        }
    } else {
        // These types have no distance: setting one gives -1, and reading gives 0. A real value
        // goes straight to the attribute, without automation value or ramp.
        switch (kind) {
        case PARAMETER_VALUE_SET_DISTANCE:
        case PARAMETER_VALUE_SET_DISTANCE_HOLD:
            res = -1;
            break;
        case PARAMETER_VALUE_SET_REAL:
        case PARAMETER_VALUE_SET_REAL_HOLD:
            if (state != 3 && real)
                object_attr_setfloat(x, S("valueof"), *real);
            if (distance)
                *distance = 0;
            break;
        case PARAMETER_VALUE_GET:
            if (real)
                *real = boxValue(x);
            if (distance)
                *distance = 0;
            break;
        default:
            break;
        }
    }
    // The hold ends with the call; what was held stays in held_value, but reads go to the box
    // again.
    r->report_change = 0;
    r->hold_value = 0;
    return res;
}

long object_parameter_value_setvalueof(t_object *x, long argc, t_atom *argv, char flag)
{
    return doSetvalueof(x, argc, argv, flag, false);
}

long object_parameter_value_setvalueof_nonotify(t_object *x, long argc, t_atom *argv, char flag)
{
    return doSetvalueof(x, argc, argv, flag, true);
}

long object_parameter_value_changed(t_object *x, char flag) { return doChanged(x, flag, false); }

long object_parameter_value_changed_nonotify(t_object *x, char flag) { return doChanged(x, flag, true); }

long object_parameter_value_get(t_object *x, long kind, long form, double *out)
{
    if (!out)
        return 0;
    t_param_object *r = recordByValueAttr(x);
    if (!r) {
        *out = 0;
        return 0;
    }
    // Returns without writing to out, so the caller's variable keeps what it had.
    if (kind == 2)
        return 0;
    // Kind 1 gives the value before modulation, other kinds the linear value after it. Form 0
    // scales it to the range, form 2 converts it to real units, and other forms leave it linear.
    double v = kind == 1 ? r->automation_value : r->lval;
    if (form == 0)
        v = normalised(r, v);
    else if (form == 2)
        v = param_object_linear2real(r, v);
    *out = v;
    return 0;
}

kernel_err object_parameter_value_getvalueof(t_object *x, long *argc, t_atom **argv)
{
    // Needs no record, unlike its neighbours, and passes the attribute's error code on unchanged.
    return object_attr_getvalueof(x, S("valueof"), argc, argv);
}

} // extern "C"
