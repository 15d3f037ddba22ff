// Registration of objects by name, attachment of observers, subscriptions
// and notification. Every table here is changed inside the global critical
// region; observers are called outside it, from a copy of the client table
// taken inside it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/kernel/obex_internal.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "core/kernel/posting_internal.h"

symbol *ps_subscribe_attach = nullptr;
symbol *ps_subscribe_detach = nullptr;

using namespace kiv::obex;

namespace {

struct t_reg_object {
    t_object ob;
    symbol *name;
    t_object *object;
    t_atom_long count;
    t_hashtab *clients;
    t_atom_long nclients; // entries of clients (counting them walks the table)
};

struct t_reg_object_pmap {
    t_object ob;
    t_object *object;
    symbol *name;
    symbol *name_space;
};

struct t_reg_subscription_entry {
    t_object ob;
    symbol *name_space;
    symbol *name;
    t_hashtab *subscribers;
};

struct t_reg_subscriber {
    t_object ob;
    symbol *name_space;
    symbol *name;
    symbol *classname;
    t_object *client;
};

t_class *s_reg_class = nullptr;
t_class *s_pmap_class = nullptr;
t_class *s_subentry_class = nullptr;
t_class *s_subscriber_class = nullptr;

// All guarded by the global critical region.
t_hashtab *s_namespaces = nullptr;   // namespace -> (name -> registration entry)
t_hashtab *s_pointermap = nullptr;   // object -> pointer-map entry
t_hashtab *s_subscriptions = nullptr; // namespace -> (name -> subscription entry)
std::unordered_map<t_object *, long> *s_subscribed = nullptr; // client -> subscriptions held
// Its size, read without the region by the free path.
std::atomic<size_t> s_subscribedCount{0};

// Raised whenever a client leaves a clients table, so a notification in
// progress knows when its copy of the table may be stale.
std::atomic<uint64_t> s_detach_epoch{0};

struct Region {
    Region() { critical_enter(nullptr); }
    ~Region() { critical_exit(nullptr); }
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
};

inline symbol *key_of(const void *p) { return reinterpret_cast<symbol *>(const_cast<void *>(p)); }

t_hashtab *new_table(long slots, long flags)
{
    t_hashtab *t = hashtab_new(slots);
    if (t)
        hashtab_flags(t, flags | OBJ_FLAG_SILENT);
    return t;
}

// An object some clients watch has a small table of them; one that every
// patcher watches (the defaults) would make each attach a walk of a long
// slot list. The table is remade with four times the slots when it holds
// four clients a slot. Notifications copy the clients inside the region,
// as this runs, so none is walking the old table.
void grow_clients(t_reg_object *e)
{
    t_hashtab *old = e->clients;
    if (e->nclients < 4 * old->slotcount)
        return;
    t_hashtab *roomy = new_table(long(old->slotcount * 4 + 1), OBJ_FLAG_REF);
    if (!roomy)
        return;
    long count = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(old, &count, &keys) != KERNEL_ERR_NONE) {
        object_free(roomy);
        return;
    }
    bool whole = true;
    for (long i = 0; i < count && whole; i++) {
        t_object *v = nullptr;
        whole = hashtab_lookup(old, keys[i], &v) == KERNEL_ERR_NONE &&
                hashtab_storeflags(roomy, keys[i], v, OBJ_FLAG_REF) == KERNEL_ERR_NONE;
    }
    if (keys)
        sysmem_freeptr(keys);
    if (!whole) {
        object_free(roomy);
        return;
    }
    e->clients = roomy;
    hashtab_chuck(old);
}

