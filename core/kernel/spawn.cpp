// Repeating main-thread tasks: a function called from the low-priority queue
// again and again, after the delay it answers, until it ends or is killed.
#include <cstring>
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/setclock.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

t_class *s_spawnClass = nullptr;

bool isObject(const void *p) { return p && static_cast<const t_object *>(p)->o_magic == OB_MAGIC; }

// Reached from turn when the task answers 0, from the clock once a delay runs out, and from
// spawn_new for the first turn. It only queues the record; the task itself is called from turn
// alone.
void requeue(t_spawn *x)
{
    auto *q = static_cast<t_qelem *>(x->sp_qelem);
    if (x->sp_front)
        qelem_front(q);
    else
        qelem_set(q);
}

void turn(t_spawn *x)
{
    // A null target is allowed and is passed on to the task; only a non-null one without OB_MAGIC
    // ends it.
    if (x->sp_killed || (x->sp_target && !isObject(x->sp_target)) || !x->sp_task) {
        object_free(x);
        return;
    }
    long d = reinterpret_cast<spawn_taskfn>(reinterpret_cast<void (*)()>(x->sp_task))(x->sp_target, x->sp_sel,
                                                                                     x->sp_argc, x->sp_argv);
    // An answer of -1 frees the record, 0 queues it again at once, and 50 sets the clock, whose
    // callback is requeue. After object_free, x must not be touched.
    x->sp_lastdelay = d;
    if (d < 0)
        object_free(x);
    else if (d == 0)
        requeue(x);
    else
        clock_delay(x->sp_clock, d);
}

t_class *spawnClass()
{
    static std::once_flag once;
    // Runs once even if class_new fails, so a null class stays null and every later spawn_new
    // returns null.
    std::call_once(once, [] {
        s_spawnClass = class_new("", nullptr, as_method(spawn_free), sizeof(t_spawn), nullptr, 0);
    });
    return s_spawnClass;
}

} // namespace

extern "C" {

t_spawn *spawn_new(void *target, method task, method freefn, t_symbol *s, short argc, t_atom *argv, short front)
{
    t_class *k = spawnClass();
    if (!k)
        return nullptr;
    auto *x = static_cast<t_spawn *>(object_alloc(k));
    if (!x)
        return nullptr;
    // Every field spawn_free reads is set before the first failure exit, since object_free there
    // runs it on a half-built record.
    x->sp_target = static_cast<t_object *>(target);
    x->sp_sel = s;
    x->sp_task = task;
    x->sp_free = nullptr; // not called for a record that never started
    x->sp_argc = 0;
    x->sp_argv = nullptr;
    x->sp_qelem = nullptr;
    x->sp_front = front;
    x->sp_killed = 0;
    x->sp_lastdelay = 0;
    x->sp_clock = nullptr;
    if (argc > 0 && argv) {
        x->sp_argv = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(argc)));
        if (!x->sp_argv) {
            object_free(x);
            return nullptr;
        }
        std::memcpy(x->sp_argv, argv, sizeof(t_atom) * size_t(argc));
        x->sp_argc = argc;
    }
    x->sp_qelem = qelem_new(x, as_method(turn));
    x->sp_clock = clock_new(x, as_method(requeue));
    if (!x->sp_qelem || !x->sp_clock) {
        object_free(x);
        return nullptr;
    }
    x->sp_free = freefn;
    requeue(x);
    return x;
}

// Only marks the record; the next turn frees it. With a delay of 500 pending, that happens after
// the delay, and the task is not called again.
void spawn_kill(t_spawn *x)
{
    if (x)
        x->sp_killed = 1;
}

void spawn_free(t_spawn *x)
{
    if (!x)
        return;
    // The queue element and clock go first, so neither can call back into x during teardown.
    if (x->sp_qelem) {
        auto *q = static_cast<t_qelem *>(x->sp_qelem);
        x->sp_qelem = nullptr;
        qelem_free(q);
    }
    if (x->sp_clock) {
        t_clock *c = x->sp_clock;
        x->sp_clock = nullptr;
        clock_free(c);
    }
    // Gets the record, not the target, and the arguments, which are therefore released only
    // afterwards.
    if (method f = x->sp_free) {
        x->sp_free = nullptr;
        reinterpret_cast<spawn_freefn>(reinterpret_cast<void (*)()>(f))(x, x->sp_sel, x->sp_argc, x->sp_argv);
    }
    if (x->sp_argv)
        sysmem_freeptr(x->sp_argv);
    x->sp_argv = nullptr;
    x->sp_argc = 0;
}

} // extern "C"
