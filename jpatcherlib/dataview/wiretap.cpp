// Watchpoints: the monitor of a cord's outlet connection, recording what
// travels along it while tracing is on, and the history ring of atoms.
#include "kiv/wiretap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "jpatcherlib/dataview/wiretap_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/jpatchline.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/translation.h"

namespace {

// Erases a handler's signature to the generic method type, so whoever calls through it must pass
// the arguments the handler really takes.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// Equal texts give the same symbol, which is why names below are compared as pointers.
symbol *S(const char *s) { return gensym(s); }

// Null until wiretap_initclass has registered the classes; until then wiretap_new and history_new
// answer null and asTap recognizes nothing.
t_class *s_wiretapClass = nullptr;
t_class *s_historyClass = nullptr;

// Ids in use (index = id - 1), and the live watchpoints ordered by id.
// Both change on the main thread only.
char s_ids[WIRETAP_MAXID];
// wiretap_new keeps the order by inserting at the right place. Membership also tells drainPending
// whether a watchpoint is still alive.
std::vector<t_wiretap *> s_list;

// Watchpoints that recorded off the main thread and still have to tell
// their listeners there.
std::mutex s_pendingLock;
std::vector<t_wiretap *> s_pending;
// Guarded by s_pendingLock: true from the first recording that queues a drain until that drain
// takes the list.
bool s_drainQueued = false;

// Gives the wanted id if it is in range and free, otherwise the lowest free one, or 0 when none is
// left. With 1 and 2 taken, asking for 2 gives 3.
long takeId(long wanted)
{
    if (wanted >= 1 && wanted <= WIRETAP_MAXID && !s_ids[wanted - 1]) {
        s_ids[wanted - 1] = 1;
        return wanted;
    }
    for (long i = 0; i < WIRETAP_MAXID; ++i)
        if (!s_ids[i]) {
            s_ids[i] = 1;
            return i + 1;
        }
    return 0;
}

// ---- history ----

long physical(const t_history *h, long index) { return (h->start + index) % h->capacity; }

// Frees the atom store alone; the record itself belongs to object_free. The store is still null
// when history_new gives up halfway.
void history_free(t_history *h)
{
    sysmem_freeptr(h->atoms);
    h->atoms = nullptr;
}

// Lets atom_gettext allocate the text (size 0 and a null pointer ask for that), copies it into a
// string and frees it. No atoms or a failed conversion give an empty string.
std::string atomsText(long ac, const t_atom *av, long flags)
{
    if (ac <= 0 || !av)
        return {};
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (atom_gettext(ac, av, &size, &text, flags) == KERNEL_ERR_NONE && text)
        out = text;
    sysmem_freeptr(text);
    return out;
}

// Cuts the text to fit and ends it with a zero byte: "hello" into a buffer of 4 leaves "hel". A
// null buffer or a size below 1 is left untouched.
void copyOut(const std::string &text, long size, char *buffer)
{
    if (!buffer || size <= 0)
        return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// ---- the watchpoint ----

t_wiretap *asTap(t_object *x)
{
    // Null for a null object, for an object of another class and before the classes exist, so the
    // public functions below can take any object and test the result once.
    return x && s_wiretapClass && object_classname(x) == S("wiretap") ? reinterpret_cast<t_wiretap *>(x) : nullptr;
}

// To be called on the main thread without holding the watchpoint's lock: a listener that reads the
// value back lands in getlastmessage, which takes that lock.
void tellListeners(t_wiretap *x)
{
    // The setter keeps nothing: setting is how the listeners hear of a message.
    object_attr_setvalueof(x, S("lastmessage"), 0, nullptr);
}

// Runs on the main thread through defer_low and tells the listeners of the watchpoints that
// recorded on other threads.
void drainPending(void *, symbol *, long, t_atom *)
{
    std::vector<t_wiretap *> now;
    {
        // The list is taken and the flag cleared in one locked step, so a message recorded after
        // it queues a new drain. The listeners are told after the lock is released, leaving
        // senders free to record meanwhile.
        std::lock_guard<std::mutex> g(s_pendingLock);
        now.swap(s_pending);
        s_drainQueued = false;
    }
    for (t_wiretap *x : now)
        // Freed since it recorded: it took itself off the pending list then,
        // but a drain may already have taken the list.
        if (std::find(s_list.begin(), s_list.end(), x) != s_list.end())
            tellListeners(x);
}

// Called for a message passing the outlet connection, on whatever thread sends it. It turns
// selector and arguments into one run of atoms, stores that as last message and history, then sees
// to it that the listeners hear on the main thread. With tracing off even the count stands still.
void wiretap_monitor(t_wiretap *x, symbol *s, long ac, t_atom *av)
{
    if (!g_kiv_trace)
        return;
    if (ac < 0 || !av)
        ac = 0;
    std::vector<t_atom> msg;
    // The selector is dropped where the atoms speak for themselves: int 5 is kept as 5 and list 1
    // 2 as 1 2. Otherwise it leads, so set 5 is kept as set 5, and a list starting with a symbol
    // keeps its "list" in front.
    if (s == S("bang")) {
        msg.resize(1);
        atom_setsym(msg.data(), S("bang"));
    } else if (s == S("int")) {
        msg.resize(1);
        atom_setlong(msg.data(), ac ? atom_getlong(av) : 0);
    } else if (s == S("float")) {
        msg.resize(1);
        atom_setfloat(msg.data(), ac ? atom_getfloat(av) : 0.);
    } else if ((!s || s == S("list") || s == S("")) && ac > 0 &&
               (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT)) {
        msg.assign(av, av + ac);
    } else {
        msg.resize(size_t(ac) + 1);
        atom_setsym(msg.data(), s ? s : S(""));
        std::copy(av, av + ac, msg.begin() + 1);
    }
    {
        // The atoms were gathered before this point, so the lock is held just for storing them.
        std::lock_guard<std::mutex> g(*x->lock);
        // The buffer is reused while messages keep the same length. If a new one can't be had,
        // lastcount drops to 0 and getlastmessage reports no message, while count and history
        // still go on.
        if (x->lastcount != long(msg.size()) || !x->lastmessage) {
            sysmem_freeptr(x->lastmessage);
            x->lastmessage = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * msg.size())));
            x->lastcount = x->lastmessage ? long(msg.size()) : 0;
        }
        if (x->lastmessage)
            std::copy(msg.begin(), msg.end(), x->lastmessage);
        x->count++;
        if (x->historyon && x->history)
            history_append(x->history, long(msg.size()), msg.data());
    }
    // The lock has been released by now. It isn't recursive, so a listener reading "lastmessage"
    // from inside the call would otherwise block on it.
    if (systhread_ismainthread()) {
        tellListeners(x);
        return;
    }
    // Listeners are views and the window: they hear of it on the main thread.
    bool queue = false;
    {
        // A watchpoint is entered once and one drain is queued however many messages come: a
        // hundred recorded before the drain runs lead to a single notification, which shows the
        // latest.
        std::lock_guard<std::mutex> g(s_pendingLock);
        if (std::find(s_pending.begin(), s_pending.end(), x) == s_pending.end())
            s_pending.push_back(x);
        queue = !s_drainQueued;
        s_drainQueued = true;
    }
    if (queue)
        defer_low(nullptr, as_method(drainPending), nullptr, 0, nullptr);
}

