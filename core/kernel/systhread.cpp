// Threads, mutexes, conditions, reader-writer locks and critical regions
// over POSIX threads.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "core/kernel/lightmutex.h"
#include "core/kernel/threadstate.h"
#include "kiv/post.h"
#include "kiv/systhread.h"

// Wraps POSIX threads, mutexes, conditions and reader-writer locks behind opaque handles, and adds
// lighter variants that work on atomics. Mutex calls ask whether the handle is a light one and
// otherwise go to pthreads, while reader-writer calls go through the function table at the head of
// each lock. Critical regions are recursive mutexes, with null and -1 standing for a switchable
// global region. Threads started here register their kernel id so that others can change their
// priority. systhread_init has to run on the main thread, since it records its caller as that
// thread for the later identity and stack queries.
struct _systhread_mutex {
    pthread_mutex_t m;
};

struct _systhread_cond {
    pthread_cond_t c;
    // Waits with a light mutex watch this count; every signal advances it.
    std::atomic<uint32_t> seq;
};

// Both tables are filled by position, so a new entry must be added at the same place in
// s_liteTable and s_sysTable. A null entry is allowed only where the public call tests for it, as
// the two spin-time calls do.
struct rwlock_table {
    long (*rdlock)(t_systhread_rwlock);
    long (*tryrdlock)(t_systhread_rwlock);
    long (*rdunlock)(t_systhread_rwlock);
    long (*wrlock)(t_systhread_rwlock);
    long (*trywrlock)(t_systhread_rwlock);
    long (*wrunlock)(t_systhread_rwlock);
    long (*free)(t_systhread_rwlock);
    long (*setspintime)(t_systhread_rwlock, double);
    long (*getspintime)(t_systhread_rwlock, double *);
};

// Every lock starts with its kind's table.
struct _systhread_rwlock {
    const rwlock_table *table;
};

namespace {

constexpr size_t kStackReserve = 65536;
constexpr size_t kDefaultThreadStack = 524288;
constexpr size_t kDefaultMainStack = 8388608;

// Guards lazy creation of mutexes; static so it exists before any start-up.
pthread_mutex_t s_newlock = PTHREAD_MUTEX_INITIALIZER;

// Set with release order after s_mainThread is written; whoever reads true with acquire order may
// read s_mainThread.
std::atomic<bool> s_mainRecorded{false};
pthread_t s_mainThread;
std::atomic<char *> s_mainStackEnd{nullptr};

// The global region until the scheduler publishes its poll region.
_systhread_mutex s_ownGlobal = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
std::atomic<t_critical> s_global{&s_ownGlobal};

// Kernel thread ids of the threads this layer started, so that their
// priority (a per-thread nice value) can be changed from another thread.
std::mutex s_tidLock;
// Made by the first thread that registers and not deleted here, so a thread that ends during
// process exit still finds it.
std::unordered_map<pthread_t, pid_t> *s_tids = nullptr;

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

struct TidRegistration {
    TidRegistration()
    {
        // If memory runs out the thread still runs, but it stays unknown: setting its priority
        // from another thread then gives ESRCH.
        std::lock_guard<std::mutex> lock(s_tidLock);
        try {
            if (!s_tids)
                s_tids = new std::unordered_map<pthread_t, pid_t>();
            (*s_tids)[pthread_self()] = currentTid();
        } catch (...) {
        }
    }
    // Also runs when the thread leaves through systhread_exit.
    ~TidRegistration()
    {
        // A pthread id can be reused once its thread is gone, so a stale entry could lead to the
        // wrong kernel id.
        std::lock_guard<std::mutex> lock(s_tidLock);
        if (s_tids)
            s_tids->erase(pthread_self());
    }
};

bool isMain(pthread_t t)
{
    if (s_mainRecorded.load(std::memory_order_acquire))
        return pthread_equal(t, s_mainThread);
    // Before systhread_init: the process's first thread has the process id.
    return pthread_equal(t, pthread_self()) && currentTid() == getpid();
}

// -1 when the thread is not known to this layer.
pid_t tidOf(pthread_t t)
{
    if (pthread_equal(t, pthread_self()))
        return currentTid();
    // The main thread has no entry in the map, but on Linux its kernel id equals the process id.
    if (s_mainRecorded.load(std::memory_order_acquire) && pthread_equal(t, s_mainThread))
        return getpid();
    std::lock_guard<std::mutex> lock(s_tidLock);
    if (s_tids) {
        auto it = s_tids->find(t);
        if (it != s_tids->end())
            return it->second;
    }
    return -1;
}

size_t fallbackStackSize(bool main)
{
    if (main) {
        struct rlimit rl;
        // An unlimited or zero soft limit says nothing usable about the size, so the 8 MiB default
        // stands in for it.
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur != 0)
            return static_cast<size_t>(rl.rlim_cur);
        return kDefaultMainStack;
    }
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size ? size : kDefaultThreadStack;
}

