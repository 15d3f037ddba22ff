// Linked list: a doubly linked list of item pointers guarded by its own plain
// mutex. Items leave the list through one rule (ll_freenode) that reads the
// list and node flags; callbacks always run with the lock released.
#include "kiv/linklist.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/kernel/carve_internal.h"
#include "core/kernel/linklist_internal.h"
#include "core/kernel/objsys_internal.h"
#include "core/kernel/smallheap_internal.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

t_class *g_linklist_class = nullptr;

namespace {

constexpr t_atom_long KEEP_BITS = LINKLIST_REFERENCES | LINKLIST_DATA;

// A list's block carries its mutex after the public fields: a light mutex,
// so that making a list allocates once and locking it costs no call.
struct ListBlock {
    t_linklist list;
    kiv::lightmutex::Word lockword;
};

inline void ll_lock(t_linklist *x) { linklist_lock_internal(x); }
inline void ll_unlock(t_linklist *x) { linklist_unlock_internal(x); }

// Nodes come from a pool of their own: they are made and freed by the
// million, all of one size, and a sized block would add a 16-byte header to
// each 32-byte node and take the general heap's lock twice per node. The
// pool takes memory from the system in chunks and keeps freed nodes for
// reuse. Under AddressSanitizer every node is a block of its own, so that a
// node used after its free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KIV_LL_NODEPOOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_LL_NODEPOOL 0
#endif
#endif
#ifndef KIV_LL_NODEPOOL
#define KIV_LL_NODEPOOL 1
#endif

#if KIV_LL_NODEPOOL
class NodePool {
public:
    t_llelem *take()
    {
        kiv::lightmutex::lock(&lock_);
        t_llelem *n = free_;
        if (n)
            free_ = n->next;
        else if (fresh_ < freshEnd_)
            n = fresh_++;
        else
            n = refill();
        kiv::lightmutex::unlock(&lock_);
        return n;
    }

    void give(t_llelem *n)
    {
        kiv::lightmutex::lock(&lock_);
        n->next = free_;
        free_ = n;
        kiv::lightmutex::unlock(&lock_);
    }

    // A chain of nodes linked by next, from head to tail, given back under
    // one lock.
    void giveChain(t_llelem *head, t_llelem *tail)
    {
        kiv::lightmutex::lock(&lock_);
        tail->next = free_;
        free_ = head;
        kiv::lightmutex::unlock(&lock_);
    }

private:
    // Lock held. Chunks are never given back: freed nodes are reused. A chunk
    // is a block of the main heap's huge-page pool (start-up alone makes some
    // ten thousand nodes), else 2,048 nodes from the C library.
    t_llelem *refill()
    {
        constexpr size_t kPoolChunk = size_t(256) << 10, kChunk = 2048;
        auto *chunk = static_cast<t_llelem *>(kiv::smallheap::lasting_block(kPoolChunk));
        size_t count = kPoolChunk / sizeof(t_llelem);
        if (!chunk) {
            chunk = static_cast<t_llelem *>(std::malloc(kChunk * sizeof(t_llelem)));
            count = kChunk;
        }
        if (!chunk)
            return nullptr;
        fresh_ = chunk + 1;
        freshEnd_ = chunk + count;
        return chunk;
    }

