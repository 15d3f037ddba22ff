// Parallel tasks on worker pools, and background tasks with completions.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/workers.h"

using kiv::objsys::as_method;

// Declared at global scope, outside the unnamed namespace, so that it is the same type the pool
// field of a task points to.
struct _sysparallel_pool;

namespace {

// ---------------------------------------------------------------------------
// Worker pools

enum SlotState { Idle = 0, Run = 1, Quit = 3 };

// One pool thread and its mailbox. m guards worker, pool and state, and the thread holds it for
// the whole of a worker's run. The thread is created on first use and then waits on cv between
// runs.
struct Slot {
    t_systhread thread = 0;
    std::mutex m;
    std::condition_variable cv;
    t_sysparallel_worker *worker = nullptr;
    int state = Idle;
    struct _sysparallel_pool *pool = nullptr;
};

} // namespace

// m guards busy and claimed, and cv is signalled each time a slot finishes. Code that needs both
// locks takes the slot's m first and the pool's m second; the reverse order could deadlock with
// slotThread.
struct _sysparallel_pool {
    Slot slots[SYSPARALLEL_MAX_WORKERS];
    std::mutex m;
    std::condition_variable cv;
    // Slots handed a worker that has not finished yet; the executing thread waits for this to
    // reach 0.
    long busy = 0;
    bool claimed = false; // one execution at a time
};