// The caller's stack end: the real low end of its stack plus the reserve
// kept for the overflow guard's own work.
__attribute__((noinline)) char *computeStackEnd()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        // A stack no larger than the reserve would put the end at or above its top, so it takes
        // the fallback. Otherwise a 1 MiB stack, for example, leaves 983040 usable bytes above the
        // returned address.
        if (rc == 0 && addr && size > kStackReserve)
            return static_cast<char *>(addr) + kStackReserve;
    }
    // The frame address: a local's may lie off the real stack (ASan's fake stack).
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // An estimate: the current frame is treated as the top of the stack, the whole size is
    // subtracted and the reserve added back.
    return reinterpret_cast<char *>(here - fallbackStackSize(isMain(pthread_self())) + kStackReserve);
}

// The value is computed from the calling thread's own stack, so the first call must come from the
// main thread. Later calls return the stored address.
char *mainStackEnd()
{
    char *end = s_mainStackEnd.load(std::memory_order_acquire);
    if (!end) {
        end = computeStackEnd();
        s_mainStackEnd.store(end, std::memory_order_release);
    }
    return end;
}

// Turns the two names of the global region, null and -1, into the mutex that currently serves as
// it.
t_critical resolve(t_critical x)
{
    if (!x || x == reinterpret_cast<t_critical>(-1))
        return s_global.load(std::memory_order_acquire);
    return x;
}

// ---------------------------------------------------------------------------
// Priorities. Threads of a real-time policy use the policy's range as the
// scale; ordinary threads use nice values (+19 lowest, -20 highest).

long clampPriority(long p)
{
    return p < -30 ? -30 : (p > 30 ? 30 : p);
}

int niceForPriority(long p)
{
    // Priority 15 gives nice -10 and 30 gives -20; -30 would give 20, which is cut to 19. Integer
    // division truncates, so 10 gives -6.
    long n = -(p * 20) / 30;
    return static_cast<int>(n > 19 ? 19 : n);
}

long priorityForNice(int n)
{
    // The way back is not exact: priority 10 is stored as nice -6 and reads back as 9, and -30 is
    // stored as 19 and reads back as -28.
    return clampPriority(-(static_cast<long>(n) * 30) / 20);
}

// Carries the start arguments to the new thread. It is allocated by systhread_create and freed by
// threadStart.
struct start_record {
    method entry;
    void *arg;
    int32_t priority;
};

void *threadStart(void *p)
{
    // Copied and freed before the entry runs, because the entry may leave through systhread_exit
    // and not return here.
    start_record rec = *static_cast<start_record *>(p);
    std::free(p);
    TidRegistration registration;
    // Priority 0 means no change, so the thread keeps what it inherited from its creator.
    if (rec.priority)
        systhread_setpriority(pthread_self(), rec.priority);
    systhread_eliminatedenormals();
    // The thread's kernel state (and with it any outlet depth record) is
    // dropped by its destructor when the thread ends.
    return rec.entry(rec.arg);
}

// ---------------------------------------------------------------------------
// Light reader-writer lock.

struct lite_rwlock {
    // Must stay the first member: the handle is the address of head, and lite() casts it back to
    // the whole lock.
    _systhread_rwlock head;
    std::atomic<double> spintime;
    // Readers holding the lock, plus those that have counted themselves in and are still checking
    // for a writer.
    std::atomic<int32_t> readers;
    // Raised only with the writer mutex held, so it is 0 or 1. It goes up before the writer has
    // the lock, which keeps new readers out while the old ones drain.
    std::atomic<int32_t> writers;
    t_systhread_mutex writer;
};

struct sys_rwlock {
    _systhread_rwlock head;
    pthread_rwlock_t rw;
};

lite_rwlock *lite(t_systhread_rwlock l)
{
    return reinterpret_cast<lite_rwlock *>(l);
}

