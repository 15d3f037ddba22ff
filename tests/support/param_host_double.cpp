// The host double's objects: nobox classes registered on first use.
#include "param_host_double.h"

#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivtest {

namespace {

using kiv::objsys::as_method;

// Builds the objects a host would offer and lets a test read what they were sent. The constructor
// registers the classes once, makes plug, device, output and optional buffer, and points them at
// one State. Handlers write events and messages into that State or answer from it, and the
// HostDouble accessors reach the same State through plug. Remotes stand apart: they keep their own
// numbers and touch no State.
struct State {
    // Held while events, messages, schedTime and the two states are read or written; capacity is
    // set once, before an object points here.
    mutable std::mutex lock;
    size_t capacity = 64;
    std::vector<HostEvent> events;
    std::vector<std::string> messages;
    double schedTime = 0;
    long deviceState = 0;
    long parameterState = 0;
};

// One layout serves all four host classes. ob must stay first, because H casts an object pointer
// straight to HostObject.
struct HostObject {
    t_object ob;
    State *state;
    t_object *out;    // interface: its output
    t_object *buffer; // interface: its audio buffer, or null
    t_atom_long plugcontext;
};

struct Remote {
    t_object ob;
    t_atom_long lastindex;
    long index;
    long relinks;
};

t_class *s_plug, *s_out, *s_buffer, *s_device, *s_remote;

HostObject *H(void *x) { return static_cast<HostObject *>(x); }

void *plug_automationoutput(HostObject *x) { return x->out; }
void *plug_audiobuffer(HostObject *x) { return x->buffer; }

// Must match the memory layout the writer passes: time at 0, index at 8, value at 16, then four
// bytes that bring a to offset 24. out_write reads only the first three fields.
struct RawEvent {
    double time;
    int64_t index;
    float value;
    char unused[4];
    int64_t a, b;
};

// Gives null and drops the event once capacity is reached. With capacity 2 the third write fails,
// and writes succeed again after clearEvents.
void *out_write(HostObject *x, long, long, const RawEvent *ev)
{
    std::lock_guard<std::mutex> g(x->state->lock);
    if (x->state->events.size() >= x->state->capacity)
        return nullptr;
    x->state->events.push_back({ev->time, static_cast<long long>(ev->index), ev->value});
    // A non-null mark for success, not an address to follow.
    return reinterpret_cast<void *>(1);
}

void *buffer_schedtime(HostObject *x, double *t)
{
    std::lock_guard<std::mutex> g(x->state->lock);
    if (t)
        *t = x->state->schedTime;
    return nullptr;
}

// Turns a message into one line of text: focus with the integer 3 becomes "focus 3", and a float
// 0.5 is written 0.500000 because std::to_string gives six decimals.
void record(HostObject *x, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++) {
        line += ' ';
        if (atom_gettype(av + i) == A_SYM)
            line += atom_getsym(av + i)->name;
        else if (atom_gettype(av + i) == A_FLOAT)
            line += std::to_string(atom_getfloat(av + i));
        else
            line += std::to_string(long(atom_getlong(av + i)));
    }
    std::lock_guard<std::mutex> g(x->state->lock);
    x->state->messages.push_back(line);
}

// Shared by six message names, told apart by s. Only the two state queries fill rv; for the others
// it stays as the caller left it.
void *device_message(HostObject *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    record(x, s, ac, av);
    if (rv) {
        // record has already released the lock, which it must, since std::mutex cannot be taken
        // twice by one thread.
        std::lock_guard<std::mutex> g(x->state->lock);
        if (s == gensym("getdevicestate"))
            atom_setlong(rv, x->state->deviceState);
        else if (s == gensym("getparameterstate"))
            atom_setlong(rv, x->state->parameterState);
    }
    return nullptr;
}

void *device_begingesture(HostObject *x)
{
    record(x, gensym("begingesture"), 0, nullptr);
    return nullptr;
}

void *device_contextmenu_items(HostObject *x, long index, long *count, char **, void *, long *)
{
    t_atom a;
    atom_setlong(&a, index);
    record(x, gensym("contextmenu_items"), 1, &a);
    if (count)
        *count = 0;
    return nullptr;
}

void *device_contextmenu_action(HostObject *x, long index, long position)
{
    t_atom a[2];
    atom_setlong(a, index);
    atom_setlong(a + 1, position);
    record(x, gensym("contextmenu_action"), 2, a);
    return nullptr;
}

void *remote_new(void)
{
    auto *r = static_cast<Remote *>(object_alloc(s_remote));
    if (r) {
        r->lastindex = 0;
        // Differs from 0 and -1, so a remote that was sent nothing can be told from one sent
        // either.
        r->index = -2;
        r->relinks = 0;
    }
    return r;
}

// A negative number is noted in index but leaves lastindex alone: with lastindex 5, sending -1
// gives index -1 and lastindex still 5.
void *remote_index(Remote *x, long i)
{
    x->index = i;
    if (i >= 0)
        x->lastindex = i;
    return nullptr;
}

void *remote_relink(Remote *x)
{
    x->relinks++;
    return nullptr;
}

t_class *hostClass(const char *name)
{
    t_class *c = class_new(name, nullptr, nullptr, sizeof(HostObject), nullptr, 0);
    return c;
}

