// The small-block heaps: big blocks carved by a bump pointer, freed pieces
// kept in singly linked lists by size class, one mutex for both heaps.
// Each thread keeps a few freed pieces of the main heap's smaller classes
// for itself, so that most allocations and frees take no lock.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>

#include "core/kernel/smallheap_internal.h"
#include "core/kernel/sysmem_internal.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "core/kernel/posting_internal.h"

extern "C" {
long g_kiv_memislow = 0;
// Guards both heaps; made on first use.
t_systhread_mutex g_memheap_critical = nullptr;
}

namespace kiv::smallheap {

namespace {

// Every block the heap made is chained through this word in front of it,
// so that the heap can give them all back.
struct BlockLink {
    BlockLink *next;
};

// Blocks of a quarter megabyte (the main heap's, and tables that live as
// long as the process) are carved from 2 MB regions the kernel may back with
// huge pages: start-up alone fills megabytes of small records, and a huge
// page costs one page fault where 4 KB pages cost 512. Where huge pages are
// off the regions are served in small pages as before. A heap's end gives
// its blocks back to the pool for the next heap; regions stay mapped.
constexpr size_t kRegionBytes = size_t(2) << 20;
constexpr size_t kPoolBlock = size_t(256) << 10;

struct PoolFree {
    PoolFree *next;
};

struct Pool {
    std::mutex lock;
    char *region = nullptr; // the region being carved
    size_t used = kRegionBytes;
    PoolFree *freed = nullptr;
};

Pool &pool()
{
    static auto *p = new Pool; // outlives the heaps freed at exit
    return *p;
}

// A 2 MB region aligned to 2 MB, or null. From the C library's allocator,
// not a mapping of our own, so that a leak checker still looks through the
// blocks for the pointers they hold.
char *newRegion()
{
    void *r = std::aligned_alloc(kRegionBytes, kRegionBytes);
    if (r)
        madvise(r, kRegionBytes, MADV_HUGEPAGE);
    return static_cast<char *>(r);
}

// A block of kPoolBlock bytes, or null.
char *poolTake()
{
    Pool &p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (PoolFree *f = p.freed) {
        p.freed = f->next;
        return reinterpret_cast<char *>(f);
    }
    if (p.used + kPoolBlock > kRegionBytes) {
        char *r = newRegion();
        if (!r)
            return nullptr;
        p.region = r;
        p.used = 0;
    }
    char *block = p.region + p.used;
    p.used += kPoolBlock;
    return block;
}

void poolGive(char *block)
{
    Pool &p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    auto *f = reinterpret_cast<PoolFree *>(block);
    f->next = p.freed;
    p.freed = f;
}

// A heap's blocks taken from the pool, for its end to give back.
struct PoolLink {
    PoolLink *next;
    char *block;
};

std::atomic<BlockAllocator> s_allocator{nullptr};

void *allocBlock(size_t bytes)
{
    BlockAllocator a = s_allocator.load(std::memory_order_acquire);
    return a ? a(bytes) : std::malloc(bytes);
}

// Every allocation and free passes here: once the mutex exists it is taken
// straight, without the creation check's global lock path.
void lock()
{
    if (t_systhread_mutex m = __atomic_load_n(&g_memheap_critical, __ATOMIC_ACQUIRE))
        systhread_mutex_lock(m);
    else
        systhread_mutex_newlock(&g_memheap_critical, 0);
}

void unlock()
{
    systhread_mutex_unlock(g_memheap_critical);
}

} // namespace

struct Heap {
    char *bump;
    char *first;
    char *end;
    char *lowwater;
    char *spare;
    void **lists;
    size_t blocksize;
    size_t granularity;
    long classcount;
    uint64_t largemask;
    std::atomic<uint64_t> given;
    std::atomic<uint64_t> taken;
    int shift;
    BlockLink *blocks; // every block made by allocBlock, newest first
    PoolLink *pooled;  // every block taken from the pool, newest first
};

namespace {

size_t roundUp(const Heap *h, size_t size)
{
    return (size + h->granularity - 1) & ~(h->granularity - 1);
}

bool isLarge(const Heap *h, size_t rounded)
{
    return (rounded & h->largemask) != 0;
}

// A block from the pool, or null when the heap's blocks are not the pool's
// size, a test allocator stands in, or the pool has none.
char *pooledBlock(Heap *h)
{
    if (h->blocksize != kPoolBlock || s_allocator.load(std::memory_order_acquire))
        return nullptr;
    auto *link = static_cast<PoolLink *>(std::malloc(sizeof(PoolLink)));
    if (!link)
        return nullptr;
    link->block = poolTake();
    if (!link->block) {
        std::free(link);
        return nullptr;
    }
    link->next = h->pooled;
    h->pooled = link;
    return link->block;
}

// A block of the heap's size starting on a granularity boundary, or null.
char *makeBlock(Heap *h)
{
    if (char *block = pooledBlock(h))
        return block;
    size_t extra = sizeof(BlockLink) + h->granularity;
    auto *raw = static_cast<char *>(allocBlock(h->blocksize + extra));
    if (!raw)
        return nullptr;
    auto *link = reinterpret_cast<BlockLink *>(raw);
    link->next = h->blocks;
    h->blocks = link;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw + sizeof(BlockLink));
    start = (start + h->granularity - 1) & ~(uintptr_t(h->granularity) - 1);
    return reinterpret_cast<char *>(start);
}

void useBlock(Heap *h, char *block)
{
    h->bump = block;
    h->end = block + h->blocksize;
    h->lowwater = h->end - (h->blocksize > 1024 ? 1024 : 0);
}

// Large pieces come from the system allocator at once, aligned like pooled
// ones.
void *largeAlloc(const Heap *h, size_t rounded)
{
    size_t align = h->granularity < alignof(std::max_align_t) ? alignof(std::max_align_t) : h->granularity;
    return std::aligned_alloc(align, (rounded + align - 1) & ~(align - 1));
}

} // namespace


