/*
 * Tests running one function on several workers in parallel and running single requests on
 * background threads. The parallel tests hand a shared WorkLog to countWorker, which counts runs
 * per worker and notes which ones ran on the calling thread. The background tests do the same with
 * Bg and its task and completion functions. In both, a hold flag keeps functions busy while a
 * counter tells the test that they have started, so a test waits for the counter, makes its checks
 * and then clears the flag before it joins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/clock_probe.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/workers.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace clocktest;

namespace {

// Shared by all workers of a task, and in some tests by two tasks, hence the atomics. The arrays
// are indexed by worker id and therefore sized for the largest possible worker count.
struct WorkLog {
    std::atomic<int> count[SYSPARALLEL_MAX_WORKERS];
    std::atomic<bool> onCaller[SYSPARALLEL_MAX_WORKERS];
    // The thread expected to call execute. The constructor takes the creating thread, so a test
    // that executes from another thread must overwrite this before it starts.
    pthread_t caller;
    std::atomic<bool> hold{false};
    std::atomic<int> started{0};
    WorkLog()
    {
        // The array elements have no initializer of their own, and before C++20 a
        // default-constructed atomic holds no defined value.
        for (auto &c : count)
            c = 0;
        for (auto &c : onCaller)
            c = false;
        caller = pthread_self();
    }
};

// Counts itself as started before waiting at the gate and as run after it. While hold is set,
// started can reach the number of workers with each count still at zero.
void countWorker(t_sysparallel_worker *w)
{
    auto *r = static_cast<WorkLog *>(w->data);
    r->started++;
    while (r->hold.load())
        std::this_thread::yield();
    r->count[w->id]++;
    // The flag is set but not cleared, so after many rounds it tells whether the worker ever ran
    // on the caller.
    if (pthread_equal(pthread_self(), r->caller))
        r->onCaller[w->id] = true;
}

class Workers : public ::testing::Test {
protected:
    void SetUp() override { obex_init(); }
};

TEST_F(Workers, WorkerCountsAtCreationAndInUse)
{
    WorkLog r;
    const long procs = std::min<long>(sysparallel_processorcount(), SYSPARALLEL_MAX_WORKERS);
    // Zero and negative requests give one worker per processor, limited to the maximum, and 100 is
    // cut to 64.
    const struct {
        long asked, made;
    } made[] = {{0, procs}, {-2, procs}, {100, 64}, {64, 64}, {3, 3}, {1, 1}};
    for (const auto &c : made) {
        t_sysparallel_task *x = sysparallel_task_new(&r, M(countWorker), c.asked);
        ASSERT_NE(x, nullptr) << c.asked;
        EXPECT_EQ(x->maxworkercount, c.made) << c.asked;
        EXPECT_EQ(x->workercount, c.made) << c.asked;
        for (long i = 0; i < c.made; i++)
            EXPECT_EQ(x->workers[i]->id, i);
        // The entry behind the last worker is null, so three workers leave workers[3] empty. A
        // full set is skipped because that index would lie beyond the maximum.
        if (c.made < SYSPARALLEL_MAX_WORKERS)
            EXPECT_EQ(x->workers[c.made], nullptr);
        sysparallel_task_free(x);
    }
    EXPECT_EQ(sysparallel_task_new(&r, nullptr, 4), nullptr);

    t_sysparallel_task *x = sysparallel_task_new(&r, M(countWorker), 8);
    // A negative value counts by its size, so -3 uses three workers. 20 is cut to the eight that
    // were created, not to the five in use just before, and 0 means the processor count, again at
    // most eight.
    const struct {
        long set, inUse;
    } use[] = {{-3, 3}, {5, 5}, {20, 8}, {0, std::min<long>(sysparallel_processorcount(), 8)}};
    for (const auto &c : use) {
        EXPECT_EQ(sysparallel_task_workercount(x, c.set), 0);
        EXPECT_EQ(x->workercount, c.inUse) << c.set;
    }
    sysparallel_task_free(x);
}

TEST_F(Workers, EveryWorkerRunsOnceAndTheCallerRunsTheLast)
{
    const struct {
        long workers;
        char priority;
    } cases[] = {{1, 0}, {2, 0}, {8, 0}, {64, 0}, {8, 4}, {8, 0x20}, {16, 8}};
    for (const auto &c : cases) {
        WorkLog r;
        t_sysparallel_task *x = sysparallel_task_new(&r, M(countWorker), c.workers);
        ASSERT_NE(x, nullptr);
        x->priority = c.priority;
        // The same task is executed again and again. A count of exactly 50 shows that no round
        // skipped a worker, ran it twice or returned before it had finished.
        const int rounds = 50;
        for (int i = 0; i < rounds; i++)
            ASSERT_EQ(sysparallel_task_execute(x), 0);
        for (long i = 0; i < c.workers; i++)
            EXPECT_EQ(r.count[i].load(), rounds) << "worker " << i << " of " << c.workers;
        EXPECT_TRUE(r.onCaller[c.workers - 1].load());
        // With a single worker, worker 0 is also the last one and runs on the caller, so this
        // check needs at least two.
        if (c.workers >= 2)
            EXPECT_FALSE(r.onCaller[0].load()) << "the others run on pool threads";
        EXPECT_EQ(x->workercount, c.workers);
        sysparallel_task_free(x);
    }
}

TEST_F(Workers, ABusySharedPoolRefusesASecondExecution)
{
    WorkLog slow, other;
    t_sysparallel_task *a = sysparallel_task_new(&slow, M(countWorker), 4);
    t_sysparallel_task *b = sysparallel_task_new(&other, M(countWorker), 4);
    // Logs into the same WorkLog as b. After it runs, a count of 1 for worker 0 also proves that
    // the refused execution of b added nothing.
    t_sysparallel_task *own = sysparallel_task_new(&other, M(countWorker), 2);
    own->priority = SYSPARALLEL_PRIORITY_TASK_LOCAL;
    // Must be set before the thread starts, or the workers of a could pass the gate and free the
    // pool too early.
    slow.hold = true;
    std::thread t([&] {
        slow.caller = pthread_self();
        EXPECT_EQ(sysparallel_task_execute(a), 0);
    });
    // Waits until all four workers of a are inside the function. Before that, b might be tried
    // while the pool is still free.
    while (slow.started.load() < 4)
        std::this_thread::yield();
    EXPECT_EQ(sysparallel_task_execute(b), -1);
    for (long i = 0; i < 4; i++)
        EXPECT_EQ(other.count[i].load(), 0);
    // A private pool is independent.
    EXPECT_EQ(sysparallel_task_execute(own), 0);
    EXPECT_EQ(other.count[0].load(), 1);
    // The gate has to open before the join, because execute in the other thread does not return
    // while its workers are held.
    slow.hold = false;
    t.join();
    // Once the first execution has returned, the same task b that was refused is accepted.
    EXPECT_EQ(sysparallel_task_execute(b), 0);
    for (t_sysparallel_task *x : {a, b, own})
        sysparallel_task_free(x);
}

// Two threads compete for the shared pool. A refusal is allowed, but an execution that reports
// success must have run all six workers exactly once.
TEST_F(Workers, ConcurrentCallersNeverLoseWorkers)
{
    WorkLog r1, r2;
    t_sysparallel_task *a = sysparallel_task_new(&r1, M(countWorker), 6);
    t_sysparallel_task *b = sysparallel_task_new(&r2, M(countWorker), 6);
    std::atomic<int> okA{0}, okB{0};
    auto hammer = [](t_sysparallel_task *x, WorkLog *r, std::atomic<int> *ok) {
        r->caller = pthread_self();
        for (int i = 0; i < 300; i++)
            if (sysparallel_task_execute(x) == 0)
                (*ok)++;
    };
    std::thread ta(hammer, a, &r1, &okA), tb(hammer, b, &r2, &okB);
    ta.join();
    tb.join();
    // If 180 of the 300 attempts of a succeeded, each of its six counters must read 180. A refused
    // attempt that ran some workers would push a counter above that.
    for (long i = 0; i < 6; i++) {
        EXPECT_EQ(r1.count[i].load(), okA.load()) << i;
        EXPECT_EQ(r2.count[i].load(), okB.load()) << i;
    }
    // Without one success all counters would be zero and the comparisons above would hold without
    // testing anything.
    EXPECT_GT(okA.load() + okB.load(), 0);
    sysparallel_task_free(a);
    sysparallel_task_free(b);
}

TEST_F(Workers, BenchmarkRecordsTimesAndPrintsThem)
{
    WorkLog r;
    t_sysparallel_task *x = sysparallel_task_new(&r, M(countWorker), 2);
    EXPECT_EQ(object_attr_setchar(x, gensym("benchmark"), 1), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("iteration")), 0);
    ASSERT_EQ(sysparallel_task_execute(x), 0);
    EXPECT_GT(x->endtime, 0);
    EXPECT_GE(x->endtime, x->begintime);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, gensym("endtime")), x->endtime);
    // A worker can't begin before its task did, nor end before it began. Equal times are accepted,
    // since a short run may fall within one clock step.
    for (long i = 0; i < 2; i++) {
        EXPECT_GE(x->workers[i]->endtime, x->workers[i]->begintime);
        EXPECT_GE(x->workers[i]->begintime, x->begintime);
        EXPECT_EQ(object_attr_getlong(x->workers[i], gensym("id")), i);
    }
    kivtest::PostCapture cap;
    sysparallel_task_benchprint(x);
    auto t = cap.texts();
    // Five fixed texts (title, processors, workers, total and average) and one per worker: 5 + 2 =
    // 7. The average therefore sits at index 6, behind both workers.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_NE(t[0].find("SYSPARALLEL BENCH"), std::string::npos);
    EXPECT_NE(t[1].find("PROCESSOR COUNT: " + std::to_string(sysparallel_processorcount())), std::string::npos);
    EXPECT_NE(t[2].find("WORKER COUNT: 2"), std::string::npos);
    EXPECT_NE(t[3].find("TOTAL TASK TIME:  "), std::string::npos);
    EXPECT_NE(t[4].find("WORKER[0] TIME:  "), std::string::npos);
    EXPECT_NE(t[6].find("AVERAGE WORKER TIME: "), std::string::npos);
    // "execute" and "cancel" are messages too.
    object_method(x, gensym("execute"));
    // One run came from the direct call above and the second from the message.
    EXPECT_EQ(r.count[0].load(), 2);
    object_method(x, gensym("cancel"));
    EXPECT_EQ(x->cancel, 1);
    sysparallel_task_free(x);
}

// ---- background tasks ----

struct Bg {
    // While set, bgTask stays inside its loop and occupies its thread.
    std::atomic<bool> hold{false};
    std::atomic<int> tasks{0};
    std::atomic<int> completions{0};
    // Set when a task finds itself on the main thread, and not cleared afterwards, so one such run
    // is enough to fail the check.
    std::atomic<bool> onMain{false};
};

// Raises tasks before it waits at the gate, so a test can see that the task has begun while it is
// still held.
void bgTask(t_object *, void *args, void *)
{
    auto *b = static_cast<Bg *>(args);
    if (systhread_ismainthread())
        b->onMain = true;
    b->tasks++;
    while (b->hold.load())
        systhread_sleep(1);
    // Keeps the task busy a little longer after the gate, so that a join or cancel made right
    // after its start normally meets a running request.
    systhread_sleep(10);
}
void bgDone(t_object *, void *args, void *) { static_cast<Bg *>(args)->completions++; }

TEST(BackgroundTask, RunsTaskThenCompletionAwayFromTheMainThread)
{
    Bg b;
    void *req = nullptr;
    ASSERT_EQ(backgroundtask_execute(nullptr, &b, M(bgTask), M(bgDone), &req, nullptr), 0);
    ASSERT_NE(req, nullptr);
    // Returns once the completion has run as well, which is why both counters can be checked
    // without waiting. A second join on the same request answers -1.
    EXPECT_EQ(backgroundtask_join(req), 0);
    EXPECT_EQ(b.tasks.load(), 1);
    EXPECT_EQ(b.completions.load(), 1);
    EXPECT_FALSE(b.onMain.load());
    EXPECT_EQ(backgroundtask_join(req), -1) << "already finished";
}

TEST(BackgroundTask, CancelQueuedNeverRunsCancelRunningWaits)
{
    Bg blockers, queued, running;
    blockers.hold = true;
    // The test relies on these four requests occupying all the background threads, so that the
    // next one has to stay in the queue.
    void *r[4];
    for (auto &q : r)
        ASSERT_EQ(backgroundtask_execute(nullptr, &blockers, M(bgTask), M(bgDone), &q, nullptr), 0);
    while (blockers.tasks.load() < 4)
        systhread_sleep(1);
    void *waiting = nullptr;
    ASSERT_EQ(backgroundtask_execute(nullptr, &queued, M(bgTask), M(bgDone), &waiting, nullptr), 0);
    // Cancelled while the gate is still closed, so the request has not begun. The answer 0 stands
    // for a request that was removed, against 1 for a running one below.
    EXPECT_EQ(backgroundtask_cancel(waiting), 0);
    blockers.hold = false;
    // The counters of the cancelled request are read after the blockers are done, when threads
    // were free to pick it up had it still been queued.
    for (auto &q : r)
        backgroundtask_join(q);
    EXPECT_EQ(queued.tasks.load(), 0);
    EXPECT_EQ(queued.completions.load(), 0);

    void *busy = nullptr;
    ASSERT_EQ(backgroundtask_execute(nullptr, &running, M(bgTask), M(bgDone), &busy, nullptr), 0);
    // The task must have begun, or cancel would remove it from the queue instead of waiting for
    // it.
    while (running.tasks.load() < 1)
        systhread_sleep(1);
    EXPECT_EQ(backgroundtask_cancel(busy), 1);
    EXPECT_EQ(running.completions.load(), 1) << "the caller waited for the completion";
}

// A completion that joins and purges the requests of its own object, as an
// object's clean-up may: its own request is among them.
std::atomic<int> g_selfCalls{0};
// Serves as both task and completion, so one request passes through here twice. From inside the
// request, the two object-wide calls must skip it, join must answer -1 and cancel 1. Were one of
// them to wait, the function would not reach the counter.
void bgSelfPurge(t_object *obj, void *, void *request)
{
    backgroundtask_join_object(obj);
    backgroundtask_purge_object(obj);
    if (backgroundtask_join(request) == -1 && backgroundtask_cancel(request) == 1)
        g_selfCalls++;
}

TEST(BackgroundTask, ARequestNeverWaitsForItself)
{
    // Static, so its address stays valid for a request that is still finishing when the test
    // returns.
    static t_object owner; // only compared, never sent anything
    g_selfCalls = 0;
    void *req = nullptr;
    ASSERT_EQ(backgroundtask_execute(&owner, nullptr, M(bgSelfPurge), M(bgSelfPurge), &req, nullptr), 0);
    // Polls for about three seconds instead of joining, so a request that waits for itself fails
    // the test rather than hanging it.
    for (int i = 0; i < 300 && g_selfCalls.load() < 2; i++)
        systhread_sleep(10);
    EXPECT_EQ(g_selfCalls.load(), 2) << "the task or its completion waited for itself";
}

// The header comes first because the object system treats the start of the allocated memory as a
// t_object.
struct Target {
    t_object ob;
};
// Messages are logged from background threads while the test reads the list on its own, so both
// sides take this lock.
std::mutex g_msgLock;
std::vector<std::string> g_msgs;
// Logs the selector and its arguments as one line, such as "work 1 2". The text is built before
// the lock is taken, which keeps the locked part short.
void target_msg(Target *, t_symbol *s, long ac, t_atom *av)
{
    std::string m = s->name;
    for (long i = 0; i < ac; i++)
        m += " " + std::to_string(atom_getlong(av + i));
    std::lock_guard<std::mutex> g(g_msgLock);
    g_msgs.push_back(m);
}

TEST(BackgroundTask, MethodRequestsSendCopiedMessagesAndJoinByObject)
{
    obex_init();
    // The static local creates the class on the first run, so repeating the test in one process
    // does not create it again.
    static t_class *c = [] {
        t_class *k = class_new("workerstest_target", nullptr, nullptr, sizeof(Target), nullptr, 0);
        class_addmethod(k, M(target_msg), "work", A_GIMME, 0);
        class_addmethod(k, M(target_msg), "done", A_GIMME, 0);
        return k;
    }();
    auto *x = static_cast<Target *>(object_alloc(c));
    auto *y = static_cast<Target *>(object_alloc(c));
    t_atom a[2], d[1];
    atom_setlong(a, 1);
    atom_setlong(a + 1, 2);
    atom_setlong(d, 9);
    g_msgs.clear();
    // The task message goes to x and the completion message to y, so the request involves two
    // objects.
    ASSERT_EQ(backgroundtask_execute_method(&x->ob, gensym("work"), 2, a, &y->ob, gensym("done"), 1, d, nullptr,
                                            nullptr),
              0);
    atom_setlong(a, 100); // the request holds its own copy
    // y receives just the completion, yet joining on it must wait for the whole request. Otherwise
    // the list could still lack an entry when it is compared.
    backgroundtask_join_object(&y->ob);
    {
        std::lock_guard<std::mutex> g(g_msgLock);
        // The order counts: the completion is sent after the task. Had the request kept a pointer
        // to a, the first line could read "work 100 2".
        EXPECT_EQ(g_msgs, (std::vector<std::string>{"work 1 2", "done 9"}));
    }
    object_free(x);
    object_free(y);
}

// Shutting down affects the whole process and would make later requests fail, so it happens in a
// child process that reports through its exit code.
TEST(BackgroundTaskDeathTest, ShutdownJoinsThreadsAndRefusesNewRequests)
{
    // This style runs the test program anew for the child instead of continuing from a plain fork,
    // which would carry over just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child waits until the task has begun, so that shutdown meets a running request and not a
    // queued one. It leaves through _Exit, which skips static destructors and exit handlers.
    EXPECT_EXIT(
        {
            Bg b;
            void *req = nullptr;
            backgroundtask_execute(nullptr, &b, M(bgTask), M(bgDone), &req, nullptr);
            while (b.tasks.load() < 1)
                systhread_sleep(1);
            backgroundtask_shutdown();
            // The running request finished before the threads were joined.
            bool ok = b.completions.load() == 1 &&
                      backgroundtask_execute(nullptr, &b, M(bgTask), M(bgDone), nullptr, nullptr) == -1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace KIV_TEST_UNIT