void initClasses()
{
    // s_plug is the first class set, so a non-null value stands for all five and a second call
    // registers nothing.
    if (s_plug)
        return;
    s_plug = hostClass("kivtest_pluginterface");
    class_addmethod(s_plug, as_method(plug_automationoutput), "automationoutput", A_CANT, 0);
    class_addmethod(s_plug, as_method(plug_audiobuffer), "audiobuffer", A_CANT, 0);
    class_addattr(s_plug,
                  attr_offset_new("plugcontext", gensym("long"), 0, nullptr, nullptr, long(offsetof(HostObject, plugcontext))));
    class_register(CLASS_NOBOX, s_plug);
    s_out = hostClass("kivtest_automationoutput");
    class_addmethod(s_out, as_method(out_write), "write", A_CANT, 0);
    class_register(CLASS_NOBOX, s_out);
    s_buffer = hostClass("kivtest_audiobuffer");
    class_addmethod(s_buffer, as_method(buffer_schedtime), "server_getschedtime", A_CANT, 0);
    class_register(CLASS_NOBOX, s_buffer);
    s_device = hostClass("kivtest_plugdevice");
    // A_GIMMEBACK hands the handler the name, the arguments and a return atom, which is the
    // signature of device_message.
    for (const char *m : {"getdevicestate", "getparameterstate", "deviceselected", "focus", "blob_changed",
                          "fileref_changed"})
        class_addmethod(s_device, as_method(device_message), m, A_GIMMEBACK, 0);
    // Sent with object_method, no arguments.
    class_addmethod(s_device, as_method(device_begingesture), "begingesture", A_CANT, 0);
    class_addmethod(s_device, as_method(device_contextmenu_items), "contextmenu_items", A_CANT, 0);
    class_addmethod(s_device, as_method(device_contextmenu_action), "contextmenu_action", A_CANT, 0);
    class_register(CLASS_NOBOX, s_device);
    s_remote = class_new("host.remote~", as_method(remote_new), nullptr, sizeof(Remote), nullptr, 0);
    class_addmethod(s_remote, as_method(remote_index), "index", A_CANT, 0);
    class_addmethod(s_remote, as_method(remote_relink), "relink", A_CANT, 0);
    class_addattr(s_remote,
                  attr_offset_new("lastindex", gensym("long"), 0, nullptr, nullptr, long(offsetof(Remote, lastindex))));
    class_register(CLASS_NOBOX, s_remote);
}

HostObject *make(t_class *c, State *state)
{
    auto *x = static_cast<HostObject *>(object_alloc(c));
    x->state = state;
    x->out = x->buffer = nullptr;
    x->plugcontext = 1;
    return x;
}

} // namespace

HostDouble::HostDouble(size_t capacity, bool withAudioBuffer)
{
    initClasses();
    auto *state = new State;
    state->capacity = capacity;
    dev = &make(s_device, state)->ob;
    out = &make(s_out, state)->ob;
    if (withAudioBuffer)
        buffer = &make(s_buffer, state)->ob;
    HostObject *p = make(s_plug, state);
    p->out = out;
    p->buffer = buffer;
    plug = &p->ob;
}

HostDouble::~HostDouble()
{
    // Read before the loop, as plug, the way to the State, is freed there.
    State *state = H(plug)->state;
    for (t_object *o : {plug, dev, out, buffer})
        if (o)
            object_free(o);
    delete state;
    // The mark sits on a global symbol and would otherwise outlive this double.
    setDaw9(false);
}

void HostDouble::install(t_object *patcher)
{
    // OBJ_FLAG_REF keeps the patcher from freeing these objects; the destructor does that, so the
    // double must live as long as the patcher uses them.
    object_obex_storeflags(patcher, gensym("##pluginterface##"), plug, OBJ_FLAG_REF);
    object_obex_storeflags(patcher, gensym("##plugdevice##"), dev, OBJ_FLAG_REF);
}

void HostDouble::setDaw9(bool on)
{
    // The 1 marks presence only and must not be followed as a pointer.
    gensym("##is_host_daw9##")->thing = on ? reinterpret_cast<t_object *>(1) : nullptr;
}

void HostDouble::setSchedTime(double t)
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    H(plug)->state->schedTime = t;
}

std::vector<HostEvent> HostDouble::events() const
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    return H(plug)->state->events;
}

void HostDouble::clearEvents()
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    H(plug)->state->events.clear();
}

std::vector<std::string> HostDouble::deviceMessages() const
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    return H(plug)->state->messages;
}

void HostDouble::clearDeviceMessages()
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    H(plug)->state->messages.clear();
}

void HostDouble::setDeviceState(long s)
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    H(plug)->state->deviceState = s;
}

void HostDouble::setParameterState(long s)
{
    std::lock_guard<std::mutex> g(H(plug)->state->lock);
    H(plug)->state->parameterState = s;
}

t_object *HostDouble::addRemote(t_object *patcher, const char *key, long lastindex)
{
    initClasses();
    t_object *table = nullptr;
    // A table from an earlier call is reused, so several remotes can share one patcher.
    if (object_obex_lookup(patcher, gensym("_remote_hash"), &table) != KERNEL_ERR_NONE || !table) {
        table = reinterpret_cast<t_object *>(hashtab_new(0));
        object_obex_store(patcher, gensym("_remote_hash"), table);
    }
    auto *r = static_cast<Remote *>(remote_new());
    r->lastindex = lastindex;
    hashtab_store(reinterpret_cast<t_hashtab *>(table), gensym(key), &r->ob);
    return &r->ob;
}

long HostDouble::remoteIndex(t_object *remote) { return reinterpret_cast<Remote *>(remote)->index; }
long HostDouble::remoteRelinks(t_object *remote) { return reinterpret_cast<Remote *>(remote)->relinks; }

} // namespace kivtest