// Undoes wiretap_new. The pending entry goes first, so that a later drain doesn't find a
// watchpoint that is being taken apart.
void wiretap_free(t_wiretap *x)
{
    {
        std::lock_guard<std::mutex> g(s_pendingLock);
        s_pending.erase(std::remove(s_pending.begin(), s_pending.end(), x), s_pending.end());
    }
    // Makes the number available to takeId again; id 0, given when none was free, passes through
    // without effect.
    wiretap_freeid(long(x->id));
    x->id = 0;
    if (x->registered) {
        object_unregister(x);
        symbol_unique_release(x->registered);
        x->registered = nullptr;
    }
    {
        // The inner block ends before the mutex is deleted, since the guard must unlock it while
        // it still exists.
        std::lock_guard<std::mutex> g(*x->lock);
        sysmem_freeptr(x->lastmessage);
        x->lastmessage = nullptr;
        x->lastcount = 0;
        if (x->history)
            object_free(x->history);
        x->history = nullptr;
    }
    delete x->lock;
    x->lock = nullptr;
    // Tracing is switched off when this removal empties the list, and not when the watchpoint
    // wasn't in it.
    const bool was = std::find(s_list.begin(), s_list.end(), x) != s_list.end();
    s_list.erase(std::remove(s_list.begin(), s_list.end(), x), s_list.end());
    if (was && s_list.empty())
        trace_enable(0);
}