// ---------------------------------------------------------------------------
// Thread caches. A thread keeps the pieces of the main heap's smaller classes
// that it frees in lists of its own, newest first, and takes them back from
// there without the lock; a miss takes a few pieces under the lock at once.
// The pieces still count as lying in the size-class lists (freelist_total).
// The thread counts the bytes it gives back and the bytes that move between
// its lists and the heap's on its own, so that threads share no counter; the
// bytes it is given follow from those and its lists' lengths, so that taking
// a piece only unlinks it. The heap's figures add them up. A thread that ends
// gives its pieces back to the heap's lists and its counts to the heap's
// counters.

namespace {

// Rounded sizes (the block header included) that threads keep.
constexpr size_t kCachedMax = 1024;
constexpr size_t kCacheSlots = kCachedMax / 8 + 1;
// Pieces and bytes a thread keeps per class; beyond either, half go back to
// the heap. Loading frees a parsed description's pieces in a burst and then
// asks for as many again: kept here they come back without the lock or a
// walk through the heap's lists.
constexpr uint32_t kCacheKeep = 1024;
constexpr size_t kCacheKeepBytes = 65536;
// Bytes taken from the heap at once on a miss.
constexpr size_t kRefillBytes = 2048;

struct ThreadCache {
    // The heap the pieces belong to; cleared when that heap is freed.
    std::atomic<Heap *> heap{nullptr};
    // Written by its thread only: bytes given straight from the heap on a
    // miss, taken back through the cache, moved from the heap's lists into
    // the cache's (refills) and back (spills).
    std::atomic<uint64_t> givenDirect{0};
    std::atomic<uint64_t> taken{0};
    std::atomic<uint64_t> inflow{0};
    std::atomic<uint64_t> outflow{0};
    // The counts at the heap's last reset; written by the resetting thread.
    std::atomic<uint64_t> givenBase{0};
    std::atomic<uint64_t> takenBase{0};
    ThreadCache *prev = nullptr;
    ThreadCache *next = nullptr;
    void *lists[kCacheSlots] = {};
    // Pieces per list; written by its thread only, read by the figures.
    std::atomic<uint32_t> counts[kCacheSlots] = {};
};

// Every live thread cache; the registry lock is taken before the heap lock.
std::mutex &registryLock()
{
    static auto *m = new std::mutex; // outlives the threads that end after exit
    return *m;
}
ThreadCache *s_caches = nullptr;

thread_local ThreadCache *t_cache = nullptr;
thread_local bool t_cacheEnded = false;

// Adds to a counter that only this thread writes.
template <typename T>
inline void bump(std::atomic<T> &counter, T n)
{
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Pieces in list k of this thread's cache, read by the thread itself.
inline uint32_t countOf(ThreadCache *c, size_t k)
{
    return c->counts[k].load(std::memory_order_relaxed);
}

inline void setCount(ThreadCache *c, size_t k, uint32_t n)
{
    c->counts[k].store(n, std::memory_order_relaxed);
}

// Bytes lying in the cache's lists.
int64_t listedBytes(ThreadCache *c)
{
    int64_t bytes = 0;
    for (size_t k = 0; k < kCacheSlots; k++)
        bytes += int64_t(c->counts[k].load(std::memory_order_relaxed)) * int64_t(k * 8);
    return bytes;
}

// Bytes the cache gave out: what came into its lists (refills and frees)
// less what left them other than by being given (spills) and what lies there,
// plus what refills gave straight.
uint64_t givenBytes(ThreadCache *c)
{
    return c->givenDirect.load(std::memory_order_relaxed) + c->inflow.load(std::memory_order_relaxed) +
           c->taken.load(std::memory_order_relaxed) - c->outflow.load(std::memory_order_relaxed) -
           uint64_t(listedBytes(c));
}

// Forgets the pieces of a heap that is gone.
void forgetPieces(ThreadCache *c)
{
    for (size_t k = 0; k < kCacheSlots; k++) {
        c->lists[k] = nullptr;
        setCount(c, k, 0);
    }
    for (auto *n : {&c->givenDirect, &c->taken, &c->inflow, &c->outflow, &c->givenBase, &c->takenBase})
        n->store(0, std::memory_order_relaxed);
}

// Gives n pieces of class k back to the heap's list; the heap lock is held.
void giveBackLocked(ThreadCache *c, Heap *h, size_t k, uint32_t n)
{
    void **list = &h->lists[(k * 8) >> h->shift];
    for (uint32_t i = 0; i < n && c->lists[k]; i++) {
        void *p = c->lists[k];
        c->lists[k] = *static_cast<void **>(p);
        *static_cast<void **>(p) = *list;
        *list = p;
        setCount(c, k, countOf(c, k) - 1);
        bump(c->outflow, uint64_t(k * 8));
    }
}

struct CacheReaper {
    ~CacheReaper()
    {
        ThreadCache *c = t_cache;
        t_cache = nullptr;
        t_cacheEnded = true;
        if (!c)
            return;
        std::lock_guard<std::mutex> guard(registryLock());
        if (Heap *h = c->heap.load(std::memory_order_relaxed)) {
            h->given.fetch_add(givenBytes(c) - c->givenBase.load(std::memory_order_relaxed), std::memory_order_relaxed);
            h->taken.fetch_add(c->taken.load(std::memory_order_relaxed) - c->takenBase.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
            lock();
            for (size_t k = 0; k < kCacheSlots; k++)
                giveBackLocked(c, h, k, countOf(c, k));
            unlock();
        }
        (c->prev ? c->prev->next : s_caches) = c->next;
        if (c->next)
            c->next->prev = c->prev;
        delete c;
    }
};
thread_local CacheReaper t_reaper;

// This thread's cache, bound to h; null when the thread is ending or no
// cache can be made.
__attribute__((noinline)) ThreadCache *cacheFor(Heap *h)
{
    ThreadCache *c = t_cache;
    if (c && c->heap.load(std::memory_order_relaxed) == h)
        return c;
    if (t_cacheEnded)
        return nullptr;
    std::lock_guard<std::mutex> guard(registryLock());
    if (!c) {
        c = new (std::nothrow) ThreadCache;
        if (!c)
            return nullptr;
        (void)&t_reaper; // gives the thread its reaper
        c->next = s_caches;
        if (s_caches)
            s_caches->prev = c;
        s_caches = c;
        t_cache = c;
    }
    // Only a heap that was freed leaves a cache unbound.
    forgetPieces(c);
    c->heap.store(h, std::memory_order_relaxed);
    return c;
}

// Unbinds every cache from a heap that is about to go.
void unbindCaches(Heap *h)
{
    std::lock_guard<std::mutex> guard(registryLock());
    for (ThreadCache *c = s_caches; c; c = c->next)
        if (c->heap.load(std::memory_order_relaxed) == h)
            c->heap.store(nullptr, std::memory_order_relaxed);
}

// The caches' share of a heap's figures; the registry lock is held.
void addCacheFigures(Heap *h, HeapStats &s)
{
    for (ThreadCache *c = s_caches; c; c = c->next) {
        if (c->heap.load(std::memory_order_relaxed) != h)
            continue;
        s.listed += listedBytes(c);
        s.given += givenBytes(c) - c->givenBase.load(std::memory_order_relaxed);
        s.taken += c->taken.load(std::memory_order_relaxed) - c->takenBase.load(std::memory_order_relaxed);
    }
}

// Starts the caches' counts of a heap afresh; the registry lock is held.
void resetCacheFigures(Heap *h)
{
    for (ThreadCache *c = s_caches; c; c = c->next) {
        if (c->heap.load(std::memory_order_relaxed) != h)
            continue;
        c->givenBase.store(givenBytes(c), std::memory_order_relaxed);
        c->takenBase.store(c->taken.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

} // namespace

Heap *heap_new(size_t blocksize, size_t granularity, long classes, int shift)
{
    if (!granularity || (granularity & (granularity - 1)) || classes <= 0 ||
        blocksize < granularity * size_t(classes))
        return nullptr;
    auto *h = new (std::nothrow) Heap{};
    if (!h)
        return nullptr;
    h->lists = static_cast<void **>(std::calloc(size_t(classes), sizeof(void *)));
    h->blocksize = blocksize;
    h->granularity = granularity;
    h->classcount = classes;
    h->largemask = ~uint64_t(granularity * size_t(classes) - 1);
    h->shift = shift;
    h->first = h->lists ? makeBlock(h) : nullptr;
    if (!h->first) {
        std::free(h->lists);
        delete h;
        return nullptr;
    }
    useBlock(h, h->first);
    return h;
}

void heap_delete(Heap *h)
{
    if (!h)
        return;
    unbindCaches(h);
    for (BlockLink *b = h->blocks; b;) {
        BlockLink *next = b->next;
        std::free(b);
        b = next;
    }
    for (PoolLink *l = h->pooled; l;) {
        PoolLink *next = l->next;
        poolGive(l->block);
        std::free(l);
        l = next;
    }
    std::free(h->lists);
    delete h;
}

namespace {

// What the locked part saw, posted once the lock is released (posting
// allocates).
struct Notes {
    bool wentLow = false;
    char *switched = nullptr;
};

void postNotes(const Notes &n)
{
    if (!g_kiv_debug)
        return;
    if (n.wentLow)
        post("setting g_kiv_memislow");
    if (n.switched)
        post("ate new alloc %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(n.switched)));
}

// Under the lock: a piece of a pooled rounded size from its list, else
// carved from the current block; null when memory ran out.
char *takeLocked(Heap *h, size_t rounded, Notes &n)
{
    void **list = &h->lists[rounded >> h->shift];
    if (*list) {
        auto *piece = static_cast<char *>(*list);
        *list = *reinterpret_cast<void **>(piece);
        return piece;
    }
    char *candidate = h->bump;
    if (!h->spare)
        h->spare = makeBlock(h);
    if (!h->spare && candidate + rounded > h->lowwater && !g_kiv_memislow) {
        g_kiv_memislow = 1;
        n.wentLow = true;
    }
    if (candidate + rounded > h->end) {
        if (!h->spare)
            return nullptr;
        // The rest of the old block is given up.
        n.switched = h->spare;
        useBlock(h, n.switched);
        h->spare = makeBlock(h);
        candidate = h->bump;
    }
    h->bump = candidate + rounded;
    return candidate;
}


// A miss of this thread's cache: takes a few pieces under the lock at once,
// keeps all but one, and counts that one as given.
__attribute__((noinline)) char *cacheRefill(Heap *h, size_t rounded)
{
    ThreadCache *c = t_cache;
    if (!c || c->heap.load(std::memory_order_relaxed) != h)
        c = cacheFor(h);
    Notes notes;
    lock();
    char *piece = takeLocked(h, rounded, notes);
    if (c) {
        const size_t k = rounded >> 3;
        size_t n = kRefillBytes / rounded;
        void **list = &h->lists[rounded >> h->shift];
        for (size_t i = 1; piece && i < n; i++) {
            // Listed pieces first, then the current block while a spare
            // stands behind it; anything harder is left for the next miss.
            char *more = static_cast<char *>(*list);
            if (more) {
                *list = *reinterpret_cast<void **>(more);
            } else if (h->spare && h->bump + rounded <= h->end) {
                more = h->bump;
                h->bump += rounded;
            } else {
                break;
            }
            *reinterpret_cast<void **>(more) = c->lists[k];
            c->lists[k] = more;
            setCount(c, k, countOf(c, k) + 1);
            bump(c->inflow, uint64_t(rounded));
        }
    }
    unlock();
    postNotes(notes);
    if (piece) {
        if (c)
            bump(c->givenDirect, uint64_t(rounded));
        else
            h->given.fetch_add(rounded, std::memory_order_relaxed);
    }
    return piece;
}

// A piece of the main heap of a cached rounded size (counted as given by
// leaving the cache's list).
inline char *cachedGet(Heap *h, size_t rounded)
{
    ThreadCache *c = t_cache;
    const size_t k = rounded >> 3;
    char *piece;
    if (!c || c->heap.load(std::memory_order_relaxed) != h || !(piece = static_cast<char *>(c->lists[k])))
        return cacheRefill(h, rounded);
    c->lists[k] = *reinterpret_cast<void **>(piece);
    setCount(c, k, countOf(c, k) - 1);
    return piece;
}

// A full class of this thread's cache gives pieces back to the heap: the
// ones freed just before the newest, which are still in the processor's
// cache, so that the walk stays cheap; the newest stays for the next request.
__attribute__((noinline)) void cacheSpill(ThreadCache *c, Heap *h, size_t k)
{
    const uint32_t n = countOf(c, k) / 2;
    auto *newest = static_cast<void **>(c->lists[k]);
    void *first = *newest;
    void *last = first;
    for (uint32_t i = 1; i < n; i++)
        last = *static_cast<void **>(last);
    *newest = *static_cast<void **>(last);
    setCount(c, k, countOf(c, k) - n);
    bump(c->outflow, uint64_t(n) * k * 8);
    lock();
    void **list = &h->lists[(k * 8) >> h->shift];
    *static_cast<void **>(last) = *list;
    *list = first;
    unlock();
}

// A piece returned straight to the heap's list (a thread without a cache).
__attribute__((noinline)) void uncachedFree(Heap *h, void *piece, size_t rounded)
{
    lock();
    void **list = &h->lists[rounded >> h->shift];
    *static_cast<void **>(piece) = *list;
    *list = piece;
    unlock();
}

// Returns a piece of the main heap of a cached rounded size.
inline void cachedFree(Heap *h, void *piece, size_t rounded)
{
    ThreadCache *c = t_cache;
    if ((!c || c->heap.load(std::memory_order_relaxed) != h) && !(c = cacheFor(h))) {
        h->taken.fetch_add(rounded, std::memory_order_relaxed);
        uncachedFree(h, piece, rounded);
        return;
    }
    bump(c->taken, uint64_t(rounded));
    const size_t k = rounded >> 3;
    *static_cast<void **>(piece) = c->lists[k];
    c->lists[k] = piece;
    const uint32_t n = countOf(c, k) + 1;
    setCount(c, k, n);
    if (n > kCacheKeep || n * rounded > kCacheKeepBytes)
        cacheSpill(c, h, k);
}
} // namespace

void *heap_getbytes(Heap *h, size_t size)
{
    if (!h || size == 0)
        return nullptr;
    const size_t rounded = roundUp(h, size);
    if (isLarge(h, rounded)) {
        void *p = largeAlloc(h, rounded);
        if (p)
            h->given.fetch_add(rounded, std::memory_order_relaxed);
        return p;
    }
    Notes notes;
    lock();
    char *piece = takeLocked(h, rounded, notes);
    unlock();
    postNotes(notes);
    if (piece)
        h->given.fetch_add(rounded, std::memory_order_relaxed);
    return piece;
}

void heap_freebytes(Heap *h, void *piece, size_t size)
{
    if (!h || !piece || size == 0)
        return;
    const size_t rounded = roundUp(h, size);
    h->taken.fetch_add(rounded, std::memory_order_relaxed);
    if (isLarge(h, rounded)) {
        std::free(piece);
        return;
    }
    lock();
    void **list = &h->lists[rounded >> h->shift];
    *static_cast<void **>(piece) = *list;
    *list = piece;
    unlock();
}

void heap_poll(Heap *h)
{
    if (!h)
        return;
    lock();
    if (!h->spare)
        h->spare = makeBlock(h);
    unlock();
}

HeapStats heap_stats(Heap *h)
{
    HeapStats s{};
    if (!h)
        return s;
    std::lock_guard<std::mutex> guard(registryLock());
    s.given = h->given.load(std::memory_order_relaxed);
    s.taken = h->taken.load(std::memory_order_relaxed);
    addCacheFigures(h, s);
    lock();
    for (long c = 0; c < h->classcount; c++)
        for (void *p = h->lists[c]; p; p = *static_cast<void **>(p))
            s.listed += int64_t(c) * int64_t(h->granularity);
    s.hasSpare = h->spare != nullptr;
    unlock();
    return s;
}

void heap_resetcount(Heap *h)
{
    if (!h)
        return;
    std::lock_guard<std::mutex> guard(registryLock());
    h->given.store(0, std::memory_order_relaxed);
    h->taken.store(0, std::memory_order_relaxed);
    resetCacheFigures(h);
}

void *lasting_block(size_t bytes)
{
    if (bytes > kPoolBlock || s_allocator.load(std::memory_order_acquire))
        return nullptr;
    return poolTake();
}

void set_block_allocator(BlockAllocator a)
{
    s_allocator.store(a, std::memory_order_release);
}

} // namespace kiv::smallheap

using namespace kiv::smallheap;

namespace {

Heap *s_util_heap_kiv_mem = nullptr;
Heap *s_util_heap_kiv_16mem = nullptr;
std::mutex s_initLock;
// Set by utils_free: the heaps are not made again behind the caller's back,
// so that no piece of the old heaps can reach the lists of new ones.
std::atomic<bool> s_heapsFreed{false};

constexpr size_t kHeader = sizeof(sysmem_header);

inline Heap *mainHeap()
{
    Heap *h = __atomic_load_n(&s_util_heap_kiv_mem, __ATOMIC_ACQUIRE);
    if (!h && !s_heapsFreed.load(std::memory_order_acquire)) {
        utils_init();
        h = __atomic_load_n(&s_util_heap_kiv_mem, __ATOMIC_ACQUIRE);
    }
    return h;
}

Heap *heap16()
{
    Heap *h = __atomic_load_n(&s_util_heap_kiv_16mem, __ATOMIC_ACQUIRE);
    if (!h && !s_heapsFreed.load(std::memory_order_acquire)) {
        utils_init();
        h = __atomic_load_n(&s_util_heap_kiv_16mem, __ATOMIC_ACQUIRE);
    }
    return h;
}

// A block of the main heap with its {size, 'SMAL'} header, or null.
inline char *smallGet(Heap *m, size_t size)
{
    const size_t rounded = (size + kHeader + 7) & ~size_t(7);
    char *piece = rounded <= kCachedMax ? cachedGet(m, rounded) : static_cast<char *>(heap_getbytes(m, rounded));
    if (!piece)
        return nullptr;
    auto *h = reinterpret_cast<sysmem_header *>(piece);
    h->size = size;
    h->tag = SYSMEM_TAG_SMAL;
    return reinterpret_cast<char *>(h + 1);
}

// Gives back a block whose header holds len (at most SYSMEM_SMALL_MAX) and
// 'SMAL'.
inline void smallFree(sysmem_header *h, size_t len)
{
    h->tag = 0;
    Heap *m = __atomic_load_n(&s_util_heap_kiv_mem, __ATOMIC_ACQUIRE);
    if (!m)
        return;
    const size_t rounded = (len + kHeader + 7) & ~size_t(7);
    if (rounded <= kCachedMax)
        cachedFree(m, h, rounded);
    else
        heap_freebytes(m, h, rounded);
}

} // namespace

// The sized-block entry points. Most blocks are small and go to and from
// this thread's cache: that case is taken here without a call; any other
// (no cache yet, an empty or full list, a bigger or system block) goes the
// general way.
// This thread's cache when it serves the main heap, else null.
inline ThreadCache *boundCache()
{
    ThreadCache *c = t_cache;
    if (__builtin_expect(!c, 0))
        return nullptr;
    Heap *m = c->heap.load(std::memory_order_relaxed);
    if (__builtin_expect(!m || m != __atomic_load_n(&s_util_heap_kiv_mem, __ATOMIC_ACQUIRE), 0))
        return nullptr;
    return c;
}

extern "C" t_ptr sysmem_newptr(t_ptr_size size)
{
    if (__builtin_expect(size - 1 < SYSMEM_SMALL_MAX && g_util_heap_init, 1)) {
        const size_t rounded = (size + kHeader + 7) & ~size_t(7);
        ThreadCache *c;
        if (rounded <= kCachedMax && (c = boundCache())) {
            const size_t k = rounded >> 3;
            if (auto *piece = static_cast<char *>(c->lists[k])) {
                c->lists[k] = *reinterpret_cast<void **>(piece);
                setCount(c, k, countOf(c, k) - 1);
                auto *h = reinterpret_cast<sysmem_header *>(piece);
                h->size = size;
                h->tag = SYSMEM_TAG_SMAL;
                return reinterpret_cast<t_ptr>(h + 1);
            }
        }
    }
    return sysmem_newptr_system(size);
}

extern "C" long sysmem_freeptr(void *ptr)
{
    if (!ptr)
        return 0;
    auto *h = static_cast<sysmem_header *>(ptr) - 1;
    const unsigned long long len = h->size;
    if (__builtin_expect(len <= SYSMEM_SMALL_MAX && h->tag == SYSMEM_TAG_SMAL, 1)) {
        const size_t rounded = (len + kHeader + 7) & ~size_t(7);
        ThreadCache *c;
        if (rounded <= kCachedMax && (c = boundCache())) {
            const size_t k = rounded >> 3;
            const uint32_t n = countOf(c, k) + 1;
            if (n <= kCacheKeep && n * rounded <= kCacheKeepBytes) {
                h->tag = 0;
                bump(c->taken, uint64_t(rounded));
                *reinterpret_cast<void **>(h) = c->lists[k];
                c->lists[k] = h;
                setCount(c, k, n);
                return 0;
            }
        }
    }
    return sysmem_freeptr_system(ptr);
}

// sysmem_newptr's small blocks (only reached once the heaps exist).
void *sysmem_smallheap_alloc(size_t size)
{
    if (Heap *m = mainHeap())
        return smallGet(m, size);
    return getbytes(size);
}

// sysmem_freeptr has checked the header: 'SMAL' and a small size.
void sysmem_smallheap_free(void *p, size_t size)
{
    smallFree(static_cast<sysmem_header *>(p) - 1, size);
}

extern "C" {

void utils_init(void)
{
    std::lock_guard<std::mutex> guard(s_initLock);
    if (s_util_heap_kiv_mem && s_util_heap_kiv_16mem) {
        g_util_heap_init = 1;
        return;
    }
    Heap *m = heap_new(262144, 8, 2048, 3);
    Heap *s = heap_new(32768, 16, 512, 4);
    if (!m || !s) {
        heap_delete(m);
        heap_delete(s);
        kiv::posting::cpostError("utils_init: could not make the small-block heaps\n");
        return;
    }
    __atomic_store_n(&s_util_heap_kiv_mem, m, __ATOMIC_RELEASE);
    __atomic_store_n(&s_util_heap_kiv_16mem, s, __ATOMIC_RELEASE);
    s_heapsFreed.store(false, std::memory_order_release);
    g_util_heap_init = 1;
    gensym("willfree");
}

void utils_poll(void)
{
    heap_poll(__atomic_load_n(&s_util_heap_kiv_mem, __ATOMIC_ACQUIRE));
    heap_poll(__atomic_load_n(&s_util_heap_kiv_16mem, __ATOMIC_ACQUIRE));
}

void utils_report(void)
{
    HeapStats m = heap_stats(s_util_heap_kiv_mem);
    HeapStats s = heap_stats(s_util_heap_kiv_16mem);
    post("s_util_heap_kiv_mem: gb %ld, fb %ld", long(m.given), long(m.taken));
    post("s_util_heap_kiv_16mem: gb %ld, fb %ld", long(s.given), long(s.taken));
}

void utils_resetcount(void)
{
    heap_resetcount(s_util_heap_kiv_mem);
    heap_resetcount(s_util_heap_kiv_16mem);
}

t_int64 freelist_total(void)
{
    return heap_stats(s_util_heap_kiv_mem).listed + heap_stats(s_util_heap_kiv_16mem).listed;
}

void utils_free(void)
{
    std::lock_guard<std::mutex> guard(s_initLock);
    s_heapsFreed.store(true, std::memory_order_release);
    g_util_heap_init = 0;
    heap_delete(__atomic_exchange_n(&s_util_heap_kiv_mem, nullptr, __ATOMIC_ACQ_REL));
    heap_delete(__atomic_exchange_n(&s_util_heap_kiv_16mem, nullptr, __ATOMIC_ACQ_REL));
}

char *getbytes(t_getbytes_size size)
{
    if (size == 0)
        return nullptr;
    if (size > SYSMEM_SMALL_MAX)
        return sysmem_newptr(size);
    Heap *m = mainHeap();
    if (!m)
        return sysmem_newptr(size); // the heaps are gone: a system block
    return smallGet(m, size);
}

void freebytes(void *b, t_getbytes_size)
{
    if (!b)
        return;
    auto *h = static_cast<sysmem_header *>(b) - 1;
    const unsigned long long len = h->size;
    if (len == 0)
        return;
    if (len > SYSMEM_SMALL_MAX) {
        sysmem_freeptr(b);
        return;
    }
    if (h->tag == SYSMEM_TAG_LARG) {
        // A block of the system allocator (made before the heaps existed):
        // it goes back there, never into a size-class list.
        sysmem_freeptr(b);
        return;
    }
    if (h->tag != SYSMEM_TAG_SMAL) {
        kiv::posting::cpostError("freebytes: trying to free bad ptr %p\n", b);
        return;
    }
    smallFree(h, len);
}

char *getbytes16(t_getbytes_size size)
{
    return static_cast<char *>(heap_getbytes(heap16(), size));
}

void freebytes16(char *mem, t_getbytes_size size)
{
    heap_freebytes(__atomic_load_n(&s_util_heap_kiv_16mem, __ATOMIC_ACQUIRE), mem, size);
}

} // extern "C"