sys_rwlock *sys(t_systhread_rwlock l)
{
    return reinterpret_cast<sys_rwlock *>(l);
}

double monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Time limit of a spin; a limit of 0 or less never expires.
class Deadline {
public:
    // Without a limit the clock is not read at all, neither here nor in expired().
    explicit Deadline(double ms) : limit_(ms), start_(ms > 0 ? monotonicMs() : 0) {}
    bool expired() const { return limit_ > 0 && monotonicMs() - start_ > limit_; }

private:
    double limit_;
    double start_;
};

// Busy wait; after a while it yields the processor so that a waiter on a
// crowded machine does not starve the thread it waits for.
class Spinner {
public:
    void spin()
    {
        // The first 255 calls only pause the processor; from the 256th on each call gives up the
        // time slice.
        if (++count_ < 256) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        } else {
            sched_yield();
        }
    }

private:
    unsigned count_ = 0;
};

long liteRdlock(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite_rwlock *x = lite(l);
    // One deadline covers all rounds of the loop, so a reader that is turned back several times
    // gets no fresh time limit.
    Deadline deadline(x->spintime.load());
    for (;;) {
        // The reader counts itself in and then looks for a writer, while a writer does the
        // reverse. With the default sequentially consistent order at least one of them sees the
        // other; weaker orders could let both in.
        x->readers.fetch_add(1);
        if (x->writers.load() == 0)
            return 0;
        // A reader never waits counted in: a writer that counted itself in at
        // the same moment would otherwise wait for it forever.
        x->readers.fetch_sub(1);
        Spinner spinner;
        while (x->writers.load() != 0) {
            if (deadline.expired())
                return -1;
            spinner.spin();
        }
    }
}

long liteTryrdlock(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite_rwlock *x = lite(l);
    // The same count-then-check as liteRdlock, with the count taken back at once if a writer is
    // present or waiting.
    x->readers.fetch_add(1);
    if (x->writers.load() != 0) {
        x->readers.fetch_sub(1);
        return -1;
    }
    return 0;
}

long liteRdunlock(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite(l)->readers.fetch_sub(1);
    return 0;
}

long liteWrlock(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite_rwlock *x = lite(l);
    // The clock starts before the writer mutex is requested, so time spent behind another writer
    // counts against the limit.
    Deadline deadline(x->spintime.load());
    if (systhread_mutex_lock(x->writer))
        return -1;
    // From here new readers turn back, so the reader count can only drain. A thread that already
    // holds a read lock must therefore not ask for the write lock: it would wait for itself.
    x->writers.fetch_add(1);
    Spinner spinner;
    while (x->readers.load() != 0) {
        if (deadline.expired()) {
            // Giving up undoes both steps, or readers and later writers would stay shut out.
            x->writers.fetch_sub(1);
            systhread_mutex_unlock(x->writer);
            return -1;
        }
        spinner.spin();
    }
    return 0;
}

long liteTrywrlock(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite_rwlock *x = lite(l);
    if (systhread_mutex_trylock(x->writer))
        return -1;
    x->writers.fetch_add(1);
    // A reader that has counted itself in and is about to back out is enough to make this fail, so
    // a failure does not prove that someone holds the lock.
    if (x->readers.load() != 0) {
        x->writers.fetch_sub(1);
        systhread_mutex_unlock(x->writer);
        return -1;
    }
    return 0;
}

long liteWrunlock(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite_rwlock *x = lite(l);
    // Readers are let in before the mutex is released, so they get a chance ahead of the next
    // writer.
    x->writers.fetch_sub(1);
    systhread_mutex_unlock(x->writer);
    return 0;
}

long liteFree(t_systhread_rwlock l)
{
    if (!l)
        return -1;
    lite_rwlock *x = lite(l);
    systhread_mutex_free(x->writer);
    x->writer = nullptr;
    // The atomics were built with placement new in systhread_rwlock_new. The memory itself is
    // released by systhread_rwlock_free.
    x->spintime.~atomic();
    x->readers.~atomic();
    x->writers.~atomic();
    return 0;
}

long liteSetspintime(t_systhread_rwlock l, double ms)
{
    if (!l)
        return -1;
    lite(l)->spintime.store(ms);
    return 0;
}

long liteGetspintime(t_systhread_rwlock l, double *ms)
{
    if (!l || !ms)
        return -1;
    *ms = lite(l)->spintime.load();
    return 0;
}

