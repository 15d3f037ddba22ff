// The hub as a host sees it: parameters by index, automation written to the
// host's output, ramps driven by "tick", focus and selection, automapping
// queries and the table of remote objects.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sched.h"
#include "kiv/sysmem.h"
#include "parameter/param_hub_internal.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace kiv::paramhub {

namespace {

// Symbols made by gensym are interned: equal text gives the same pointer. That is why names built
// here can be compared with == and used directly as message selectors.
symbol *S(const char *s) { return gensym(s); }

// What the host's automation output receives (native byte order).
struct AutomationEvent {
    // Scheduler time read through the plug interface's audio buffer. It stays 0 when the interface
    // hands out no such buffer.
    double time;
    int64_t index;
    float value;
    // Names the four bytes that align the next 8-byte field: 8 + 8 + 4 + 4 + 8 + 8 = 40. Being a
    // member, it is zeroed by the {} in the initializer, so no stray stack bytes reach the output.
    char unused[4];
    int64_t zero1;
    int64_t zero2;
};
static_assert(sizeof(AutomationEvent) == 40, "automation events are 40 bytes");

// Data of "param_automate" and "param_modulate".
struct RampNotification {
    double time;
    int64_t index;
    float value;
    char unused[4];
    double duration;
    double extra;
};
static_assert(sizeof(RampNotification) == 40, "ramp notifications are 40 bytes");

// Message methods return a pointer-sized value, so status codes travel as pointers: 0 becomes null
// and -1 is sign-extended to all bits set.
void *result(long v) { return reinterpret_cast<void *>(t_ptr_int(v)); }

// Host numbers kept in 32 bits saturate rather than wrap.
t_int32 to32(long v)
{
    // With a 64-bit long, 3000000000 becomes 2147483647 here, where a plain cast would turn it
    // into a negative number.
    return t_int32(std::clamp<long>(v, std::numeric_limits<t_int32>::min(), std::numeric_limits<t_int32>::max()));
}

// Answers 1 and fills out when the device replies with an integer. Otherwise it answers 0 and
// leaves out as it was, so the caller must pick its own fallback.
long typedLong(t_object *device, const char *msg, long argc, t_atom *argv, long *out)
{
    t_atom rv;
    atom_setlong(&rv, 0);
    // Marks the answer as not given. A method that succeeds without writing a result then fails
    // the A_LONG test below and is not read as a real 0.
    rv.a_type = A_NOTHING;
    if (object_method_typed(device, S(msg), argc, argv, &rv) != KERNEL_ERR_NONE || rv.a_type != A_LONG)
        return 0;
    *out = long(atom_getlong(&rv));
    return 1;
}

void sendDevice(t_object *device, const char *msg, long argc = 0, t_atom *argv = nullptr)
{
    sendTyped(device, S(msg), argc, argv);
}

// One of a record's ramps: its modulation or its automation.
struct Ramp {
    // References into the record itself, so startRamp serves automation and modulation with the
    // same code and its writes land directly in the record's fields.
    double &value, &step, &time, &left;
};

// Starts a ramp from the value toward target over duration (at once when it
// has none and is due) and tells the record's automation clients.
void startRamp(t_param_object *r, t_atom_long index, double target, double time, double duration, double extra,
               Ramp ramp, const char *notification)
{
    const double now = recordTime(r);
    const double d = target - ramp.value;
    // The step is the change per unit of duration: going from 0.2 to 0.8 over 300 gives 0.6 / 300
    // = 0.002. With duration 0 it is the whole distance, 0.6, which also avoids dividing by zero.
    // A target equal to the present value gives 0, so tick has no reason to keep the record for
    // it.
    ramp.step = d == 0 ? 0 : duration == 0 ? d : d / duration;
    ramp.left = duration;
    ramp.time = time;
    if (duration == 0 && time >= now)
        param_object_tick(r, 0, time);
    // Clients receive the target and the duration, not the intermediate values of the ramp. The
    // data lives on this stack frame, so its pointer is good only until object_notify returns.
    if (r->autoclient_count) {
        RampNotification n{time, int64_t(index), float(target), {}, duration, extra};
        object_notify(r, S(notification), &n);
    }
}

// Records that a record's value changed, for the next round of updates.
void addPending(t_param_hub *x, t_param_object *r)
{
    // The list is made on demand because tick takes the whole list away and leaves null here.
    // Callers hold the hub's lock.
    if (!x->pending)
        x->pending = linklist_new();
    if (x->pending) {
        // The list refers to the records without owning them, so getting rid of the list must not
        // free them.
        linklist_flags(x->pending, OBJ_FLAG_REF);
        // A record with both an automation and a modulation ramp, or one set twice before a tick,
        // is listed once and so advanced once per round.
        if (linklist_objptr2index(x->pending, r) < 0)
            linklist_append(x->pending, r);
    }
}

// The record's focus flag and the hub's selected pointer change together, so that no record keeps
// its flag after the hub has forgotten it.
void clearFocus(t_param_hub *x)
{
    if (x->selected && P(x->selected)->focus)
        P(x->selected)->focus = 0;
    x->selected = nullptr;
}

// ---- Queries ----

void *getparamcount(t_param_hub *x, long *count)
{
    // A table that records entered but that was never gathered counts as none.
    t_param_hub_data *cur = current(x);
    if (!cur || cur->count == -1)
        collect(x);
    if (count) {
        // The current table is looked up again because collect swaps the tables: cur may by now be
        // the back one.
        t_param_hub_data *d = current(x);
        *count = d && d->count > 0 ? long(d->count) : 0;
    }
    return result(0);
}

// Calls read with the record at index: -1 where an answer's place is missing
// or there is no such record (the places keep the empty values the callers
// gave them first).
template <typename Read, typename... Out>
void *fromRecord(t_param_hub *x, long index, Read &&read, Out *...places)
{
    // The fold is true as soon as one place is null. Testing this before the index means the read
    // callbacks can write through their places without checks of their own.
    if ((!places || ...))
        return result(-1);
    t_param_object *r = nullptr;
    if (!validIndex(x, index, &r))
        return result(-1);
    read(r);
    return result(0);
}

// Puts the empty value in a place the caller gave.
template <typename T>
void startEmpty(T *place, T value)
{
    if (place)
        *place = value;
}

void *getparamname(t_param_hub *x, long index, char **name)
{
    // Emptied before the lookup, so a bad index leaves null and not an old pointer. On success the
    // caller gets the symbol's own text, not a copy, and must neither free nor change it.
    startEmpty<char *>(name, nullptr);
    return fromRecord(x, index, [&](t_param_object *r) { *name = r->longname->name; }, name);
}

void *getparamshortname(t_param_hub *x, long index, char **name)
{
    startEmpty<char *>(name, nullptr);
    return fromRecord(x, index, [&](t_param_object *r) { *name = r->shortname->name; }, name);
}

void *getparamtype(t_param_hub *x, long index, int *type)
{
    startEmpty(type, -1);
    return fromRecord(x, index, [&](t_param_object *r) { *type = int(r->type); }, type);
}

void *getparamvaluerange(t_param_hub *x, long index, float *low, float *high)
{
    // Both ends are needed. If one pointer is null nothing is written to the other, and fromRecord
    // answers -1.
    if (low && high)
        *low = *high = 0;
    return fromRecord(
        x, index,
        [&](t_param_object *r) {
            // An enum's range is the positions of its items: 4 items give 0 to 3. Other types
            // report their stored minimum and maximum.
            if (r->type == PARAMETER_TYPE_ENUM) {
                *low = 0;
                *high = float(r->enum_count - 1);
            } else {
                *low = float(r->mmin);
                *high = float(r->mmax);
            }
        },
        low, high);
}

void *getparammodmode(t_param_hub *x, long index, int *mode)
{
    startEmpty(mode, 0);
    return fromRecord(
        x, index,
        [&](t_param_object *r) {
            // Float parameters report their mode unchanged. Integer ones report 4 or else 0, so a
            // stored mode of 2 reads as 0. Other types keep the 0 set above.
            if (r->type == PARAMETER_TYPE_FLOAT)
                *mode = int(r->modmode);
            else if (r->type == PARAMETER_TYPE_INT)
                *mode = r->modmode == 4 ? 4 : 0;
        },
        mode);
}

void *getparammodrange(t_param_hub *x, long index, float *low, float *high)
{
    if (low && high)
        *low = *high = 0;
    return fromRecord(
        x, index,
        [&](t_param_object *r) {
            *low = float(r->modmin);
            *high = float(r->modmax);
        },
        low, high);
}

void *getparamdefault(t_param_hub *x, long index, float *value, int *flag)
{
    if (value && flag) {
        *value = 0;
        *flag = 0;
    }
    return fromRecord(
        x, index,
        [&](t_param_object *r) {
            long ac = 0;
            t_atom *av = nullptr;
            // Three sources, in this order: the first atom of the stored initial value; 0 when
            // initial is enabled but has no usable atom; the record's lval when it is not enabled,
            // with the flag then set to 1. Each goes through param_object_real2linear, so the
            // answer is on the linear scale.
            if (r->initial_enable && r->initial_value &&
                atomarray_getatoms(r->initial_value, &ac, &av) == KERNEL_ERR_NONE && ac > 0) {
                *flag = r->initial_enable;
                *value = float(param_object_real2linear(r, atom_getfloat(av)));
            } else if (r->initial_enable) {
                *flag = r->initial_enable;
                *value = float(param_object_real2linear(r, 0));
            } else {
                *flag = 1;
                *value = float(param_object_real2linear(r, r->lval));
            }
        },
        value, flag);
}

void *getparamvaluestring(t_param_hub *x, long index, char **text, double value)
{
    // The text may point at a string literal, hence the const_cast. Callers may read it but must
    // not write to it or free it.
    startEmpty<char *>(text, const_cast<char *>(""));
    return fromRecord(
        x, index,
        [&](t_param_object *r) {
            const char *s = param_object_parameter_string_get(r, nullptr, value);
            *text = const_cast<char *>(s ? s : "");
        },
        text);
}

void *getstringparamvalue(t_param_hub *x, long index, float *value, char *text)
{
    // The text is an input here, but it is passed among the places as well, so a null text answers
    // -1 before the record tries to parse it.
    startEmpty(value, 0.f);
    return fromRecord(
        x, index, [&](t_param_object *r) { *value = float(param_object_parameter_value_get(r, text)); }, value,
        text);
}

void *getparamvalue(t_param_hub *x, long index, float *value)
{
    // Unlike the other queries, nothing is written first: on a bad index, or for a record without
    // an owner, value keeps what the caller had in it. The second case still answers 0.
    return fromRecord(
        x, index,
        [&](t_param_object *r) {
            if (r->owner)
                *value = float(r->automation_value);
        },
        value);
}

void *getnamedparameter(t_param_hub *x, symbol *name, t_object **record)
{
    if (!record)
        return result(-1);
    *record = nullptr;
    t_param_hub_data *d = current(x);
    // Searches the index table, so a record that is not automatable is not found even though the
    // hub lists it. An ungathered table has count -1 and the loop does not run.
    for (t_atom_long i = 0; d && d->table && i < d->count; i++) {
        if (d->table[i] && P(d->table[i])->longname == name) {
            *record = d->table[i];
            return result(0);
        }
    }
    return result(-1);
}

void *paramautomationstate(t_param_hub *x, long index, long bits, long set)
{
    t_param_object *r = nullptr;
    // Changes just the given bits. With state 5 and bits 4, set leaves 5 and clear gives 1. An
    // index without a record is ignored and still answers 0.
    if (validIndex(x, index, &r))
        r->automation_state = set ? (r->automation_state | t_int32(bits)) : (r->automation_state & ~t_int32(bits));
    return result(0);
}

void *assignment_changed(t_param_hub *x, long index, int kind, char *text)
{
    t_param_object *r = nullptr;
    if (!validIndex(x, index, &r))
        return result(0);
    // A null text is stored as a symbol too, so the assignment fields do not become null. Kinds
    // other than 1, 2 and 3 change nothing.
    symbol *s = text ? S(text) : S("");
    if (kind == 1)
        r->assignment_midi = s;
    else if (kind == 2)
        r->assignment_key = s;
    else if (kind == 3)
        r->assignment_macro = s;
    return result(0);
}

// ---- Ramps ----

void *setautomationvalueM(t_param_hub *x, long index, double value, double time, double duration, double extra)
{
    param_hub_set_automation_value(&x->ob, index, value, time, duration, extra);
    return result(0);
}

void *setmodulationvalue(t_param_hub *x, long index, double value, double time, double duration, double extra)
{
    Lock lock(x);
    t_param_object *r = nullptr;
    // A modulation that arrives during a restore is dropped, whereas an automation value is kept
    // in the restore table. The test is made under the lock, together with the lookup and the
    // ramp.
    if (x->restoretable || !validIndex(x, index, &r))
        return result(0);
    // The target is used as given, without the clipping and stepping that automation values get.
    startRamp(r, index, value, time, duration, extra,
              Ramp{r->modulation_value, r->modulation_step, r->modulation_time, r->modulation_left}, "param_modulate");
    addPending(x, r);
    return result(0);
}

void *tick(t_param_hub *x)
{
    Lock lock(x);
    t_param_hub_data *d = current(x);
    if (!d || d->count == 0 || !x->pending || linklist_getsize(x->pending) == 0)
        return result(0);
    // The list is taken over and pending is emptied before any record runs. Values set by the
    // outputs of this round then go into a new list for the next tick, and do not disturb the one
    // being walked.
    t_linklist *taken = x->pending;
    x->pending = nullptr;
    std::vector<t_object *> recs = listRecords(taken);
    linklist_chuck(taken);
    std::stable_sort(recs.begin(), recs.end(),
                     [](t_object *a, t_object *b) { return param_hub_param_sort_byorder(a, b) != 0; });
    // A record freed by an output of this tick is taken out of recs.
    ListIndex &ix = listIndex(x);
    std::vector<t_object *> *outer = ix.ticking;
    // Publishes the local vector so that a record freed during the walk can be nulled in it. The
    // loop must therefore read recs[i] afresh at each turn.
    ix.ticking = &recs;
    double now = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        t_param_object *r = P(recs[i]);
        if (!r)
            continue;
        // The time is read from the first live record and reused, so that the records of one round
        // advance to the same moment.
        if (now == 0)
            now = recordTime(r);
        param_object_tick(r, 0, now);
        // The slot is tested again because the record's own output may have freed it; reading r
        // first would then touch freed memory. A step that is not 0 means that a ramp is still
        // running, so the record goes back for the next tick.
        if (recs[i] && (r->automation_step != 0 || r->modulation_step != 0))
            addPending(x, r);
    }
    // Must be put back before recs goes out of scope, or the index would keep a pointer to a dead
    // local. Restoring the earlier value rather than null keeps an enclosing tick registered.
    ix.ticking = outer;
    return result(0);
}

