/*
 * Tests the thread layer with real threads: creation, sleep, stack limits, priorities, keys,
 * mutexes, conditions, read-write locks and critical regions. A body is a std::function passed by
 * address, and its result comes back as the join status. Whether a lock is held is mostly judged
 * from a second thread, since the owner's own try-lock succeeds on a recursive one. Values shared
 * with a running thread are atomic or guarded by the lock under test; others are read after the
 * join.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/kernel/threadstate.h"
#include "kiv/systhread.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;
using Body = std::function<void *()>;

// p is the address of the caller's Body, not a copy. The pointer the body returns becomes the
// thread's status.
void *runBody(void *p)
{
    return (*static_cast<Body *>(p))();
}

// Only the pointer's type changes: runBody still takes one pointer and returns one, and has to be
// called that way.
method bodyEntry()
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(runBody));
}

// Starts body on a kernel thread; body must outlive the thread.
t_systhread start(Body &body, long priority = 0)
{
    t_systhread t{};
    EXPECT_EQ(systhread_create(bodyEntry(), &body, 0, priority, 0, &t), 0);
    return t;
}

unsigned joinStatus(t_systhread t)
{
    // Starts with all bits set, so a join that writes nothing is not taken for status 0.
    unsigned status = 0xFFFFFFFF;
    EXPECT_EQ(systhread_join(t, &status), 0);
    return status;
}

// Uses the steady clock, so a change of the system time cannot bend a measurement. Fractions of a
// millisecond are kept.
double elapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Runs fn on another thread and answers its result.
template <typename F>
auto elsewhere(F fn)
{
    // The result type must be default-constructible. The join makes the captures by reference
    // valid, but it also blocks the caller, so fn must not wait for anything the caller holds.
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

} // namespace

TEST(Systhread, CreateAndJoinPassArgumentAndStatus)
{
    int seen = 0;
    Body body = [&]() -> void * {
        seen = 41;
        return reinterpret_cast<void *>(static_cast<uintptr_t>(0x100000007ULL)); // low 32 bits only
    };
    EXPECT_EQ(joinStatus(start(body)), 7u);
    EXPECT_EQ(seen, 41);

    // The exit ends the thread inside the body: status 12 arrives, not the 0 that the return would
    // give.
    Body exits = []() -> void * {
        systhread_exit(12);
        return nullptr;
    };
    EXPECT_EQ(joinStatus(start(exits)), 12u);

    unsigned untouched = 99;
    // Thread 0 is refused and the caller's status variable is left alone.
    EXPECT_EQ(systhread_join(0, &untouched), -1);
    EXPECT_EQ(untouched, 99u);
    EXPECT_NE(systhread_create(nullptr, nullptr, 0, 0, 0, nullptr), 0);
}

TEST(Systhread, TerminateLeavesTheThreadRunning)
{
    std::atomic<bool> stop{false};
    std::atomic<long> laps{0};
    Body body = [&]() -> void * {
        while (!stop)
            laps++, systhread_sleep(-100);
        return nullptr;
    };
    t_systhread t = start(body);
    // The call reports success but does not stop the thread, so the stop flag and the join below
    // are still needed.
    EXPECT_EQ(systhread_terminate(t), 0);
    long before = laps;
    auto t0 = Clock::now();
    // A lap already under way could finish after the call, so more than two are asked for. The
    // five-second limit ends the loop if the thread did stop.
    while (laps <= before + 2 && elapsedMs(t0) < 5000)
        systhread_sleep(1);
    EXPECT_GT(laps, before + 2);
    stop = true;
    joinStatus(t);
}

TEST(Systhread, SleepUnits)
{
    // Positive arguments are milliseconds and negative ones microseconds: -250 must last at least
    // 0.25 ms.
    struct Case {
        long arg;
        double minMs;
    } cases[] = {{3, 3.0}, {-250, 0.25}, {-2000, 2.0}, {1, 1.0}};
    for (const Case &c : cases) {
        auto t0 = Clock::now();
        systhread_sleep(c.arg);
        EXPECT_GE(elapsedMs(t0), c.minMs) << c.arg;
        // The upper bound is wide, because a busy machine may wake the thread late.
        EXPECT_LT(elapsedMs(t0), c.minMs + 500) << c.arg;
    }
    // If 0 were rounded up to a millisecond, the thousand calls would take a second and not stay
    // below 50 ms.
    auto t0 = Clock::now();
    for (int i = 0; i < 1000; i++)
        systhread_sleep(0);
    EXPECT_LT(elapsedMs(t0), 50.0);
}

TEST(Systhread, MainAndTimerThreadIdentity)
{
    // Comes first, as the checks below expect the calling thread to be the main one.
    systhread_init();
    EXPECT_EQ(systhread_ismainthread(), 1);
    EXPECT_TRUE(pthread_equal(systhread_self(), pthread_self()));
    EXPECT_EQ(systhread_istimerthread(), 0);
    systhread_timerstacksetup(); // the main thread is never a timer thread
    EXPECT_EQ(systhread_istimerthread(), 0);
    EXPECT_NE(systhread_getrecordedstackend(), nullptr);

    // Filled inside the thread and compared after the join, because the answers depend on which
    // thread asks.
    struct Seen {
        long main, timerBefore, timerAfter;
        char *recordedBefore, *recordedAfter;
    } seen{};
    Body body = [&]() -> void * {
        seen.main = systhread_ismainthread();
        seen.timerBefore = systhread_istimerthread();
        seen.recordedBefore = systhread_getrecordedstackend();
        // The same call that changed nothing on the main thread marks this one as a timer thread
        // and records its stack end.
        systhread_timerstacksetup();
        seen.timerAfter = systhread_istimerthread();
        seen.recordedAfter = systhread_getrecordedstackend();
        return nullptr;
    };
    joinStatus(start(body));
    EXPECT_EQ(seen.main, 0);
    EXPECT_EQ(seen.timerBefore, 0);
    EXPECT_EQ(seen.recordedBefore, nullptr);
    EXPECT_EQ(seen.timerAfter, 1);
    EXPECT_NE(seen.recordedAfter, nullptr);
    // The record is per thread: other threads are not timer threads.
    EXPECT_EQ(elsewhere([] { return systhread_istimerthread(); }), 0);
    EXPECT_EQ(systhread_istimerthread(), 0);
}

namespace {

// Recurses until the frame lies below limit + margin; answers the lowest
// frame reached. Faults if limit is beyond the real end of the stack.
// Uninstrumented so that the frame stays on the thread's real stack (ASan's
// use-after-return check would move it to a heap-held fake stack).
__attribute__((noinline, no_sanitize_address)) uintptr_t descend(uintptr_t limit, size_t margin)
{
    // Makes each level use at least 2 KB. Writing both ends touches the memory, so a limit beyond
    // the stack faults here.
    volatile char frame[2048];
    frame[0] = 1;
    frame[sizeof frame - 1] = 1;
    uintptr_t here = reinterpret_cast<uintptr_t>(frame);
    // Stops at the first frame inside the margin. With steps of little more than 2 KB, a margin of
    // 8192 keeps the last frame above the limit.
    if (here < limit + margin)
        return here;
    uintptr_t lower = descend(limit, margin);
    // Reading the frame after the call prevents a tail call that would reuse it. frame[0] is 1, so
    // lower is what comes back.
    return frame[0] ? lower : 0;
}

} // namespace

TEST(Systhread, StackEndLiesNearTheRealEndOfTheStack)
{
    struct Seen {
        char *top, *end;
        uintptr_t reached;
    } seen{};
    Body body = [&]() -> void * {
        // The frame address, not a local's: a local may live off the real stack.
        seen.top = static_cast<char *>(__builtin_frame_address(0));
        seen.end = systhread_getstackbase();
        // The guard's margin below the end is 64 KB: use most of it.
        seen.reached = descend(reinterpret_cast<uintptr_t>(seen.end) - 60000, 8192);
        return nullptr;
    };
    joinStatus(start(body));
    ASSERT_NE(seen.end, nullptr);
    ASSERT_LT(seen.end, seen.top);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t defaultSize = 0;
    // Default attributes give the size a thread gets when none is asked for, which the measured
    // room is compared with. The lower bound allows 64 KB for the reserve and 16 KB for what lies
    // above the body's frame.
    pthread_attr_getstacksize(&attr, &defaultSize);
    pthread_attr_destroy(&attr);
    // The usable room is the thread's stack less the reserve, not a guess.
#ifndef __SANITIZE_THREAD__ // TSan's per-thread state takes most of a megabyte of the stack's top
    EXPECT_GT(static_cast<size_t>(seen.top - seen.end), defaultSize - 65536 - 16384);
#endif
    EXPECT_LT(static_cast<size_t>(seen.top - seen.end), defaultSize);
    // The descent stops below end - 60000 + 8192, so it wrote at least 51,808 bytes under the
    // reported end without a fault.
    EXPECT_LT(seen.reached, reinterpret_cast<uintptr_t>(seen.end));

    char *local = static_cast<char *>(__builtin_frame_address(0));
    char *mainEnd = systhread_getstackbase();
    ASSERT_LT(mainEnd, local);
    struct rlimit rl;
    // An unlimited stack gives no number to compare with, so the check is left out then.
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        EXPECT_LE(static_cast<rlim_t>(local - mainEnd), rl.rlim_cur);
    }
}

TEST(Systhread, PriorityZeroKeepsTheDefaultAndOthersMapToNice)
{
    long mine = systhread_getpriority(systhread_self());
    // A marker outside the expected values, so a body that never ran would show.
    long inside = 99;
    Body keeps = [&]() -> void * {
        inside = systhread_getpriority(systhread_self());
        return nullptr;
    };
    joinStatus(start(keeps, 0));
    EXPECT_EQ(inside, mine);

    // An unprivileged process may raise its nice value but not lower it, so starting above 10
    // could put the tested priorities out of reach.
    if (getpriority(PRIO_PROCESS, 0) > 10)
        GTEST_SKIP() << "already running below the priorities under test";
    std::atomic<bool> stop{false};
    std::atomic<long> started{99};
    Body lowered = [&]() -> void * {
        started = systhread_getpriority(systhread_self());
        while (!stop)
            systhread_sleep(1);
        return nullptr;
    };
    t_systhread t = start(lowered, -15);
    // 99 means the thread has not stored its priority yet.
    while (started == 99)
        systhread_sleep(1);
    EXPECT_EQ(started, -15);
    EXPECT_EQ(systhread_getpriority(t), -15); // read from another thread
    // Goes further down from -15, never back up, which could need privileges.
    EXPECT_EQ(systhread_setpriority(t, -24), 0);
    EXPECT_EQ(systhread_getpriority(t), -24);
    // Must precede the join, as the body loops until it sees the flag.
    stop = true;
    joinStatus(t);
    EXPECT_EQ(systhread_getpriority(systhread_self()), mine) << "the caller's priority is untouched";
}

TEST(Systhread, NewThreadsFlushDenormals)
{
    double flushed = -1;
    Body body = [&]() -> void * {
        // DBL_MIN is the smallest normal double, so a quarter of it, about 5.6e-309, is denormal
        // and becomes 0 when flushed. The volatile keeps the compiler from dividing in advance.
        volatile double smallest = DBL_MIN;
        flushed = smallest / 4;
        return nullptr;
    };
    joinStatus(start(body));
    EXPECT_EQ(flushed, 0.0);
}

TEST(Systhread, KeysRefuseDestructorsAndArePerThread)
{
    kivtest::PostCapture cap;
    t_systhread_key key;
    // A destructor is refused with -1 and a posted line; only a null one is accepted.
    EXPECT_EQ(systhread_key_create(&key, [](void *) {}), -1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 1);
    EXPECT_EQ(cap.lines()[0].text, "systhread_key_create: destructor must be NULL!");
    EXPECT_EQ(systhread_key_create(nullptr, nullptr), -1);

    ASSERT_EQ(systhread_key_create(&key, nullptr), 0);
    int value = 0;
    EXPECT_EQ(systhread_setspecific(key, &value), 0);
    EXPECT_EQ(systhread_getspecific(key), &value);
    // The key is shared but its value is not: a thread that never set it reads null.
    EXPECT_EQ(elsewhere([&] { return systhread_getspecific(key); }), nullptr);
    EXPECT_EQ(systhread_key_delete(key), 0);
}

TEST(Systhread, ThreadStateIsPerThread)
{
    kiv_threadstate &mine = kiv_threadstate_get();
    mine.activeProxyInlet = 3;
    EXPECT_EQ(&kiv_threadstate_get(), &mine);
    EXPECT_EQ(elsewhere([] { return kiv_threadstate_get().activeProxyInlet; }), 0);
    // The state lives as long as the thread, so later tests on it would otherwise see inlet 3.
    mine.activeProxyInlet = 0;
}

TEST(SysthreadMutex, KindsFollowTheFlags)
{
    // What each kind answers to its own owner. A relock of -1 marks the case that is skipped,
    // because a plain mutex would block its owner forever.
    struct Case {
        long flags;
        long relock;   // second lock by the owner, when it returns
        long tryAgain; // try-lock by the owner
    } cases[] = {
        {SYSTHREAD_MUTEX_ERRORCHECK, EDEADLK, EBUSY},
        {SYSTHREAD_MUTEX_RECURSIVE, 0, 0},
        {SYSTHREAD_MUTEX_RECURSIVE | SYSTHREAD_MUTEX_ERRORCHECK, 0, 0},
        {SYSTHREAD_MUTEX_NORMAL, -1 /* would hang */, EBUSY},
    };
    for (const Case &c : cases) {
        t_systhread_mutex m = nullptr;
        ASSERT_EQ(systhread_mutex_new(&m, c.flags), 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(systhread_mutex_lock(m), 0);
        if (c.relock >= 0) {
            EXPECT_EQ(systhread_mutex_lock(m), c.relock) << c.flags;
        }
        long tryResult = systhread_mutex_trylock(m);
        EXPECT_EQ(tryResult, c.tryAgain) << c.flags;
        // Held here: another thread's try-lock answers nonzero at once.
        EXPECT_NE(elsewhere([&] { return systhread_mutex_trylock(m); }), 0) << c.flags;
        // Each successful lock needs its own unlock: a recursive mutex is held 1 + 1 + 1 = 3 times
        // here, the other kinds once.
        int holds = 1 + (c.relock == 0) + (tryResult == 0);
        for (int i = 0; i < holds; i++)
            EXPECT_EQ(systhread_mutex_unlock(m), 0);
        // Shows that the unlocks were enough. The helper thread releases what it took, since a
        // mutex must be unlocked by its owner.
        EXPECT_EQ(elsewhere([&] {
                      long r = systhread_mutex_trylock(m);
                      if (r == 0)
                          systhread_mutex_unlock(m);
                      return r;
                  }),
                  0)
            << c.flags;
        EXPECT_EQ(systhread_mutex_free(m), nullptr);
    }
    EXPECT_NE(systhread_mutex_lock(nullptr), 0);
    EXPECT_NE(systhread_mutex_trylock(nullptr), 0);
}