const rwlock_table s_liteTable = {liteRdlock,  liteTryrdlock, liteRdunlock,   liteWrlock,     liteTrywrlock,
                                  liteWrunlock, liteFree,      liteSetspintime, liteGetspintime};

// These wrappers do not test for null; the public calls do so before they reach the table.
long sysRdlock(t_systhread_rwlock l) { return pthread_rwlock_rdlock(&sys(l)->rw); }
long sysTryrdlock(t_systhread_rwlock l) { return pthread_rwlock_tryrdlock(&sys(l)->rw); }
long sysUnlock(t_systhread_rwlock l) { return pthread_rwlock_unlock(&sys(l)->rw); }
long sysWrlock(t_systhread_rwlock l) { return pthread_rwlock_wrlock(&sys(l)->rw); }
long sysTrywrlock(t_systhread_rwlock l) { return pthread_rwlock_trywrlock(&sys(l)->rw); }
long sysFree(t_systhread_rwlock l) { return pthread_rwlock_destroy(&sys(l)->rw); }

// POSIX has one unlock for both kinds of holder, so sysUnlock fills two places. The null spin-time
// entries make those calls answer -1 for this kind.
const rwlock_table s_sysTable = {sysRdlock, sysTryrdlock, sysUnlock, sysWrlock, sysTrywrlock,
                                 sysUnlock, sysFree,      nullptr,   nullptr};

} // namespace

// ---------------------------------------------------------------------------
// The light mutex's contended halves: a short spin, then a wait on the word
// (a futex here) with the state at 2 so that the holder's unlock wakes one.

namespace kiv::lightmutex {

void lock_slow(Word *w)
{
    for (int i = 0; i < 64; i++) {
        uint32_t c = 0;
        // The plain load comes first so that spinning threads do not keep pulling the cache line
        // away from the holder with failed exchanges.
        if (w->state.load(std::memory_order_relaxed) == 0 &&
            w->state.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    // An old value of 0 means the lock was free and is now ours. The state then stays 2 even if
    // nobody else waits, which costs one needless wake at unlock but cannot lose a sleeper.
    while (w->state.exchange(2, std::memory_order_acquire) != 0)
        w->state.wait(2, std::memory_order_relaxed);
}

void wake(Word *w)
{
    // The woken thread is not handed the lock: it goes back to the exchange in lock_slow and may
    // lose to a newcomer.
    w->state.notify_one();
}

} // namespace kiv::lightmutex

extern "C" {

// ---------------------------------------------------------------------------
// Threads

void systhread_init(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_mainThread = pthread_self();
        // Must follow the write of s_mainThread, since readers rely on this flag to publish it.
        s_mainRecorded.store(true, std::memory_order_release);
        mainStackEnd();
    });
}

long systhread_create(method entryproc, void *arg, long stacksize, long priority, long flags,
                      t_systhread *thread)
{
    if (!entryproc)
        return EINVAL;
    auto *rec = static_cast<start_record *>(std::malloc(sizeof(start_record)));
    if (!rec)
        return -1;
    *rec = start_record{entryproc, arg, static_cast<int32_t>(clampPriority(priority))};
    pthread_t t;
    // On success the new thread owns rec and frees it, so it may not be touched here afterwards;
    // on failure it is still ours.
    int rc = pthread_create(&t, nullptr, threadStart, rec);
    if (rc) {
        std::free(rec);
        return rc;
    }
    // The new thread may already be running before its id is stored here, so its entry should ask
    // systhread_self instead.
    if (thread)
        *thread = t;
    else
        pthread_detach(t); // nobody can join it: let it clean up after itself
    return 0;
}

void systhread_exit(long status)
{
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(status)));
}

long systhread_join(t_systhread thread, unsigned int *retval)
{
    if (!thread)
        return -1;
    void *result = nullptr;
    int rc = pthread_join(thread, &result);
    // Only the low 32 bits come back: a thread that left with status -1 is reported as 4294967295.
    if (rc == 0 && retval)
        *retval = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(result));
    return rc;
}

long systhread_detach(t_systhread thread)
{
    if (!thread)
        return -1;
    return pthread_detach(thread);
}

// Threads are never killed from outside: they leave their loops themselves.
long systhread_terminate(t_systhread thread)
{
    return 0;
}

