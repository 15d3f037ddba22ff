// Event contexts (a per-thread stack of what the thread is handling), user
// gestures, the desktop's event-context listeners and the event reporter.
#include "kiv/eventcontext.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/kernel/eventcontext_desktop.h"
#include "core/kernel/threadstate.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// The pool is shared by every thread. With all 32 records claimed, claim() turns to the heap, so
// this bounds the contexts that cost no allocation, not how deep a stack may go.
constexpr int kPoolSize = 32;

// Most contexts come from here, so beginning one does not allocate.
t_eventcontext s_pool[kPoolSize];

// Gives a reference to the calling thread's own slot, so assigning to current() changes the top of
// that thread's stack and no lock is needed.
t_eventcontext *&current() { return reinterpret_cast<t_eventcontext *&>(kiv_threadstate_get().eventContext); }
t_usergesture *&currentGesture() { return reinterpret_cast<t_usergesture *&>(kiv_threadstate_get().userGesture); }

// The address alone tells a pool record from a heap one: the record carries no mark of where it
// came from.
bool inPool(const t_eventcontext *ec) { return ec >= s_pool && ec < s_pool + kPoolSize; }

// Takes the first free pool record by switching its ec_claimed from 0 to 1 in one atomic step, so
// two threads cannot get the same one.
t_eventcontext *claim()
{
    for (auto &rec : s_pool) {
        // Set again for each record: a failed exchange writes the value it saw (1) here, and the
        // next record would then be compared with 1.
        t_int32 expected = 0;
        if (__atomic_compare_exchange_n(&rec.ec_claimed, &expected, 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return &rec;
    }
    // A heap record keeps ec_claimed at 0, which nothing reads, as release() frees it. Null when
    // memory is out.
    return static_cast<t_eventcontext *>(calloc(1, sizeof(t_eventcontext)));
}

void release(t_eventcontext *ec)
{
    if (!inPool(ec)) {
        free(ec);
        return;
    }
    // Cleared while the record is still claimed, so that the next claimant's fields cannot be
    // overwritten.
    ec->ec_class = 0;
    ec->ec_variant = 0;
    ec->ec_data = nullptr;
    ec->ec_object = nullptr;
    ec->ec_previous = nullptr;
    // Released last: another thread may claim it the moment it reads 0.
    __atomic_store_n(&ec->ec_claimed, 0, __ATOMIC_RELEASE);
}

// Frees a gesture with its subscriber list, first calling each subscriber when callSubscribers is
// set. The caller must have taken g out of the thread's slot, or be about to replace it there.
void freeGesture(t_usergesture *g, bool callSubscribers)
{
    for (t_usergesture_subscriber *s = g->subscribers; s;) {
        // Read before the node is freed, as s->next is gone afterwards.
        t_usergesture_subscriber *next = s->next;
        if (callSubscribers && s->fn)
            s->fn(s->data);
        free(s);
        s = next;
    }
    free(g);
}

// Reads the magic word behind any non-null pointer, so p must point to readable memory.
bool isObject(const void *p) { return p && static_cast<const t_object *>(p)->o_magic == OB_MAGIC; }

// ---- the event reporter ----

struct EventReporter {
    // Must stay first: the object system uses a pointer to the whole record as a t_object pointer.
    t_object ob;
    void *outlet;
};

t_class *s_reporterClass = nullptr;

// Stands for a field with nothing to report, as distinct from the "_untitled" symbols for a
// patcher or project that exists without a name.
symbol *none() { return gensym("<none>"); }

void reporter_report(EventReporter *x)
{
    t_atom av[6];
    t_eventcontext *ec = eventcontext_get();
    symbol *cls = none(), *variant = none(), *objclass = none(), *patcher = none(), *project = none();
    t_atom_long data = 0;
    if (!ec) {
        object_post(&x->ob, "no event context");
    } else {
        cls = gensym(eventcontext_classname(ec->ec_class));
        variant = gensym(eventcontext_variantname(ec->ec_variant));
        // The pointer goes out as a plain number; nothing is read through it.
        data = t_atom_long(reinterpret_cast<intptr_t>(ec->ec_data));
        // A window event's object is a component, not an object.
        t_object *o = isObject(ec->ec_object) ? ec->ec_object : nullptr;
        if (o) {
            if (symbol *s = object_classname(o))
                objclass = s;
            // An object inside a patcher is reported by the file of its top patcher, and by that
            // patcher's project when it has one.
            if (t_object *top = object_top_patcher(o)) {
                symbol *file = object_attr_getsym(top, gensym("filename"));
                patcher = (file && file->name[0]) ? file : gensym("patcher_untitled");
                t_object *proj = static_cast<t_object *>(object_attr_getobj(top, gensym("project")));
                if (isObject(proj)) {
                    symbol *name = object_attr_getsym(proj, gensym("name"));
                    project = (name && name->name[0]) ? name : gensym("project_untitled");
                }
            } else if (object_classname(o) == gensym("project")) {
                symbol *name = object_attr_getsym(o, gensym("name"));
                project = (name && name->name[0]) ? name : gensym("project_untitled");
            }
        }
    }
    atom_setsym(av + 0, cls);
    atom_setsym(av + 1, variant);
    atom_setlong(av + 2, data);
    atom_setsym(av + 3, objclass);
    atom_setsym(av + 4, patcher);
    atom_setsym(av + 5, project);
    // Sent even without a context, so each message received gives exactly one output.
    outlet_anything(static_cast<t_outlet *>(x->outlet), gensym("event"), 6, av);
}

// Serves both "list" and "anything". Like the handlers below, it ignores its arguments: any input
// is just a request to report.
void *reporter_anything(EventReporter *x, symbol *, long, t_atom *)
{
    reporter_report(x);
    return nullptr;
}
void *reporter_bang(EventReporter *x)
{
    reporter_report(x);
    return nullptr;
}
void *reporter_int(EventReporter *x, t_atom_long)
{
    reporter_report(x);
    return nullptr;
}
void *reporter_float(EventReporter *x, double)
{
    reporter_report(x);
    return nullptr;
}

void *reporter_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<EventReporter *>(object_alloc(s_reporterClass));
    if (!x)
        return nullptr;
    // No message type is given, as the outlet sends "event" through outlet_anything.
    x->outlet = outlet_new(x, nullptr);
    return x;
}

template <typename F>
method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

} // namespace