t_hashtab *lookup_table(t_hashtab *parent, symbol *key)
{
    t_object *t = nullptr;
    if (!parent || hashtab_lookup(parent, key, &t) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_hashtab *>(t);
}

// In the region: makes the global tables when obex_init has not.
bool ensure_tables()
{
    if (!s_namespaces)
        s_namespaces = new_table(0, OBJ_FLAG_OBJ);
    if (!s_pointermap)
        s_pointermap = new_table(3499, OBJ_FLAG_OBJ);
    return s_namespaces && s_pointermap;
}

inline symbol *ns_or_default(symbol *ns) { return ns ? ns : syms().nobox; }
inline bool names_no_namespace(symbol *ns) { return ns == syms().empty || !ns->name; }

// In the region. The registration table of a namespace.
t_hashtab *ns_table(symbol *ns, bool make)
{
    ns = ns_or_default(ns);
    if (names_no_namespace(ns) || !ensure_tables())
        return nullptr;
    t_hashtab *t = lookup_table(s_namespaces, ns);
    if (!t && make) {
        const Syms &s = syms();
        long slots = (ns == s.box || ns == s.nobox || ns == s.ravlix) ? 1999 : 0;
        t = new_table(slots, OBJ_FLAG_OBJ);
        if (t && hashtab_store(s_namespaces, ns, reinterpret_cast<t_object *>(t)) != KERNEL_ERR_NONE) {
            object_free(t);
            t = nullptr;
        }
    }
    return t;
}

t_reg_object *entry_in(t_hashtab *table, symbol *name)
{
    t_object *e = nullptr;
    if (!table || !name || hashtab_lookup(table, name, &e) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_reg_object *>(e);
}

// In the region. The registration entry of a registered object.
t_reg_object *entry_of(t_obexrecord *r)
{
    if (!r || !(r->flags & OBEX_FLAG_REGISTERED) || !r->name)
        return nullptr;
    return entry_in(ns_table(r->name_space, false), r->name);
}

inline void set_flag(t_obexrecord *r, t_atom_long bit, bool on)
{
    if (on)
        __atomic_fetch_or(&r->flags, bit, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&r->flags, ~bit, __ATOMIC_ACQ_REL);
}

void *reg_object_free(t_reg_object *x)
{
    Region region;
    if (x->clients) {
        hashtab_chuck(x->clients);
        x->clients = nullptr;
        x->nclients = 0;
    }
    return nullptr;
}

void *reg_subscription_entry_free(t_reg_subscription_entry *x)
{
    if (x->subscribers) {
        object_free(x->subscribers);
        x->subscribers = nullptr;
    }
    return nullptr;
}

void *reg_nothing_free(void *) { return nullptr; }

t_class *make_class(const char *name, method freefn, long size)
{
    t_class *c = class_new(name, nullptr, freefn, size, nullptr, 0);
    if (c) {
        c->c_obexoffset = -1;
        class_register(syms().nobox, c);
    }
    return c;
}

bool ensure_classes()
{
    if (!s_subscriber_class)
        reg_object_init();
    return s_reg_class && s_pmap_class && s_subentry_class && s_subscriber_class;
}

// ---- Servers of a client (in the region) ----

void add_server(t_object *client, t_object *server)
{
    t_obexrecord *r = record_of_object(client);
    if (!r)
        return;
    // The count is stored atomically: the free path reads it without the
    // region to skip clients that observe nothing.
    if (r->servercount == 0) {
        r->servers = server;
        __atomic_store_n(&r->servercount, 1, __ATOMIC_RELEASE);
    } else if (r->servercount == 1) {
        t_linklist *ll = linklist_new();
        if (!ll)
            return;
        linklist_flags(ll, LINKLIST_REFERENCES);
        linklist_append(ll, r->servers);
        linklist_append(ll, server);
        r->servers = reinterpret_cast<t_object *>(ll);
        __atomic_store_n(&r->servercount, 2, __ATOMIC_RELEASE);
    } else {
        linklist_append(reinterpret_cast<t_linklist *>(r->servers), server);
        __atomic_store_n(&r->servercount, r->servercount + 1, __ATOMIC_RELEASE);
    }
}

void remove_server(t_object *client, t_object *server)
{
    t_obexrecord *r = record_of_object(client);
    if (!r || r->servercount == 0)
        return;
    if (r->servercount == 1) {
        if (r->servers == server) {
            r->servers = nullptr;
            __atomic_store_n(&r->servercount, 0, __ATOMIC_RELEASE);
        }
        return;
    }
    auto *ll = reinterpret_cast<t_linklist *>(r->servers);
    if (linklist_chuckobject(ll, server) < 0)
        return;
    __atomic_store_n(&r->servercount, r->servercount - 1, __ATOMIC_RELEASE);
    if (r->servercount == 1) {
        void *last = linklist_getindex(ll, 0);
        linklist_chuck(ll);
        r->servers = static_cast<t_object *>(last);
    }
}

std::vector<t_object *> servers_of(t_obexrecord *r)
{
    std::vector<t_object *> out;
    if (!r || r->servercount == 0)
        return out;
    if (r->servercount == 1) {
        out.push_back(r->servers);
        return out;
    }
    auto *ll = reinterpret_cast<t_linklist *>(r->servers);
    for (t_atom_long i = 0, n = linklist_getsize(ll); i < n; i++)
        out.push_back(static_cast<t_object *>(linklist_getindex(ll, i)));
    return out;
}

std::vector<t_object *> keys_as_objects(t_hashtab *t)
{
    std::vector<t_object *> out;
    long n = 0;
    symbol **keys = nullptr;
    if (!t || hashtab_getkeys(t, &n, &keys) != KERNEL_ERR_NONE || !keys)
        return out;
    out.reserve(size_t(n));
    for (long i = 0; i < n; i++)
        out.push_back(reinterpret_cast<t_object *>(keys[i]));
    sysmem_freeptr(keys);
    return out;
}

// ---- Notification ----

using t_notifyfn = void *(*)(void *, symbol *, symbol *, void *, void *);

// Clients a notification in progress is about to tell (in the region), with
// the thread of each hold. A client freed by its owner on another thread
// while held is finished by the last holder, so that no notify reaches freed
// memory; freed on the holding thread itself it goes at once, as before.
struct Hold {
    std::vector<std::thread::id> holders;
    bool freeWanted = false;
};

// One entry per live client told at least once.
std::unordered_map<t_object *, Hold> &holds()
{
    static auto *m = new std::unordered_map<t_object *, Hold>; // outlives every static user
    return *m;
}

// In the region. False when c is being freed.
bool hold(t_object *c)
{
    t_obexrecord *r = record_of_object(c);
    if (!r || (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & OBEX_FLAG_FREEING))
        return false;
    holds()[c].holders.push_back(std::this_thread::get_id());
    return true;
}

// Lets go of clients; finishes the frees their owners asked for meanwhile.
void release(std::vector<t_object *> &clients)
{
    if (clients.empty())
        return;
    const std::thread::id self = std::this_thread::get_id();
    std::vector<t_object *> finish;
    {
        Region region;
        for (t_object *c : clients) {
            auto it = holds().find(c);
            if (it == holds().end())
                continue; // freed on this thread meanwhile
            auto &h = it->second.holders;
            auto mine = std::find(h.begin(), h.end(), self);
            if (mine == h.end())
                continue;
            h.erase(mine);
            // An idle entry stays (no allocation at the next notify); the
            // object's free removes it.
            if (!h.empty() || !it->second.freeWanted)
                continue;
            finish.push_back(c);
            holds().erase(it);
        }
    }
    clients.clear();
    for (t_object *c : finish)
        finish_free(c);
}

// Observers of a sender, copied inside the region; the clients are held
// until deliver has told them.
struct Observers {
    t_object *sender = nullptr;
    symbol *name = nullptr;
    bool self = false;
    std::vector<t_object *> clients;
    uint64_t epoch = 0;
    bool verify = true; // re-check membership when a detach happened meanwhile

    Observers() = default;
    Observers(const Observers &) = delete;
    Observers &operator=(const Observers &) = delete;
    // Clients never told (an early return) are let go all the same.
    ~Observers() { release(clients); }
};

void collect(t_object *x, t_obexrecord *r, Observers &o)
{
    o.sender = x;
    o.name = r->name;
    const t_atom_long flags = __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE);
    o.self = (flags & OBEX_FLAG_AUTOSTIMULATE) != 0;
    if (flags & OBEX_FLAG_HAS_CLIENTS)
        if (t_reg_object *e = entry_of(r); e && e->object == x) {
            o.clients = keys_as_objects(e->clients);
            // Held until told: another thread may detach and free a client
            // between this copy and its notify.
            auto kept = o.clients.begin();
            for (t_object *c : o.clients)
                if (hold(c))
                    *kept++ = c;
            o.clients.erase(kept, o.clients.end());
        }
    o.epoch = s_detach_epoch.load(std::memory_order_acquire);
}

bool still_attached(t_object *x, t_object *client)
{
    Region region;
    t_reg_object *e = entry_of(record_of_object(x));
    t_object *v = nullptr;
    return e && e->object == x && e->clients && hashtab_lookup(e->clients, key_of(client), &v) == KERNEL_ERR_NONE;
}

void call_notify(t_object *client, symbol *name, symbol *msg, t_object *sender, void *data)
{
    if (!is_object(client))
        return;
    method fn;
    if (t_obexrecord *r = record_of_object(client)) {
        fn = __atomic_load_n(&r->notify, __ATOMIC_ACQUIRE);
        if (fn == OBEX_NOTIFY_UNSET) {
            method m = object_getmethod(client, syms().notify);
            fn = (m && m != fn_cast<method>(method_false)) ? m : nullptr;
            __atomic_store_n(&r->notify, fn, __ATOMIC_RELEASE);
        }
    } else {
        fn = object_getmethod(client, syms().notify);
        if (fn == fn_cast<method>(method_false))
            fn = nullptr;
    }
    if (fn)
        fn_cast<t_notifyfn>(fn)(client, name, msg, sender, data);
}

thread_local int t_box_depth = 0;

// r is x's record when the caller has it at hand.
void notify_box(t_object *x, symbol *msg, void *data, t_obexrecord *r = nullptr)
{
    if (!is_object(x))
        return;
    t_class *c = kiv::objsys::messlist_class(x->o_messlist);
    if (!c || !(c->c_flags & class_flag_box) || (c->c_flags & class_flag_ui))
        return;
    if (!r)
        r = record_of(obex_of(x, c));
    t_object *box = r ? r->box : nullptr;
    if (!box || box == x || t_box_depth >= 16) // boxes pointing at each other stop here
        return;
    t_box_depth++;
    object_notify(box, msg, data);
    t_box_depth--;
}

void deliver(Observers &o, symbol *msg, void *data)
{
    if (o.self)
        call_notify(o.sender, o.name, msg, o.sender, data);
    for (t_object *c : o.clients) {
        if (!o.verify || s_detach_epoch.load(std::memory_order_acquire) == o.epoch || still_attached(o.sender, c))
            call_notify(c, o.name, msg, o.sender, data);
    }
    release(o.clients);
    notify_box(o.sender, msg, data);
}

// ---- Registration ----

// In the region: ends x's registration entirely. The observers to tell
// "free" are copied into o (they are detached here and told afterwards).
void end_registration(t_object *x, t_obexrecord *r, t_reg_object *e, Observers &o)
{
    collect(x, r, o);
    o.verify = false;
    for (t_object *c : o.clients)
        remove_server(c, x);
    symbol *name = r->name;
    t_hashtab *table = ns_table(r->name_space, false);
    set_flag(r, OBEX_FLAG_REGISTERED | OBEX_FLAG_HAS_CLIENTS, false);
    r->name_space = nullptr;
    __atomic_store_n(&r->name, static_cast<symbol *>(nullptr), __ATOMIC_RELEASE);
    hashtab_delete(s_pointermap, key_of(x));
    if (table && e)
        hashtab_delete(table, name);
    s_detach_epoch.fetch_add(1, std::memory_order_acq_rel);
    if (symbol_is_unique(name)) {
        if (g_kiv_debug)
            post("object_unregister: slating unique sym %s for reuse", name->name);
        symbol_unique_release(name);
    }
}

void attach_subscribers(symbol *ns, symbol *name, t_object *obj)
{
    struct Sub {
        t_object *client;
        symbol *filter;
    };
    std::vector<Sub> subs;
    bool any = false;
    {
        Region region;
        t_hashtab *t = lookup_table(s_subscriptions, ns);
        t_object *se = nullptr;
        if (!t || hashtab_lookup(t, name, &se) != KERNEL_ERR_NONE || !se)
            return;
        any = true;
        auto *entry = reinterpret_cast<t_reg_subscription_entry *>(se);
        for (t_object *k : keys_as_objects(entry->subscribers)) {
            t_object *v = nullptr;
            if (hashtab_lookup(entry->subscribers, key_of(k), &v) == KERNEL_ERR_NONE && v) {
                auto *sub = reinterpret_cast<t_reg_subscriber *>(v);
                subs.push_back({sub->client, sub->classname});
            }
        }
    }
    if (!any)
        return;
    symbol *cls = object_classname(obj);
    for (const Sub &s : subs)
        if (!s.filter || s.filter == syms().empty || s.filter == cls)
            object_attach(ns, name, s.client);
    object_notify(obj, ps_subscribe_attach, obj);
}

// *taken (with mustBeFree) reports a name held by another object: x is then
// left alone and null answered.
void *register_imp(symbol *ns, symbol *name, void *xv, bool mustBeFree, bool *taken)
{
    if (taken)
        *taken = false;
    auto *x = static_cast<t_object *>(xv);
    if (!x)
        return nullptr;
    if (!object_obex_enforce(x))
        kiv::posting::cpostError("trying to register object, but no obex pointer\n");
    if (name == syms().empty) {
        object_unregister(x);
        return x;
    }
    if (!name)
        name = symbol_unique();
    ns = ns_or_default(ns);
    if (g_kiv_debug)
        post("registering: %s in %p", name->name, static_cast<void *>(x));
    if (!ensure_classes())
        return nullptr;

    Observers ended;
    bool endedAny = false;
    t_object *toFree = nullptr;
    t_object *answer = nullptr;
    bool fresh = false;
    {
        Region region;
        t_hashtab *table = ns_table(ns, true);
        if (!table)
            return nullptr;
        t_obexrecord *r = record_of_object(x);
        bool stillHeld = false;
        if (r && (r->flags & OBEX_FLAG_REGISTERED) && r->name) {
            if (r->name_space != ns) {
                kiv_error("object_register: object already registered in %s, cannot reregister in %s",
                          r->name_space->name, ns->name);
                return nullptr;
            }
            t_reg_object *e = entry_of(r);
            if (r->name == name && e) {
                object_retain(x);
                e->count++;
                return x;
            }
            if (e && e->count > 1) {
                // Another holder keeps x under its old name: this holder lets go of it.
                e->count--;
                object_release_canfree(x);
                stillHeld = true;
            } else {
                end_registration(x, r, e, ended);
                endedAny = true;
            }
        }
        if (t_reg_object *e = entry_in(table, name); e && e->object) {
            if (mustBeFree && e->object != x) {
                if (taken)
                    *taken = true;
                return nullptr;
            }
            t_object *y = e->object;
            if (object_class(y) != object_class(x)) {
                if (!stillHeld)
                    toFree = x;
            } else {
                if (y != x && !stillHeld)
                    toFree = x;
                object_retain(y);
                e->count++;
                answer = y;
            }
        } else {
            t_object *obj = x;
            if (stillHeld) {
                obj = static_cast<t_object *>(object_method(x, syms().newcopy));
                if (obj)
                    object_obex_enforce(obj);
            }
            t_obexrecord *orec = obj ? record_of_object(obj) : nullptr;
            // Without an obex the registration could never be ended: refuse it.
            auto *entry = orec ? static_cast<t_reg_object *>(object_alloc(s_reg_class)) : nullptr;
            if (entry) {
                entry->name = name;
                entry->object = obj;
                entry->count = 1;
                entry->clients = nullptr;
                entry->nclients = 0;
                if (hashtab_store(table, name, reinterpret_cast<t_object *>(entry)) != KERNEL_ERR_NONE) {
                    object_free(entry);
                    entry = nullptr;
                }
            }
            if (entry) {
                set_flag(orec, OBEX_FLAG_REGISTERED, true);
                orec->name_space = ns;
                // Read without the region by a notice to an object that hears itself alone.
                __atomic_store_n(&orec->name, name, __ATOMIC_RELEASE);
                auto *pm = static_cast<t_reg_object_pmap *>(object_alloc(s_pmap_class));
                if (pm) {
                    pm->object = obj;
                    pm->name = name;
                    pm->name_space = ns;
                    if (hashtab_store(s_pointermap, key_of(obj), reinterpret_cast<t_object *>(pm)) != KERNEL_ERR_NONE) {
                        object_free(pm);
                        pm = nullptr;
                    }
                }
                if (!pm)
                    kiv_error("object_register: could not create pointer map object for %s", name->name);
                answer = obj;
                fresh = true;
            } else if (obj && obj != x) {
                toFree = obj; // the copy that could not be registered
            }
        }
    }
    if (endedAny)
        deliver(ended, syms().free, nullptr);
    if (toFree)
        freeobject(toFree);
    // A fresh registration tells the subscribers waiting for its name.
    if (fresh)
        attach_subscribers(ns, name, answer);
    return answer;
}

} // namespace