TEST(SysthreadMutex, LazyCreationMakesOneMutexForAllThreads)
{
    t_systhread_mutex slot = nullptr;
    long counter = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] {
            // Holds the threads back until all are started, so their first calls meet while the
            // slot is still null.
            while (!go) {
            }
            for (int n = 0; n < 2000; n++) {
                ASSERT_EQ(systhread_mutex_newlock(&slot, 0), 0);
                // A plain long on purpose: if two threads had made different mutexes, increments
                // could be lost and the total would fall short of 16000.
                counter++;
                systhread_mutex_unlock(slot);
            }
        });
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 2000);
    systhread_mutex_free(slot);
}

TEST(SysthreadMutex, ConditionWakesTheWaiter)
{
    t_systhread_mutex m;
    t_systhread_cond c;
    ASSERT_EQ(systhread_mutex_new(&m, 0), 0);
    ASSERT_EQ(systhread_cond_new(&c, 0), 0);
    bool ready = false;
    std::thread producer([&] {
        // Gives the main thread time to start waiting. The result does not depend on it, because
        // ready is checked under the mutex.
        systhread_sleep(5);
        systhread_mutex_lock(m);
        ready = true;
        systhread_cond_signal(c);
        systhread_mutex_unlock(m);
    });
    systhread_mutex_lock(m);
    // The loop is needed since a wait may return without a signal; the wait releases m while it
    // sleeps and holds it again on return.
    while (!ready)
        EXPECT_EQ(systhread_cond_wait(c, m), 0);
    systhread_mutex_unlock(m);
    producer.join();
    // With nobody waiting a broadcast still succeeds.
    EXPECT_EQ(systhread_cond_broadcast(c), 0);
    EXPECT_EQ(systhread_cond_free(c), 0);
    systhread_mutex_free(m);
}