void wiretap_remove_m(t_wiretap *x) { wiretap_remove(&x->ob); }

// The outlet and the record must hold the same flags, because wiretap_remove hands x->flags back
// to the outlet to end the connection. The cord is told afterwards so it can show the change.
t_atom_long setflags(t_wiretap *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    const long flags = long(atom_getlong(av));
    if (x->outlet)
        outlet_addmonitor(x->outlet, &x->ob, x->key, S("monitor"), flags);
    x->flags = t_int32(flags);
    if (x->cord)
        jpatchline_notifychanged(reinterpret_cast<t_jpatchline *>(x->cord));
    return KERNEL_ERR_NONE;
}

// Fills the caller's array if it has room for the atoms and otherwise puts a newly allocated one
// in *av, which is then the caller's to free. With no message yet, *ac becomes 0 and *av stays as
// it was.
t_atom_long getlastmessage(t_wiretap *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    std::lock_guard<std::mutex> g(*x->lock);
    const long n = x->lastmessage ? x->lastcount : 0;
    if (n == 0) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    if (!*av || *ac < n) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * size_t(n))));
        if (!*av) {
            *ac = 0;
            return KERNEL_ERR_OUT_OF_MEM;
        }
    }
    std::copy(x->lastmessage, x->lastmessage + n, *av);
    *ac = n;
    return KERNEL_ERR_NONE;
}

// Accepts and discards the value; tellListeners depends on this success to get its notification
// out without touching the stored message.
t_atom_long setlastmessage(t_wiretap *, void *, long, t_atom *) { return KERNEL_ERR_NONE; }

} // namespace

// This is the live list, not a copy: creating or freeing a watchpoint while walking it invalidates
// the iterators. Copy it first, as wiretap_redraw does, if the loop can cause either.
const std::vector<t_wiretap *> &wiretap_all() { return s_list; }

// Made here so the window's file can add its classes to the same set-up.
void tapwindow_initclasses(void);

extern "C" {

// Can be called again without harm once the wiretap class is registered. Neither class gets a
// constructor, as the records are filled in by history_new and wiretap_new.
void wiretap_initclass(void)
{
    if (s_wiretapClass)
        return;
    t_class *h = class_new("history", nullptr, as_method(history_free), sizeof(t_history), nullptr, 0);
    if (h) {
        class_register(CLASS_NOBOX, h);
        s_historyClass = h;
    }
    t_class *c = class_new("wiretap", nullptr, as_method(wiretap_free), sizeof(t_wiretap), nullptr, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(t_wiretap, obex)));
    class_addmethod(c, as_method(wiretap_monitor), "monitor", A_CANT, 0);
    class_addmethod(c, as_method(wiretap_remove_m), "remove", A_CANT, 0);
    constexpr long kOpaqueUser = attr_flag_set_opaque_user;
    class_addattr(c, attr_offset_new("id", S("long"), kOpaqueUser, nullptr, nullptr, long(offsetof(t_wiretap, id))));
    class_addattr(c, attr_offset_new("flags", S("int32"), kOpaqueUser, nullptr, as_method(setflags),
                                     long(offsetof(t_wiretap, flags))));
    // Has its own getter instead of an offset because the message varies in length and must be
    // read under the lock.
    class_addattr(c, attribute_new("lastmessage", S("atom"), kOpaqueUser, as_method(getlastmessage),
                                   as_method(setlastmessage)));
    class_register(CLASS_NOBOX, c);
    s_wiretapClass = c;
    tapwindow_initclasses();
}