namespace kiv::obex {

bool defer_free(t_object *x)
{
    t_obexrecord *r = record_of_object(x);
    if (!r)
        return false; // without a record x was never a client
    Region region;
    set_flag(r, OBEX_FLAG_FREEING, true);
    auto it = holds().find(x);
    if (it == holds().end())
        return false;
    // This thread's own holds end here: its notification never returns to x.
    auto &h = it->second.holders;
    h.erase(std::remove(h.begin(), h.end(), std::this_thread::get_id()), h.end());
    if (h.empty()) {
        holds().erase(it);
        return false;
    }
    it->second.freeWanted = true;
    return true;
}

void registry_forget_client(t_object *x)
{
    // Most objects freed subscribe to nothing and are attached to nothing.
    t_obexrecord *rec = record_of_object(x);
    if (s_subscribedCount.load(std::memory_order_acquire) == 0 &&
        (!rec || __atomic_load_n(&rec->servercount, __ATOMIC_ACQUIRE) == 0))
        return;
    std::vector<t_object *> servers;
    {
        Region region;
        if (s_subscribed && s_subscriptions) {
            auto it = s_subscribed->find(x);
            if (it != s_subscribed->end()) {
                s_subscribed->erase(it);
                s_subscribedCount.store(s_subscribed->size(), std::memory_order_release);
                for (t_object *nsKey : keys_as_objects(s_subscriptions)) {
                    t_hashtab *t = lookup_table(s_subscriptions, key_of(nsKey));
                    for (t_object *nameKey : keys_as_objects(t)) {
                        t_object *se = nullptr;
                        if (hashtab_lookup(t, key_of(nameKey), &se) != KERNEL_ERR_NONE || !se)
                            continue;
                        auto *entry = reinterpret_cast<t_reg_subscription_entry *>(se);
                        hashtab_delete(entry->subscribers, key_of(x));
                        if (hashtab_getsize(entry->subscribers) == 0)
                            hashtab_delete(t, key_of(nameKey));
                    }
                }
            }
        }
        servers = servers_of(record_of_object(x));
    }
    if (servers.empty())
        return;
    if (g_kiv_debug)
        post("warning: object %p was freed but was still attached to %d registered object(s)", static_cast<void *>(x),
             int(servers.size()));
    for (t_object *s : servers)
        object_detach_byptr(x, s);
}

} // namespace kiv::obex