    kiv::lightmutex::Word lock_{};
    t_llelem *free_ = nullptr;
    t_llelem *fresh_ = nullptr;
    t_llelem *freshEnd_ = nullptr;
};

// Constant-initialised and trivially destroyed: usable before any static
// constructor and after every static destructor (lists are freed until the
// very end of the process), with no guard to test on each use.
constinit NodePool s_nodePool;

inline NodePool &nodePool() { return s_nodePool; }

inline t_llelem *ll_allocnode() { return nodePool().take(); }
inline void ll_givenode(t_llelem *n) { nodePool().give(n); }
inline void ll_givechain(t_llelem *head, t_llelem *tail) { nodePool().giveChain(head, tail); }
#else
inline t_llelem *ll_allocnode() { return reinterpret_cast<t_llelem *>(sysmem_newptr(sizeof(t_llelem))); }
inline void ll_givenode(t_llelem *n) { sysmem_freeptr(n); }
inline void ll_givechain(t_llelem *head, t_llelem *)
{
    while (head) {
        t_llelem *next = head->next;
        sysmem_freeptr(head);
        head = next;
    }
}
#endif

inline bool ll_isobject(const void *p)
{
    auto v = reinterpret_cast<uintptr_t>(p);
    if (v < 4096 || (v & 7))
        return false;
    return static_cast<const t_object *>(p)->o_magic == OB_MAGIC;
}

inline bool ll_carved(const t_llelem *n) { return (n->flags & LINKLIST_NODE_CARVED_INTERNAL) != 0; }

// A carved node goes with its owner's block.
inline void ll_deallocnode(t_llelem *n)
{
    if (!ll_carved(n))
        ll_givenode(n);
}

// Nodes gathered to go back in one chain; carved ones go with their
// owner's block.
struct OwnNodes {
    t_llelem *first = nullptr, *last = nullptr;
    void add(t_llelem *n)
    {
        if (ll_carved(n))
            return;
        (last ? last->next : first) = n;
        last = n;
    }
    void giveBack()
    {
        if (first) {
            last->next = nullptr;
            ll_givechain(first, last);
        }
    }
};

// A chain linked by next from head to tail: its own nodes given back at
// once, carved ones left out.
void ll_deallocchain(t_llelem *head, t_llelem *tail)
{
    OwnNodes own;
    for (t_llelem *n = head, *next; n; n = next) {
        next = n == tail ? nullptr : n->next;
        own.add(n);
    }
    own.giveBack();
}

t_llelem *ll_newnode(void *item)
{
    t_llelem *n = ll_allocnode();
    if (!n)
        return nullptr;
    n->thing = item;
    n->next = nullptr;
    n->prev = nullptr;
    n->flags = 0;
    return n;
}

// Lock held for the rest of these helpers.
// Links n in before `before`, or at the tail when before is null; the count
// is left to the caller.
void ll_splice(t_linklist *x, t_llelem *n, t_llelem *before)
{
    n->next = before;
    n->prev = before ? before->prev : x->tail;
    if (n->prev)
        n->prev->next = n;
    else
        x->head = n;
    if (before)
        before->prev = n;
    else
        x->tail = n;
}

void ll_insertbefore(t_linklist *x, t_llelem *n, t_llelem *before)
{
    ll_splice(x, n, before);
    x->count++;
}

void ll_appendnode(t_linklist *x, t_llelem *n) { ll_insertbefore(x, n, nullptr); }

void ll_unlink(t_linklist *x, t_llelem *n)
{
    if (n->prev)
        n->prev->next = n->next;
    else
        x->head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        x->tail = n->prev;
    n->next = n->prev = nullptr;
    x->count--;
    if (x->cache == n)
        x->cache = nullptr;
    // An iteration handing this node out learns that it is gone.
    if (x->visiting == n)
        x->visiting = nullptr;
}

t_llelem *ll_nodeat(t_linklist *x, t_atom_long index)
{
    if (index < 0 || index >= x->count)
        return nullptr;
    // From the nearer end: the last item, which appending code asks for,
    // costs one step.
    if (index >= x->count / 2) {
        t_llelem *n = x->tail;
        for (t_atom_long back = x->count - 1 - index; n && back; --back)
            n = n->prev;
        return n;
    }
    t_llelem *n = x->head;
    while (n && index--)
        n = n->next;
    return n;
}

t_llelem *ll_item2node(t_linklist *x, void *item)
{
    if (x->cache && x->cache->thing == item)
        return x->cache;
    for (t_llelem *n = x->head; n; n = n->next)
        if (n->thing == item)
            return n;
    return nullptr;
}

// The item-free rule, for a node already unlinked; called without the lock
// so that an item's free method may use the list.
inline void ll_freeitem(t_linklist *x, t_llelem *n)
{
    void *item = n->thing;
    t_atom_long flags = x->flags;
    if (item && !(flags & KEEP_BITS) && !(n->flags & KEEP_BITS)) {
        if (flags & LINKLIST_MEMORY)
            sysmem_freeptr(item);
        else if (ll_isobject(item))
            freeobject(item);
    }
}

void ll_freenode(t_linklist *x, t_llelem *n)
{
    ll_freeitem(x, n);
    ll_deallocnode(n);
}

// A detached chain: the items by the rule, in order, then every node back
// to the pool at once.
void ll_freechain(t_linklist *x, t_llelem *n, bool items)
{
    if (!n)
        return;
    t_llelem *tail = n;
    for (t_llelem *k = n; k; k = k->next) {
        if (items)
            ll_freeitem(x, k);
        tail = k;
    }
    ll_deallocchain(n, tail);
}

// Iteration protocol shared by funall, funall_break, methodall and prune.
// step(node item) answers true to stop; the lock is released around it.
template <typename Step>
bool ll_iterate(t_linklist *x, Step step)
{
    ll_lock(x);
    const bool wasIterating = (x->flags & LINKLIST_ITERATING) != 0;
    t_llelem *savedVisiting = x->visiting;
    x->flags |= LINKLIST_ITERATING;
    bool stopped = false;
    for (t_llelem *n = x->head; n;) {
        x->visiting = n;
        t_llelem *next = n->next;
        ll_unlock(x);
        stopped = step(n);
        ll_lock(x);
        if (stopped)
            break;
        n = next;
    }
    if (!wasIterating)
        x->flags &= ~t_atom_long(LINKLIST_ITERATING);
    x->visiting = savedVisiting;
    ll_unlock(x);
    return stopped;
}

// Index and item of the first node whose item passes pred, or -1.
template <typename Pred>
t_atom_long ll_findfirst(t_linklist *x, void **o, Pred pred)
{
    ll_lock(x);
    t_atom_long i = 0, found = -1;
    for (t_llelem *n = x->head; n; n = n->next, i++)
        if (pred(n->thing)) {
            if (o)
                *o = n->thing;
            found = i;
            break;
        }
    ll_unlock(x);
    return found;
}

// Empties the list, whose lock is held, and hands back the old chain.
t_llelem *ll_detachlocked(t_linklist *x)
{
    t_llelem *chain = x->head;
    x->head = x->tail = nullptr;
    x->count = 0;
    x->cache = nullptr;
    x->visiting = nullptr;
    return chain;
}

// Empties the list under the lock and hands back the old chain.
t_llelem *ll_detachall(t_linklist *x)
{
    ll_lock(x);
    t_llelem *chain = ll_detachlocked(x);
    ll_unlock(x);
    return chain;
}

// The neighbour of p one step forward or back; it becomes the cache.
t_atom_long ll_step(t_linklist *x, void *p, void **out, bool forward)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!x)
        return -1;
    ll_lock(x);
    if (t_llelem *n = ll_item2node(x, p)) {
        t_llelem *to = forward ? n->next : n->prev;
        x->cache = to;
        if (to)
            *out = to->thing;
    }
    ll_unlock(x);
    return 0;
}