TEST(SysthreadMutex, BroadcastWakesEveryWaiterAndSignalsAreNotLost)
{
    // Several threads wait on one condition with a plain mutex; a broadcast
    // wakes them all. Then a signal per waiter, each given under the mutex
    // after its predicate changed, wakes each in turn.
    t_systhread_mutex m;
    t_systhread_cond c;
    ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL), 0);
    ASSERT_EQ(systhread_cond_new(&c, 0), 0);
    constexpr int kWaiters = 4;
    // Every access by a running thread is made under m; woken is read without it only after the
    // joins.
    int go = 0, tickets = 0, woken = 0, waiting = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([&] {
            systhread_mutex_lock(m);
            waiting++;
            // The mutex is given up only inside the wait, so once waiting reads 4 every waiter is
            // asleep on the condition or has been woken from it.
            while (!go)
                systhread_cond_wait(c, m);
            // A waiter that arrives here after a signal still sees the ticket and does not sleep,
            // so no signal is lost.
            while (tickets == 0)
                systhread_cond_wait(c, m);
            tickets--;
            woken++;
            systhread_mutex_unlock(m);
        });
    for (;;) {
        systhread_mutex_lock(m);
        bool all = waiting == kWaiters;
        systhread_mutex_unlock(m);
        if (all)
            break;
        systhread_sleep(1);
    }
    systhread_mutex_lock(m);
    go = 1;
    systhread_cond_broadcast(c);
    systhread_mutex_unlock(m);
    for (int i = 0; i < kWaiters; i++) {
        systhread_mutex_lock(m);
        // One ticket per waiter. The count changes before the signal and under the same mutex, so
        // whoever wakes finds it.
        tickets++;
        systhread_cond_signal(c);
        systhread_mutex_unlock(m);
    }
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(woken, kWaiters);
    EXPECT_EQ(systhread_cond_free(c), 0);
    systhread_mutex_free(m);
}