void systhread_sleep(long millis)
{
    struct timespec ts;
    // Positive values are milliseconds and negative ones microseconds: 1500 becomes 1 s and
    // 500000000 ns, -250 becomes 250000 ns. Zero returns at once.
    if (millis > 0) {
        ts.tv_sec = millis / 1000;
        ts.tv_nsec = (millis % 1000) * 1000000L;
    } else {
        long micros = -millis;
        if (micros == 0)
            return;
        ts.tv_sec = micros / 1000000;
        ts.tv_nsec = (micros % 1000000) * 1000L;
    }
    // After a signal ts holds the time left, so the loop sleeps the remainder and not the full
    // time again. clock_nanosleep returns the error itself and does not set errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

t_systhread systhread_self(void)
{
    return pthread_self();
}

long systhread_ismainthread(void)
{
    return isMain(pthread_self()) ? 1 : 0;
}

long systhread_istimerthread(void)
{
    // The mark is left by systhread_timerstacksetup, so a thread counts as a timer thread only
    // after its first call there.
    return kiv_threadstate_get().timerStackEnd ? 1 : 0;
}

long systhread_setpriority(t_systhread thread, long priority)
{
    if (!thread)
        return -1;
    priority = clampPriority(priority);
    int policy;
    struct sched_param param;
    int rc = pthread_getschedparam(thread, &policy, &param);
    if (rc)
        return rc;
    int low = sched_get_priority_min(policy);
    int high = sched_get_priority_max(policy);
    // Ordinary Linux policies report 0 for both ends of the range and fall through to the nice
    // value below.
    if (high > low) {
        // Maps -30..30 linearly onto the policy's range: with a range of 1 to 99, priority 0 gives
        // 50 and 30 gives 99.
        double x = (priority + 30) / 60.0;
        param.sched_priority = static_cast<int>(low * (1 - x) + high * x);
        return pthread_setschedparam(thread, policy, &param);
    }
    pid_t tid = tidOf(thread);
    if (tid < 0)
        return ESRCH;
    // On Linux a nice value belongs to the single thread, and PRIO_PROCESS accepts a thread's
    // kernel id.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceForPriority(priority)) != 0) {
        // Raising priority needs a privilege ordinary users lack: the thread
        // keeps the priority it has.
        if (errno == EPERM || errno == EACCES)
            return 0;
        return errno;
    }
    return 0;
}

long systhread_getpriority(t_systhread thread)
{
    if (!thread)
        return 0;
    int policy;
    struct sched_param param;
    if (pthread_getschedparam(thread, &policy, &param))
        return 0;
    int low = sched_get_priority_min(policy);
    int high = sched_get_priority_max(policy);
    if (high > low) {
        // The reverse of the mapping in systhread_setpriority: 50 in a range of 1 to 99 gives r =
        // 0.5 and priority 0.
        double r = static_cast<double>(param.sched_priority - low) / (high - low);
        return static_cast<long>(-30 * (1 - r) + 30 * r);
    }
    pid_t tid = tidOf(thread);
    if (tid < 0)
        return 0;
    // -1 is a valid nice value, so only errno tells it from a failure, and it must be cleared
    // first.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno)
        return 0;
    return priorityForNice(nice);
}

void systhread_eliminatedenormals(void)
{
#if defined(__x86_64__) || defined(__i386__)
    // The control register belongs to the thread, so each thread that wants this must call it;
    // threadStart does so for those made here.
    _mm_setcsr(_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (1ULL << 24)));
#endif
}

char *systhread_getstackbase(void)
{
    if (isMain(pthread_self()))
        return mainStackEnd();
    return computeStackEnd();
}

void systhread_timerstacksetup(void)
{
    if (isMain(pthread_self()))
        return;
    kiv_threadstate &ts = kiv_threadstate_get();
    // A thread's stack never moves: the first poll's value stays right.
    if (!ts.timerStackEnd)
        ts.timerStackEnd = computeStackEnd();
}

// Reports only what has been recorded and computes nothing, so the result is null before the main
// thread's end is stored or before a thread's systhread_timerstacksetup.
char *systhread_getrecordedstackend(void)
{
    if (isMain(pthread_self()))
        return s_mainStackEnd.load(std::memory_order_acquire);
    return kiv_threadstate_get().timerStackEnd;
}

// ---------------------------------------------------------------------------
// Thread-specific data

long systhread_key_create(t_systhread_key *key, void (*destructor)(void *))
{
    if (!key)
        return -1;
    if (destructor) {
        kiv_error("systhread_key_create: destructor must be NULL!");
        return -1;
    }
    return pthread_key_create(key, nullptr);
}