namespace {

using Pool = struct _sysparallel_pool;

t_class *s_taskClass = nullptr;
t_class *s_workerClass = nullptr;
Pool *s_lowPool = nullptr;
Pool *s_mediumPool = nullptr;
Pool *s_highPool = nullptr;

// The time-constraint policy the pool threads of high-priority tasks take.
std::mutex s_policyLock;
bool s_policyCaptured = false;
int s_policy = SCHED_OTHER;
sched_param s_policyParam{};

// Records the scheduling policy of the calling thread, which is the one executing a high-priority
// task. The first success is kept for good; after a failure the next call tries again.
void capturePolicy()
{
    std::lock_guard<std::mutex> g(s_policyLock);
    if (s_policyCaptured)
        return;
    int rc = pthread_getschedparam(pthread_self(), &s_policy, &s_policyParam);
    if (rc != 0) {
        kiv_error("get_threadpolicy() time constraint failed. %d", rc);
        return;
    }
    s_policyCaptured = true;
}

// Gives the calling pool thread the recorded policy. With nothing recorded yet, the thread keeps
// the policy it was created with.
void applyPolicy()
{
    int policy;
    sched_param param;
    {
        std::lock_guard<std::mutex> g(s_policyLock);
        if (!s_policyCaptured)
            return;
        // Copied out so that the lock is not held during the system call.
        policy = s_policy;
        param = s_policyParam;
    }
    if (int rc = pthread_setschedparam(pthread_self(), policy, &param); rc != 0)
        kiv_error("set_threadpolicy() time constraint failed. %d", rc);
}

double now() { return systimer_gettime(); }

// Runs one worker on whichever thread calls it, be it a slot thread, the thread executing the task
// or a direct caller.
void runWorker(t_sysparallel_worker *w)
{
    // Read once before the worker runs, so both times are measured or both are 0 even if the proc
    // changes the task's benchmark flag.
    bool bench = w->task && w->task->benchmark;
    w->begintime = bench ? now() : 0;
    if (w->workerproc)
        reinterpret_cast<sysparallel_workerproc>(reinterpret_cast<void (*)()>(w->workerproc))(w);
    w->endtime = bench ? now() : 0;
}

// Loop of a slot's thread: wait for Run, run the worker, go Idle, report to the pool. The lock is
// released only inside wait, and Quit is tested before each pass, so a worker that has started is
// completed before the thread ends.
void *slotThread(Slot *slot)
{
    std::unique_lock<std::mutex> lk(slot->m);
    bool prioritySet = false;
    while (slot->state != Quit) {
        if (slot->state != Run) {
            slot->cv.wait(lk);
            continue;
        }
        // The thread's priority is set once, from the first task it runs; a later change of the
        // task's priority does not reach threads that already exist.
        if (!prioritySet && slot->worker && slot->worker->task) {
            prioritySet = true;
            char p = slot->worker->task->priority;
            if (p & SYSPARALLEL_PRIORITY_HIGH)
                applyPolicy();
            else if (p & SYSPARALLEL_PRIORITY_MEDIUM)
                systhread_setpriority(systhread_self(), 15);
        }
        runWorker(slot->worker);
        // The slot becomes Idle before busy drops, so when the executing thread sees busy at 0,
        // each slot it filled can be used again.
        slot->state = Idle;
        Pool *pool = slot->pool;
        std::lock_guard<std::mutex> g(pool->m);
        pool->busy -= 1;
        pool->cv.notify_all();
    }
    return nullptr;
}

// Stops and joins the pool's threads before deleting it, since they use the slots' locks until
// they return. A null pool is accepted.
void freePool(Pool *pool)
{
    if (!pool)
        return;
    for (Slot &s : pool->slots) {
        if (!s.thread)
            continue;
        {
            // This blocks while the slot is running a worker, because slotThread holds the same
            // lock during the run.
            std::lock_guard<std::mutex> g(s.m);
            s.state = Quit;
        }
        s.cv.notify_all();
        systhread_join(s.thread, nullptr);
        s.thread = 0;
    }
    delete pool;
}

// Picks the shared pool or one owned by the task. A task-local bit, or a priority of exactly 8 or
// 4, selects the task's own pool; a priority of 0 gets the shared one. Returns null when the
// chosen pool could not be allocated.
Pool *choosePool(t_sysparallel_task *x)
{
    auto p = static_cast<unsigned char>(x->priority);
    bool priv = (p & (SYSPARALLEL_PRIORITY_TASK_LOCAL | SYSPARALLEL_PRIORITY_TASK_LOCAL2)) || p == 8 || p == 4;
    if (!priv)
        return s_lowPool;
    if (p & SYSPARALLEL_PRIORITY_HIGH)
        capturePolicy();
    // Made on the first execution and kept until the task is freed, so its threads are reused by
    // later executions.
    if (!x->pool)
        x->pool = new (std::nothrow) Pool;
    return x->pool;
}

void taskFree(t_sysparallel_task *x)
{
    // The pool goes first, so that its threads are joined before the workers they were given are
    // released. A task that used only the shared pool has null here.
    freePool(x->pool);
    x->pool = nullptr;
    for (long i = 0; i < SYSPARALLEL_MAX_WORKERS; i++)
        if (t_sysparallel_worker *w = x->workers[i]) {
            x->workers[i] = nullptr;
            object_free(w);
        }
}

// A worker owns nothing: its data and task pointers are borrowed.
void workerFree(t_sysparallel_worker *) {}

void addAttr(t_class *c, const char *name, const char *type, size_t offset)
{
    if (t_object *a = attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(offset)))
        class_addattr(c, a);
}

void setUpParallel()
{
    // call_once makes threads that arrive together wait until the first has finished the set-up,
    // so none of them sees half-built classes or pools.
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *c = class_new("sysparallel_task", nullptr, as_method(taskFree), sizeof(t_sysparallel_task),
                               nullptr, 0);
        if (c) {
            class_obexoffset_set(c, offsetof(t_sysparallel_task, obex));
            class_addmethod(c, as_method(sysparallel_task_execute), "execute", 0);
            class_addmethod(c, as_method(sysparallel_task_cancel), "cancel", 0);
            addAttr(c, "priority", "char", offsetof(t_sysparallel_task, priority));
            addAttr(c, "benchmark", "char", offsetof(t_sysparallel_task, benchmark));
            addAttr(c, "iteration", "long", offsetof(t_sysparallel_task, iteration));
            addAttr(c, "begintime", "float64", offsetof(t_sysparallel_task, begintime));
            addAttr(c, "endtime", "float64", offsetof(t_sysparallel_task, endtime));
            // Registered last, once its methods and attributes have been added.
            class_register(CLASS_NOBOX, c);
        }
        // Stays null if the class could not be made; sysparallel_task_new tests for that.
        s_taskClass = c;
        c = class_new("sysparallel_worker", nullptr, as_method(workerFree), sizeof(t_sysparallel_worker), nullptr,
                      0);
        if (c) {
            class_obexoffset_set(c, offsetof(t_sysparallel_worker, obex));
            class_addmethod(c, as_method(sysparallel_worker_execute), "execute", 0);
            addAttr(c, "id", "long", offsetof(t_sysparallel_worker, id));
            addAttr(c, "begintime", "float64", offsetof(t_sysparallel_worker, begintime));
            addAttr(c, "endtime", "float64", offsetof(t_sysparallel_worker, endtime));
            class_register(CLASS_NOBOX, c);
        }
        s_workerClass = c;
        s_lowPool = new (std::nothrow) Pool;
        s_mediumPool = new (std::nothrow) Pool;
        s_highPool = new (std::nothrow) Pool;
    });
}