TEST(SysthreadMutex, APlainMutexServesAsACriticalRegion)
{
    t_systhread_mutex m;
    ASSERT_EQ(systhread_mutex_new(&m, 0), 0);
    critical_enter(m);
    // Asked from another thread while this one is inside, so it must be refused.
    EXPECT_NE(elsewhere([&] { return long(critical_tryenter(m)); }), 0);
    critical_exit(m);
    EXPECT_EQ(elsewhere([&] {
                  long r = critical_tryenter(m);
                  if (r == 0)
                      critical_exit(m);
                  return r;
              }),
              0);
    systhread_mutex_free(m);
}

TEST(SysthreadRwlock, KindsAndSpinTime)
{
    // A marker that is never used as a lock: an unknown kind must answer -1 and leave the variable
    // untouched.
    t_systhread_rwlock l = reinterpret_cast<t_systhread_rwlock>(0x1234);
    EXPECT_EQ(systhread_rwlock_new(&l, 2), -1);
    EXPECT_EQ(l, reinterpret_cast<t_systhread_rwlock>(0x1234));

    double ms = -1;
    ASSERT_EQ(systhread_rwlock_new(&l, SYSTHREAD_RWLOCK_NORMAL), 0);
    // Only the light kind has a spin time; the normal one refuses to set or read it.
    EXPECT_EQ(systhread_rwlock_setspintime(l, 5), -1);
    EXPECT_EQ(systhread_rwlock_getspintime(l, &ms), -1);
    EXPECT_EQ(systhread_rwlock_free(l), 0);

    ASSERT_EQ(systhread_rwlock_new(&l, SYSTHREAD_RWLOCK_LITE), 0);
    EXPECT_EQ(systhread_rwlock_getspintime(l, &ms), 0);
    // A new light lock starts at 0, and fractions such as 2.5 are kept.
    EXPECT_EQ(ms, 0.0);
    EXPECT_EQ(systhread_rwlock_setspintime(l, 2.5), 0);
    EXPECT_EQ(systhread_rwlock_getspintime(l, &ms), 0);
    EXPECT_EQ(ms, 2.5);
    EXPECT_EQ(systhread_rwlock_getspintime(l, nullptr), -1);
    EXPECT_EQ(systhread_rwlock_free(l), 0);
    EXPECT_EQ(systhread_rwlock_rdlock(nullptr), -1);
}