long systhread_key_delete(t_systhread_key key)
{
    return pthread_key_delete(key);
}

long systhread_setspecific(t_systhread_key key, const void *value)
{
    return pthread_setspecific(key, value);
}

void *systhread_getspecific(t_systhread_key key)
{
    return pthread_getspecific(key);
}

// ---------------------------------------------------------------------------
// Mutexes and conditions. Their records come from the system allocator, not
// from sysmem: the small-block heap's own lock is made through here.

long systhread_mutex_new(t_systhread_mutex *mutex, long flags)
{
    if (!mutex)
        return EINVAL;
    *mutex = nullptr;
    if (!(flags & (SYSTHREAD_MUTEX_RECURSIVE | SYSTHREAD_MUTEX_ERRORCHECK))) {
        // A plain mutex is a light one: one word, no system call unless a
        // thread has to wait.
        auto *w = static_cast<kiv::lightmutex::Word *>(std::malloc(sizeof(kiv::lightmutex::Word)));
        if (!w)
            return ENOMEM;
        new (w) kiv::lightmutex::Word;
        kiv::lightmutex::init(w);
        *mutex = kiv::lightmutex::handle(w);
        return 0;
    }
    auto *x = static_cast<_systhread_mutex *>(std::malloc(sizeof(_systhread_mutex)));
    if (!x)
        return ENOMEM;
    // Recursive wins when both flags are given.
    int kind = (flags & SYSTHREAD_MUTEX_RECURSIVE) ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK;
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, kind);
        if (rc == 0)
            rc = pthread_mutex_init(&x->m, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc) {
        std::free(x);
        return rc;
    }
    *mutex = x;
    return 0;
}

void *systhread_mutex_free(t_systhread_mutex mutex)
{
    if (mutex && kiv::lightmutex::is_light(mutex)) {
        // A light mutex is just its word, so there is nothing to destroy before the memory goes.
        std::free(kiv::lightmutex::word(mutex));
        return nullptr;
    }
    // The built-in global mutex is static storage and must not reach free().
    if (mutex && mutex != &s_ownGlobal) {
        pthread_mutex_destroy(&mutex->m);
        std::free(mutex);
    }
    return nullptr;
}

long systhread_mutex_lock(t_systhread_mutex mutex)
{
    if (!mutex)
        return EINVAL;
    if (kiv::lightmutex::is_light(mutex)) {
        kiv::lightmutex::lock(kiv::lightmutex::word(mutex));
        return 0;
    }
    return pthread_mutex_lock(&mutex->m);
}

long systhread_mutex_unlock(t_systhread_mutex mutex)
{
    if (!mutex)
        return EINVAL;
    if (kiv::lightmutex::is_light(mutex)) {
        kiv::lightmutex::unlock(kiv::lightmutex::word(mutex));
        return 0;
    }
    return pthread_mutex_unlock(&mutex->m);
}

long systhread_mutex_trylock(t_systhread_mutex mutex)
{
    if (!mutex)
        return EINVAL;
    if (kiv::lightmutex::is_light(mutex))
        return kiv::lightmutex::trylock(kiv::lightmutex::word(mutex)) ? 0 : EBUSY;
    return pthread_mutex_trylock(&mutex->m);
}

// Creates the mutex on first use and returns with it locked. The flags matter only to the caller
// that creates it; the variable must start out null.
long systhread_mutex_newlock(t_systhread_mutex *mutex, long flags)
{
    if (!mutex)
        return EINVAL;
    t_systhread_mutex m = __atomic_load_n(mutex, __ATOMIC_ACQUIRE);
    if (!m) {
        pthread_mutex_lock(&s_newlock);
        // Looked at again under s_newlock, because another thread may have made the mutex between
        // the first look and the lock.
        m = __atomic_load_n(mutex, __ATOMIC_ACQUIRE);
        if (!m) {
            long rc = systhread_mutex_new(&m, flags);
            if (rc) {
                pthread_mutex_unlock(&s_newlock);
                return rc;
            }
            // The release store pairs with the acquire loads above, so a thread that sees the
            // pointer also sees a finished mutex.
            __atomic_store_n(mutex, m, __ATOMIC_RELEASE);
        }
        pthread_mutex_unlock(&s_newlock);
    }
    // Locked only after s_newlock is released; otherwise a long wait here would hold up every
    // other lazy creation.
    return systhread_mutex_lock(m);
}