// Writes up to max items through put(i, item); -1 when the list is empty.
template <typename Put>
t_atom_long ll_fill(t_linklist *x, t_atom_long max, Put put)
{
    ll_lock(x);
    t_atom_long i = -1;
    if (x->count > 0) {
        i = 0;
        for (t_llelem *n = x->head; n && i < max; n = n->next)
            put(i++, n->thing);
    }
    ll_unlock(x);
    return i;
}

// Frees a node taken out of the list; a chuck keeps its item alive.
t_atom_long ll_release(t_linklist *x, t_llelem *n, bool chuck, t_atom_long result)
{
    if (!n)
        return -1;
    if (chuck)
        n->flags |= LINKLIST_NODE_KEEP;
    ll_freenode(x, n);
    return result;
}

void *ll_send(void *item, symbol *s, void *const *a)
{
    return object_method_imp(item, s, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

} // namespace

bool linklist_isobject(const void *p) { return ll_isobject(p); }


void linklist_append_carvednode_locked(t_linklist *x, t_llelem *n, void *item)
{
    n->thing = item;
    n->flags = LINKLIST_NODE_CARVED_INTERNAL;
    ll_appendnode(x, n);
}

bool linklist_append_locked(t_linklist *x, void *item)
{
    t_llelem *n = ll_newnode(item);
    if (!n)
        return false;
    ll_appendnode(x, n);
    return true;
}

namespace {

void ll_init(t_linklist *x)
{
    x->count = 0;
    x->head = x->tail = nullptr;
    x->readonly = 0;
    x->lock = nullptr;
    x->cache = nullptr;
    x->flags = 0;
    x->visiting = nullptr;
    auto *block = reinterpret_cast<ListBlock *>(x);
    kiv::lightmutex::init(&block->lockword);
    x->lock = kiv::lightmutex::handle(&block->lockword);
}

} // namespace

size_t linklist_carveroom() { return kiv::carve::room(sizeof(ListBlock)); }

t_linklist *linklist_carve(void *room)
{
    if (!g_linklist_class)
        linklist_initclass();
    auto *x = reinterpret_cast<t_linklist *>(kiv::carve::object(room, g_linklist_class));
    ll_init(x);
    return x;
}

namespace {

// The usual list taken apart here (a dictionary's order list, a table's slot
// list) is carved, has its own mutex and holds records of c in carved nodes:
// nothing goes back but the records' own blocks, so the walk runs each
// record's free method and clears the magics. False, having changed nothing,
// for any other list.
bool ll_freecarvedrecords(t_linklist *x, t_class *c, void (*freefn)(void *))
{
    auto *block = reinterpret_cast<ListBlock *>(x);
    if ((reinterpret_cast<sysmem_header *>(x) - 1)->tag != SYSMEM_TAG_PART ||
        (x->flags & (KEEP_BITS | LINKLIST_MEMORY)) || x->lock != kiv::lightmutex::handle(&block->lockword))
        return false;
    ll_lock(x);
    for (t_llelem *n = x->head; n; n = n->next) {
        const auto *o = static_cast<const t_object *>(n->thing);
        if ((n->flags & (KEEP_BITS | LINKLIST_NODE_CARVED_INTERNAL)) != LINKLIST_NODE_CARVED_INTERNAL ||
            !ll_isobject(o) || o->o_messlist != c->c_messlist) {
            ll_unlock(x);
            return false;
        }
    }
    t_llelem *chain = ll_detachlocked(x);
    ll_unlock(x);
    for (t_llelem *n = chain, *next; n; n = next) {
        next = n->next;
        kiv::carve::free_record(static_cast<t_object *>(n->thing), freefn);
    }
    x->lock = nullptr;
    x->ob.o_magic = 0;
    return true;
}

} // namespace

void linklist_free_records_internal(t_linklist *x, t_class *c, void (*freefn)(void *))
{
    if (x->ob.o_inlet || x->ob.o_outlet || !c || x->ob.o_messlist != g_linklist_class->c_messlist) {
        object_free(x);
        return;
    }
    if (ll_freecarvedrecords(x, c, freefn))
        return;
    t_llelem *chain = ll_detachall(x);
    const t_atom_long flags = x->flags;
    // The nodes of the list's own, gathered as the walk goes (carved ones
    // go with their owner's block), go back at once.
    OwnNodes own;
    for (t_llelem *n = chain, *next; n; n = next) {
        next = n->next;
        void *item = n->thing;
        if (item && !(flags & KEEP_BITS) && !(n->flags & KEEP_BITS)) {
            if (flags & LINKLIST_MEMORY) {
                sysmem_freeptr(item);
            } else if (ll_isobject(item)) {
                auto *o = static_cast<t_object *>(item);
                if (o->o_messlist == c->c_messlist)
                    kiv::carve::free_record(o, freefn);
                else
                    freeobject(o);
            }
        }
        own.add(n);
    }
    own.giveBack();
    // Emptied, and with its own mutex: its free method has nothing left to do.
    if (x->lock == kiv::lightmutex::handle(&reinterpret_cast<ListBlock *>(x)->lockword)) {
        x->lock = nullptr;
        x->ob.o_magic = 0;
        if ((reinterpret_cast<sysmem_header *>(x) - 1)->tag != SYSMEM_TAG_PART)
            sysmem_freeptr(x); // a carved list's memory goes with its owner's block
        return;
    }
    kiv::carve::free_record(&x->ob, reinterpret_cast<void (*)(void *)>(linklist_free));
}

void linklist_swapcontents_internal(t_linklist *a, t_linklist *b)
{
    std::swap(a->head, b->head);
    std::swap(a->tail, b->tail);
    std::swap(a->count, b->count);
    std::swap(a->readonly, b->readonly);
    a->cache = b->cache = nullptr;
}

extern "C" {

// ---- Creation and disposal ----

t_linklist *linklist_new(void)
{
    if (!g_linklist_class)
        linklist_initclass();
    auto *x = static_cast<t_linklist *>(object_alloc(g_linklist_class));
    if (!x)
        return nullptr;
    ll_init(x);
    return x;
}

void linklist_free(t_linklist *x)
{
    if (!x)
        return;
    linklist_clear(x);
    // The list's own mutex goes with its block; one put in its place by
    // other code is freed.
    if (x->lock && x->lock != kiv::lightmutex::handle(&reinterpret_cast<ListBlock *>(x)->lockword))
        systhread_mutex_free(x->lock);
    x->lock = nullptr;
}

void linklist_chuck(t_linklist *x)
{
    if (!x)
        return;
    ll_freechain(x, ll_detachall(x), false);
    object_free(x);
}

void linklist_clear(t_linklist *x)
{
    if (!x || !x->lock)
        return;
    ll_freechain(x, ll_detachall(x), true);
}

// ---- Size, lookup and navigation ----

t_atom_long linklist_getsize(t_linklist *x) { return x ? x->count : 0; }

void *linklist_getindex(t_linklist *x, t_atom_long index)
{
    if (!x)
        return nullptr;
    ll_lock(x);
    t_llelem *n = ll_nodeat(x, index);
    void *item = n ? n->thing : nullptr;
    ll_unlock(x);
    return item;
}

t_atom_long linklist_objptr2index(t_linklist *x, void *p)
{
    if (!x || !p)
        return -1;
    return ll_findfirst(x, nullptr, [p](void *item) { return item == p; });
}

t_atom_long linklist_findfirst(t_linklist *x, void **o, t_cmpfn cmpfn, void *cmpdata)
{
    if (o)
        *o = nullptr;
    if (!x || !cmpfn)
        return -1;
    return ll_findfirst(x, o, [&](void *item) { return item && cmpfn(item, cmpdata); });
}

void linklist_findall(t_linklist *x, t_linklist **out, t_cmpfn cmpfn, void *cmpdata)
{
    if (!out)
        return;
    *out = nullptr;
    if (!x || !cmpfn)
        return;
    ll_lock(x);
    for (t_llelem *n = x->head; n; n = n->next) {
        if (!n->thing || !cmpfn(n->thing, cmpdata))
            continue;
        if (!*out && !(*out = linklist_new()))
            break;
        linklist_append(*out, n->thing);
    }
    ll_unlock(x);
}

t_atom_long linklist_last(t_linklist *x, void **item)
{
    if (!item)
        return -1;
    *item = nullptr;
    if (!x)
        return -1;
    ll_lock(x);
    if (x->tail)
        *item = x->tail->thing;
    x->cache = x->tail;
    ll_unlock(x);
    return 0;
}

t_atom_long linklist_next(t_linklist *x, void *p, void **next) { return ll_step(x, p, next, true); }
t_atom_long linklist_prev(t_linklist *x, void *p, void **prev) { return ll_step(x, p, prev, false); }

t_atom_long linklist_makearray(t_linklist *x, void **a, t_atom_long max)
{
    if (!x || !a)
        return -1;
    return ll_fill(x, max, [a](t_atom_long i, void *item) { a[i] = item; });
}

t_atom_long linklist_makeatomarray(t_linklist *x, t_atom_long max, t_atom *av)
{
    if (!x || !av)
        return -1;
    return ll_fill(x, max, [av](t_atom_long i, void *item) { atom_setobj(av + i, item); });
}

long linklist_match(void *a, void *b) { return a == b ? 1 : 0; }

// ---- Insertion and movement ----

t_atom_long linklist_append(t_linklist *x, void *o)
{
    if (!x)
        return -1;
    t_llelem *n = ll_newnode(o);
    if (!n)
        return -1;
    ll_lock(x);
    ll_appendnode(x, n);
    t_atom_long count = x->count;
    ll_unlock(x);
    return count;
}

void linklist_append_unique(t_linklist *x, void *o)
{
    if (!x)
        return;
    ll_lock(x);
    if (!ll_item2node(x, o))
        linklist_append_locked(x, o);
    ll_unlock(x);
}

t_atom_long linklist_insertindex(t_linklist *x, void *o, t_atom_long index)
{
    if (!x)
        return -1;
    t_llelem *n = ll_newnode(o);
    if (!n)
        return -1;
    ll_lock(x);
    if (index < 0)
        index = 0;
    if (index >= x->count) {
        index = x->count;
        ll_appendnode(x, n);
    } else {
        ll_insertbefore(x, n, ll_nodeat(x, index));
    }
    ll_unlock(x);
    return index;
}

t_atom_long linklist_insert_sorted(t_linklist *x, void *o, t_cmpfn cmpfn)
{
    if (!x || !cmpfn)
        return -1;
    t_llelem *n = ll_newnode(o);
    if (!n)
        return -1;
    ll_lock(x);
    t_atom_long i = 0;
    t_llelem *at = x->head;
    for (; at; at = at->next, i++)
        if (cmpfn(o, at->thing))
            break;
    ll_insertbefore(x, n, at);
    ll_unlock(x);
    return i;
}

static t_llelem *ll_insertnear(t_linklist *x, void *o, void *objptr, bool after)
{
    if (!x)
        return nullptr;
    t_llelem *n = ll_newnode(o);
    if (!n)
        return nullptr;
    ll_lock(x);
    t_llelem *other = ll_item2node(x, objptr);
    if (other)
        ll_insertbefore(x, n, after ? other->next : other);
    ll_unlock(x);
    if (!other) {
        ll_deallocnode(n);
        return nullptr;
    }
    return n;
}

t_llelem *linklist_insertbeforeobjptr(t_linklist *x, void *o, void *objptr) { return ll_insertnear(x, o, objptr, false); }
t_llelem *linklist_insertafterobjptr(t_linklist *x, void *o, void *objptr) { return ll_insertnear(x, o, objptr, true); }

static t_llelem *ll_move(t_linklist *x, void *o, void *objptr, bool after)
{
    if (!x)
        return nullptr;
    ll_lock(x);
    t_llelem *n = ll_item2node(x, o);
    t_llelem *other = ll_item2node(x, objptr);
    if (n && other && n != other) {
        t_llelem *cache = x->cache, *visiting = x->visiting;
        ll_unlink(x, n);
        ll_insertbefore(x, n, after ? other->next : other);
        // Moving keeps the node alive: it stays the cache or the visited one.
        x->cache = cache;
        x->visiting = visiting;
    }
    ll_unlock(x);
    return (n && other) ? n : nullptr;
}

t_llelem *linklist_movebeforeobjptr(t_linklist *x, void *o, void *objptr) { return ll_move(x, o, objptr, false); }
t_llelem *linklist_moveafterobjptr(t_linklist *x, void *o, void *objptr) { return ll_move(x, o, objptr, true); }

t_atom_long linklist_substitute(t_linklist *x, void *p, void *newp)
{
    if (!x)
        return 0;
    ll_lock(x);
    if (t_llelem *n = ll_item2node(x, p))
        n->thing = newp;
    ll_unlock(x);
    return 0;
}

// ---- Removal ----

static t_llelem *ll_takeindex(t_linklist *x, t_atom_long index)
{
    ll_lock(x);
    t_llelem *n = ll_nodeat(x, index);
    if (n)
        ll_unlink(x, n);
    ll_unlock(x);
    return n;
}

// Finds the first matching node and unlinks it in the same locked step, so
// no other thread can remove or move it in between.
static t_llelem *ll_takeobject(t_linklist *x, void *o)
{
    ll_lock(x);
    t_llelem *n = x->head;
    while (n && !linklist_match(n->thing, o))
        n = n->next;
    if (n)
        ll_unlink(x, n);
    ll_unlock(x);
    return n;
}

t_atom_long linklist_deleteindex(t_linklist *x, t_atom_long index)
{
    return x ? ll_release(x, ll_takeindex(x, index), false, index) : -1;
}

t_atom_long linklist_chuckindex(t_linklist *x, t_atom_long index)
{
    return x ? ll_release(x, ll_takeindex(x, index), true, index) : -1;
}

t_atom_long linklist_deleteobject(t_linklist *x, void *o) { return x ? ll_release(x, ll_takeobject(x, o), false, 0) : -1; }
t_atom_long linklist_chuckobject(t_linklist *x, void *o) { return x ? ll_release(x, ll_takeobject(x, o), true, 0) : -1; }

void linklist_prune(t_linklist *x, t_cmpfn test, void *arg, long options)
{
    if (!x || !test)
        return;
    ll_iterate(x, [&](t_llelem *n) {
        if (!test(n->thing, arg))
            return false;
        ll_lock(x);
        // The test may have removed the node itself; then it is gone already.
        bool present = x->visiting == n;
        if (present)
            ll_unlink(x, n);
        ll_unlock(x);
        if (present) {
            if (options & LINKLIST_PRUNE_CHUCK)
                n->flags |= LINKLIST_NODE_KEEP;
            ll_freenode(x, n);
        }
        return false;
    });
}

void linklist_deleteobjrange(t_linklist *x, void **items)
{
    if (!x || !items || !items[0])
        return;
    ll_lock(x);
    t_llelem *chain = nullptr, *last = nullptr;
    t_llelem *n = ll_item2node(x, items[0]);
    for (size_t i = 0; n && items[i]; i++) {
        t_llelem *next = n->next;
        ll_unlink(x, n);
        if (last)
            last->next = n;
        else
            chain = n;
        last = n;
        n = next;
    }
    ll_unlock(x);
    ll_freechain(x, chain, true);
}

// ---- Reordering ----

void linklist_reverse(t_linklist *x)
{
    if (!x)
        return;
    ll_lock(x);
    for (t_llelem *n = x->head; n;) {
        t_llelem *next = n->next;
        n->next = n->prev;
        n->prev = next;
        n = next;
    }
    t_llelem *h = x->head;
    x->head = x->tail;
    x->tail = h;
    ll_unlock(x);
}

void linklist_rotate(t_linklist *x, t_atom_long i)
{
    if (!x)
        return;
    ll_lock(x);
    const t_atom_long count = x->count;
    if (count >= 2 && i != 0) {
        // Moving the tail to the head k times makes the node at count - k the
        // head; a left rotation by m is a right rotation by count - m.
        t_atom_long k = i % count;
        if (k < 0)
            k += count;
        if (k) {
            t_llelem *newhead = ll_nodeat(x, count - k);
            t_llelem *newtail = newhead->prev;
            x->tail->next = x->head;
            x->head->prev = x->tail;
            newtail->next = nullptr;
            newhead->prev = nullptr;
            x->head = newhead;
            x->tail = newtail;
        }
    }
    ll_unlock(x);
}

void linklist_swap(t_linklist *x, t_atom_long a, t_atom_long b)
{
    if (!x)
        return;
    ll_lock(x);
    t_llelem *na = ll_nodeat(x, a), *nb = ll_nodeat(x, b);
    if (na && nb) {
        void *t = na->thing;
        na->thing = nb->thing;
        nb->thing = t;
    }
    ll_unlock(x);
}

void linklist_shuffle(t_linklist *x)
{
    if (!x)
        return;
    const t_atom_long count = x->count;
    for (t_atom_long i = 0; i < count; i++)
        linklist_swap(x, i, t_atom_long(t_atom_ulong(rerand()) % t_atom_ulong(count)));
}

void linklist_sort(t_linklist *x, t_cmpfn cmpfn)
{
    if (!x || !cmpfn)
        return;
    ll_lock(x);
    if (x->head) {
        for (t_atom_long k = 1;; k *= 2) {
            t_llelem *p = x->head;
            x->head = x->tail = nullptr;
            t_atom_long merges = 0;
            while (p) {
                merges++;
                t_llelem *q = p;
                t_atom_long psize = 0;
                for (t_atom_long j = 0; j < k && q; j++) {
                    psize++;
                    q = q->next;
                }
                t_atom_long qsize = k;
                while (psize > 0 || (qsize > 0 && q)) {
                    t_llelem *e;
                    if (psize == 0) {
                        e = q;
                        q = q->next;
                        qsize--;
                    } else if (qsize == 0 || !q || cmpfn(p->thing, q->thing)) {
                        e = p;
                        p = p->next;
                        psize--;
                    } else {
                        e = q;
                        q = q->next;
                        qsize--;
                    }
                    ll_splice(x, e, nullptr);
                }
                p = q;
            }
            if (merges < 2)
                break;
        }
    }
    ll_unlock(x);
}

long linklist_issorted(t_linklist *x, t_cmpfn cmpfn)
{
    if (!x || !cmpfn)
        return 1;
    ll_lock(x);
    long sorted = 1;
    for (t_llelem *n = x->head; n && n->next; n = n->next)
        if (!cmpfn(n->thing, n->next->thing)) {
            sorted = 0;
            break;
        }
    ll_unlock(x);
    return sorted;
}

// ---- Calling into items ----

t_atom_long linklist_funall(t_linklist *x, method fun, void *arg)
{
    if (!x || !fun)
        return 0;
    ll_iterate(x, [&](t_llelem *n) {
        fun(n->thing, arg);
        return false;
    });
    return 0;
}

t_atom_long linklist_funall_break(t_linklist *x, method fun, void *arg)
{
    if (!x || !fun)
        return 0;
    return ll_iterate(x, [&](t_llelem *n) { return fun(n->thing, arg) != nullptr; }) ? 1 : 0;
}

void *linklist_funindex(t_linklist *x, t_atom_long i, method fun, void *arg)
{
    if (!x || !fun)
        return nullptr;
    ll_lock(x);
    t_llelem *n = ll_nodeat(x, i);
    void *item = n ? n->thing : nullptr;
    ll_unlock(x);
    return n ? fun(item, arg) : nullptr;
}

void linklist_methodall(t_linklist *x, symbol *s, ...)
{
    if (!x || !s || (x->flags & (LINKLIST_DATA | LINKLIST_MEMORY)))
        return;
    void *a[8];
    va_list ap;
    va_start(ap, s);
    for (auto &w : a)
        w = va_arg(ap, void *);
    va_end(ap);
    ll_iterate(x, [&](t_llelem *n) {
        if (n->thing)
            ll_send(n->thing, s, a);
        return false;
    });
}

void *linklist_methodindex(t_linklist *x, t_atom_long i, symbol *s, ...)
{
    if (!x || !s || (x->flags & (LINKLIST_DATA | LINKLIST_MEMORY)))
        return nullptr;
    void *a[8] = {};
    va_list ap;
    va_start(ap, s);
    for (int j = 0; j < 7; j++)
        a[j] = va_arg(ap, void *);
    va_end(ap);
    void *item = linklist_getindex(x, i);
    return item ? ll_send(item, s, a) : nullptr;
}

// ---- Flags and state ----

void linklist_readonly(t_linklist *x, long readonly)
{
    if (!x)
        return;
    kiv::lightmutex::lock_any(x->lock);
    x->readonly = readonly;
    kiv::lightmutex::unlock_any(x->lock);
}

void linklist_flags(t_linklist *x, long flags)
{
    if (!x)
        return;
    kiv::lightmutex::lock_any(x->lock);
    x->flags = flags;
    kiv::lightmutex::unlock_any(x->lock);
}

t_atom_long linklist_getflags(t_linklist *x)
{
    if (!x)
        return 0;
    kiv::lightmutex::lock_any(x->lock);
    t_atom_long f = x->flags;
    kiv::lightmutex::unlock_any(x->lock);
    return f;
}

t_atom_long linklist_objptrflags(t_linklist *x, void *p, long flags)
{
    if (!x)
        return 0;
    ll_lock(x);
    if (t_llelem *n = ll_item2node(x, p))
        n->flags = (flags & ~LINKLIST_NODE_CARVED_INTERNAL) | (n->flags & LINKLIST_NODE_CARVED_INTERNAL);
    ll_unlock(x);
    return 0;
}

t_atom_long linklist_getobjptrflags(t_linklist *x, void *p)
{
    if (!x)
        return 0;
    ll_lock(x);
    t_llelem *n = ll_item2node(x, p);
    t_atom_long f = n ? n->flags & ~LINKLIST_NODE_CARVED_INTERNAL : 0;
    ll_unlock(x);
    return f;
}

long linklist_isiterating(t_linklist *x) { return (x && (x->flags & LINKLIST_ITERATING)) ? 1 : 0; }

t_atom_long linklist_findfirst_hashkey(t_linklist *x, void **entry, symbol *key)
{
    if (entry)
        *entry = nullptr;
    if (!x)
        return -1;
    return ll_findfirst(x, entry, [key](void *item) {
        auto *e = static_cast<t_hashtab_entry *>(item);
        return e && e->key == key;
    });
}

void linklist_print(t_linklist *x)
{
    if (!x)
        return;
    ll_lock(x);
    post("linklist: %p", static_cast<void *>(x));
    post("head: %p", static_cast<void *>(x->head));
    post("tail: %p", static_cast<void *>(x->tail));
    post("count: %d", int(x->count));
    post("readonly: %d", int(x->readonly));
    post("flags: %x", unsigned(x->flags));
    int i = 0;
    for (t_llelem *n = x->head; n; n = n->next, i++)
        post("index[%d]: %llx", i, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(n->thing)));
    ll_unlock(x);
}

// ---- The class ----

void linklist_initclass(void)
{
    if (g_linklist_class)
        return;
    t_class *c = class_new("linklist", kiv_asmethod(linklist_new), kiv_asmethod(linklist_free), sizeof(ListBlock), nullptr, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_no_zero;
    // Set before the methods go in: adding a method may make a list.
    g_linklist_class = c;
    static const kiv::objsys::MethodEntry entries[] = {
        {"chuck", kiv_asmethod(linklist_chuck)},
        {"chuckindex", kiv_asmethod(linklist_chuckindex)},
        {"getsize", kiv_asmethod(linklist_getsize)},
        {"getindex", kiv_asmethod(linklist_getindex)},
        {"objptr2index", kiv_asmethod(linklist_objptr2index)},
        {"append", kiv_asmethod(linklist_append)},
        {"insert", kiv_asmethod(linklist_insertindex)},
        {"delete", kiv_asmethod(linklist_deleteindex)},
        {"clear", kiv_asmethod(linklist_clear)},
        {"makearray", kiv_asmethod(linklist_makearray)},
        {"reverse", kiv_asmethod(linklist_reverse)},
        {"rotate", kiv_asmethod(linklist_rotate)},
        {"shuffle", kiv_asmethod(linklist_shuffle)},
        {"swap", kiv_asmethod(linklist_swap)},
        {"findfirst", kiv_asmethod(linklist_findfirst)},
        {"findall", kiv_asmethod(linklist_findall)},
        {"methodall", kiv_asmethod(linklist_methodall)},
        {"methodindex", kiv_asmethod(linklist_methodindex)},
        {"sort", kiv_asmethod(linklist_sort)},
        {"funall", kiv_asmethod(linklist_funall)},
        {"funallsafe", kiv_asmethod(linklist_funall)},
        {"funall_break", kiv_asmethod(linklist_funall_break)},
        {"funindex", kiv_asmethod(linklist_funindex)},
        {"substitute", kiv_asmethod(linklist_substitute)},
        {"prev", kiv_asmethod(linklist_prev)},
        {"next", kiv_asmethod(linklist_next)},
        {"last", kiv_asmethod(linklist_last)},
        {"readonly", kiv_asmethod(linklist_readonly)},
        {"flags", kiv_asmethod(linklist_flags)},
        {"getflags", kiv_asmethod(linklist_getflags)},
        {"objptrflags", kiv_asmethod(linklist_objptrflags)},
        {"getobjptrflags", kiv_asmethod(linklist_getobjptrflags)},
        {"isiterating", kiv_asmethod(linklist_isiterating)},
    };
    kiv::objsys::add_methods(c, entries);
}

} // extern "C"