// The parameter is the lock kind, so each TEST_P below runs once for each value listed at the
// instantiation.
class SysthreadRwlockKinds : public ::testing::TestWithParam<long> {};

TEST_P(SysthreadRwlockKinds, ReadersShareWritersExclude)
{
    t_systhread_rwlock l;
    ASSERT_EQ(systhread_rwlock_new(&l, GetParam()), 0);
    ASSERT_EQ(systhread_rwlock_rdlock(l), 0);
    // A second reader gets in beside the first and leaves again, so that only the first is left to
    // keep the writer out.
    EXPECT_EQ(elsewhere([&] {
                  long r = systhread_rwlock_tryrdlock(l);
                  if (r == 0)
                      systhread_rwlock_rdunlock(l);
                  return r;
              }),
              0);
    EXPECT_NE(elsewhere([&] { return systhread_rwlock_trywrlock(l); }), 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(l), 0);

    // Works only because every reader has left; a writer then keeps out readers and writers alike.
    ASSERT_EQ(systhread_rwlock_wrlock(l), 0);
    EXPECT_NE(elsewhere([&] { return systhread_rwlock_tryrdlock(l); }), 0);
    EXPECT_NE(elsewhere([&] { return systhread_rwlock_trywrlock(l); }), 0);
    EXPECT_EQ(systhread_rwlock_wrunlock(l), 0);
    EXPECT_EQ(elsewhere([&] {
                  long r = systhread_rwlock_trywrlock(l);
                  if (r == 0)
                      systhread_rwlock_wrunlock(l);
                  return r;
              }),
              0);
    systhread_rwlock_free(l);
}