void *setsr(t_param_hub *x, double rate)
{
    x->samplerate = float(rate);
    return result(0);
}

void *devicestate(t_param_hub *x, long bits, long set)
{
    t_uint32 now = set ? (x->devicestate | t_uint32(bits)) : (x->devicestate & ~t_uint32(bits));
    // Records are notified only of a real change, so setting bits that are already set is silent.
    if (now == x->devicestate)
        return result(0);
    x->devicestate = now;
    if (t_param_hub_data *d = current(x))
        for (t_object *r : listRecords(d->list))
            object_notify(r, S("devicestatechanged"), reinterpret_cast<void *>(t_ptr_int(now)));
    return result(0);
}

void *getdevicestate(t_param_hub *x)
{
    // With a plug device its answer replaces the cached state, and no integer answer means 0.
    // Without a device the cached bits stand. Records are not notified here, unlike in
    // devicestate.
    if (x->plugdevice) {
        long v = 0;
        if (typedLong(x->plugdevice, "getdevicestate", 0, nullptr, &v))
            x->devicestate = t_uint32(std::clamp<long>(v, 0, long(std::numeric_limits<t_uint32>::max())));
        else
            x->devicestate = 0;
    }
    // The returned value is the state itself, not a 0 or -1 status.
    return result(long(x->devicestate));
}

