// The main thread's queue of queue elements, and the idle queue.
#include <atomic>
#include <mutex>
#include <vector>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/eventcontext.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "core/kernel/schedpoll_internal.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/workers.h"

using kiv::objsys::as_method;


namespace kiv::clocks {
// Deferred-call elements: their argument is a record the purge frees.
bool isDeferredCall(t_qelem *q);
void deferredPurgeFree(t_qelem *q);
} // namespace kiv::clocks

namespace {

// The tail points at the link the next element goes into: &head when the queue is empty, otherwise
// the last element's q_next. Appending thus needs no empty case, but a removal has to keep tail
// right.
struct Queue {
    t_qelem *head = nullptr;
    t_qelem **tail = &head;
};

Queue s_low;
Queue s_idle;
t_systhread_mutex s_lock = nullptr;
std::atomic<long> s_throttle{10};
std::atomic<void *> s_disable{nullptr};
std::atomic<char> s_inQueue{0};
t_class *s_qelemClass = nullptr;

void lock() { systhread_mutex_newlock(&s_lock, 0); }
void unlock() { systhread_mutex_unlock(s_lock); }

// Takes q out of the queue; the caller holds the lock and q is queued.
void removeLocked(Queue &queue, t_qelem *q)
{
    for (t_qelem **pp = &queue.head; *pp; pp = &(*pp)->q_next)
        if (*pp == q) {
            *pp = q->q_next;
            // When q is last, tail points into q and must move back. With A then B queued,
            // removing B leaves tail at A's q_next.
            if (queue.tail == &q->q_next)
                queue.tail = pp;
            break;
        }
    q->q_next = nullptr;
    q->q_set = 0;
}

void appendLocked(Queue &queue, t_qelem *q)
{
    q->q_next = nullptr;
    *queue.tail = q;
    queue.tail = &q->q_next;
    q->q_set = 1;
}

void frontLocked(Queue &queue, t_qelem *q)
{
    if (q->q_set)
        removeLocked(queue, q);
    q->q_next = queue.head;
    if (!queue.head)
        queue.tail = &q->q_next;
    queue.head = q;
    q->q_set = 1;
}

// Unlinks an element freed while queued, so the queue keeps no pointer to it.
void qelem_freemethod(t_qelem *q) { qelem_unset(q); }

t_class *qelemClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_qelemClass = class_new("", nullptr, as_method(qelem_freemethod), sizeof(t_qelem), nullptr, 0);
        lock();
        s_low.head = nullptr;
        s_low.tail = &s_low.head;
        unlock();
        gensym("qelem_setowner")->thing = reinterpret_cast<t_object *>(as_method(qelem_setowner));
    });
    return s_qelemClass;
}

// Stops at limit, so a long queue costs no full walk: with a limit of 10, 25 elements give 10 and
// 3 give 3.
long countUpTo(const Queue &queue, long limit)
{
    long n = 0;
    for (t_qelem *q = queue.head; q && n < limit; q = q->q_next)
        n++;
    return n;
}

// Takes the head off a non-empty queue; the lock is held.
t_qelem *popLocked(Queue &queue)
{
    t_qelem *q = queue.head;
    queue.head = q->q_next;
    if (!queue.head)
        queue.tail = &queue.head;
    q->q_next = nullptr;
    // Cleared before the element's function runs, so the function can queue its own element again.
    q->q_set = 0;
    return q;
}

// Queues q at the back (unless already queued) or moves it to the front,
// then wakes the main thread to run it.
void queueLow(t_qelem *q, bool front)
{
    if (!q)
        return;
    // Setting an element several times before it runs leaves one entry, and so one call.
    lock();
    if (front)
        frontLocked(s_low, q);
    else if (!q->q_set)
        appendLocked(s_low, q);
    unlock();
    kiv::tick::wake();
}

} // namespace

bool kiv::clocks::lowQueueEmpty()
{
    lock();
    const bool empty = s_low.head == nullptr;
    unlock();
    return empty;
}