namespace kiv {

namespace {
// Held only while the list is read or changed, never while a listener runs.
std::mutex s_listenerLock;
// A local static is built on first use, so a listener added during static initialization finds a
// working list. Use the reference only under s_listenerLock.
std::vector<EventContextListener *> &listeners()
{
    static std::vector<EventContextListener *> v;
    return v;
}
} // namespace

void DesktopEventContext::addEventContextListener(EventContextListener *listener)
{
    if (!listener)
        return;
    std::lock_guard<std::mutex> lock(s_listenerLock);
    auto &v = listeners();
    // Keeping entries unique means one begin tells a listener once, and one removal is enough.
    if (std::find(v.begin(), v.end(), listener) == v.end())
        v.push_back(listener);
}

// Removing an absent listener does nothing. A notification already running works from its own copy
// and may still call the listener, which must therefore outlive it.
void DesktopEventContext::removeEventContextListener(EventContextListener *listener)
{
    std::lock_guard<std::mutex> lock(s_listenerLock);
    auto &v = listeners();
    v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

void DesktopEventContext::notifyBeginEventContext(EventContextType type, void *data)
{
    // A copy: a listener may remove itself while being told.
    std::vector<EventContextListener *> copy;
    {
        std::lock_guard<std::mutex> lock(s_listenerLock);
        copy = listeners();
    }
    // Called without the lock: the mutex is not recursive, so a listener that adds or removes one
    // would otherwise deadlock.
    for (auto *l : copy)
        l->eventContextBegin(type, data);
}

// Takes a new copy rather than the one used at the beginning, so a listener added in between hears
// an end without its begin.
void DesktopEventContext::notifyEndEventContext()
{
    std::vector<EventContextListener *> copy;
    {
        std::lock_guard<std::mutex> lock(s_listenerLock);
        copy = listeners();
    }
    for (auto *l : copy)
        l->eventContextEnd();
}

size_t DesktopEventContext::numListeners()
{
    std::lock_guard<std::mutex> lock(s_listenerLock);
    return listeners().size();
}

} // namespace kiv

extern "C" {

// Pushes a context on the calling thread's stack. On null nothing was pushed, so the caller must
// not call eventcontext_end, which would pop the enclosing context.
t_eventcontext *eventcontext_begin(long cls, long variant, void *data, t_object *object)
{
    t_eventcontext *ec = claim();
    if (!ec)
        return nullptr;
    ec->ec_class = cls;
    ec->ec_variant = variant;
    ec->ec_data = data;
    ec->ec_object = object;
    ec->ec_previous = current();
    current() = ec;
    return ec;
}

void eventcontext_end(void)
{
    t_eventcontext *&cur = current();
    t_eventcontext *ec = cur;
    if (!ec) {
        cur = nullptr;
        return;
    }
    // The slot moves on before the release, which clears or frees the record holding ec_previous.
    cur = ec->ec_previous;
    release(ec);
}

// The record still belongs to the stack: the pointer is good only until the matching
// eventcontext_end.
t_eventcontext *eventcontext_get(void) { return current(); }

// Swaps the whole stack by its top, claiming and releasing nothing. The caller keeps the returned
// top and must put it back for those contexts to be ended.
t_eventcontext *eventcontext_set(t_eventcontext *ec)
{
    t_eventcontext *old = current();
    current() = ec;
    return old;
}

// Must run before any context is begun: it would wipe a record in use and let another thread claim
// it.
void eventcontext_startup(void)
{
    for (auto &rec : s_pool) {
        rec.ec_class = 0;
        rec.ec_variant = 0;
        rec.ec_data = nullptr;
        rec.ec_object = nullptr;
        rec.ec_previous = nullptr;
        __atomic_store_n(&rec.ec_claimed, 0, __ATOMIC_RELEASE);
    }
}

const char *eventcontext_classname(long cls)
{
    // Indexed by class number, so the order matters: 2 gives class_ui, 8 class_loading, while -1
    // and 9 give class_other.
    static const char *const names[] = {"class_unknown", "class_startup", "class_ui",
                                        "class_queue",   "class_scheduler", "class_sysqueue",
                                        "class_audio",   "class_midi",    "class_loading"};
    return (cls >= 0 && cls < long(std::size(names))) ? names[cls] : "class_other";
}

const char *eventcontext_variantname(long variant)
{
    switch (variant) {
    case EVENTCONTEXT_VARIANT_NONE: return "variant_none";
    case EVENTCONTEXT_VARIANT_COMMAND: return "variant_command";
    case EVENTCONTEXT_VARIANT_MOUSE: return "variant_mouse";
    case EVENTCONTEXT_VARIANT_KEYBOARD: return "variant_keyboard";
    case EVENTCONTEXT_VARIANT_ENTERTEXT: return "variant_entertext";
    case EVENTCONTEXT_VARIANT_PAINT: return "variant_paint";
    case EVENTCONTEXT_VARIANT_WINDOW: return "variant_window";
    case EVENTCONTEXT_VARIANT_CONSTRUCTION: return "variant_construction";
    case EVENTCONTEXT_VARIANT_LOADBANG: return "variant_loadbang";
    default: return "variant_other";
    }
}

// ---- user gestures ----

t_usergesture *usergesture_begin(long kind)
{
    auto *g = static_cast<t_usergesture *>(calloc(1, sizeof(t_usergesture)));
    // Tested before the old gesture is touched, so on failure that one stays current.
    if (!g)
        return nullptr;
    g->kind = kind;
    // A replaced gesture is not ended (its subscribers are not called), but
    // nothing else can reach it, so it is freed rather than lost.
    if (t_usergesture *old = currentGesture())
        freeGesture(old, false);
    currentGesture() = g;
    return g;
}

// Subscribers run in the order they were added. One that subscribes again from its callback gets 0
// unless a new gesture has begun.
void usergesture_end(void)
{
    t_usergesture *g = currentGesture();
    if (!g)
        return;
    // Cleared first: a subscriber may begin a gesture of its own.
    currentGesture() = nullptr;
    freeGesture(g, true);
}

t_usergesture *usergesture_get(void) { return currentGesture(); }

// Returns 1 only for a new subscription; 0 means no gesture, no memory, or the same fn and data
// already present. The same fn with other data counts as new.
long usergesture_add_host_undo_subscriber(t_usergesture_fn fn, void *data)
{
    t_usergesture *g = currentGesture();
    if (!g)
        return 0;
    t_usergesture_subscriber **pp = &g->subscribers;
    // pp ends on the null link at the tail, so storing through it appends, also to an empty list.
    for (; *pp; pp = &(*pp)->next)
        if ((*pp)->fn == fn && (*pp)->data == data)
            return 0;
    auto *s = static_cast<t_usergesture_subscriber *>(calloc(1, sizeof(t_usergesture_subscriber)));
    if (!s)
        return 0;
    s->fn = fn;
    s->data = data;
    *pp = s;
    return 1;
}

void eventreporter_init(void)
{
    static std::once_flag once;
    // Runs once even when class_new fails: the early return counts as done, and later calls do not
    // try again.
    std::call_once(once, [] {
        t_class *c = class_new("eventreporter", M(reporter_new), nullptr, sizeof(EventReporter), nullptr,
                               A_GIMME, 0);
        if (!c)
            return;
        class_addmethod(c, M(reporter_bang), "bang", 0);
        class_addmethod(c, M(reporter_int), "int", A_LONG, 0);
        class_addmethod(c, M(reporter_float), "float", A_FLOAT, 0);
        class_addmethod(c, M(reporter_anything), "list", A_GIMME, 0);
        class_addmethod(c, M(reporter_anything), "anything", A_GIMME, 0);
        class_register(gensym("box"), c);
        s_reporterClass = c;
    });
}

} // extern "C"