// ---- Automapping ----

void *getmaxautomappingindex(t_param_hub *x, long *largest)
{
    if (!largest)
        return result(-1);
    *largest = 0;
    // The search starts from 0, so negative mapping indices do not count and a hub without records
    // answers 0.
    if (t_param_hub_data *d = current(x))
        for (t_object *r : listRecords(d->list))
            *largest = std::max(*largest, long(P(r)->mapping_index));
    return result(0);
}

void *automappingindexexists(t_param_hub *x, long mapping, long *exists)
{
    if (!exists)
        return result(-1);
    *exists = 0;
    if (t_param_hub_data *d = current(x))
        for (t_object *r : listRecords(d->list))
            if (P(r)->mapping_index == mapping)
                *exists = 1;
    return result(*exists);
}

void *getautomappingindices(t_param_hub *x, long first, long n, int fill, int *values)
{
    if (!values || n < 0)
        return result(-1);
    for (long i = 0; i < n; i++)
        values[i] = fill;
    if (t_param_hub_data *d = current(x))
        for (t_object *r : listRecords(d->list)) {
            t_atom_long m = P(r)->mapping_index;
            // The array is a window that starts at first. With first 8 and n 8, a record mapped to
            // 10 puts its parameter index in values[2], and one mapped to 16 falls outside. If two
            // records share a mapping, the later one in the list wins.
            if (m >= first && m < first + n)
                values[m - first] = int(P(r)->index);
        }
    return result(0);
}