// Builds a watchpoint, connects it to the outlet and enters it in the list. The objects passed in
// are kept as plain pointers, and wiretap_free doesn't free them.
t_object *wiretap_new(t_outlet *outlet, t_object *sender, t_object *receiver, void *key, t_object *patcher,
                      t_object *cord, long id, long flags)
{
    if (!s_wiretapClass || !s_historyClass)
        return nullptr;
    auto *x = static_cast<t_wiretap *>(object_alloc(s_wiretapClass));
    if (!x)
        return nullptr;
    // The record comes from object_alloc, which runs no C++ constructor, so the mutex is created
    // by hand and deleted in wiretap_free.
    x->lock = new std::mutex;
    x->id = takeId(id);
    x->outlet = outlet;
    x->patcher = patcher;
    x->sender = sender;
    x->senderclass = sender ? object_classname(sender) : S("");
    if (!x->senderclass)
        x->senderclass = S("");
    x->receiver = receiver;
    x->cord = cord;
    x->key = key;
    x->lastmessage = nullptr;
    x->lastcount = 0;
    x->count = 0;
    x->historyon = 1;
    // May be null when memory is short; the monitor then records just the last message and the
    // count.
    x->history = history_new(HISTORY_DEFAULTSIZE);
    // Connected after the lock, the last message and the history are set, because another thread
    // may send through the outlet from here on.
    if (outlet)
        outlet_addmonitor(outlet, &x->ob, key, S("monitor"), flags);
    // Kept only if registering succeeded, so wiretap_free knows by it whether there is something
    // to unregister.
    if (symbol *name = symbol_unique(); name && object_register(CLASS_NOBOX, name, x) == x)
        x->registered = name;
    // Finds the first watchpoint with a greater id: with 1 and 3 listed, a new 2 goes between
    // them.
    auto at = std::upper_bound(s_list.begin(), s_list.end(), x->id,
                               [](t_atom_long v, const t_wiretap *w) { return v < w->id; });
    s_list.insert(at, x);
    x->flags = t_int32(flags);
    tapviewer_addwiretap(&x->ob, nullptr);
    return &x->ob;
}

// Ends the outlet's connection, found by the same key, method name and flags it was made with. The
// record isn't freed by this function itself.
void wiretap_remove(t_object *o)
{
    t_wiretap *x = asTap(o);
    if (x && x->outlet)
        outlet_removemonitor(x->outlet, x->key, S("monitor"), x->flags);
}

void wiretap_redraw(void)
{
    // Copied: a cord told of a change must not change the list under us.
    const std::vector<t_wiretap *> all = s_list;
    for (t_wiretap *x : all)
        if (x->cord)
            jpatchline_notifychanged(reinterpret_cast<t_jpatchline *>(x->cord));
    tapcontroller_redraw();
}

long wiretap_count(void) { return long(s_list.size()); }

t_object *wiretap_find(long id)
{
    for (t_wiretap *x : s_list)
        if (x->id == id)
            return &x->ob;
    return nullptr;
}

void wiretap_freeid(long id)
{
    if (id >= 1 && id <= WIRETAP_MAXID)
        s_ids[id - 1] = 0;
}

t_atom_long wiretap_getcount(t_object *o)
{
    t_wiretap *x = asTap(o);
    if (!x)
        return 0;
    std::lock_guard<std::mutex> g(*x->lock);
    return x->count;
}

// Zeroes the count of messages; the last message and the history stay.
void wiretap_resetcount(t_object *o)
{
    if (t_wiretap *x = asTap(o)) {
        std::lock_guard<std::mutex> g(*x->lock);
        x->count = 0;
    }
}

// Hands out the watchpoint's own history, which it keeps and frees; callers must not free it.
t_history *wiretap_gethistory(t_object *o)
{
    t_wiretap *x = asTap(o);
    return x ? x->history : nullptr;
}

