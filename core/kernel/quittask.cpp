// Tasks run at quit, newest first.
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "kiv/objfree.h"
#include "kiv/sysmem.h"

namespace {

struct t_quittask {
    t_quittask *next;
    method fn;
    void *arg;
};

t_quittask *s_util_quittask_head = nullptr;
std::mutex s_quittaskLock;

// Unlinks and frees the newest task matching fn (and arg, when asked).
void removeFirst(method fn, bool matchArg, void *arg)
{
    t_quittask *gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_quittaskLock);
        for (t_quittask **at = &s_util_quittask_head; *at; at = &(*at)->next) {
            if ((*at)->fn == fn && (!matchArg || (*at)->arg == arg)) {
                gone = *at;
                *at = gone->next;
                break;
            }
        }
    }
    sysmem_freeptr(gone);
}

} // namespace

extern "C" {

void *quittask_install(method m, void *a)
{
    auto *t = reinterpret_cast<t_quittask *>(sysmem_newptr(sizeof(t_quittask)));
    if (!t)
        return nullptr;
    t->fn = m;
    t->arg = a;
    std::lock_guard<std::mutex> guard(s_quittaskLock);
    t->next = s_util_quittask_head;
    s_util_quittask_head = t;
    return t;
}

void quittask_remove(method m)
{
    removeFirst(m, false, nullptr);
}

void quittask_remove2(method m, void *a)
{
    removeFirst(m, true, a);
}

void quittask_exec(void)
{
    // The lock is not held during a task: a task may install or remove
    // tasks, and one installed now runs too.
    for (;;) {
        t_quittask *t;
        {
            std::lock_guard<std::mutex> guard(s_quittaskLock);
            t = s_util_quittask_head;
            if (!t)
                return;
            s_util_quittask_head = t->next;
        }
        if (t->fn)
            reinterpret_cast<void (*)(void *)>(t->fn)(t->arg);
        sysmem_freeptr(t);
    }
}

} // extern "C"