// ---- Remotes ----

void *getremotecount(t_param_hub *x, long *count)
{
    t_param_hub_data *d = current(x);
    // -1 means never gathered, which is different from a gathered table with 0 remotes; the latter
    // does not trigger another collect.
    if (!d || d->remotecount == -1)
        collect(x);
    d = current(x);
    if (count)
        *count = d && d->remotecount > 0 ? long(d->remotecount) : 0;
    return result(count ? 0 : -1);
}

void *getremoteindex(t_param_hub *x, symbol *boxpath, long *index)
{
    if (!index)
        return result(-1);
    *index = -1;
    // The path is resolved from the owner patcher to an object, which is then matched by identity.
    // This query does not gather by itself, so the remotes must have been collected before it.
    t_object *o = x->owner && boxpath ? jpatcher_resolveobj_boxpath(x->owner, boxpath) : nullptr;
    t_param_hub_data *d = current(x);
    if (!o || !d)
        return result(-1);
    for (t_atom_long i = 0; d->remotes && i < d->remotecount; i++)
        if (d->remotes[i] == o) {
            *index = long(i);
            return result(0);
        }
    return result(-1);
}

void *resendremotes(t_param_hub *x)
{
    if (t_param_hub_data *d = current(x))
        for (t_atom_long i = 0; d->remotes && i < d->remotecount; i++)
            if (d->remotes[i])
                object_method(d->remotes[i], S("relink"));
    return result(0);
}