long wiretap_gethistoryon(t_object *o)
{
    t_wiretap *x = asTap(o);
    if (!x)
        return 0;
    std::lock_guard<std::mutex> g(*x->lock);
    return long(x->historyon);
}

// Turning it off stops further appending but leaves what is already in the history. Nonzero values
// are stored as 1.
void wiretap_sethistoryon(t_object *o, long on)
{
    if (t_wiretap *x = asTap(o)) {
        std::lock_guard<std::mutex> g(*x->lock);
        x->historyon = on ? 1 : 0;
    }
}

// Emptied first, so the caller has a valid string even if the object is no watchpoint. The 0 asks
// history_textrecent for its default of three atoms.
void wiretap_historytext(t_object *o, long size, char *text)
{
    copyOut("", size, text);
    if (t_wiretap *x = asTap(o)) {
        std::lock_guard<std::mutex> g(*x->lock);
        history_textrecent(x->history, 0, size, text);
    }
}

void wiretap_historyclear(t_object *o)
{
    if (t_wiretap *x = asTap(o)) {
        std::lock_guard<std::mutex> g(*x->lock);
        history_clear(x->history);
    }
}

// Counts atoms, not messages: a list of three adds 3.
long wiretap_historycount(t_object *o)
{
    t_wiretap *x = asTap(o);
    if (!x)
        return 0;
    std::lock_guard<std::mutex> g(*x->lock);
    return history_getcount(x->history);
}

void wiretap_historyopen(t_object *o)
{
    t_wiretap *x = asTap(o);
    if (!x)
        return;
    // A copy taken under the lock: the editor opens without holding it.
    t_history *copy = nullptr;
    {
        std::lock_guard<std::mutex> g(*x->lock);
        if (x->history && x->history->count > 0) {
            // With the same capacity nothing is pushed out, and the copy holds the atoms from slot
            // 0 on, oldest first.
            copy = history_new(x->history->capacity);
            for (long i = 0; copy && i < x->history->count; ++i)
                history_appendatom(copy, x->history->atoms + physical(x->history, i));
        }
    }
    if (!copy)
        return;
    history_open(copy, x->senderclass);
    object_free(copy);
}

t_object *wiretap_getcord(t_object *o)
{
    t_wiretap *x = asTap(o);
    return x ? x->cord : nullptr;
}

t_object *wiretap_getpatcher(t_object *o)
{
    t_wiretap *x = asTap(o);
    return x ? x->patcher : nullptr;
}

// Null means the object is no watchpoint; a watchpoint without a known sender class answers the
// empty symbol.
symbol *wiretap_getsenderclass(t_object *o)
{
    t_wiretap *x = asTap(o);
    return x ? x->senderclass : nullptr;
}

// ---- history ----

t_history *history_new(long capacity)
{
    if (!s_historyClass)
        return nullptr;
    auto *h = static_cast<t_history *>(object_alloc(s_historyClass));
    if (!h)
        return nullptr;
    h->capacity = capacity > 0 ? capacity : long(HISTORY_DEFAULTSIZE);
    h->start = 0;
    h->count = 0;
    h->unused = 0;
    h->atoms = reinterpret_cast<t_atom *>(sysmem_newptrclear(t_ptr_size(sizeof(t_atom) * size_t(h->capacity))));
    if (!h->atoms) {
        object_free(h);
        return nullptr;
    }
    return h;
}

// Keeps the store and its old atoms; with start and count at 0 they are out of reach and get
// overwritten.
void history_clear(t_history *h)
{
    if (h)
        h->start = h->count = 0;
}

// Fills the free slots first, then replaces the oldest atom and moves start on. With capacity 3,
// adding 1 2 3 4 leaves 4 2 3 in the store and start at 1, read as 2 3 4.
void history_appendatom(t_history *h, const t_atom *a)
{
    if (!h || !a || !h->atoms)
        return;
    if (h->start + h->count < h->capacity) {
        h->atoms[h->start + h->count] = *a;
        h->count++;
        return;
    }
    if (h->count < h->capacity) {
        // Not full but its end wrapped (never the case from empty).
        h->atoms[physical(h, h->count)] = *a;
        h->count++;
        return;
    }
    h->atoms[h->start] = *a;
    h->start = (h->start + 1) % h->capacity;
}