// ---------------------------------------------------------------------------
// Background tasks

struct MethodCall {
    // obj and cbobj are borrowed, while argv and cbargv are copies released by freeRequest. The cb
    // fields describe the message sent after the first one has returned.
    t_object *obj;
    symbol *sel;
    long argc;
    t_atom *argv;
    t_object *cbobj;
    symbol *cbsel;
    long cbargc;
    t_atom *cbargv;
};

struct Request {
    void *data;
    long state; // 1 queued, 2 running, 0 done
    long reserved;
    t_object *obj;
    void *args;
    method task;
    method complete;
    MethodCall *call; // owned, for method requests
};

constexpr int kThreads = 4;

// Never destroyed: background threads may still wait on them while the
// process exits, and destroying a waited-on condition blocks.
std::mutex &s_bgLock = *new std::mutex;
std::condition_variable &s_bgWake = *new std::condition_variable;
std::list<Request *> s_queued;
std::list<Request *> s_running;
t_systhread s_bgThreads[kThreads] = {};
bool s_bgStarted = false;
bool s_bgExit = false;
// The request this background thread is running: its own task and completion
// cannot wait for it to finish.
thread_local Request *t_current = nullptr;

void freeAtoms(t_atom *a)
{
    if (a)
        sysmem_freeptr(a);
}

// Frees the request and what it owns, which is the MethodCall and its two atom arrays. obj, args
// and data stay with whoever queued the request.
void freeRequest(Request *r)
{
    if (MethodCall *m = r->call) {
        freeAtoms(m->argv);
        freeAtoms(m->cbargv);
        delete m;
    }
    delete r;
}

// Returns false only when memory runs out. Empty input counts as success and leaves 0 and null.
// The outputs are cleared first, so they are valid to free after a failure too.
bool copyAtoms(long ac, const t_atom *av, long *outc, t_atom **outv)
{
    *outc = 0;
    *outv = nullptr;
    if (ac <= 0 || !av)
        return true;
    *outv = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(ac)));
    if (!*outv)
        return false;
    // A flat copy: symbols and objects inside the atoms are copied as pointers, so they must live
    // until the request has run.
    std::memcpy(*outv, av, sizeof(t_atom) * size_t(ac));
    *outc = ac;
    return true;
}

// Compares addresses without reading through r, because a handle may refer to a request that has
// already been freed.
bool contains(const std::list<Request *> &l, const void *r) { return std::find(l.begin(), l.end(), r) != l.end(); }

void call(method fn, Request *r)
{
    if (fn)
        reinterpret_cast<backgroundtask_fn>(reinterpret_cast<void (*)()>(fn))(r->obj, r->args, r);
}