long systhread_cond_new(t_systhread_cond *cond, long flags)
{
    if (!cond)
        return EINVAL;
    *cond = nullptr;
    auto *x = static_cast<_systhread_cond *>(std::malloc(sizeof(_systhread_cond)));
    if (!x)
        return ENOMEM;
    int rc = pthread_cond_init(&x->c, nullptr);
    if (rc) {
        std::free(x);
        return rc;
    }
    // malloc leaves raw memory, so the atomic has to be constructed in place.
    new (&x->seq) std::atomic<uint32_t>(0);
    *cond = x;
    return 0;
}

long systhread_cond_free(t_systhread_cond cond)
{
    if (cond) {
        pthread_cond_destroy(&cond->c);
        std::free(cond);
    }
    return 0;
}

long systhread_cond_wait(t_systhread_cond cond, t_systhread_mutex mutex)
{
    if (!cond || !mutex)
        return EINVAL;
    if (kiv::lightmutex::is_light(mutex)) {
        // The count is read with the mutex held, so a signal given after the
        // waiter's condition changed (under the mutex) always differs from it.
        kiv::lightmutex::Word *w = kiv::lightmutex::word(mutex);
        const uint32_t seen = cond->seq.load(std::memory_order_acquire);
        kiv::lightmutex::unlock(w);
        // Returns at once if the count has already moved past seen, which covers a signal given
        // between the unlock and this wait. The caller must still test its condition again, since
        // another thread may have changed it first.
        cond->seq.wait(seen, std::memory_order_acquire);
        kiv::lightmutex::lock(w);
        return 0;
    }
    return pthread_cond_wait(&cond->c, &mutex->m);
}

long systhread_cond_signal(t_systhread_cond cond)
{
    if (!cond)
        return EINVAL;
    // The count must advance before the notify: a waiter woken with the old value would go back to
    // sleep.
    cond->seq.fetch_add(1, std::memory_order_release);
    cond->seq.notify_one();
    // A waiter sleeps on the count or on the pthread condition, depending on its mutex's kind, so
    // both are signalled.
    return pthread_cond_signal(&cond->c);
}

long systhread_cond_broadcast(t_systhread_cond cond)
{
    if (!cond)
        return EINVAL;
    cond->seq.fetch_add(1, std::memory_order_release);
    cond->seq.notify_all();
    return pthread_cond_broadcast(&cond->c);
}

// ---------------------------------------------------------------------------
// Reader-writer locks

long systhread_rwlock_new(t_systhread_rwlock *rwlock, long kind)
{
    if (!rwlock)
        return -1;
    if (kind == SYSTHREAD_RWLOCK_NORMAL) {
        auto *x = static_cast<sys_rwlock *>(std::malloc(sizeof(sys_rwlock)));
        if (!x) {
            *rwlock = nullptr;
            return ENOMEM;
        }
        x->head.table = &s_sysTable;
        int rc = pthread_rwlock_init(&x->rw, nullptr);
        if (rc) {
            std::free(x);
            *rwlock = nullptr;
            return rc;
        }
        *rwlock = &x->head;
        return 0;
    }
    if (kind == SYSTHREAD_RWLOCK_LITE) {
        auto *x = static_cast<lite_rwlock *>(std::malloc(sizeof(lite_rwlock)));
        if (!x) {
            *rwlock = nullptr;
            return ENOMEM;
        }
        x->head.table = &s_liteTable;
        // The spin limit starts at 0, so the blocking calls wait without end until
        // systhread_rwlock_setspintime gives a limit.
        new (&x->spintime) std::atomic<double>(0.0);
        new (&x->readers) std::atomic<int32_t>(0);
        new (&x->writers) std::atomic<int32_t>(0);
        long rc = systhread_mutex_new(&x->writer, SYSTHREAD_MUTEX_NORMAL);
        if (rc) {
            std::free(x);
            *rwlock = nullptr;
            return rc;
        }
        *rwlock = &x->head;
        return 0;
    }
    return -1;
}

long systhread_rwlock_free(t_systhread_rwlock rwlock)
{
    if (!rwlock)
        return -1;
    // The table entry tears down the contents only. The handle is also the address of the whole
    // allocation, because head comes first, so it can go to free().
    long rc = rwlock->table->free(rwlock);
    std::free(rwlock);
    return rc;
}

