// Sized blocks, relocatable handles and the debugging allocators.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/kernel/sysmem_internal.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

extern "C" {
long g_util_heap_init = 0;
long g_kiv_mempagealign = 0;
}

namespace {

sysmem_header *headerOf(void *p)
{
    return static_cast<sysmem_header *>(p) - 1;
}

// ---------------------------------------------------------------------------
// Handles: our own record. The handle points at the record's first field, the
// master pointer, so **h is the first byte of the block.

constexpr long kHandleLocked = 0x80;
constexpr long kMemFullErr = -108;
constexpr long kNilHandleErr = -109;

struct handle_record {
    char *master; // never null: an empty handle still owns a one-byte block
    size_t size;
    long state; // 0x80 while locked
    long lasterror;
};

handle_record *recordOf(t_handle h)
{
    return reinterpret_cast<handle_record *>(h);
}

// Locked blocks never move: they may change size only within their
// allocation.
long handleSetSize(handle_record *r, size_t newsize)
{
    size_t want = newsize ? newsize : 1;
    if (r->state & kHandleLocked) {
        if (want > malloc_usable_size(r->master)) {
            r->lasterror = kMemFullErr;
            return kMemFullErr;
        }
    } else {
        char *m = static_cast<char *>(std::realloc(r->master, want));
        if (!m) {
            r->lasterror = kMemFullErr;
            return kMemFullErr;
        }
        r->master = m;
    }
    r->size = newsize;
    r->lasterror = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Guarded ("protecttail") blocks.

// Sits where an ordinary block keeps its 32-bit tag, so the two never match.
constexpr uint64_t kGuardMarker = 0x4B4956475541524BULL;

struct guard_words {
    uint64_t length;
    uint64_t block;
    uint64_t lastbyte;
    uint64_t marker;
};

guard_words *guardOf(void *p)
{
    return static_cast<guard_words *>(p) - 1;
}

// ---------------------------------------------------------------------------
// Footer and page-end debugging allocator.

constexpr uint64_t kFooterMagic = 0x474F4F44; // 'GOOD'

struct footer {
    uint64_t magic;
    uint64_t size;
};

std::mutex s_pagealignLock;
// Handed-out address -> real allocation. Becomes the kernel hash table.
std::unordered_map<void *, void *> *s_pagealignTable = nullptr;
thread_local bool t_insideDebugMalloc = false;

bool ensurePagealignTable()
{
    std::lock_guard<std::mutex> lock(s_pagealignLock);
    if (!s_pagealignTable) {
        s_pagealignTable = new (std::nothrow) std::unordered_map<void *, void *>();
        if (!s_pagealignTable)
            return false;
        try {
            s_pagealignTable->reserve(1023);
        } catch (...) {
        }
    }
    return true;
}

// The real allocation of a page-end block, or null.
void *pagealignLookup(void *p, bool remove)
{
    std::lock_guard<std::mutex> lock(s_pagealignLock);
    if (!s_pagealignTable)
        return nullptr;
    auto it = s_pagealignTable->find(p);
    if (it == s_pagealignTable->end())
        return nullptr;
    void *real = it->second;
    if (remove)
        s_pagealignTable->erase(it);
    return real;
}

bool pagealignTablePresent()
{
    std::lock_guard<std::mutex> lock(s_pagealignLock);
    return s_pagealignTable != nullptr;
}

void writeFooter(char *at, uint64_t size)
{
    footer f{kFooterMagic, size};
    std::memcpy(at, &f, sizeof f);
}

footer readFooter(const char *at)
{
    footer f;
    std::memcpy(&f, at, sizeof f);
    return f;
}

// One allocator family: the plain blocks or the tail-protected ones.
struct ptr_family {
    t_ptr (*newptr)(t_ptr_size);
    t_ptr_size (*size)(void *);
    long (*freeptr)(void *);
};

// Resizing by copy: on failure the old block stays valid, as with realloc.
t_ptr resize_in(const ptr_family &f, void *ptr, t_ptr_size newsize)
{
    if (newsize == 0) {
        f.freeptr(ptr);
        return nullptr;
    }
    t_ptr p = f.newptr(newsize);
    if (!p)
        return nullptr;
    if (ptr) {
        t_ptr_size old = f.size(ptr);
        std::memcpy(p, ptr, old < newsize ? old : newsize);
        f.freeptr(ptr);
    }
    return p;
}

// Resizing that clears the bytes the block gains.
t_ptr resizeclear_in(const ptr_family &f, void *ptr, t_ptr_size newsize)
{
    t_ptr_size old = f.size(ptr);
    t_ptr p = resize_in(f, ptr, newsize);
    if (p && newsize > old)
        std::memset(p + old, 0, newsize - old);
    return p;
}

// Grows h by size bytes and copies p into the new room, at its end or
// (moving the old contents up) at its start.
long insertIntoHandle(const void *p, t_handle h, t_ptr_size size, bool atStart)
{
    if (!p || !h || !size)
        return -1;
    // The copy leaves the handle unlocked whatever it was: unlocked first, so
    // that growing may move the block.
    sysmem_hunlock(h);
    t_ptr_size old = sysmem_handlesize(h);
    long err = sysmem_resizehandle(h, old + size);
    if (err)
        return err;
    sysmem_hlock(h);
    if (atStart)
        std::memmove(*h + size, *h, old);
    std::memcpy(*h + (atStart ? 0 : old), p, size);
    sysmem_hunlock(h);
    return 0;
}

const ptr_family kPlain{sysmem_newptr, sysmem_ptrsize, sysmem_freeptr};
const ptr_family kProtectTail{sysmem_newptr_protecttail, sysmem_ptrsize_protecttail, sysmem_freeptr_protecttail};

} // namespace

void sysmem_mempagealign(long on)
{
    g_kiv_mempagealign = on ? 1 : 0;
    if (on)
        ensurePagealignTable();
}

// ---------------------------------------------------------------------------
// Sized blocks

// sysmem_newptr (smallheap.cpp, next to the thread caches) of a block the
// small-block heap does not serve.
t_ptr sysmem_newptr_system(t_ptr_size size)
{
    if (size == 0)
        return nullptr;
    if (g_util_heap_init && size <= SYSMEM_SMALL_MAX)
        return static_cast<t_ptr>(sysmem_smallheap_alloc(size));
    sysmem_header *h = nullptr;
    if (size <= SIZE_MAX - sizeof(sysmem_header))
        h = static_cast<sysmem_header *>(std::malloc(size + sizeof(sysmem_header)));
    if (!h) {
        kiv::posting::cpostError("sysmem_newptr: unable to allocate block of size %zu!\n", size);
        return nullptr;
    }
    h->size = size;
    h->tag = SYSMEM_TAG_LARG;
    return reinterpret_cast<t_ptr>(h + 1);
}

extern "C" {

t_ptr sysmem_newptrclear(t_ptr_size size)
{
    t_ptr p = sysmem_newptr(size);
    if (p)
        std::memset(p, 0, headerOf(p)->size);
    return p;
}

} // extern "C"

// sysmem_freeptr (smallheap.cpp) of a block that is not a small one.
long sysmem_freeptr_system(void *ptr)
{
    if (!ptr)
        return 0;
    sysmem_header *h = headerOf(ptr);
    if (h->size <= SYSMEM_SMALL_MAX && h->tag == SYSMEM_TAG_SMAL) {
        sysmem_smallheap_free(ptr, h->size);
    } else if (h->tag == SYSMEM_TAG_LARG || h->tag == SYSMEM_TAG_SMAL) {
        h->tag = 0;
        std::free(h);
    } else if (h->tag == SYSMEM_TAG_PART) {
        // carved from its owner's block, which gives the memory back
    } else {
        kiv::posting::cpostError("sysmem_freeptr: trying to free bad ptr %p\n", ptr);
    }
    return 0;
}

extern "C" {

t_ptr_size sysmem_ptrsize(void *ptr)
{
    return ptr ? headerOf(ptr)->size : 0;
}

// On failure the old block stays valid (and is not freed), as with realloc.
t_ptr sysmem_resizeptr(void *ptr, t_ptr_size newsize) { return resize_in(kPlain, ptr, newsize); }
t_ptr sysmem_resizeptrclear(void *ptr, t_ptr_size newsize) { return resizeclear_in(kPlain, ptr, newsize); }

void sysmem_copyptr(const void *src, void *dst, t_ptr_size bytes)
{
    if (src && dst && bytes)
        std::memmove(dst, src, bytes);
}

// ---------------------------------------------------------------------------
// Handles

t_handle sysmem_newhandle(t_ptr_size size)
{
    auto *r = static_cast<handle_record *>(std::malloc(sizeof(handle_record)));
    char *m = r ? static_cast<char *>(std::malloc(size ? size : 1)) : nullptr;
    if (!m) {
        std::free(r);
        kiv::posting::cpostError("sysmem_newhandle: allocsize %lld is not equal to requested size %lld\n", 0LL,
              (long long)size);
        return nullptr;
    }
    *r = handle_record{m, size, 0, 0};
    return reinterpret_cast<t_handle>(r);
}

t_handle sysmem_newhandleclear(t_ptr_size size)
{
    t_handle h = sysmem_newhandle(size);
    if (h) {
        sysmem_hlock(h);
        std::memset(*h, 0, size);
        sysmem_hunlock(h);
    }
    return h;
}

long sysmem_resizehandle(t_handle h, t_ptr_size newsize)
{
    if (!h)
        return kNilHandleErr;
    handle_record *r = recordOf(h);
    long err = handleSetSize(r, newsize);
    if (r->size != newsize)
        kiv::posting::cpostError("sysmem_resizehandle: allocsize %lld is not equal to requested size %lld\n",
              (long long)r->size, (long long)newsize);
    return err;
}

t_ptr_size sysmem_handlesize(t_handle h)
{
    return h ? recordOf(h)->size : 0;
}

void sysmem_freehandle(t_handle h)
{
    if (!h)
        return;
    handle_record *r = recordOf(h);
    std::free(r->master);
    std::free(r);
}

long sysmem_lockhandle(t_handle h, long lock)
{
    if (!h)
        return 0;
    handle_record *r = recordOf(h);
    long was = r->state & kHandleLocked;
    if (lock)
        r->state |= kHandleLocked;
    else
        r->state &= ~kHandleLocked;
    return was;
}

void sysmem_hlock(t_handle h)
{
    sysmem_lockhandle(h, 1);
}

void sysmem_hunlock(t_handle h)
{
    sysmem_lockhandle(h, 0);
}

long sysmem_nullterminatehandle(t_handle h)
{
    if (!h)
        return -1;
    t_ptr_size size = sysmem_handlesize(h);
    if (size == 0 || (*h)[size - 1] != 0) {
        long err = sysmem_resizehandle(h, size + 1);
        if (err)
            return err; // could not grow: nothing written
        (*h)[size] = 0;
    }
    return 0;
}

long sysmem_appendtextptrtohand(const char *text, t_handle h)
{
    if (!text || !h)
        return -1;
    t_ptr_size size = sysmem_handlesize(h);
    // Start on the old terminator, if there is one.
    t_ptr_size at = (size && (*h)[size - 1] == 0) ? size - 1 : size;
    size_t len = std::strlen(text);
    long err = sysmem_resizehandle(h, at + len + 1);
    if (err)
        return err;
    std::memcpy(*h + at, text, len + 1);
    return err;
}

long sysmem_ptrandhand(const void *p, t_handle h, t_ptr_size size) { return insertIntoHandle(p, h, size, false); }
long sysmem_ptrbeforehand(const void *p, t_handle h, t_ptr_size size) { return insertIntoHandle(p, h, size, true); }

t_handle newhandle(long size)
{
    if (size < 0)
        return nullptr;
    return sysmem_newhandle((t_ptr_size)size);
}

void disposhandle(t_handle h)
{
    sysmem_freehandle(h);
}

short growhandle(t_handle h, long size)
{
    if (size < 0)
        return -1;
    return sysmem_resizehandle(h, (t_ptr_size)size) ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Guarded blocks: the page just below the data holds the bookkeeping words
// and is made inaccessible, so a write in front of the block faults.

long sysmem_getpagesize(void)
{
    static const long pagesize = sysconf(_SC_PAGESIZE);
    return pagesize;
}

long sysmem_protect(void *addr, long kind)
{
    int prot;
    switch (kind) {
    case 0: prot = PROT_NONE; break;
    case 1: prot = PROT_READ; break;
    case 2: prot = PROT_READ | PROT_WRITE; break;
    default: return -1;
    }
    uintptr_t ps = (uintptr_t)sysmem_getpagesize();
    void *page = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(addr) & ~(ps - 1));
    return mprotect(page, ps, prot) == 0 ? 0 : -1;
}

t_ptr sysmem_newptr_protecttail(t_ptr_size size)
{
    if (size == 0)
        return nullptr;
    uintptr_t ps = (uintptr_t)sysmem_getpagesize();
    if (size > SIZE_MAX - 2 * ps - 32)
        return nullptr;
    t_ptr block = sysmem_newptr(size + 2 * ps + 32);
    if (!block)
        return nullptr;
    uintptr_t out = (reinterpret_cast<uintptr_t>(block) + 2 * ps + 32) & ~(ps - 1);
    guard_words *g = reinterpret_cast<guard_words *>(out) - 1;
    g->length = size;
    g->block = reinterpret_cast<uintptr_t>(block);
    g->lastbyte = out - 1;
    g->marker = kGuardMarker;
    sysmem_protect(reinterpret_cast<void *>(out - 1), 0);
    return reinterpret_cast<t_ptr>(out);
}

t_ptr sysmem_newptrclear_protecttail(t_ptr_size size)
{
    t_ptr p = sysmem_newptr_protecttail(size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

t_ptr_size sysmem_ptrsize_protecttail(void *ptr)
{
    if (!ptr)
        return 0;
    char *below = static_cast<char *>(ptr) - 1;
    if (sysmem_protect(below, 2))
        return 0;
    guard_words *g = guardOf(ptr);
    if (g->marker != kGuardMarker)
        return sysmem_ptrsize(ptr);
    t_ptr_size len = g->length;
    sysmem_protect(below, 0);
    return len;
}

long sysmem_freeptr_protecttail(void *ptr)
{
    if (!ptr)
        return 0;
    char *below = static_cast<char *>(ptr) - 1;
    sysmem_protect(below, 2);
    guard_words *g = guardOf(ptr);
    if (g->marker == kGuardMarker) {
        g->marker = 0;
        return sysmem_freeptr(reinterpret_cast<void *>(g->block));
    }
    return sysmem_freeptr(ptr);
}

// Like sysmem_resizeptr, the old block survives a failed allocation.
t_ptr sysmem_resizeptr_protecttail(void *ptr, t_ptr_size newsize) { return resize_in(kProtectTail, ptr, newsize); }

t_ptr sysmem_resizeptrclear_protecttail(void *ptr, t_ptr_size newsize)
{
    return resizeclear_in(kProtectTail, ptr, newsize);
}

// ---------------------------------------------------------------------------
// Footer and page-end debugging allocator

void *ov9_debug_malloc(size_t size)
{
    if (g_kiv_mempagealign && !t_insideDebugMalloc) {
        t_insideDebugMalloc = true;
        void *out = nullptr;
        void *real = nullptr;
        if (ensurePagealignTable() &&
            posix_memalign(&real, (size_t)sysmem_getpagesize(), size ? size : 1) == 0) {
            out = static_cast<char *>(real) + malloc_usable_size(real) - size;
            try {
                std::lock_guard<std::mutex> lock(s_pagealignLock);
                (*s_pagealignTable)[out] = real;
            } catch (...) {
                std::free(real);
                out = nullptr;
            }
        }
        t_insideDebugMalloc = false;
        return out;
    }
    if (size > SIZE_MAX - 2 * sizeof(footer))
        return nullptr;
    char *p = static_cast<char *>(std::malloc(size + 2 * sizeof(footer)));
    if (!p)
        return nullptr;
    writeFooter(p + size, size);
    writeFooter(p + malloc_usable_size(p) - sizeof(footer), size);
    return p;
}

void ov9_debug_free(void *p)
{
    if (!p)
        return;
    // The table is asked even with the switch off: a page-end block made
    // while it was on must not reach free() by its inner address.
    if (void *real = pagealignLookup(p, true)) {
        std::free(real);
        return;
    }
    std::free(p);
}

size_t ov9_debug_malloc_size(void *p)
{
    if (!p)
        return 0;
    if (void *real = pagealignLookup(p, false))
        return malloc_usable_size(real);
    return malloc_usable_size(p);
}

size_t ov9_debug_malloc_footer_test(void *p)
{
    if (!p)
        return 0;
    if (g_kiv_mempagealign && !pagealignTablePresent())
        return 0;
    if (void *real = pagealignLookup(p, false))
        return static_cast<char *>(real) + malloc_usable_size(real) - static_cast<char *>(p);
    char *c = static_cast<char *>(p);
    size_t usable = malloc_usable_size(p);
    if (usable < sizeof(footer))
        return 0;
    footer end = readFooter(c + usable - sizeof(footer));
    if (end.magic != kFooterMagic)
        kiv::posting::cpostError("sysmem_ptrsize: seems like pointer %p has corrupted footer\n", p);
    // Never read the inner footer outside the allocation.
    bool inside = end.size <= usable - sizeof(footer);
    if (!inside || readFooter(c + end.size).magic != kFooterMagic)
        kiv::posting::cpostError("sysmem_ptrsize: seems like pointer %p has corrupted footer\n", p);
    return end.size;
}

} // extern "C"