// Readers and writers arriving together: no reader ever sees a half-made
// change and nobody waits forever.
TEST_P(SysthreadRwlockKinds, ConcurrentReadersAndWriters)
{
    t_systhread_rwlock l;
    ASSERT_EQ(systhread_rwlock_new(&l, GetParam()), 0);
    // Writers change both under one lock, so a reader that finds them different got in between the
    // two steps. The volatile makes each access real; the order comes from the lock.
    volatile long a = 0, b = 0;
    std::atomic<long> torn{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; w++)
        threads.emplace_back([&] {
            // Makes writers and readers begin together, so that they really contend.
            while (!go) {
            }
            for (int i = 0; i < 3000; i++) {
                ASSERT_EQ(systhread_rwlock_wrlock(l), 0);
                a = a + 1;
                b = b + 1;
                systhread_rwlock_wrunlock(l);
            }
        });
    for (int r = 0; r < 4; r++)
        threads.emplace_back([&] {
            while (!go) {
            }
            for (int i = 0; i < 5000; i++) {
                ASSERT_EQ(systhread_rwlock_rdlock(l), 0);
                if (a != b)
                    torn++;
                systhread_rwlock_rdunlock(l);
            }
        });
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(torn, 0);
    // Two writers with 3000 rounds each. A smaller number would mean that two writers overlapped.
    EXPECT_EQ(a, 6000);
    systhread_rwlock_free(l);
}

// Runs the shared rules on both kinds, which must behave alike as long as no spin time limits the
// waits.
INSTANTIATE_TEST_SUITE_P(Systhread, SysthreadRwlockKinds,
                         ::testing::Values(SYSTHREAD_RWLOCK_NORMAL, SYSTHREAD_RWLOCK_LITE));

