// The small-block heaps: big blocks carved by a bump pointer, freed pieces
// kept in singly linked lists by size class, one mutex for both heaps.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/kernel/smallheap_internal.h"
#include "core/kernel/sysmem_internal.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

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
    BlockLink *blocks; // every block made, newest first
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

// A block of the heap's size starting on a granularity boundary, or null.
char *makeBlock(Heap *h)
{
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
    for (BlockLink *b = h->blocks; b;) {
        BlockLink *next = b->next;
        std::free(b);
        b = next;
    }
    std::free(h->lists);
    delete h;
}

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
    bool wentLow = false;
    char *switched = nullptr;
    char *piece = nullptr;
    lock();
    void **list = &h->lists[rounded >> h->shift];
    if (*list) {
        piece = static_cast<char *>(*list);
        *list = *reinterpret_cast<void **>(piece);
    } else {
        char *candidate = h->bump;
        if (!h->spare)
            h->spare = makeBlock(h);
        if (!h->spare && candidate + rounded > h->lowwater && !g_kiv_memislow) {
            g_kiv_memislow = 1;
            wentLow = true;
        }
        if (candidate + rounded > h->end) {
            if (h->spare) {
                // The rest of the old block is given up.
                switched = h->spare;
                useBlock(h, switched);
                h->spare = makeBlock(h);
                piece = h->bump;
                h->bump += rounded;
            }
        } else {
            piece = candidate;
            h->bump += rounded;
        }
    }
    unlock();
    // Posting allocates: never under the heap's lock.
    if (g_kiv_debug) {
        if (wentLow)
            post("setting g_kiv_memislow");
        if (switched)
            post("ate new alloc %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(switched)));
    }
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
    s.given = h->given.load(std::memory_order_relaxed);
    s.taken = h->taken.load(std::memory_order_relaxed);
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
    h->given.store(0, std::memory_order_relaxed);
    h->taken.store(0, std::memory_order_relaxed);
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

Heap *mainHeap()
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

} // namespace

// sysmem_newptr's small blocks (only reached once the heaps exist).
void *sysmem_smallheap_alloc(size_t size)
{
    return getbytes(size);
}

void sysmem_smallheap_free(void *p, size_t)
{
    freebytes(p, 0);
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
        cpost("utils_init: could not make the small-block heaps\n");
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
    auto *h = static_cast<sysmem_header *>(heap_getbytes(m, size + kHeader));
    if (!h)
        return nullptr;
    h->size = size;
    h->tag = SYSMEM_TAG_SMAL;
    return reinterpret_cast<char *>(h + 1);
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
        cpost("freebytes: trying to free bad ptr %p\n", b);
        return;
    }
    h->tag = 0;
    if (Heap *m = __atomic_load_n(&s_util_heap_kiv_mem, __ATOMIC_ACQUIRE))
        heap_freebytes(m, h, len + kHeader);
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