// ---- Focus and selection ----

void *wantsfocus(t_param_hub *x, t_object *record)
{
    // The old focus goes first, so the hub marks at most one record. A null record therefore just
    // removes the focus.
    clearFocus(x);
    if (!record)
        return result(0);
    P(record)->focus = 1;
    x->selected = record;
    if (x->plugdevice) {
        // A record with index -1 has no number to send to the device, so the device as a whole is
        // reported as selected.
        if (P(record)->index == -1) {
            sendDevice(x->plugdevice, "deviceselected");
        } else {
            t_atom a;
            atom_setlong(&a, P(record)->index);
            sendDevice(x->plugdevice, "focus", 1, &a);
        }
    }
    return result(0);
}

void *unselectdevice(t_param_hub *x)
{
    clearFocus(x);
    return result(0);
}

void *boxclicked(t_param_hub *x, t_object *box)
{
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (!o) {
        clearFocus(x);
    } else {
        bool focusgained = object_getmethod(o, S("focusgained")) != nullptr;
        t_class *c = kiv::objsys::messlist_class(o->o_messlist);
        // A UI object that is a parameter and has its own "focusgained" is left alone: the present
        // focus stays and the device is not told. The other cases drop the focus and go on to
        // "deviceselected" below.
        if (c && class_is_ui(c) && focusgained && object_parameter_is_parameter(o))
            return result(0);
        clearFocus(x);
        // An object with no "focusgained" does not take the focus itself, so the first view of its
        // patcher is selected, if there is one.
        if (!focusgained) {
            t_object *p = nullptr;
            object_obex_lookup(o, S("#P"), &p);
            if (t_object *view = p ? jpatcher_get_firstview(p) : nullptr)
                object_method(view, S("select"));
        }
    }
    sendDevice(x->plugdevice, "deviceselected");
    return result(0);
}

