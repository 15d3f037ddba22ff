// Frees of nested containers, one level at a time from a work list.
#include "core/kernel/nestedfree_internal.h"

#include <vector>

namespace kiv::nestedfree {

namespace {

struct Pending {
    t_object *o;
    void (*fn)(t_object *);
};

thread_local bool t_draining = false;
thread_local std::vector<Pending> t_pending;

// A list grown by one very wide value is not kept for the thread's life.
constexpr size_t kKeptCapacity = 1024;

} // namespace

void release(t_object *o, void (*fn)(t_object *))
{
    if (!o || !fn)
        return;
    if (t_draining) {
        try {
            t_pending.push_back({o, fn});
            return;
        } catch (...) {
            // No room to queue it: freed here, one frame deeper.
            fn(o);
            return;
        }
    }
    t_draining = true;
    fn(o);
    // Last in, first out: the list stays as short as the widest level.
    while (!t_pending.empty()) {
        Pending p = t_pending.back();
        t_pending.pop_back();
        p.fn(p.o);
    }
    if (t_pending.capacity() > kKeptCapacity)
        std::vector<Pending>().swap(t_pending);
    t_draining = false;
}

} // namespace kiv::nestedfree