extern "C" {

kernel_err reg_object_namespace_init(void)
{
    Region region;
    if (!s_namespaces && !(s_namespaces = new_table(0, OBJ_FLAG_OBJ))) {
        kiv_error("couldn't make registered object namespace");
        return KERNEL_ERR_GENERIC;
    }
    if (!s_pointermap)
        s_pointermap = new_table(3499, OBJ_FLAG_OBJ);
    return KERNEL_ERR_NONE;
}

kernel_err reg_object_init(void)
{
    if (!ps_subscribe_attach) {
        ps_subscribe_attach = gensym("subscribe_attach");
        ps_subscribe_detach = gensym("subscribe_detach");
    }
    if (!s_reg_class)
        s_reg_class = make_class("reg_object", fn_cast<method>(reg_object_free), sizeof(t_reg_object));
    if (!s_pmap_class)
        s_pmap_class =
            make_class("reg_object_pmap", fn_cast<method>(reg_nothing_free), sizeof(t_reg_object_pmap));
    if (!s_subentry_class)
        s_subentry_class = make_class("reg_object_subscription_entry",
                                      fn_cast<method>(reg_subscription_entry_free),
                                      sizeof(t_reg_subscription_entry));
    if (!s_subscriber_class)
        s_subscriber_class =
            make_class("reg_object_subscriber", fn_cast<method>(reg_nothing_free), sizeof(t_reg_subscriber));
    return KERNEL_ERR_NONE;
}

void *object_register(symbol *name_space, symbol *s, void *x) { return register_imp(name_space, s, x, false, nullptr); }

symbol *object_register_unique(symbol *name_space, symbol *s, void *x)
{
    if (!name_space || !s || !x || !reg_object_namespace_lookup(name_space))
        return nullptr;
    std::string base = s->name;
    if (size_t bracket = base.find('['); bracket != std::string::npos)
        base.resize(bracket);
    for (long i = 0;; i++) {
        symbol *candidate = s;
        if (i > 0) {
            char buf[1200];
            std::snprintf(buf, sizeof buf, "%s[%ld]", base.c_str(), i);
            candidate = gensym(buf);
        }
        bool taken = false;
        void *r = register_imp(name_space, candidate, x, true, &taken);
        if (taken)
            continue;
        return r ? candidate : nullptr;
    }
}

kernel_err object_unregister(void *xv)
{
    auto *x = static_cast<t_object *>(xv);
    if (!is_object(x))
        return KERNEL_ERR_NONE;
    t_obexrecord *r = record_of_object(x);
    // Without a record the object was never registered nor told to stimulate
    // its clients: nothing to end, and no need for the global region (most
    // freed objects are entries and lists of containers).
    if (!r)
        return KERNEL_ERR_NONE;
    // Already freeable: the free path dropped the last reference, so the
    // registration ends whatever its count.
    const bool freeing = __atomic_load_n(&r->refcount, __ATOMIC_SEQ_CST) <= 0; // object_canfree
    // Never registered (the flag is set and cleared atomically): no entry
    // to end, and no need for the global region.
    if (!(__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & OBEX_FLAG_REGISTERED)) {
        if (freeing && (r->flags & OBEX_FLAG_AUTOSTIMULATE))
            call_notify(x, r->name, syms().free, x, nullptr);
        return KERNEL_ERR_NONE;
    }
    Observers ended;
    bool endedAny = false;
    {
        Region region;
        t_reg_object *e = entry_of(r);
        if (e && e->object == x) {
            if (!freeing) {
                const bool stillReferenced = object_release_canfree(x) == 0;
                e->count--;
                if (g_kiv_debug)
                    post("unregistering: %s in %p. ref count now %d", r->name->name, static_cast<void *>(x),
                         int(r->refcount));
                if (stillReferenced || e->count > 0)
                    return KERNEL_ERR_GENERIC;
            }
            end_registration(x, r, e, ended);
            endedAny = true;
        }
    }
    if (endedAny) {
        deliver(ended, syms().free, nullptr);
        return KERNEL_ERR_NONE;
    }
    if (freeing && r && (r->flags & OBEX_FLAG_AUTOSTIMULATE))
        call_notify(x, r->name, syms().free, x, nullptr);
    return KERNEL_ERR_NONE;
}

void *object_findregistered(symbol *name_space, symbol *s)
{
    if (!s || s == syms().empty)
        return nullptr;
    Region region;
    t_reg_object *e = entry_in(ns_table(name_space, false), s);
    return e ? e->object : nullptr;
}

kernel_err object_findregisteredbyptr(symbol **name_space, symbol **s, void *x)
{
    Region region;
    t_object *v = nullptr;
    if (!x || !s_pointermap || hashtab_lookup(s_pointermap, key_of(x), &v) != KERNEL_ERR_NONE || !v)
        return KERNEL_ERR_GENERIC;
    auto *pm = reinterpret_cast<t_reg_object_pmap *>(v);
    if (name_space)
        *name_space = pm->name_space;
    if (s)
        *s = pm->name;
    return KERNEL_ERR_NONE;
}

kernel_err object_register_getnames(symbol *name_space, long *namecount, symbol ***names)
{
    if (!namecount || !names)
        return KERNEL_ERR_INVALID_PTR;
    *namecount = 0;
    *names = nullptr;
    Region region;
    t_hashtab *t = ns_table(name_space, false);
    if (!t)
        return KERNEL_ERR_GENERIC;
    return hashtab_getkeys(t, namecount, names);
}

t_hashtab *reg_object_namespace_lookup(symbol *name_space)
{
    Region region;
    return ns_table(name_space, false);
}

void *object_attach(symbol *name_space, symbol *s, void *xv)
{
    auto *client = static_cast<t_object *>(xv);
    if (!client)
        return nullptr;
    // The client keeps its servers in its obex, so that freeing it detaches it.
    object_obex_enforce(client);
    Region region;
    t_reg_object *e = entry_in(ns_table(name_space, false), s);
    if (!e || !e->object)
        return nullptr;
    t_object *obj = e->object;
    t_obexrecord *orec = record_of_object(obj);
    if (obj == client) {
        if (orec)
            set_flag(orec, OBEX_FLAG_AUTOSTIMULATE, true);
        return obj;
    }
    if (orec)
        set_flag(orec, OBEX_FLAG_HAS_CLIENTS, true);
    if (!e->clients)
        e->clients = new_table(13, OBJ_FLAG_REF);
    if (!e->clients)
        return nullptr;
    grow_clients(e);
    t_object *v = nullptr;
    if (hashtab_lookup(e->clients, key_of(client), &v) == KERNEL_ERR_NONE) {
        if (g_kiv_debug)
            post("object_attach: object %p is already attached to object %p", static_cast<void *>(client),
                 static_cast<void *>(obj));
    } else {
        if (hashtab_storeflags(e->clients, key_of(client), client, OBJ_FLAG_REF) != KERNEL_ERR_NONE)
            return nullptr;
        e->nclients++;
        add_server(client, obj);
    }
    return obj;
}

kernel_err object_detach(symbol *name_space, symbol *s, void *xv)
{
    auto *client = static_cast<t_object *>(xv);
    if (!client)
        return KERNEL_ERR_GENERIC;
    Region region;
    t_reg_object *e = entry_in(ns_table(name_space, false), s);
    if (!e || !e->object)
        return KERNEL_ERR_GENERIC;
    t_object *obj = e->object;
    t_obexrecord *orec = record_of_object(obj);
    if (obj == client) {
        if (orec)
            set_flag(orec, OBEX_FLAG_AUTOSTIMULATE, false);
        return KERNEL_ERR_NONE;
    }
    if (!e->clients) {
        if (orec)
            set_flag(orec, OBEX_FLAG_HAS_CLIENTS, false);
        return KERNEL_ERR_GENERIC;
    }
    t_object *v = nullptr;
    const bool was = hashtab_lookup(e->clients, key_of(client), &v) == KERNEL_ERR_NONE;
    hashtab_chuckkey(e->clients, key_of(client));
    if (was)
        e->nclients--;
    if (e->nclients <= 0 && orec)
        set_flag(orec, OBEX_FLAG_HAS_CLIENTS, false);
    if (was) {
        remove_server(client, obj);
        s_detach_epoch.fetch_add(1, std::memory_order_acq_rel);
    } else if (g_kiv_debug) {
        post("object_detach: object %p wasn't attached to object %p", static_cast<void *>(client),
             static_cast<void *>(obj));
    }
    return KERNEL_ERR_NONE;
}

kernel_err object_attach_byptr(void *x, void *registeredobject)
{
    symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, registeredobject) != KERNEL_ERR_NONE) {
        kiv_error("object_attach_byptr: %s is not registered. trying to attach %s",
                  object_classname(registeredobject)->name, object_classname(x)->name);
        return KERNEL_ERR_GENERIC;
    }
    return object_attach(ns, name, x) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