void *getscheduler(t_param_hub *x)
{
    return x->owner ? static_cast<void *>(scheduler_fromobject(x->owner)) : nullptr;
}

void gesture(t_param_hub *x, float value)
{
    // A gesture travels as an ordinary automation event under a reserved index, with value 1 for
    // its start and 0 for its end. It keeps its place among the values written to the same output.
    if (x->pluginterface && param_host_is_daw9())
        param_hub_write_param_automation(&x->ob, PARAM_HUB_GESTURE_INDEX, value);
}

void *begingesture(t_param_hub *x)
{
    gesture(x, 1);
    return result(0);
}

void *endgesture(t_param_hub *x)
{
    gesture(x, 0);
    return result(0);
}

} // namespace

void gatherRemotes(t_param_hub *x, t_param_hub_data *d, long toplevel)
{
    // Set to 0 before any early return, so that a patcher without remotes counts as gathered and
    // getremotecount does not collect again.
    d->remotecount = 0;
    t_object *regobj = nullptr;
    if (x->owner)
        object_obex_lookup(x->owner, S("_remote_hash"), &regobj);
    auto *reg = reinterpret_cast<t_hashtab *>(regobj);
    std::vector<t_object *> remotes;
    auto registryRemotes = [&](bool skipToplevel) {
        long n = 0;
        symbol **keys = nullptr;
        if (!reg || hashtab_getkeys(reg, &n, &keys) != KERNEL_ERR_NONE)
            return;
        for (long i = 0; i < n; i++) {
            t_object *o = nullptr;
            if (hashtab_lookup(reg, keys[i], &o) == KERNEL_ERR_NONE && o &&
                !(skipToplevel && toplevelFilter(x, o)))
                remotes.push_back(o);
        }
        // hashtab_getkeys allocates the key array and leaves it to the caller to free; the objects
        // found through the keys stay with the registry.
        sysmem_freeptr(keys);
    };
    t_param_hub_data *cur = current(x);
    // Two sources are joined: remotes of the current table that pass toplevelFilter, then those of
    // the registry that fail it. The opposite tests keep an object from being taken from both.
    // Without a current remote table, the whole registry is used.
    if (toplevel && cur && cur->remotes) {
        for (t_atom_long i = 0; i < cur->remotecount; i++)
            if (cur->remotes[i] && toplevelFilter(x, cur->remotes[i]))
                remotes.push_back(cur->remotes[i]);
        registryRemotes(true);
    } else {
        if (!reg)
            return;
        registryRemotes(false);
    }
    // Sorting by "lastindex" lets remotes keep their relative positions from one gathering to the
    // next. The sort is stable, so equal values stay in the order they were collected.
    std::stable_sort(remotes.begin(), remotes.end(), [](t_object *a, t_object *b) {
        return object_attr_getlong(a, S("lastindex")) < object_attr_getlong(b, S("lastindex"));
    });
    if (remotes.empty())
        return;
    // The table gets its own array of pointers; the remote objects themselves are not copied.
    d->remotes = reinterpret_cast<t_object **>(sysmem_newptr(long(sizeof(t_object *) * remotes.size())));
    std::copy(remotes.begin(), remotes.end(), d->remotes);
    d->remotecount = t_atom_long(remotes.size());
}

