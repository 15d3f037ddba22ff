// Index maps: the ordered rows of one data view section. An array gives the
// item at an index, a hash table the entry (and so the index) of an item.
// Changes take the map's own mutex; reads take none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

t_class *s_indexmap_class = nullptr;

constexpr long kFirstCapacity = 100;
constexpr long kFirstSlots = 1021;

// ---- The lookup table ----

long home(const t_indexmap *x, void *data)
{
    // Row references are often small integers or aligned pointers: mix the
    // bits so that neighbours spread over the table.
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(data)) * 0x9E3779B97F4A7C15ull;
    return long((h ^ (h >> 29)) % uint64_t(x->slotcount));
}

// Plain calloc and realloc: big blocks come as fresh zeroed pages and grow
// in place, so a table of 100,000 rows is not cleared and copied over and
// over.
t_indexmap_entry **newSlots(long n)
{
    return static_cast<t_indexmap_entry **>(std::calloc(size_t(n), sizeof(t_indexmap_entry *)));
}

// The slot holding data, or the free slot where it would go.
long probe(const t_indexmap *x, void *data)
{
    long i = home(x, data);
    while (x->lookup[i] && x->lookup[i]->data != data)
        i = i + 1 == x->slotcount ? 0 : i + 1;
    return i;
}

t_indexmap_entry *find(const t_indexmap *x, void *data)
{
    return x->lookup ? x->lookup[probe(x, data)] : nullptr;
}

void insertSlot(t_indexmap *x, t_indexmap_entry *e) { x->lookup[probe(x, e->data)] = e; }

// Keeps the table at most half full, so probes stay short.
bool growTable(t_indexmap *x)
{
    if (2 * (x->count + 1) <= x->slotcount)
        return true;
    const long n = 2 * x->slotcount + 1;
    t_indexmap_entry **slots = newSlots(n);
    if (!slots)
        return false;
    std::free(x->lookup);
    x->lookup = slots;
    x->slotcount = n;
    for (long i = 0; i < x->count; ++i)
        insertSlot(x, x->entries[i]);
    return true;
}

// Linear-probing removal without tombstones: later members of the probe run
// move back into the hole when their home allows it.
void eraseSlot(t_indexmap *x, void *data)
{
    long i = probe(x, data);
    if (!x->lookup[i])
        return;
    long j = i;
    for (;;) {
        j = j + 1 == x->slotcount ? 0 : j + 1;
        if (!x->lookup[j])
            break;
        const long k = home(x, x->lookup[j]->data);
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            x->lookup[i] = x->lookup[j];
            i = j;
        }
    }
    x->lookup[i] = nullptr;
}

// ---- Storage ----

void makeStorage(t_indexmap *x)
{
    x->lookup = newSlots(kFirstSlots);
    x->slotcount = x->lookup ? kFirstSlots : 0;
    x->entries = static_cast<t_indexmap_entry **>(std::calloc(size_t(kFirstCapacity), sizeof(t_indexmap_entry *)));
    x->capacity = x->entries ? kFirstCapacity : 0;
    x->count = 0;
}

void freeStorage(t_indexmap *x)
{
    for (long i = 0; i < x->count; ++i)
        delete x->entries[i];
    std::free(x->lookup);
    x->lookup = nullptr;
    x->slotcount = 0;
    std::free(x->entries);
    x->entries = nullptr;
    x->capacity = 0;
    x->count = 0;
}

void *indexmap_newM() { return indexmap_new(); }

// Bottom-up merge of neighbouring runs of 1, 2, 4, ... entries; a nonzero
// answer for (left item, right item) takes the left one next.
void mergeSort(std::vector<t_indexmap_entry *> &items, long (*fn)(void *, void *))
{
    const size_t n = items.size();
    std::vector<t_indexmap_entry *> out(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi)
                out[o++] = fn(items[a]->data, items[b]->data) ? items[a++] : items[b++];
            while (a < mid)
                out[o++] = items[a++];
            while (b < hi)
                out[o++] = items[b++];
        }
        items.swap(out);
    }
}

} // namespace

KIV_BEGIN_C

void indexmap_initclass(void)
{
    if (s_indexmap_class)
        return;
    s_indexmap_class = class_new("indexmap", as_method(indexmap_newM), as_method(indexmap_free),
                                 sizeof(t_indexmap), nullptr, 0);
}