kernel_err object_attach_byptr_register(void *x, void *object_to_attach, symbol *reg_name_space)
{
    if (!object_to_attach)
        return KERNEL_ERR_GENERIC;
    symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, object_to_attach) != KERNEL_ERR_NONE &&
        object_register(reg_name_space, symbol_unique(), object_to_attach) != object_to_attach)
        return KERNEL_ERR_GENERIC;
    return object_attach_byptr(x, object_to_attach);
}

kernel_err object_detach_byptr(void *x, void *registeredobject)
{
    symbol *ns = nullptr, *name = nullptr;
    kernel_err e = object_findregisteredbyptr(&ns, &name, registeredobject);
    if (e == KERNEL_ERR_NONE)
        object_detach(ns, name, x);
    return e;
}

void *object_subscribe(symbol *name_space, symbol *s, symbol *classname, void *xv)
{
    auto *client = static_cast<t_object *>(xv);
    if (!client || !s || !ensure_classes())
        return nullptr;
    name_space = ns_or_default(name_space);
    {
        Region region;
        if (!s_subscriptions && !(s_subscriptions = new_table(0, OBJ_FLAG_OBJ)))
            return nullptr;
        t_hashtab *t = lookup_table(s_subscriptions, name_space);
        if (!t) {
            if (!(t = new_table(0, OBJ_FLAG_OBJ)))
                return nullptr;
            if (hashtab_store(s_subscriptions, name_space, reinterpret_cast<t_object *>(t)) != KERNEL_ERR_NONE) {
                object_free(t);
                return nullptr;
            }
        }
        t_object *se = nullptr;
        hashtab_lookup(t, s, &se);
        auto *entry = reinterpret_cast<t_reg_subscription_entry *>(se);
        if (!entry) {
            entry = static_cast<t_reg_subscription_entry *>(object_alloc(s_subentry_class));
            if (!entry)
                return nullptr;
            entry->name_space = name_space;
            entry->name = s;
            entry->subscribers = new_table(13, OBJ_FLAG_OBJ);
            if (!entry->subscribers || hashtab_store(t, s, reinterpret_cast<t_object *>(entry)) != KERNEL_ERR_NONE) {
                object_free(entry);
                return nullptr;
            }
        }
        t_object *v = nullptr;
        if (hashtab_lookup(entry->subscribers, key_of(client), &v) == KERNEL_ERR_NONE)
            return nullptr;
        auto *sub = static_cast<t_reg_subscriber *>(object_alloc(s_subscriber_class));
        if (!sub)
            return nullptr;
        sub->name_space = name_space;
        sub->name = s;
        sub->classname = classname;
        sub->client = client;
        if (hashtab_store(entry->subscribers, key_of(client), reinterpret_cast<t_object *>(sub)) != KERNEL_ERR_NONE) {
            object_free(sub);
            return nullptr;
        }
        if (!s_subscribed)
            s_subscribed = new std::unordered_map<t_object *, long>();
        (*s_subscribed)[client]++;
        s_subscribedCount.store(s_subscribed->size(), std::memory_order_release);
    }
    // Freeing the client must be able to drop its subscriptions.
    object_obex_enforce(client);
    void *obj = object_attach(name_space, s, client);
    if (obj)
        object_notify_specific(obj, ps_subscribe_attach, obj, client);
    return obj;
}