void gatherAutomationStateDeferred(t_param_hub *x, symbol *, short, t_atom *)
{
    t_param_hub_data *d = current(x);
    if (!d || !d->table || d->count <= 0)
        return;
    t_param_object *first = nullptr;
    // The first record found in the table supplies the plug device that is then asked about all
    // the others.
    for (t_atom_long i = 0; i < d->count && !first; i++)
        first = d->table[i] ? P(d->table[i]) : nullptr;
    t_object *dev = first ? recordPlugDevice(first) : nullptr;
    if (!dev)
        return;
    for (t_atom_long i = 0; i < d->count; i++) {
        // Asking the device runs code outside the hub, which may swap the tables. If d is no
        // longer current the loop stops, as d may then be refilled or emptied as the back table.
        t_param_hub_data *now = current(x);
        if (now != d || !d->table)
            return;
        t_param_object *r = d->table[i] ? P(d->table[i]) : nullptr;
        if (!r)
            continue;
        t_atom a;
        atom_setlong(&a, r->index);
        long v = 0;
        // A device that gives no integer answer resets the state to 0, so bits from an earlier
        // round do not linger.
        r->automation_state = typedLong(dev, "getparameterstate", 1, &a, &v) ? to32(v) : 0;
    }
}

void addHostMethods(t_class *c)
{
    struct {
        method m;
        const char *name;
    } const table[] = {
        {as_method(setsr), "setsr"},
        {as_method(getparamcount), "getparamcount"},
        {as_method(getparamname), "getparamname"},
        {as_method(getparamshortname), "getparamshortname"},
        {as_method(getparamtype), "getparamtype"},
        {as_method(getparamvaluerange), "getparamvaluerange"},
        {as_method(getparammodmode), "getparammodmode"},
        {as_method(getparammodrange), "getparammodrange"},
        {as_method(getparamdefault), "getparamdefault"},
        {as_method(getparamvaluestring), "getparamvaluestring"},
        {as_method(getstringparamvalue), "getstringparamvalue"},
        {as_method(getparamvalue), "getparamvalue"},
        {as_method(getnamedparameter), "getnamedparameter"},
        {as_method(paramautomationstate), "paramautomationstate"},
        {as_method(assignment_changed), "assignment_changed"},
        {as_method(devicestate), "devicestate"},
        {as_method(getdevicestate), "getdevicestate"},
        {as_method(getmaxautomappingindex), "getmaxautomappingindex"},
        {as_method(getautomappingindices), "getautomappingindices"},
        {as_method(automappingindexexists), "automappingindexexists"},
        {as_method(setautomationvalueM), "setautomationvalue"},
        {as_method(setmodulationvalue), "setmodulationvalue"},
        {as_method(tick), "tick"},
        {as_method(getremotecount), "getremotecount"},
        {as_method(getremoteindex), "getremoteindex"},
        {as_method(resendremotes), "resendremotes"},
        {as_method(unselectdevice), "unselectdevice"},
        {as_method(wantsfocus), "wantsfocus"},
        {as_method(boxclicked), "boxclicked"},
        {as_method(getscheduler), "getscheduler"},
        {as_method(begingesture), "begingesture"},
        {as_method(endgesture), "endgesture"},
    };
    // A_CANT registers the methods without argument checking: arguments arrive exactly as the
    // caller passed them. A changed signature above must therefore be matched at every place that
    // sends the message.
    for (const auto &e : table)
        class_addmethod(c, e.m, e.name, A_CANT, 0);
}

} // namespace kiv::paramhub