t_indexmap *indexmap_new(void)
{
    if (!s_indexmap_class)
        indexmap_initclass();
    auto *x = s_indexmap_class ? static_cast<t_indexmap *>(object_alloc(s_indexmap_class)) : nullptr;
    if (!x)
        return nullptr;
    makeStorage(x);
    x->mutex = new std::mutex();
    return x;
}

void indexmap_free(t_indexmap *x)
{
    if (!x || !x->mutex)
        return;
    freeStorage(x);
    delete x->mutex;
    x->mutex = nullptr;
}

long indexmap_getsize(t_indexmap *x) { return x ? x->count : 0; }

void *indexmap_datafromindex(t_indexmap *x, long index)
{
    if (!x || index < 0 || index >= x->count)
        return nullptr;
    return x->entries[index]->data;
}

kernel_err indexmap_indexfromdata(t_indexmap *x, void *data, long *index)
{
    t_indexmap_entry *e = x ? find(x, data) : nullptr;
    if (!e)
        return KERNEL_ERR_GENERIC;
    if (index)
        *index = e->index;
    return KERNEL_ERR_NONE;
}

namespace {

// Under the map's mutex.
void appendLocked(t_indexmap *x, void *data)
{
    // A second entry for one item would leave a stale row behind once the
    // table forgets the first.
    if (find(x, data))
        return;
    const long index = x->count;
    if (index >= x->capacity) {
        // Doubling keeps appending linear however many rows come.
        const long grown = 2 * x->capacity;
        auto *entries =
            static_cast<t_indexmap_entry **>(std::realloc(x->entries, size_t(grown) * sizeof(t_indexmap_entry *)));
        if (!entries)
            return;
        std::memset(entries + x->capacity, 0, size_t(grown - x->capacity) * sizeof(t_indexmap_entry *));
        x->entries = entries;
        x->capacity = grown;
    }
    if (!growTable(x))
        return;
    auto *e = new t_indexmap_entry{index, data, 0};
    insertSlot(x, e);
    x->entries[index] = e;
    x->count = index + 1;
}

} // namespace

void indexmap_append(t_indexmap *x, void *data)
{
    if (!x || !x->lookup)
        return;
    std::lock_guard<std::mutex> lock(*x->mutex);
    appendLocked(x, data);
}

void indexmap_append_multi(t_indexmap *x, long count, void **data)
{
    if (!x || !x->lookup || !data)
        return;
    std::lock_guard<std::mutex> lock(*x->mutex);
    for (long i = 0; i < count; ++i)
        appendLocked(x, data[i]);
}

long indexmap_delete(t_indexmap *x, void *data)
{
    if (!x || !x->lookup)
        return -1;
    std::lock_guard<std::mutex> lock(*x->mutex);
    t_indexmap_entry *e = find(x, data);
    if (!e)
        return -1;
    eraseSlot(x, data);
    for (long i = e->index + 1; i < x->count; ++i) {
        x->entries[i - 1] = x->entries[i];
        x->entries[i - 1]->index = i - 1;
    }
    x->count--;
    x->entries[x->count] = nullptr;
    delete e;
    return 0;
}

long indexmap_delete_multi(t_indexmap *x, long count, void **data)
{
    if (!x || !x->lookup || count <= 0 || !data)
        return 0;
    std::lock_guard<std::mutex> lock(*x->mutex);
    for (long i = 0; i < count; ++i) {
        t_indexmap_entry *e = find(x, data[i]);
        if (e && e->index < x->count)
            e->deletemark = 1;
    }
    long to = 0;
    for (long i = 0; i < x->count; ++i) {
        t_indexmap_entry *e = x->entries[i];
        if (e->deletemark) {
            eraseSlot(x, e->data);
            delete e;
            continue;
        }
        e->index = to;
        x->entries[to++] = e;
    }
    for (long i = to; i < x->count; ++i)
        x->entries[i] = nullptr;
    x->count = to;
    return 0;
}

void indexmap_sort(t_indexmap *x, long (*fn)(void *a, void *b))
{
    if (!x || !fn)
        return;
    std::lock_guard<std::mutex> lock(*x->mutex);
    std::vector<t_indexmap_entry *> entries(x->entries, x->entries + x->count);
    mergeSort(entries, fn);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i]->index = long(i);
        x->entries[i] = entries[i];
    }
}

void indexmap_clear(t_indexmap *x)
{
    if (!x)
        return;
    std::lock_guard<std::mutex> lock(*x->mutex);
    freeStorage(x);
    makeStorage(x);
}

KIV_END_C