void history_append(t_history *h, long count, const t_atom *atoms)
{
    for (long i = 0; atoms && i < count; ++i)
        history_appendatom(h, atoms + i);
}

long history_getcount(t_history *h) { return h ? long(h->count) : 0; }

// Tells whether that many atoms, counted from the oldest, reach the last slot or go past it. With
// capacity 8 and start 6, one atom gives 0 and two give 1.
long history_wrapping(t_history *h, long count) { return h && h->start + count >= h->capacity ? 1 : 0; }

// Index 0 is the oldest atom. Answers 0 on success and -1 for a bad index or a null argument,
// leaving *a alone then.
long history_getatom(t_history *h, long index, t_atom *a)
{
    if (!h || !a || index < 0 || index >= h->count)
        return -1;
    *a = h->atoms[physical(h, index)];
    return 0;
}

// Writes the atoms before the newest one, latest first. With a b c d e and n 0, which stands for
// 3, the text is d c b. One atom or none gives an empty text.
void history_textrecent(t_history *h, long n, long size, char *text)
{
    copyOut("", size, text);
    if (!h || h->count <= 1)
        return;
    if (n == 0)
        n = 3;
    n = std::clamp(n, 0L, 16L);
    const long m = std::min<long>(n, long(h->count) - 1);
    std::vector<t_atom> recent;
    for (long i = 0; i < m; ++i)
        recent.push_back(h->atoms[physical(h, long(h->count) - 2 - i)]);
    copyOut(atomsText(long(recent.size()), recent.data(), 1), size, text);
}

// Writes the n oldest atoms in order, or all if there are fewer. If *size is 0 and *text null, it
// allocates the text for the caller to free and sets *size to its length; otherwise it fills the
// caller's buffer, cut to *size.
void history_totext_count(t_history *h, long n, long flags, long *size, char **text)
{
    if (!size || !text)
        return;
    std::string all;
    if (h && n > 0 && h->count > 0) {
        const long m = std::min<long>(n, long(h->count));
        if (h->start + m < h->capacity) {
            all = atomsText(m, h->atoms + h->start, flags + 1);
        } else {
            // The run goes on at slot 0: with capacity 8, start 6 and five atoms, two come from
            // slots 6 and 7 and three from slots 0 to 2.
            const long first = long(h->capacity - h->start);
            all = atomsText(first, h->atoms + h->start, flags + 1) + " " +
                  atomsText(m - first, h->atoms, flags + 1);
        }
    }
    if (*size == 0 && !*text) {
        *text = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(all.size() + 1)));
        if (!*text)
            return;
        std::memcpy(*text, all.c_str(), all.size() + 1);
        *size = long(all.size());
        return;
    }
    copyOut(all, *size, *text);
}

void history_totext(t_history *h, long *size, char **text)
{
    history_totext_count(h, h ? long(h->count) : 0, 0, size, text);
}

// Works from a text made here and freed at the end, so the history isn't needed after the call. An
// empty history opens no window.
void history_open(t_history *h, symbol *senderclass)
{
    long size = 0;
    char *text = nullptr;
    history_totext(h, &size, &text);
    if (!text)
        return;
    if (text[0]) {
        // The text editor window comes with the documentation, projects and
        // editors subsystem; without its class nothing opens.
        t_object *ed = class_findbyname(CLASS_NOBOX, S("jed"))
                           ? static_cast<t_object *>(object_new(CLASS_NOBOX, S("jed"), nullptr, 0L))
                           : nullptr;
        if (ed) {
            object_method(ed, S("settext"), text, S("utf-8"));
            // The sender's class goes in brackets, as in "Wiretap History (metro)".
            const std::string title = std::string(str_tr("Wiretap History")) + " (" +
                                      (senderclass ? senderclass->name : "") + ")";
            object_attr_setsym(ed, S("title"), gensym(title.c_str()));
        }
    }
    sysmem_freeptr(text);
}

} // extern "C"