TEST(SysthreadRwlock, LightLockWaitsAreLimitedBySpinTime)
{
    t_systhread_rwlock l;
    ASSERT_EQ(systhread_rwlock_new(&l, SYSTHREAD_RWLOCK_LITE), 0);
    systhread_rwlock_setspintime(l, 5);

    // A writer waiting more than 5 ms for a reader gives up and leaves the
    // writer mutex free.
    ASSERT_EQ(systhread_rwlock_rdlock(l), 0);
    auto t0 = Clock::now();
    // The reader is this same thread, so nobody can release the lock during the wait and it has to
    // end by its limit.
    EXPECT_EQ(systhread_rwlock_wrlock(l), -1);
    EXPECT_GE(elapsedMs(t0), 5.0);
    EXPECT_EQ(systhread_rwlock_rdunlock(l), 0);
    // Succeeds only if the writer that gave up left nothing held behind.
    ASSERT_EQ(systhread_rwlock_wrlock(l), 0);

    // And a reader waiting for a writer.
    t0 = Clock::now();
    // Asked from another thread, as this one is the writer.
    EXPECT_EQ(elsewhere([&] { return systhread_rwlock_rdlock(l); }), -1);
    EXPECT_GE(elapsedMs(t0), 5.0);
    EXPECT_EQ(systhread_rwlock_wrunlock(l), 0);
    // Once the writer has left, a reader gets in again despite the earlier timeout.
    EXPECT_EQ(elsewhere([&] {
                  long r = systhread_rwlock_rdlock(l);
                  systhread_rwlock_rdunlock(l);
                  return r;
              }),
              0);
    systhread_rwlock_free(l);
}

// 0 when another thread can enter region r (and leaves it again).
static short tryElsewhere(t_critical r)
{
    // Entering and leaving happen on the same helper thread, because a region must be left by the
    // thread that entered it.
    return elsewhere([r] {
        short got = critical_tryenter(r);
        if (got == 0)
            critical_exit(r);
        return got;
    });
}

TEST(SysthreadCritical, NullAndMinusOneNameTheSameRecursiveGlobalRegion)
{
    t_critical minusOne = reinterpret_cast<t_critical>(-1);
    // Entered under two names by one thread. That it does not block shows that the region is
    // recursive, and its depth is now 2.
    critical_enter(nullptr);
    critical_enter(minusOne);
    EXPECT_NE(tryElsewhere(nullptr), 0);
    EXPECT_NE(tryElsewhere(minusOne), 0);
    EXPECT_NE(tryElsewhere(critical_getglobal()), 0);
    // Either name undoes an entry made with the other, so the depth falls to 1 here and to 0 after
    // the second exit.
    critical_exit(nullptr);
    EXPECT_NE(tryElsewhere(nullptr), 0) << "entered twice: one exit is not enough";
    critical_exit(minusOne);
    EXPECT_EQ(tryElsewhere(nullptr), 0);
    EXPECT_EQ(critical_tryenter(nullptr), 0);
    critical_exit(nullptr);
}

TEST(SysthreadCritical, OwnRegionsAndThePublishedGlobal)
{
    t_critical region = nullptr;
    critical_new(&region);
    ASSERT_NE(region, nullptr);
    // A null place for the result is accepted.
    critical_new(nullptr);
    critical_enter(region);
    auto t0 = Clock::now();
    EXPECT_NE(elsewhere([&] { return critical_tryenter(region); }), 0);
    // The try has to answer at once and not wait for the holder; the bound only catches a blocking
    // call.
    EXPECT_LT(elapsedMs(t0), 1000.0);
    EXPECT_EQ(tryElsewhere(nullptr), 0) << "an own region is not the global one";
    critical_exit(region);

    t_critical before = critical_getglobal();
    critical_setglobal(region);
    EXPECT_EQ(critical_getglobal(), region);
    // After the switch null stands for the published region, so entering null shuts others out of
    // region.
    critical_enter(nullptr);
    EXPECT_NE(elsewhere([&] { return critical_tryenter(region); }), 0);
    critical_exit(nullptr);
    // Switched while a thread is inside: it leaves the region it entered.
    critical_enter(nullptr);
    // The exit below must go to the region entered, not to the one now published. Otherwise region
    // would stay held and the check after it would fail.
    critical_setglobal(before);
    critical_exit(nullptr);
    EXPECT_EQ(tryElsewhere(region), 0) << "the region entered was left";
    critical_setglobal(region);
    critical_free(region); // the global region is never freed under its users
    critical_setglobal(nullptr); // back to the layer's own region
    EXPECT_NE(critical_getglobal(), nullptr);
    EXPECT_NE(critical_getglobal(), region);
    // Whoever published the global region before (the scheduler) gets it back.
    critical_setglobal(before);
    EXPECT_EQ(critical_getglobal(), before);
    // Has an effect only now that region is no longer the global one; the earlier call left it
    // alone.
    critical_free(region);
    critical_free(nullptr);
}

} // namespace KIV_TEST_UNIT