using namespace kiv::paramhub;

extern "C" {

long param_hub_write_param_automation(t_object *h, t_atom_long index, float value)
{
    t_param_hub *x = hub(h);
    if (!x || !x->pluginterface)
        return -1;
    auto *out = static_cast<t_object *>(object_method(x->pluginterface, S("automationoutput")));
    if (!out)
        return -1;
    double time = 0;
    if (auto *buffer = static_cast<t_object *>(object_method(x->pluginterface, S("audiobuffer"))))
        object_method(buffer, S("server_getschedtime"), &time);
    AutomationEvent ev{time, int64_t(index), value, {}, 0, 0};
    // A result other than 0 means the output took the event; 0 is treated as a full buffer, and
    // the event is dropped with a posted error and not retried.
    if (object_method(out, S("write"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), &ev))
        return 0;
    kiv::posting::cpostError("create_param_automation: parambuffer is full!\n");
    return -1;
}

long param_hub_create_param_automation(t_object *h, t_object *record)
{
    t_param_hub *x = hub(h);
    if (!x || !record)
        return -1;
    t_param_object *r = P(record);
    t_param_hub_data *d = current(x);
    // The index must fit the table that is current now, as well as not being negative. A record
    // without a place there has nothing the host could address.
    if (r->index < 0 || !d || !d->table || r->index >= d->count || !x->pluginterface)
        return -1;
    return param_hub_write_param_automation(h, r->index, float(r->automation_value));
}

long param_hub_set_automation_value(t_object *h, t_atom_long index, double value, double time, double duration,
                                    double extra)
{
    t_param_hub *x = hub(h);
    if (!x)
        return 0;
    Lock lock(x);
    t_param_object *r = nullptr;
    if (!validIndex(x, index, &r))
        return 0;
    // Clipped and stepped before the two paths part, so the value stored during a restore and the
    // target of a ramp obey the same limits.
    double v = param_object_clip_and_step(r, value);
    // During a restore the value is kept under the record's long name and the ramp is not started,
    // so time, duration and extra are not used.
    if (x->restoretable) {
        t_atom a;
        atom_setfloat(&a, v);
        hashtab_store(x->restoretable, r->longname, reinterpret_cast<t_object *>(atomarray_new(1, &a)));
        return 0;
    }
    startRamp(r, index, v, time, duration, extra,
              Ramp{r->automation_value, r->automation_step, r->automation_time, r->automation_left}, "param_automate");
    addPending(x, r);
    return 0;
}

void param_hub_lock(t_object *h)
{
    if (t_param_hub *x = hub(h); x && x->lock) {
        // The global region comes first here and in the Lock class. If one thread took the mutex
        // first while another held the region, each could wait for the other forever.
        critical_enter(nullptr);
        systhread_mutex_lock(x->lock);
    }
}

void param_hub_unlock(t_object *h)
{
    if (t_param_hub *x = hub(h); x && x->lock) {
        // Released in the reverse order of param_hub_lock. Both locks are recursive, so each call
        // must match one earlier param_hub_lock on the same thread.
        systhread_mutex_unlock(x->lock);
        critical_exit(nullptr);
    }
}

long param_hub_is_restoring(t_object *h)
{
    t_param_hub *x = hub(h);
    return x && x->restoretable ? 1 : 0;
}

} // extern "C"