kernel_err object_unsubscribe(symbol *name_space, symbol *s, symbol *, void *xv)
{
    auto *client = static_cast<t_object *>(xv);
    if (!client)
        return KERNEL_ERR_GENERIC;
    name_space = ns_or_default(name_space);
    {
        Region region;
        t_hashtab *t = lookup_table(s_subscriptions, name_space);
        t_object *se = nullptr;
        if (!t || !s || hashtab_lookup(t, s, &se) != KERNEL_ERR_NONE || !se)
            return KERNEL_ERR_GENERIC;
        auto *entry = reinterpret_cast<t_reg_subscription_entry *>(se);
        t_object *v = nullptr;
        if (hashtab_lookup(entry->subscribers, key_of(client), &v) != KERNEL_ERR_NONE)
            return KERNEL_ERR_GENERIC;
        hashtab_delete(entry->subscribers, key_of(client));
        if (hashtab_getsize(entry->subscribers) == 0)
            hashtab_delete(t, s);
        if (s_subscribed) {
            auto it = s_subscribed->find(client);
            if (it != s_subscribed->end() && --it->second <= 0)
                s_subscribed->erase(it);
            s_subscribedCount.store(s_subscribed->size(), std::memory_order_release);
        }
    }
    object_detach(name_space, s, client);
    return KERNEL_ERR_NONE;
}

} // extern "C"