extern "C" {

t_qelem *qelem_new(void *arg, method fn)
{
    t_class *k = qelemClass();
    if (!k)
        return nullptr;
    auto *q = static_cast<t_qelem *>(object_alloc(k));
    if (!q)
        return nullptr;
    q->q_next = nullptr;
    q->q_arg = static_cast<t_object *>(arg);
    q->q_fn = fn;
    q->q_set = 0;
    // With no owner set, sched_purgeqelems passes over the element, since it returns early for a
    // null owner.
    q->q_purgeowner = nullptr;
    return q;
}

void qelem_setowner(t_qelem *q, t_object *owner)
{
    if (!q)
        return;
    q->q_purgeowner = owner;
    if (owner)
        object_obex_needsqueuepurge_set(owner, 1);
}

void qelem_set(t_qelem *q) { queueLow(q, false); }
void qelem_front(t_qelem *q) { queueLow(q, true); }

void qelem_unset(t_qelem *q)
{
    if (!q)
        return;
    lock();
    if (q->q_set)
        removeLocked(s_low, q);
    unlock();
}

void qelem_free(t_qelem *q)
{
    if (q)
        object_free(q);
}

// These share the main queue with the plain calls, so elements set here are run by sched_dequeue.
void qelem_idleset(t_qelem *q) { qelem_set(q); }
void qelem_idlefront(t_qelem *q) { qelem_front(q); }
void qelem_idleunset(t_qelem *q) { qelem_unset(q); }
void qelem_idlefree(t_qelem *q) { qelem_free(q); }

void sched_dequeue(void)
{
    if (s_disable.load())
        return;
    if (!kiv::schedpoll::suspended() && !kiv::schedpoll::ignoringCancel() && CmdPeriodDown()) {
        ouchstring("Choose Resume to restart the scheduler.");
        kiv::clocks::stop();
        t_scheduler *g = scheduler_getglobal(0);
        critical_enter(g->s_clockregion);
        // Cuts each clock loose, saving its link first. Clearing c_list as well as c_next keeps a
        // clock from still naming the list it was dropped from.
        for (t_clock *c = g->s_clocks; c;) {
            t_clock *next = c->c_next;
            c->c_next = nullptr;
            c->c_list = nullptr;
            c = next;
        }
        g->s_clocks = nullptr;
        critical_exit(g->s_clockregion);
    }
    s_inQueue.store(1);
    kiv::clocks::bumpEvent();
    lock();
    // Fixed before the first call, so an element that sets itself again waits for a later pass:
    // with 3 queued and a throttle of 10, 3 calls are made even if each one requeues itself. The
    // head is still tested each round, because a function may unset other elements.
    long n = countUpTo(s_low, s_throttle.load());
    for (long i = 0; i < n && s_low.head; i++) {
        t_qelem *q = popLocked(s_low);
        t_object *arg = q->q_arg;
        method fn = q->q_fn;
        // Functions run without the lock, since they may call qelem_set or qelem_free, which take
        // it.
        unlock();
        // The element may be freed by its own function.
        eventcontext_begin(3, 0, nullptr, arg);
        if (fn)
            reinterpret_cast<void (*)(void *)>(fn)(arg);
        eventcontext_end();
        lock();
    }
    unlock();
    s_inQueue.store(0);
}

long sched_idledequeue(void)
{
    s_inQueue.store(1);
    kiv::clocks::bumpEvent();
    lock();
    long k = countUpTo(s_low, s_throttle.load());
    while (s_idle.head && k != 0) {
        t_qelem *q = popLocked(s_idle);
        t_object *arg = q->q_arg;
        method fn = q->q_fn;
        unlock();
        if (fn)
            reinterpret_cast<void (*)(void *)>(fn)(arg);
        lock();
        k--;
    }
    if (k == 0 && s_idle.head)
        k = -1;
    unlock();
    s_inQueue.store(0);
    return k < 10 ? 1 : 0;
}

void sched_purgeqelems(t_object *owner)
{
    if (!owner)
        return;
    // Deferred-call records are gathered under the lock and freed after it is dropped; other
    // elements of this owner are unlinked but not freed.
    std::vector<t_qelem *> records;
    lock();
    for (Queue *queue : {&s_low, &s_idle})
        for (t_qelem *q = queue->head; q;) {
            // The next element is read beforehand because removeLocked clears q_next.
            t_qelem *next = q->q_next;
            if (q->q_purgeowner == owner) {
                removeLocked(*queue, q);
                if (kiv::clocks::isDeferredCall(q))
                    records.push_back(q);
            }
            q = next;
        }
    unlock();
    for (t_qelem *q : records)
        kiv::clocks::deferredPurgeFree(q);
    sysqelem_purgeowner(owner);
}

long sched_setqueuethrottle(long n, long *old)
{
    long was = s_throttle.load();
    if (old)
        *old = was;
    // Passing -1 only reads the throttle; the earlier value comes back either way.
    if (n != -1)
        s_throttle.store(n);
    return was;
}

// A non-null p makes sched_dequeue return at once. The previous value is returned, so a caller can
// put it back.
void *sched_disablequeue(void *p) { return s_disable.exchange(p); }

// Another thread gets 0 even while the main thread is running elements.
long sched_isinqueue(void) { return s_inQueue.load() == 1 && systhread_ismainthread() ? 1 : 0; }

// Copies the pointers under the lock and posts after it; by then the elements are not
// dereferenced, just their addresses printed.
void sched_printqueue(void)
{
    std::vector<t_qelem *> items;
    lock();
    for (t_qelem *q = s_low.head; q; q = q->q_next)
        items.push_back(q);
    unlock();
    long i = 0;
    for (t_qelem *q : items)
        post("%ld: %lx", i++, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(q)));
}

} // extern "C"
