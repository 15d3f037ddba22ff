// Copies of nested containers, one level at a time from a work list.
#include "core/kernel/nestedclone_internal.h"

#include <vector>

namespace kiv::nestedclone {

namespace {

struct Pending {
    t_object *src;
    t_object *dst;
    Fill fill;
};

thread_local std::vector<Pending> *t_list = nullptr;

} // namespace

void run(t_object *src, t_object *dst, Fill fn)
{
    if (!src || !dst || !fn)
        return;
    std::vector<Pending> mine;
    std::vector<Pending> *outer = t_list;
    t_list = &mine;
    fn(src, dst);
    // Last in, first out: the list stays as short as the widest level.
    while (!mine.empty()) {
        Pending p = mine.back();
        mine.pop_back();
        p.fill(p.src, p.dst);
    }
    t_list = outer;
}

void fill(t_object *src, t_object *dst, Fill fn)
{
    if (t_list) {
        try {
            t_list->push_back({src, dst, fn});
            return;
        } catch (...) {
            // No room to queue it: filled here, a few frames deeper.
        }
    }
    run(src, dst, fn);
}

} // namespace kiv::nestedclone