namespace {

// A notice x's observers or x itself hear: out of line, so that the common
// notice nobody hears costs no frame for the observers' list.
__attribute__((noinline)) void notify_heard(t_object *x, t_obexrecord *r, t_atom_long flags, symbol *s, void *data)
{
    Observers o;
    if (!(flags & OBEX_FLAG_HAS_CLIENTS)) {
        // x hears itself alone (a box does, all its life): there is no
        // client list to copy under the region.
        o.sender = x;
        o.name = __atomic_load_n(&r->name, __ATOMIC_ACQUIRE);
        o.self = true;
    } else {
        Region region;
        collect(x, r, o);
    }
    deliver(o, s, data);
}

} // namespace

extern "C" {

kernel_err object_notify(void *xv, symbol *s, void *data)
{
    auto *x = static_cast<t_object *>(xv);
    if (!x || x->o_magic != OB_MAGIC)
        return KERNEL_ERR_GENERIC;
    if (!x->o_messlist)
        return KERNEL_ERR_NONE;
    // Most notices come from containers nobody observes: no obex, no record.
    t_class *c = kiv::objsys::messlist_class(x->o_messlist);
    t_obexrecord *r = record_of(obex_of(x, c));
    if (!r)
        return KERNEL_ERR_NONE;
    const t_atom_long flags = __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE);
    if (flags & (OBEX_FLAG_AUTOSTIMULATE | OBEX_FLAG_HAS_CLIENTS)) {
        notify_heard(x, r, flags, s, data);
        return KERNEL_ERR_NONE;
    }
    // Nobody observes x and x does not hear itself: only its box is told,
    // when x is the object of one.
    if (c && (c->c_flags & class_flag_box) && !(c->c_flags & class_flag_ui) && r->box && r->box != x)
        notify_box(x, s, data, r);
    return KERNEL_ERR_NONE;
}

kernel_err object_notify_specific(void *xv, symbol *s, void *data, void *client)
{
    auto *x = static_cast<t_object *>(xv);
    if (!x || x->o_magic != OB_MAGIC)
        return KERNEL_ERR_GENERIC;
    t_obexrecord *r = record_of_object(x);
    call_notify(static_cast<t_object *>(client), r ? r->name : nullptr, s, x, data);
    return KERNEL_ERR_NONE;
}

} // extern "C"