#define KIV_RWLOCK_CALL(entry)                                                                               \
    do {                                                                                                     \
        if (!rwlock)                                                                                         \
            return -1;                                                                                       \
        return rwlock->table->entry(rwlock);                                                                 \
    } while (0)

long systhread_rwlock_rdlock(t_systhread_rwlock rwlock) { KIV_RWLOCK_CALL(rdlock); }
long systhread_rwlock_tryrdlock(t_systhread_rwlock rwlock) { KIV_RWLOCK_CALL(tryrdlock); }
long systhread_rwlock_rdunlock(t_systhread_rwlock rwlock) { KIV_RWLOCK_CALL(rdunlock); }
long systhread_rwlock_wrlock(t_systhread_rwlock rwlock) { KIV_RWLOCK_CALL(wrlock); }
long systhread_rwlock_trywrlock(t_systhread_rwlock rwlock) { KIV_RWLOCK_CALL(trywrlock); }
long systhread_rwlock_wrunlock(t_systhread_rwlock rwlock) { KIV_RWLOCK_CALL(wrunlock); }

#undef KIV_RWLOCK_CALL

long systhread_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms)
{
    // A system lock has no spin-time entry and answers -1, just like a null handle.
    if (!rwlock || !rwlock->table->setspintime)
        return -1;
    return rwlock->table->setspintime(rwlock, spintime_ms);
}

long systhread_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms)
{
    if (!rwlock || !rwlock->table->getspintime)
        return -1;
    return rwlock->table->getspintime(rwlock, spintime_ms);
}

// ---------------------------------------------------------------------------
// Critical regions

void critical_new(t_critical *x)
{
    // Recursive, so a thread may enter a region it is already in; each enter needs its own exit.
    if (x)
        systhread_mutex_new(x, SYSTHREAD_MUTEX_RECURSIVE);
}

void critical_free(t_critical x)
{
    if (!x || x == reinterpret_cast<t_critical>(-1) || x == s_global.load(std::memory_order_acquire))
        return; // the global region lives for the whole run
    systhread_mutex_free(x);
}

// The regions a thread entered as "the global one", innermost last: the
// global region may be switched while a thread is inside it (the first
// scheduler's start-up does so), and the thread must leave the one it entered.
namespace {
constexpr int kNullDepth = 32;
thread_local t_critical t_nullEntered[kNullDepth];
// Counts every entry through null or -1, including those beyond the 32 that have a slot.
thread_local int t_nullDepth = 0;

bool isNullRegion(t_critical x) { return !x || x == reinterpret_cast<t_critical>(-1); }

void pushNull(t_critical r)
{
    if (t_nullDepth < kNullDepth)
        t_nullEntered[t_nullDepth] = r;
    // The depth grows even when no slot is left, so that the exits still pair with the right
    // entries.
    ++t_nullDepth;
}
} // namespace

void critical_enter(t_critical x)
{
    t_critical r = resolve(x);
    systhread_mutex_lock(r);
    // Only entries made through the global names are recorded; a region given by its own handle is
    // the same mutex at exit.
    if (isNullRegion(x))
        pushNull(r);
}

void critical_exit(t_critical x)
{
    t_critical r = resolve(x);
    // An exit at depth 1 lowers it to 0 and unlocks slot 0, whatever the global region is by then.
    // At depth 33 it drops to 32, which has no slot, so the current global region is used.
    if (isNullRegion(x) && t_nullDepth > 0 && --t_nullDepth < kNullDepth)
        r = t_nullEntered[t_nullDepth];
    systhread_mutex_unlock(r);
}

short critical_tryenter(t_critical x)
{
    t_critical r = resolve(x);
    if (systhread_mutex_trylock(r) != 0)
        return 1;
    // Recorded only after success: a failed try must not be followed by critical_exit and leaves
    // the depth as it was.
    if (isNullRegion(x))
        pushNull(r);
    return 0;
}

// Switch before any thread uses the global region: a thread inside the old
// one would otherwise leave the new one.
void critical_setglobal(t_critical region)
{
    if (region == reinterpret_cast<t_critical>(-1))
        return;
    // Null puts the built-in region back.
    s_global.store(region ? region : &s_ownGlobal, std::memory_order_release);
}

t_critical critical_getglobal(void)
{
    return s_global.load(std::memory_order_acquire);
}

} // extern "C"