void *bgThread(void *)
{
    // Linux allows a thread name 15 characters plus the terminator; this one uses 10.
    pthread_setname_np(pthread_self(), "kiv worker");
    std::unique_lock<std::mutex> lk(s_bgLock);
    while (!s_bgExit) {
        if (s_queued.empty()) {
            // The wait is bounded, so the loop looks at the exit flag and the queue again after 5
            // ms at the latest, even without a wake-up.
            s_bgWake.wait_for(lk, std::chrono::milliseconds(5));
            continue;
        }
        Request *r = s_queued.front();
        // Requests start in queue order, but with several threads they can finish in another
        // order. The move from queue to running list happens under one lock, so joiners find the
        // request in one of the two.
        s_queued.pop_front();
        s_running.push_back(r);
        r->state = 2;
        // The lock is dropped while user code runs; otherwise no other request could start, and a
        // task that queues another one would deadlock.
        lk.unlock();
        t_current = r;
        call(r->task, r);
        r->state = 0;
        // The completion runs on this same background thread. The request is still in the running
        // list, so a join also waits for the completion to return.
        call(r->complete, r);
        t_current = nullptr;
        lk.lock();
        // Unlisted and freed under one lock, so no other thread can find a freed request in the
        // list.
        s_running.remove(r);
        freeRequest(r);
    }
    return nullptr;
}

// The caller holds the lock.
bool startThreadsLocked()
{
    if (s_bgStarted)
        return true;
    s_bgStarted = true;
    int made = 0;
    for (auto &t : s_bgThreads) {
        // New threads block on s_bgLock until the caller releases it, so they first look at the
        // queue after the request has been added.
        long rc = systhread_create(as_method(bgThread), nullptr, 0, 0, 0, &t);
        if (rc != 0) {
            kiv_error("backgroundtask thread could not be created: %ld", rc);
            t = 0;
        } else {
            made++;
        }
    }
    // One working thread is enough to serve the queue.
    return made > 0;
}

// Takes ownership of r and frees it on each failure path, so callers must not touch it after -1.
long enqueue(Request *r, void **task)
{
    std::lock_guard<std::mutex> g(s_bgLock);
    if (s_bgExit || !startThreadsLocked()) {
        freeRequest(r);
        return -1;
    }
    // A list insertion can throw when memory runs out, and the exception must not leave through
    // the extern C functions that call this.
    try {
        s_queued.push_back(r);
    } catch (...) {
        freeRequest(r);
        return -1;
    }
    r->state = 1;
    // The handle is stored while the lock is held, so it is in place before any thread can start
    // the task.
    if (task)
        *task = r;
    s_bgWake.notify_one();
    return 0;
}

// Task step for method requests. It works from r->call and ignores the object and args parameters;
// the message's result is discarded.
void methodTask(t_object *, void *, Request *r)
{
    MethodCall *m = r->call;
    if (m && m->obj && m->sel)
        object_method_typed(m->obj, m->sel, m->argc, m->argv, nullptr);
}

// Completion step for method requests; without a callback object or selector nothing is sent.
void methodComplete(t_object *, void *, Request *r)
{
    MethodCall *m = r->call;
    if (m && m->cbobj && m->cbsel)
        object_method_typed(m->cbobj, m->cbsel, m->cbargc, m->cbargv, nullptr);
}

// A request concerns its own object and also the receiver of its callback: one that runs on A and
// reports to B matches both.
bool concerns(const Request *r, const t_object *obj)
{
    if (r->obj == obj)
        return true;
    return r->call && (r->call->obj == obj || r->call->cbobj == obj);
}

