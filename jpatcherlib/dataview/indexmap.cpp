// Index maps: the ordered rows of one data view section. An array gives the
// item at an index, a hash table the entry (and so the index) of an item.
// Changes take the map's own mutex; reads take none.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

t_class *s_indexmap_class = nullptr;

constexpr long kGrowBy = 100;
constexpr size_t kSlots = 1021;

void makeStorage(t_indexmap *x)
{
    x->lookup = new std::unordered_map<void *, t_indexmap_entry *>();
    x->lookup->reserve(kSlots);
    x->entries = reinterpret_cast<t_indexmap_entry **>(sysmem_newptrclear(kGrowBy * sizeof(t_indexmap_entry *)));
    x->capacity = kGrowBy;
    x->count = 0;
}

void freeStorage(t_indexmap *x)
{
    // The array owns the entries and the table merely points at them, so they are deleted once,
    // from here, while count still tells how many there are.
    for (long i = 0; i < x->count; ++i)
        delete x->entries[i];
    delete x->lookup;
    x->lookup = nullptr;
    sysmem_freeptr(x->entries);
    x->entries = nullptr;
    x->capacity = 0;
    x->count = 0;
}

void *indexmap_newM() { return indexmap_new(); }

// Bottom-up merge of neighbouring runs of 1, 2, 4, ... items; a nonzero
// answer for (left, right) takes the left item next.
void mergeSort(std::vector<void *> &items, long (*fn)(void *, void *))
{
    const size_t n = items.size();
    std::vector<void *> out(n);
    // With 5 items the passes use widths 1, 2 and 4. In the last one lo is 0, mid 4 and hi 5, so a
    // run of four meets a run of one; the min() calls keep short runs inside the array.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, o = lo;
            // On a tie the comparison decides: zero puts the right item first, so equal items keep
            // their order if fn answers nonzero for them.
            while (a < mid && b < hi)
                out[o++] = fn(items[a], items[b]) ? items[a++] : items[b++];
            while (a < mid)
                out[o++] = items[a++];
            while (b < hi)
                out[o++] = items[b++];
        }
        // The merged pass becomes the input of the next, so the result ends up in items whatever
        // the number of passes.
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
    auto *x = static_cast<t_indexmap *>(object_alloc(s_indexmap_class));
    if (!x)
        return nullptr;
    makeStorage(x);
    x->mutex = new std::mutex();
    return x;
}

void indexmap_free(t_indexmap *x)
{
    // The mutex is made after the storage and cleared last, so a null one means there is nothing
    // left to free. No lock is taken here: other threads must be done with the map by now.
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
    if (!x)
        return KERNEL_ERR_GENERIC;
    auto it = x->lookup->find(data);
    if (it == x->lookup->end())
        return KERNEL_ERR_GENERIC;
    if (index)
        *index = it->second->index;
    return KERNEL_ERR_NONE;
}

void indexmap_append(t_indexmap *x, void *data)
{
    if (!x)
        return;
    std::lock_guard<std::mutex> lock(*x->mutex);
    // A second entry for one item would leave a stale row behind once the
    // table forgets the first.
    if (x->lookup->count(data))
        return;
    const long index = x->count;
    if (index >= x->capacity) {
        auto *grown = reinterpret_cast<t_indexmap_entry **>(
            sysmem_resizeptrclear(x->entries, (x->capacity + kGrowBy) * sizeof(t_indexmap_entry *)));
        // The old array stays in use until the resize has succeeded; on failure the map is left as
        // it was and the item is not added.
        if (!grown)
            return;
        x->entries = grown;
        x->capacity += kGrowBy;
    }
    auto *e = new t_indexmap_entry{index, data, 0};
    (*x->lookup)[data] = e;
    x->entries[index] = e;
    x->count = index + 1;
}

long indexmap_delete(t_indexmap *x, void *data)
{
    if (!x)
        return -1;
    std::lock_guard<std::mutex> lock(*x->mutex);
    auto it = x->lookup->find(data);
    if (it == x->lookup->end())
        return -1;
    t_indexmap_entry *e = it->second;
    x->lookup->erase(it);
    const long at = e->index;
    // For rows A B C D, deleting B moves C to 1 and D to 2 and rewrites their index, so array and
    // table still agree; slot 3 is then cleared.
    for (long i = at + 1; i < x->count; ++i) {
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
    if (!x || count <= 0 || !data)
        return 0;
    std::lock_guard<std::mutex> lock(*x->mutex);
    // Marking first lets one pass close the gaps, instead of one shift per item. Unknown items are
    // skipped, and one listed twice is just marked twice.
    for (long i = 0; i < count; ++i) {
        auto it = x->lookup->find(data[i]);
        if (it != x->lookup->end() && it->second->index < x->count)
            it->second->deletemark = 1;
    }
    long to = 0;
    // Survivors slide down to slot "to", which cannot overtake i. With five rows and marks on 1
    // and 3, rows 0, 2 and 4 end at 0, 1 and 2.
    for (long i = 0; i < x->count; ++i) {
        t_indexmap_entry *e = x->entries[i];
        if (e->deletemark) {
            x->lookup->erase(e->data);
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
    // The lock is held while fn runs and is not recursive, so fn must not append to, delete from,
    // sort or clear this map.
    std::lock_guard<std::mutex> lock(*x->mutex);
    std::vector<t_indexmap_entry *> entries(x->entries, x->entries + x->count);
    std::vector<void *> items(size_t(x->count));
    for (long i = 0; i < x->count; ++i)
        items[size_t(i)] = entries[size_t(i)]->data;
    mergeSort(items, fn);
    // The sort moved bare items, so the table leads back to their entries, which are reused with a
    // new index.
    for (size_t i = 0; i < items.size(); ++i) {
        t_indexmap_entry *e = (*x->lookup)[items[i]];
        e->index = long(i);
        x->entries[i] = e;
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