// Takes a snapshot under the lock, queued requests first. Requests added afterwards are not in it,
// and the ones listed may finish before the caller gets to them.
std::vector<Request *> requestsOf(t_object *obj)
{
    std::vector<Request *> out;
    std::lock_guard<std::mutex> g(s_bgLock);
    for (auto *l : {&s_queued, &s_running})
        for (Request *r : *l)
            if (concerns(r, obj))
                out.push_back(r);
    return out;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Parallel tasks

long sysparallel_processorcount(void)
{
    // The affinity mask comes first because it respects limits on the calling thread: with 4 of 16
    // processors allowed, the result is 4. If that call fails, the number of online processors is
    // used, and 1 as the last resort.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

// Makes a single worker with id 0. The task is required but not changed: sysparallel_task_new
// itself puts the workers it makes into the task's array.
t_sysparallel_worker *sysparallel_worker_new(void *data, method workerproc, t_sysparallel_task *task)
{
    if (!workerproc || !task)
        return nullptr;
    setUpParallel();
    if (!s_workerClass)
        return nullptr;
    auto *w = static_cast<t_sysparallel_worker *>(object_alloc(s_workerClass));
    if (!w)
        return nullptr;
    w->data = data;
    w->workerproc = workerproc;
    w->task = task;
    w->id = 0;
    w->begintime = w->endtime = 0;
    return w;
}

t_atom_long sysparallel_worker_execute(t_sysparallel_worker *x)
{
    if (x)
        runWorker(x);
    return 0;
}

// Meant for workers made directly with sysparallel_worker_new; those in a task's workers array are
// released by taskFree.
void sysparallel_worker_free(t_sysparallel_worker *x)
{
    if (x)
        object_free(x);
}

// Makes a task together with all the workers it can ever use. A count of 0 or less means one per
// processor, and the result is capped at SYSPARALLEL_MAX_WORKERS.
t_sysparallel_task *sysparallel_task_new(void *data, method workerproc, long maxworkercount)
{
    if (!workerproc)
        return nullptr;
    setUpParallel();
    if (!s_taskClass)
        return nullptr;
    long n = maxworkercount;
    if (n <= 0)
        n = sysparallel_processorcount();
    n = std::min<long>(n, SYSPARALLEL_MAX_WORKERS);
    auto *x = static_cast<t_sysparallel_task *>(object_alloc(s_taskClass));
    if (!x)
        return nullptr;
    x->data = data;
    x->workerproc = workerproc;
    x->workercount = n;
    // The array and the pool pointer must be cleared before the loop below, because a failure
    // there frees the task, and taskFree walks both.
    std::fill(std::begin(x->workers), std::end(x->workers), nullptr);
    x->priority = 0;
    x->benchmark = 0;
    x->iteration = 0;
    x->begintime = x->endtime = 0;
    x->cancel = 0;
    x->pool = nullptr;
    x->maxworkercount = n;
    x->flags = 0;
    for (long i = 0; i < n; i++) {
        t_sysparallel_worker *w = sysparallel_worker_new(data, workerproc, x);
        if (!w) {
            // Frees the workers made so far as well, through taskFree.
            object_free(x);
            return nullptr;
        }
        w->id = i;
        x->workers[i] = w;
    }
    return x;
}

// Sets how many workers the next execution uses: 0 asks for one per processor, and the sign is
// ignored. With a maximum of 4, -3 gives 3 and 10 gives 4. The result is 0 in each case.
long sysparallel_task_workercount(t_sysparallel_task *x, long n)
{
    if (!x)
        return 0;
    long count = n == 0 ? sysparallel_processorcount() : std::labs(n);
    x->workercount = std::clamp<long>(count, 1, x->maxworkercount);
    return 0;
}

void sysparallel_task_data(t_sysparallel_task *x, void *data)
{
    if (!x)
        return;
    x->data = data;
    // Goes up to the maximum and not the current count, so workers left out now have the new data
    // if the count is raised later.
    for (long i = 0; i < x->maxworkercount; i++)
        if (x->workers[i])
            x->workers[i]->data = data;
}

void sysparallel_task_workerproc(t_sysparallel_task *x, method workerproc)
{
    if (!x)
        return;
    x->workerproc = workerproc;
    for (long i = 0; i < x->maxworkercount; i++)
        if (x->workers[i])
            x->workers[i]->workerproc = workerproc;
}

// Runs the workers in parallel and returns once all have finished. A result of -1 means nothing
// ran: no task, no pool, or the pool is in use. A worker that executes another task on the same
// claimed pool therefore gets -1 and does not deadlock.
t_atom_long sysparallel_task_execute(t_sysparallel_task *x)
{
    if (!x)
        return -1;
    Pool *pool = choosePool(x);
    if (!pool)
        return -1;
    const long saved = x->workercount;
    // The hand-out loop and the final wait both rely on this one reading, whatever happens to the
    // field during the run.
    const long count = std::clamp<long>(saved, 1, x->maxworkercount);
    // Claiming the pool and handing out its slots happen under one claim:
    // a second execution can never take slots this one is filling.
    {
        std::lock_guard<std::mutex> g(pool->m);
        if (pool->claimed || pool->busy > 0)
            return -1;
        // A single worker runs on this thread and needs no slot, so the pool is left unclaimed.
        if (count >= 2) {
            pool->claimed = true;
            pool->busy = 0;
        }
    }
    x->begintime = x->benchmark ? now() : 0;
    std::vector<t_sysparallel_worker *> onCaller;
    // Hands out all workers but the last, which this thread runs itself: with a count of 4, slots
    // 0 to 2 get workers 0 to 2 and worker 3 runs here.
    for (long i = 0; i + 1 < count; i++) {
        Slot &s = pool->slots[i];
        t_sysparallel_worker *w = x->workers[i];
        std::unique_lock<std::mutex> lk(s.m);
        // A claimed pool's slots are idle; a slot that is not, or whose thread
        // cannot be made, has its worker run here: no worker is skipped.
        if (s.state != Idle) {
            onCaller.push_back(w);
            continue;
        }
        // The slot lock is held here, so a new thread waits in slotThread until worker, pool and
        // state are set.
        if (!s.thread && systhread_create(as_method(slotThread), &s, 0, 0, 0, &s.thread) != 0) {
            s.thread = 0;
            onCaller.push_back(w);
            continue;
        }
        {
            // Counted before the slot is released to run, so the final wait cannot see 0 while
            // this worker is still to start.
            std::lock_guard<std::mutex> g(pool->m);
            pool->busy += 1;
        }
        s.worker = w;
        s.pool = pool;
        s.state = Run;
        lk.unlock();
        s.cv.notify_one();
    }
    for (t_sysparallel_worker *w : onCaller)
        runWorker(w);
    runWorker(x->workers[count - 1]);
    if (count >= 2) {
        std::unique_lock<std::mutex> lk(pool->m);
        // The workers use the task and its data, so the function must not return before they are
        // done. Only then is the claim given up for the next execution.
        pool->cv.wait(lk, [pool] { return pool->busy <= 0; });
        pool->claimed = false;
    }
    x->endtime = x->benchmark ? now() : 0;
    x->workercount = saved;
    return 0;
}

// Only raises the flag. Running workers are not interrupted, so a worker proc that should stop
// early has to read it.
void sysparallel_task_cancel(t_sysparallel_task *x)
{
    if (x)
        x->cancel = 1;
}

// Prints the times of the last execution; without the benchmark flag they are 0. Two workers
// taking 10 and 20 give an average of 15.
void sysparallel_task_benchprint(t_sysparallel_task *x)
{
    if (!x)
        return;
    post("SYSPARALLEL BENCH");
    post("PROCESSOR COUNT: %d", int(sysparallel_processorcount()));
    post("WORKER COUNT: %d", int(x->workercount));
    post("TOTAL TASK TIME:  %f", x->endtime - x->begintime);
    double sum = 0;
    for (long i = 0; i < x->workercount; i++) {
        t_sysparallel_worker *w = i < SYSPARALLEL_MAX_WORKERS ? x->workers[i] : nullptr;
        if (!w) {
            post("error trying to print worker[%d]", int(i));
            continue;
        }
        double d = w->endtime - w->begintime;
        sum += d;
        post("WORKER[%d] TIME:  %f", int(i), d);
    }
    post("AVERAGE WORKER TIME: %f", x->workercount > 0 ? sum / double(x->workercount) : 0.0);
}

void sysparallel_task_free(t_sysparallel_task *x)
{
    if (x)
        object_free(x);
}

// ---------------------------------------------------------------------------
// Background tasks

long backgroundtask_execute(t_object *obj, void *args, method cb, method complete, void **task, void *data)
{
    // obj and args are stored as plain pointers and must stay valid until the request has finished
    // or been removed. Either function may be null, in which case that step is skipped.
    auto *r = new (std::nothrow) Request{data, 1, 0, obj, args, cb, complete, nullptr};
    if (!r)
        return -1;
    return enqueue(r, task);
}

// Sends meth to obj on a background thread, then cbmeth to cbobj on the same thread. Both atom
// arrays are copied, so the caller may release its own as soon as this returns.
long backgroundtask_execute_method(t_object *obj, t_symbol *meth, long ac, t_atom *av, t_object *cbobj,
                                   t_symbol *cbmeth, long cbac, t_atom *cbav, void **task, void *data)
{
    // The counts and arrays start empty, so freeRequest can clean up after a copy that failed
    // halfway: if the second one fails, the first is freed and the other is null.
    auto *m = new (std::nothrow) MethodCall{obj, meth, 0, nullptr, cbobj, cbmeth, 0, nullptr};
    if (!m)
        return -1;
    auto *r = new (std::nothrow) Request{data, 1, 0, obj, nullptr, as_method(methodTask),
                                         as_method(methodComplete), m};
    if (!r) {
        // Nothing has been copied yet, so deleting the structure is enough.
        delete m;
        return -1;
    }
    if (!copyAtoms(ac, av, &m->argc, &m->argv) || !copyAtoms(cbac, cbav, &m->cbargc, &m->cbargv)) {
        freeRequest(r);
        return -1;
    }
    return enqueue(r, task);
}

// Waits for the task and its completion. Returns 0 after waiting, or if no background thread was
// ever started, and -1 if the handle is no longer listed, as when the request has already
// finished.
long backgroundtask_join(void *task)
{
    std::unique_lock<std::mutex> lk(s_bgLock);
    if (!s_bgStarted)
        return 0;
    if (!contains(s_queued, task) && !contains(s_running, task))
        return -1;
    // Waiting here for the request this thread is running would never end.
    if (task == t_current)
        return -1;
    while (contains(s_queued, task) || contains(s_running, task)) {
        // The lock must be free during the sleep, because the background thread needs it to take
        // the request off the list.
        lk.unlock();
        systhread_sleep(5);
        lk.lock();
    }
    return 0;
}

// A queued request is removed without running its task or completion, and the result is 0. A
// running one cannot be stopped, so this waits for it and returns 1, which is also the result for
// a handle that is not listed.
long backgroundtask_cancel(void *task)
{
    std::unique_lock<std::mutex> lk(s_bgLock);
    if (!s_bgStarted)
        return 0;
    auto it = std::find(s_queued.begin(), s_queued.end(), task);
    if (it != s_queued.end()) {
        // Once off the queue no background thread can reach the request, so it is freed after the
        // lock is released.
        Request *r = *it;
        s_queued.erase(it);
        lk.unlock();
        freeRequest(r);
        return 0;
    }
    // Its own task or completion: it finishes once they return.
    if (task == t_current)
        return 1;
    while (contains(s_running, task)) {
        lk.unlock();
        systhread_sleep(5);
        lk.lock();
    }
    return 1;
}

// Waits for the requests that concern obj at the time of the call. When called from one of those
// requests, that one is skipped and the others are still waited for.
void backgroundtask_join_object(t_object *obj)
{
    for (Request *r : requestsOf(obj))
        backgroundtask_join(r);
}

// Drops the queued requests of obj and waits for the running ones, except one that is making this
// call.
void backgroundtask_purge_object(t_object *obj)
{
    for (Request *r : requestsOf(obj))
        backgroundtask_cancel(r);
}

void backgroundtask_shutdown(void)
{
    std::list<Request *> dropped;
    {
        std::lock_guard<std::mutex> g(s_bgLock);
        if (s_bgExit)
            return;
        // The flag is not cleared again, so later requests are refused with -1. Setting it under
        // the lock also means no thread can be started after this point.
        s_bgExit = true;
        // Queued requests are taken away unrun, and their completions are not called.
        dropped.swap(s_queued);
    }
    s_bgWake.notify_all();
    // Requests running now finish; their threads are joined before anything
    // they use is released.
    for (auto &t : s_bgThreads)
        if (t) {
            // Joined without holding s_bgLock, since each thread needs it to finish its request
            // and leave its loop.
            systhread_join(t, nullptr);
            t = 0;
        }
    for (Request *r : dropped)
        freeRequest(r);
}

} // extern "C"
