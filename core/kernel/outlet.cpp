// Outlets and message delivery: the outlet class, making and finding
// outlets, the delivery operations, the per-thread depth record with its
// stack guard, and silencing a top-level patcher after an overflow.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/kernel/inout_internal.h"
#include "core/kernel/threadstate.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchermethods.h"
#include "kiv/legacycompat.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using namespace kiv::inout;


namespace {

t_class *s_outletClass = nullptr;
std::once_flag s_outletOnce;

// Threads unwinding from an overflow plus silenced top-level patchers, plus
// kTraceRoute while tracing is on: a delivery tests this word anyway, so
// tracing costs the untraced path nothing.
std::atomic<int32_t> s_outlet_insideoverflow{0};
constexpr int32_t kTraceRoute = int32_t(1) << 30;

inline int32_t overflowCount() { return s_outlet_insideoverflow.load(std::memory_order_relaxed) & ~kTraceRoute; }

// Above every stack: the hop limit of a thread outside any delivery.
char *const kNoHops = reinterpret_cast<char *>(~uintptr_t(0));

struct DepthRecord {
    t_int64 depth;
    // stackLimit while depth > 0, else kNoHops: a cached hop tests the stack
    // and that it runs inside a delivery with this one comparison.
    char *hopLimit;
    char *stackLimit; // a delivery whose frame lies at or below this overflows
    t_object *overflowOwner;
    t_int64 overflowFlag;
    t_int64 walks; // connection lists this thread is walking now
};

// Stands for the record of a thread that has none yet: its depth is 0, so no
// hop takes the cached path with it, and it is never written.
const DepthRecord s_noRecord{.depth = 0, .hopLimit = kNoHops};

constexpr DepthRecord *noRecord() { return const_cast<DepthRecord *>(&s_noRecord); }

// This thread's record, also held by its thread state (which frees it); a
// plain pointer so that delivery reaches it with one thread-local load (the
// kernel is linked into executables, never into a module loaded later, so
// its offset is fixed when the executable is linked). Never null.
constinit thread_local DepthRecord *t_depth __attribute__((tls_model("local-exec"))) = noRecord();

__attribute__((noinline)) DepthRecord *makeDepthRecord()
{
    kiv_threadstate &ts = kiv_threadstate_get();
    auto *d = static_cast<DepthRecord *>(ts.outletDepth);
    if (!d) {
        d = reinterpret_cast<DepthRecord *>(sysmem_newptrclear(sizeof(DepthRecord)));
        if (!d)
            return nullptr;
        // The real low end of this thread's stack plus the guard's reserve.
        d->stackLimit = systhread_getstackbase() - 1;
        d->hopLimit = kNoHops;
        ts.outletDepth = d;
    }
    t_depth = d;
    return d;
}

inline DepthRecord *depthRecord()
{
    DepthRecord *d = t_depth;
    return d != &s_noRecord ? d : makeDepthRecord();
}

bool patcherDisabled(t_object *owner)
{
    t_object *p = object_top_patcher_with_fallback(owner);
    return p && jpatcher_get_outletsdisabled(p);
}

__attribute__((noinline, cold)) bool silencedSlow(DepthRecord *d, t_object *owner)
{
    return d->overflowFlag || (overflowCount() != 0 && patcherDisabled(owner));
}

// While the counter is 0 delivery skips these tests.
inline bool silenced(DepthRecord *d, t_object *owner)
{
    return __builtin_expect(s_outlet_insideoverflow.load(std::memory_order_relaxed) != 0, 0) &&
           silencedSlow(d, owner);
}

__attribute__((noinline, cold)) void finishOverflow(DepthRecord *d)
{
    object_patcher_disableoutlets(d->overflowOwner);
    d->overflowFlag = 0;
    s_outlet_insideoverflow.fetch_sub(1);
}

void leaveWalking();

// A delivery is also a walk: the thread counts itself in with its first.
inline void finishDepth(DepthRecord *d)
{
    if (--d->depth == 0) {
        d->hopLimit = kNoHops;
        if (__builtin_expect(d->overflowFlag != 0, 0))
            finishOverflow(d);
        if (d->walks == 0)
            leaveWalking();
    }
}

// The stack test failed: the thread unwinds, silenced, to its outermost delivery.
__attribute__((noinline, cold)) long overflowed(DepthRecord *d, t_object *owner)
{
    d->overflowOwner = owner;
    g_kiv_overflow_owner = owner;
    if (!d->overflowFlag) {
        d->overflowFlag = 1;
        s_outlet_insideoverflow.fetch_add(1);
    }
    finishDepth(d);
    return 0;
}

// ---- Walking connection lists ----
//
// A walk holds the node it calls and the next one, so a node removed while
// any thread walks any list is only marked dead and stays linked; it is
// unlinked and freed once no thread walks at all. Threads count themselves
// in once, when their first walk begins, so nested deliveries (every hop of
// a chain) cost no atomic operation. While the dead nodes are unlinked the
// count holds kSweeping and a thread about to walk waits for it.
//
// Each dead node is recorded with the outlet it was removed through, so that
// unlinking it costs the same however long its list is.

constexpr t_int64 kSweeping = INT64_MIN / 2;
std::atomic<t_int64> s_walkingThreads{0};
std::atomic<bool> s_deadPending{false};
std::mutex s_deadMutex; // guards s_deadNodes; taken inside the poll region

struct DeadNode {
    t_outlet *x; // the outlet it was removed through; null once that outlet is gone
    t_dll *n;
};
std::vector<DeadNode> s_deadNodes;

__attribute__((noinline)) void enterWalking()
{
    for (int spins = 0;; spins++) {
        t_int64 v = s_walkingThreads.load(std::memory_order_relaxed);
        if (v >= 0 && s_walkingThreads.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                                             std::memory_order_relaxed))
            return;
        if (v < 0 && spins > 64)
            std::this_thread::yield();
    }
}

// With the sweeping mark held (or the node known to be walked by no one):
// takes n out of its list. A node heading its list is taken out only when
// x holds it: one heading a list some other outlet holds for a moment stays,
// dead, until that list's outlet is freed.
bool unlinkNode(t_outlet *x, t_dll *n)
{
    if (n->d_prev)
        n->d_prev->d_next = n->d_next;
    else if (x && x->o_dll == n)
        x->o_dll = n->d_next;
    else
        return false;
    if (n->d_next)
        n->d_next->d_prev = n->d_prev;
    n->d_prev = nullptr;
    n->d_next = nullptr;
    return true;
}

// With s_deadMutex and the sweeping mark held: unlinks every dead node and
// returns them chained through their next links.
t_dll *unlinkDead()
{
    t_dll *chain = nullptr;
    for (const DeadNode &r : s_deadNodes) {
        if (unlinkNode(r.x, r.n)) {
            r.n->d_next = chain;
            chain = r.n;
        }
        if (r.x)
            cacheClear(r.x);
    }
    s_deadNodes.clear();
    s_deadPending.store(false, std::memory_order_relaxed);
    return chain;
}

void freeChain(t_dll *chain)
{
    while (chain) {
        t_dll *next = chain->d_next;
        chain->d_next = nullptr;
        nodeFree(chain);
        chain = next;
    }
}

void sweepDead()
{
    t_dll *chain = nullptr;
    critical_enter(0);
    {
        std::lock_guard<std::mutex> lock(s_deadMutex);
        t_int64 idle = 0;
        if (s_walkingThreads.compare_exchange_strong(idle, kSweeping, std::memory_order_acquire)) {
            chain = unlinkDead();
            s_walkingThreads.store(0, std::memory_order_release);
        }
    }
    critical_exit(0);
    freeChain(chain);
}

void leaveWalking()
{
    if (s_walkingThreads.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        s_deadPending.load(std::memory_order_relaxed))
        sweepDead();
}

// Walks other than deliveries (which count through their depth).
inline void beginWalk(DepthRecord *d)
{
    if (d->walks++ == 0 && d->depth == 0)
        enterWalking();
}

inline void endWalk(DepthRecord *d)
{
    if (--d->walks == 0 && d->depth == 0)
        leaveWalking();
}

__attribute__((noinline)) void callMonitor(t_dll *n, symbol *s, long ac, t_atom *av)
{
    t_object *mon = nullptr;
    if (object_obex_lookup(n, syms().monitor, &mon) == KERNEL_ERR_NONE && mon)
        object_method(mon, syms().monitor, s, (void *)(intptr_t)ac, av);
}

// The monitor of a one-atom message (for "bang" the symbol bang).
template <typename T>
__attribute__((noinline)) void callMonitorWith(t_dll *n, symbol *s, T v)
{
    t_atom a;
    if constexpr (std::is_same_v<T, double>) {
        a.a_type = A_FLOAT;
        a.a_w.w_float = v;
    } else if constexpr (std::is_same_v<T, symbol *>) {
        a.a_type = A_SYM;
        a.a_w.w_sym = v;
    } else {
        a.a_type = A_LONG;
        a.a_w.w_long = v;
    }
    callMonitor(n, s, 1, &a);
}

// What a traced delivery records: the selector and its atoms (own holds
// the atoms of a message that has none of its own).
struct TraceMsg {
    symbol *s = nullptr;
    long ac = 0;
    const t_atom *av = nullptr;
    t_atom own[2];
};

inline bool traceCondition()
{
    return g_kiv_trace && (systhread_ismainthread() || !scheduler_any_threads_possible());
}

// The common frame of a delivery while an overflow is unwound anywhere or
// tracing is on: the steps of deliverIn with the silenced tests and, when
// this delivery is traced, its node pushed, the target hook before each
// destination and the node popped after the walk.
template <bool WithMonitor, typename Mon, typename Trace, typename Call>
__attribute__((always_inline)) inline long deliverGuarded(DepthRecord *d, t_outlet *x, Mon &&monitor, Trace &&trace,
                                                          Call &&call)
{
    t_object *owner = x->o_owner;
    if (silencedSlow(d, owner))
        return 0;
    if (d->depth++ == 0) {
        d->hopLimit = d->stackLimit;
        if (d->walks == 0)
            enterWalking();
    }
    // Whether this delivery pushed is decided once: it pops what it pushed
    // even when tracing is switched off inside it.
    t_msg_stack *stack = traceCondition() ? msg_stack_current() : nullptr;
    if (stack) {
        if (g_msg_debug_intraceloop || g_msg_debug_wantabort) {
            const bool abort = g_msg_debug_wantabort;
            finishDepth(d);
            if (abort) {
                if (d->depth == 0)
                    g_msg_debug_wantabort = 0;
                message_debug_abort_pop_check(stack, x);
            }
            return 0;
        }
        TraceMsg m;
        trace(m);
        message_debug_push_outlet(stack, x, m.s, m.ac, m.av);
    }
    if (__builtin_expect(static_cast<char *>(__builtin_frame_address(0)) <= d->stackLimit, 0)) {
        if (stack)
            msg_stack_obliterate(stack);
        return overflowed(d, owner);
    }
    for (t_dll *n = x->o_dll; n;) {
        t_dll *next = n->d_next;
        if (!nodeDead(n)) {
            if (WithMonitor && (n->d_flags & DLL_FLAG_MONITOR))
                monitor(n);
            if (stack) {
                message_debug_outlet_target(stack, x, n);
                if (g_msg_debug_wantabort)
                    break;
            }
            call(n);
            if (silencedSlow(d, owner))
                break;
        }
        n = next;
    }
    if (stack)
        message_debug_pop_outlet(stack, x);
    finishDepth(d);
    return 1;
}

// The common frame of every delivery: guard, depth, stack test, the walk
// (next node taken before each call, monitor first when the node has one),
// and the overflow finish. Inlined into each delivery operation, so that a
// hop along a chain is one call deep; the cold parts live out of line.
// While the overflow word is not 0 the delivery is handed to guarded(d), a
// call out of line that is given plain values: nothing of the walk's has to
// live in memory for it.
template <bool WithMonitor, typename Mon, typename Guarded, typename Call>
__attribute__((always_inline)) inline long deliverIn(t_outlet *x, Mon &&monitor, Guarded &&guarded, Call &&call)
{
    DepthRecord *d = depthRecord();
    if (__builtin_expect(!d, 0))
        return 0;
    t_object *owner = x->o_owner;
    if (__builtin_expect(s_outlet_insideoverflow.load(std::memory_order_relaxed) != 0, 0))
        return guarded(d);
    if (d->depth++ == 0) {
        d->hopLimit = d->stackLimit;
        if (d->walks == 0)
            enterWalking();
    }
    // The frame itself, not a local: a sanitizer may move locals off the stack.
    if (__builtin_expect(static_cast<char *>(__builtin_frame_address(0)) <= d->stackLimit, 0))
        return overflowed(d, owner);
    for (t_dll *n = x->o_dll; n;) {
        t_dll *next = n->d_next;
        if (__builtin_expect(!nodeDead(n), 1)) {
            if (WithMonitor && __builtin_expect((n->d_flags & DLL_FLAG_MONITOR) != 0, 0))
                monitor(n);
            call(n);
            if (silenced(d, owner))
                break;
        }
        n = next;
    }
    finishDepth(d);
    return 1;
}

struct Monitor {
    symbol *s;
    long ac;
    t_atom *av;
};

// The guarded delivery of deliver: the message as the monitor sees it, or
// the one given for the tracer.
template <typename Call>
__attribute__((noinline, cold)) long deliverGuardedOut(DepthRecord *d, t_outlet *x, const Monitor *mon,
                                                       const Monitor *traced, Call &call)
{
    const Monitor *m = traced ? traced : mon;
    auto trace = [m](TraceMsg &t) {
        if (m) {
            t.s = m->s;
            t.ac = m->ac;
            t.av = m->av;
        }
    };
    if (mon)
        return deliverGuarded<true>(d, x, [mon](t_dll *n) { callMonitor(n, mon->s, mon->ac, mon->av); }, trace, call);
    return deliverGuarded<false>(d, x, [](t_dll *) {}, trace, call);
}

template <typename Call>
__attribute__((noinline)) long deliver(t_outlet *x, const Monitor *mon, Call &&call, const Monitor *traced = nullptr)
{
    auto guarded = [x, mon, traced, &call](DepthRecord *d) { return deliverGuardedOut(d, x, mon, traced, call); };
    if (mon)
        return deliverIn<true>(x, [&](t_dll *n) { callMonitor(n, mon->s, mon->ac, mon->av); }, guarded, call);
    return deliverIn<false>(x, [](t_dll *) {}, guarded, call);
}

inline void setAtom(t_atom &a, t_atom_long v)
{
    a.a_type = A_LONG;
    a.a_w.w_long = v;
}
inline void setAtom(t_atom &a, double v)
{
    a.a_type = A_FLOAT;
    a.a_w.w_float = v;
}

inline void *result(long r) { return (void *)(intptr_t)r; }

// bang, int and float: the outlet's typed cache when its type is sel, else
// the destination's own method for sel; the value (if any) follows the
// destination. monitorValue is what the monitor is told.
template <typename... Args>
inline auto typedCall(bool typed, symbol *sel, Args... args)
{
    return [=](t_dll *n) {
        t_object *dest = n->d_x1;
        method m = typed && n->d_x2 ? method(n->d_x2) : findMethod(dest, sel);
        if (__builtin_expect(m != nullptr, 1))
            callAs<void *>(m, (void *)dest, args...);
        else
            nomess(dest, sel);
    };
}

template <typename M, typename... Args>
__attribute__((noinline, cold)) long deliverTypedGuarded(DepthRecord *d, t_outlet *x, symbol *sel, M monitorValue,
                                                         Args... args)
{
    return deliverGuarded<true>(
        d, x, [=](t_dll *n) { callMonitorWith(n, sel, monitorValue); },
        [=](TraceMsg &t) {
            t.s = sel;
            if constexpr (!std::is_same_v<M, symbol *>) {
                setAtom(t.own[0], monitorValue);
                t.ac = 1;
                t.av = t.own;
            }
        },
        typedCall(x->o_type == sel, sel, args...));
}

template <typename M, typename... Args>
inline void *deliverTyped(t_outlet *x, symbol *sel, M monitorValue, Args... args)
{
    const bool typed = x->o_type == sel;
    return result(deliverIn<true>(
        x, [&](t_dll *n) { callMonitorWith(n, sel, monitorValue); },
        [=](DepthRecord *d) { return deliverTypedGuarded(d, x, sel, monitorValue, args...); },
        typedCall(typed, sel, args...)));
}

// The general path out of line, so that the hop's own frame stays small.
template <typename M, typename... Args>
__attribute__((noinline)) void *deliverTypedOut(t_outlet *x, symbol *sel, M monitorValue, Args... args)
{
    return deliverTyped(x, sel, monitorValue, args...);
}

// The current stack position, for the overflow test: the stack pointer
// itself where it can be read directly (no frame needs to be set up), else
// the frame, never a local (a sanitizer may move locals off the stack).
__attribute__((always_inline)) inline char *stackPosition()
{
#if defined(__x86_64__)
    char *sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__aarch64__)
    char *sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    return sp;
#else
    return static_cast<char *>(__builtin_frame_address(0));
#endif
}

// Inside a delivery with no overflow anywhere and tracing off: the cases a
// hop may take.
__attribute__((always_inline)) inline bool hopAllowed(const DepthRecord *d)
{
    return d->depth > 0 && s_outlet_insideoverflow.load(std::memory_order_relaxed) == 0;
}

// A hop along a chain: a typed delivery whose outlet holds one live
// connection, without a monitor, made while this thread is already inside a
// delivery (so it is counted among the walkers and the node cannot go
// away). The node to call, or null for the general path.
__attribute__((always_inline)) inline t_dll *soleTypedNode(DepthRecord *d, t_outlet *x, symbol *sel)
{
    if (!hopAllowed(d) || !sel || x->o_type != sel)
        return nullptr;
    t_dll *n = x->o_dll;
    if (!n || n->d_next || nodeDead(n) || (n->d_flags & DLL_FLAG_MONITOR) || !n->d_x2)
        return nullptr;
    return n;
}

// ---- The sole-connection cache ----
//
// While an outlet's list is one live connection made for it, without a
// monitor, and the outlet is typed "bang", "int" or "float", its first cache
// word may hold, in one word, what a hop along it calls: the destination's
// address, the outlet's kind in its low bits and, in the top 16 bits, the
// index of the node's method in an append-only table. One word, so a
// delivery on another thread reads all of it or none; whoever changes the
// list or a node in it clears the word afterwards (cacheClear). A hop that
// finds the word empty fills it from the list, then looks at the list again
// and takes the word back if the list changed meanwhile.
//
// The second word is only a hint: where the outlet a chain reaches two hops
// on (the first outlet of the destination's destination) and that second
// destination's own fields lie, as two 32-bit offsets from the outlet, which
// a hop asks the processor to fetch while its destination runs, so that a
// long chain does not wait on memory at every hop. It is never read through:
// a stale hint costs a useless fetch and nothing else. A hop that finds it
// empty takes the general path, which notes it: a chain run only once (as
// at load) never spends the walk two hops on.

// One bit per kind, so that a hop tests its kind with one test.
constexpr uint64_t kKindMask = 7, kKindBang = 1, kKindInt = 2, kKindFloat = 4;
constexpr unsigned kMethodShift = 48;
constexpr uint64_t kDestMask = ((uint64_t(1) << kMethodShift) - 1) & ~kKindMask;
constexpr size_t kCachedMethodsMax = 16384;

method s_cachedMethods[kCachedMethodsMax];
size_t s_cachedMethodCount = 0;       // guarded by s_cachedMethodsMutex
std::atomic<bool> s_cachedMethodsFull{false};
std::mutex s_cachedMethodsMutex;

// The table index of m, appending it when new; -1 when the table is full.
long cachedMethodIndex(method m)
{
    std::lock_guard<std::mutex> lock(s_cachedMethodsMutex);
    // Few distinct methods are ever typed destinations: a scan from the
    // newest end finds the usual ones at once, and this runs once per
    // outlet per change of its list.
    for (size_t i = s_cachedMethodCount; i-- > 0;)
        if (s_cachedMethods[i] == m)
            return long(i);
    if (s_cachedMethodCount == kCachedMethodsMax) {
        s_cachedMethodsFull.store(true, std::memory_order_relaxed);
        return -1;
    }
    s_cachedMethods[s_cachedMethodCount] = m;
    return long(s_cachedMethodCount++);
}

// The first outlet of a full object, else null.
t_outlet *firstOutlet(t_object *o)
{
    t_class *c = isObject(o) ? object_class(o) : nullptr;
    return c && !c->c_tiny ? reinterpret_cast<t_outlet *>(o->o_outlet) : nullptr;
}

// Notes the hint of x's cache, whose sole node is n (inside a delivery, so
// the nodes it passes stay allocated). When the destination's first outlet
// has one live connection: that connection's outlet and destination, else
// what there is nearer. Never 0, so that it is noted once.
__attribute__((noinline)) void noteAhead(t_outlet *x, t_dll *n)
{
    const void *outletAhead = &x->o_cache[0];
    t_object *destAhead = n->d_x1;
    if (t_outlet *next = firstOutlet(n->d_x1)) {
        outletAhead = &next->o_cache[0];
        t_dll *m = next->o_dll;
        if (m && !m->d_next && !nodeDead(m)) {
            destAhead = m->d_x1;
            if (t_outlet *after = firstOutlet(m->d_x1))
                outletAhead = &after->o_cache[0];
        }
    }
    const void *fieldsAhead = isObject(destAhead) ? reinterpret_cast<const char *>(destAhead) + sizeof(t_object)
                                                  : outletAhead;
    const auto from = reinterpret_cast<const char *>(x);
    int64_t o = static_cast<const char *>(outletAhead) - from, f = static_cast<const char *>(fieldsAhead) - from;
    if (o != int32_t(o) || f != int32_t(f))
        o = f = sizeof(t_outlet); // too far apart: the line after x, harmless
    const uint64_t hint = uint64_t(uint32_t(int32_t(o))) | uint64_t(uint32_t(int32_t(f))) << 32;
    __atomic_store_n(&x->o_cache[1], hint ? hint : uint64_t(sizeof(t_outlet)), __ATOMIC_RELAXED);
}

// n is x's sole live node, typed for sel of the given kind (see soleTypedNode).
__attribute__((noinline)) void fillCache(t_outlet *x, t_dll *n, symbol *sel, uint64_t kind)
{
    const auto dest = reinterpret_cast<uint64_t>(n->d_x1);
    if (nodeOutlet(n) != x || (dest & ~kDestMask) || s_cachedMethodsFull.load(std::memory_order_relaxed))
        return;
    const long index = cachedMethodIndex(method(n->d_x2));
    if (index < 0)
        return;
    uint64_t word = dest | kind | uint64_t(index) << kMethodShift;
    uint64_t empty = 0;
    if (!__atomic_compare_exchange_n(&x->o_cache[0], &empty, word, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        return;
    // A change made since the list was read has cleared the word already
    // or will clear it after this; one that finished in between is seen here.
    t_dll *now = x->o_dll;
    if (now != n || n->d_next || nodeDead(n) || (n->d_flags & DLL_FLAG_MONITOR) || x->o_type != sel)
        __atomic_compare_exchange_n(&x->o_cache[0], &word, uint64_t(0), false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_RELAXED);
}

// The cached word of x for kind (0 when it is of another kind or empty) and
// the hint (0 until noted).
struct CachedHop {
    uint64_t word, hint;
};

__attribute__((always_inline)) inline CachedHop cachedHop(const t_outlet *x, uint64_t kind)
{
    const uint64_t word = __atomic_load_n(&x->o_cache[0], __ATOMIC_ACQUIRE);
    const uint64_t hint = __atomic_load_n(&x->o_cache[1], __ATOMIC_RELAXED);
    return {word & kind ? word : 0, hint};
}

// A cached hop may run: this thread is inside a delivery, its stack holds
// out, no overflow is being unwound anywhere and tracing is off. The general path sorts out
// which of them failed.
__attribute__((always_inline)) inline bool cachedHopAllowed(const DepthRecord *d)
{
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    // The stack pointer compared where it is, without a copy.
    bool above;
    asm("cmp %1, %%rsp" : "=@cca"(above) : "m"(d->hopLimit));
#else
    const bool above = stackPosition() > d->hopLimit;
#endif
    return above && s_outlet_insideoverflow.load(std::memory_order_relaxed) == 0;
}

// The same steps as deliverIn for the cached connection, once
// cachedHopAllowed has made the stack test (a hop whose stack test fails
// takes the general path, which overflows): depth and call. Only the depth
// found is held across the call (the record is found again after it), so the
// hop saves one register and a chain's stack stays small; the call must stay
// a call (never a jump) so that a loop grows the stack and meets the stack
// test.
//
// Every delivery leaves the depth as it found it, so after the call the depth
// is put back to the value it had before (a plain store) rather than counted
// down: a chain of hops then makes no chain of dependent memory updates on
// its way back.
template <typename... Args>
__attribute__((always_inline)) inline void *cachedCall(DepthRecord *d, const t_outlet *x, CachedHop h, Args... args)
{
    const t_int64 depth = d->depth;
    d->depth = depth + 1;
    const auto from = reinterpret_cast<uintptr_t>(x);
    __builtin_prefetch(reinterpret_cast<const void *>(from + uintptr_t(int64_t(int32_t(uint32_t(h.hint))))));
    __builtin_prefetch(reinterpret_cast<const void *>(from + uintptr_t(int64_t(int32_t(uint32_t(h.hint >> 32))))));
    callAs<void *>(s_cachedMethods[h.word >> kMethodShift], reinterpret_cast<void *>(h.word & kDestMask), args...);
    t_depth->depth = depth;
    return result(1);
}

// The same steps as deliverIn for that one node: depth, stack test, call.
// The depth stays above 0 throughout, so there is no walk or overflow to
// finish, and after the last node there is no silenced test to make.
template <typename... Args>
__attribute__((always_inline)) inline void *soleHop(DepthRecord *d, t_outlet *x, t_dll *n, Args... args)
{
    d->depth++;
    if (__builtin_expect(stackPosition() <= d->stackLimit, 0))
        return result(overflowed(d, x->o_owner));
    callAs<void *>(method(n->d_x2), (void *)n->d_x1, args...);
    d->depth--;
    return result(1);
}

// The compiled-in selectors, set when the symbol table is built.
inline symbol *bangSym() { return ps_bang ? ps_bang : syms().bang; }
inline symbol *intSym() { return ps_int ? ps_int : syms().intsym; }
inline symbol *floatSym() { return ps_float ? ps_float : syms().floatsym; }

// ---- The outlet class: an outlet as a destination ----

void outletm_bang(t_outlet *x) { outlet_bang(x); }
void outletm_int(t_outlet *x, t_atom_long n) { outlet_int(x, n); }
void outletm_float(t_outlet *x, double f) { outlet_float(x, f); }
void outletm_list(t_outlet *x, symbol *s, long ac, t_atom *av) { outlet_list(x, s, short(ac), av); }
void outletm_anything(t_outlet *x, symbol *s, long ac, t_atom *av) { outlet_anything(x, s, short(ac), av); }

void makeOutletClass()
{
    t_class *c = class_new("outlet", nullptr, asMethod(outlet_free), long(sizeof(t_outlet)), nullptr, 0);
    if (!c)
        return;
    c->c_tiny = 1;
    c->c_obexoffset = -1;
    c->c_flags |= class_flag_no_attributes;
    class_addmethod(c, asMethod(outletm_bang), "bang", 0);
    class_addmethod(c, asMethod(outletm_int), "int", A_LONG, 0);
    class_addmethod(c, asMethod(outletm_float), "float", A_FLOAT, 0);
    class_addmethod(c, asMethod(outletm_list), "list", A_GIMME, 0);
    class_addmethod(c, asMethod(outletm_anything), "anything", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    s_outletClass = c;
}

t_outlet *makeOutlet(void *owner_, symbol *type, bool append)
{
    auto *owner = static_cast<t_object *>(owner_);
    t_class *c = outletClass();
    auto *x = c ? static_cast<t_outlet *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->o_dll = nullptr;
    x->o_type = type;
    x->o_flags = 0;
    x->o_chained = nullptr;
    x->o_cache[0] = x->o_cache[1] = 0;
    x->o_owner = owner;
    x->o_next = nullptr;
    if (owner) {
        if (append) {
            auto **link = reinterpret_cast<t_outlet **>(&owner->o_outlet);
            while (*link)
                link = &(*link)->o_next;
            *link = x;
        } else {
            x->o_next = reinterpret_cast<t_outlet *>(owner->o_outlet);
            owner->o_outlet = x;
        }
    }
    return x;
}

// ---- Outlet error listener ----

struct Listener {
    t_object ob;
    t_object *patcher;
    t_object *object;
    t_qelem *qelem; // shows the error bar on the main thread
    long active;   // this listener's patcher is silenced on its account
};

t_class *s_listenerClass = nullptr;
std::once_flag s_listenerOnce;
std::mutex s_listenersMutex;
std::vector<Listener *> s_listeners;

void listener_show(Listener *x)
{
    // Null once the patcher has been freed: nothing left to show it in.
    if (!x->patcher)
        return;
    // Null once the object has been freed: the patcher still gets its bar.
    jpatcher_error_obtrusive_owner(x->patcher, x->object,
                                   "stack overflow -- outlets are disabled until this message is cleared",
                                   &x->ob, nullptr, nullptr);
}

void listener_dismissed(Listener *x) { freeobject(x); }

// The listener watches its object and its patcher so that it never holds
// either past its free. A patcher freed while silenced gives its count back.
void listener_notify(Listener *x, symbol *, symbol *msg, void *sender, void *)
{
    static symbol *const willfree = gensym("willfree");
    if (msg != willfree || !sender)
        return;
    if (sender == x->object)
        x->object = nullptr;
    if (sender == x->patcher) {
        std::lock_guard<std::mutex> lock(s_listenersMutex);
        if (x->active) {
            x->active = 0;
            jpatcher_set_outletsdisabled(x->patcher, 0);
            s_outlet_insideoverflow.fetch_sub(1);
        }
        x->patcher = nullptr;
    }
}

void listener_free(Listener *x)
{
    if (x->qelem)
        qelem_free(x->qelem);
    x->qelem = nullptr;
    if (x->object)
        object_detach_byptr(x, x->object);
    x->object = nullptr;
    if (x->patcher && x->patcher != x->object)
        object_detach_byptr(x, x->patcher);
    std::lock_guard<std::mutex> lock(s_listenersMutex);
    s_listeners.erase(std::remove(s_listeners.begin(), s_listeners.end(), x), s_listeners.end());
    if (x->active) {
        x->active = 0;
        jpatcher_set_outletsdisabled(x->patcher, 0);
        s_outlet_insideoverflow.fetch_sub(1);
    }
}

void makeListenerClass()
{
    t_class *c = class_new("outlet_error_listener", nullptr, asMethod(listener_free), long(sizeof(Listener)),
                           nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, asMethod(listener_dismissed), "errordismissed", 0);
    class_addmethod(c, asMethod(listener_notify), "notify", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_listenerClass = c;
}

} // namespace

namespace kiv::inout {

void retireNode(t_outlet *x, t_dll *n)
{
    t_dll *chain = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_deadMutex);
        markDead(n);
        t_int64 idle = 0;
        if (s_walkingThreads.compare_exchange_strong(idle, kSweeping, std::memory_order_acquire)) {
            chain = unlinkDead();
            if (unlinkNode(x, n)) {
                n->d_next = chain;
                chain = n;
            }
            s_walkingThreads.store(0, std::memory_order_release);
        } else {
            try {
                s_deadNodes.push_back({x, n});
                s_deadPending.store(true, std::memory_order_relaxed);
            } catch (...) {
                // The node stays dead in the list until the outlet is freed.
            }
        }
    }
    freeChain(chain);
}

void forgetDeadNodes(t_outlet *x)
{
    std::lock_guard<std::mutex> lock(s_deadMutex);
    if (s_deadNodes.empty())
        return;
    // The nodes of x's list go with it; nodes elsewhere removed through x
    // are unlinked later without it.
    std::unordered_set<const t_dll *> mine;
    for (t_dll *n = x->o_dll; n; n = n->d_next)
        if (nodeDead(n))
            mine.insert(n);
    std::erase_if(s_deadNodes, [&](const DeadNode &r) { return mine.count(r.n) != 0; });
    for (DeadNode &r : s_deadNodes)
        if (r.x == x)
            r.x = nullptr;
    if (s_deadNodes.empty())
        s_deadPending.store(false, std::memory_order_relaxed);
}

void setTraceRoute(bool on)
{
    if (on)
        s_outlet_insideoverflow.fetch_or(kTraceRoute);
    else
        s_outlet_insideoverflow.fetch_and(~kTraceRoute);
}

t_class *outletClass()
{
    if (!s_outletClass)
        std::call_once(s_outletOnce, makeOutletClass);
    return s_outletClass;
}

} // namespace kiv::inout

extern "C" {

t_object *g_kiv_overflow_owner = nullptr;

t_class *outlet_getclass(void) { return outletClass(); }
long outlet_isoutlet(void *x) { return isOutlet(x); }

// ---- Making outlets ----

t_outlet *c_outlet_new(void *owner, symbol *type) { return makeOutlet(owner, type, false); }
t_outlet *outlet_new(void *owner, const char *type) { return makeOutlet(owner, portSymbol(type), false); }
t_outlet *intout(void *owner) { return makeOutlet(owner, syms().intsym, false); }
t_outlet *floatout(void *owner) { return makeOutlet(owner, syms().floatsym, false); }
t_outlet *bangout(void *owner) { return makeOutlet(owner, syms().bang, false); }
t_outlet *listout(void *owner) { return makeOutlet(owner, syms().list, false); }
t_outlet *outlet_append(void *owner, symbol *, symbol *type) { return makeOutlet(owner, type, true); }

void outlet_delete(t_outlet *x)
{
    if (!isOutlet(x))
        return;
    if (t_object *owner = x->o_owner) {
        t_hashtab *obex = object_obex_get(owner);
        t_obexrecord *r = obex ? obex_record(obex) : nullptr;
        if (r && r->patcher && r->box)
            object_method(r->patcher, syms().freelinesconnectedto, r->box, nullptr, x);
    }
    freeobject(x);
}

void outlet_free(t_outlet *x)
{
    // Every cord goes at once; its nodes go with the outlet, which no walk
    // can be in any more.
    connectionsRemoveAll(x);
    forgetDeadNodes(x);
    while (t_dll *n = x->o_dll) {
        x->o_dll = n->d_next;
        nodeFree(n);
    }
    t_object *owner = x->o_owner;
    if (!owner)
        return;
    auto **link = reinterpret_cast<t_outlet **>(&owner->o_outlet);
    while (*link && *link != x)
        link = &(*link)->o_next;
    if (!*link) {
        bug("outlet: %s: didn't find it", object_classname(owner)->name);
        return;
    }
    *link = x->o_next;
    x->o_owner = nullptr;
}

// ---- Queries ----

long outlet_count(void *x_)
{
    auto *x = static_cast<t_object *>(x_);
    if (!isObject(x))
        return 0;
    long n = 0;
    for (t_outlet *o = reinterpret_cast<t_outlet *>(x->o_outlet); o; o = o->o_next)
        n++;
    return n;
}

t_outlet *outlet_nth(void *x_, long n)
{
    auto *x = static_cast<t_object *>(x_);
    if (!isObject(x) || n < 0)
        return nullptr;
    t_outlet *o = reinterpret_cast<t_outlet *>(x->o_outlet);
    for (; o && n > 0; n--)
        o = o->o_next;
    return o;
}

long outlet_ordinal(t_outlet *x)
{
    if (!isOutlet(x) || !x->o_owner)
        return 0;
    long n = 0;
    for (t_outlet *o = reinterpret_cast<t_outlet *>(x->o_owner->o_outlet); o && o != x; o = o->o_next)
        n++;
    return n;
}

void *outlet_get(t_outlet *x)
{
    if (!isOutlet(x))
        return nullptr;
    for (t_dll *n = x->o_dll; n; n = n->d_next)
        if (!nodeDead(n))
            return n->d_x1;
    return nullptr;
}

long outlet_connected(t_outlet *x, void *obj)
{
    if (!obj || !isOutlet(x))
        return 0;
    for (t_dll *n = x->o_dll; n; n = n->d_next) {
        if (nodeDead(n))
            continue;
        if (n->d_x1 == obj)
            return 1;
        if (isInlet(n->d_x1) && reinterpret_cast<t_inlet *>(n->d_x1)->i_owner == obj)
            return 1;
    }
    return 0;
}

void outlet_call(t_outlet *x, method fn, void *arg)
{
    if (!fn || !isOutlet(x))
        return;
    DepthRecord *d = depthRecord();
    if (!d)
        return;
    beginWalk(d);
    for (t_dll *n = x->o_dll; n;) {
        t_dll *next = n->d_next;
        if (!nodeDead(n))
            callAs<void *>(fn, arg, (void *)n->d_x1);
        n = next;
    }
    endWalk(d);
}

char outlet_enable(t_outlet *x, long enable)
{
    if (!x)
        return 0;
    if (enable)
        x->o_flags &= ~OUTLET_FLAG_DISABLED;
    else
        x->o_flags |= OUTLET_FLAG_DISABLED;
    return x->o_flags;
}

void outlet_printout(t_outlet *x)
{
    if (!isOutlet(x))
        return;
    char line[2048];
    size_t len = std::snprintf(line, sizeof line, "outlet:");
    for (t_dll *n = x->o_dll; n && len < sizeof line; n = n->d_next)
        if (!nodeDead(n))
            len += std::snprintf(line + len, sizeof line - len, " %s", object_classname(n->d_x1)->name);
    post("%s", line);
}

// ---- Delivery ----

extern "C++" {
namespace {
// A bang's, int's or float's selector as an outlet's type names it, and as
// its general delivery gives it.
template <uint64_t Kind>
symbol *typedSelector()
{
    if constexpr (Kind == kKindBang)
        return ps_bang;
    else if constexpr (Kind == kKindInt)
        return ps_int;
    else
        return ps_float;
}

template <uint64_t Kind>
symbol *deliverySelector()
{
    if constexpr (Kind == kKindBang)
        return bangSym();
    else if constexpr (Kind == kKindInt)
        return intSym();
    else
        return floatSym();
}

// Not cached: the sole typed hop (cached for the next call), else the
// general path.
template <uint64_t Kind, typename... V>
__attribute__((noinline)) void *typedUncached(t_outlet *x, V... v)
{
    DepthRecord *d = t_depth;
    if (t_dll *n = soleTypedNode(d, x, typedSelector<Kind>())) {
        if (!__atomic_load_n(&x->o_cache[0], __ATOMIC_RELAXED))
            fillCache(x, n, typedSelector<Kind>(), Kind);
        else if (!__atomic_load_n(&x->o_cache[1], __ATOMIC_RELAXED))
            noteAhead(x, n);
        return soleHop(d, x, n, v...);
    }
    symbol *sel = deliverySelector<Kind>();
    if constexpr (sizeof...(V) == 0)
        return deliverTypedOut(x, sel, sel);
    else
        return deliverTypedOut(x, sel, v..., v...);
}

template <uint64_t Kind, typename... V>
__attribute__((always_inline)) inline void *typedOut(t_outlet *x, V... v)
{
    const CachedHop h = cachedHop(x, Kind);
    DepthRecord *d = t_depth;
    if (__builtin_expect(h.word && h.hint && cachedHopAllowed(d), 1))
        return cachedCall(d, x, h, v...);
    return typedUncached<Kind>(x, v...);
}
} // namespace
} // extern "C++"

void *outlet_bang(t_outlet *x) { return typedOut<kKindBang>(x); }
void *outlet_int(t_outlet *x, t_atom_long v) { return typedOut<kKindInt>(x, v); }
void *outlet_float(t_outlet *x, double v) { return typedOut<kKindFloat>(x, v); }

// The selector given is only what the tracer records.
void *outlet_list(t_outlet *x, symbol *s, short ac, t_atom *av)
{
    const Syms &ss = syms();
    Monitor mon = {ss.list, ac, av};
    const Monitor traced = {s ? s : ss.list, ac, av};
    return result(deliver(x, &mon, [&](t_dll *n) { stdlist(n->d_x1, ss.list, ac, av); }, &traced));
}

namespace {
void *anything(t_outlet *x, symbol *s, short ac, t_atom *av, long exact)
{
    Monitor mon = {s, ac, av};
    return result(deliver(x, &mon, [&](t_dll *n) {
        t_object *dest = n->d_x1;
        if (messlist *m = typedmess_lookup(dest, s, exact))
            typedmess_fun(dest, m, s, ac, av);
    }));
}
} // namespace

void *outlet_anything(t_outlet *x, symbol *s, short ac, t_atom *av) { return anything(x, s, ac, av, 0); }
void *outlet_anything_exact(t_outlet *x, symbol *s, short ac, t_atom *av) { return anything(x, s, ac, av, 1); }

void *outlet_msg(t_outlet *x, symbol *classname, symbol *s, void *a, void *b)
{
    if (!isOutlet(x))
        return nullptr;
    DepthRecord *d = depthRecord();
    if (!d)
        return nullptr;
    beginWalk(d);
    for (t_dll *n = x->o_dll; n;) {
        t_dll *next = n->d_next;
        if (!nodeDead(n) && isInlet(n->d_x1)) {
            t_object *owner = reinterpret_cast<t_inlet *>(n->d_x1)->i_owner;
            if (owner && object_classname(owner) == classname)
                object_method(owner, s, a, b);
        }
        n = next;
    }
    endWalk(d);
    return nullptr;
}

long outlet_atoms(t_outlet *x, short ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return 0; // nothing to send, and no atom to read
    short type = av[0].a_type;
    if (ac == 1) {
        if (type == A_LONG)
            outlet_int(x, av[0].a_w.w_long);
        else if (type == A_FLOAT)
            outlet_float(x, av[0].a_w.w_float);
        else if (type == A_SYM)
            outlet_anything(x, av[0].a_w.w_sym, 0, nullptr);
        else
            return type;
        return 0;
    }
    if (type == A_LONG || type == A_FLOAT)
        outlet_list(x, syms().list, ac, av);
    else if (type == A_SYM)
        outlet_anything(x, av[0].a_w.w_sym, short(ac - 1), av + 1);
    else
        return type;
    return 0;
}

void *outlet_substmess(t_outlet *x, t_outlet *grabber, symbol *s, short ac, t_atom *av)
{
    constexpr int kMaxSubstituted = 60;
    const Monitor traced = {s, ac, av};
    return result(deliver(x, nullptr, [&](t_dll *n) {
        t_object *target = n->d_x1;
        if (isInlet(target)) {
            // An inlet object is leftmost only for an owner that is not its
            // own first inlet; through any other the message would arrive at
            // the owner's left inlet instead.
            auto *in = reinterpret_cast<t_inlet *>(target);
            target = in->i_owner;
            t_class *oc = isObject(target) ? object_class(target) : nullptr;
            if (!oc || !oc->c_noinlet || inlet_nth(target, 1) != static_cast<void *>(in)) {
                kiv_error("grab: can only connect to leftmost inlet");
                return;
            }
        }
        struct Saved {
            t_outlet *o;
            t_dll *dll;
            symbol *type;
            uint64_t cache[2];
        } saved[kMaxSubstituted];
        int count = 0;
        t_class *tc = object_class(target);
        t_outlet *t = tc && !tc->c_tiny ? reinterpret_cast<t_outlet *>(target->o_outlet) : nullptr;
        for (t_outlet *g = grabber; t && g && g != x && count < kMaxSubstituted;
             t = t->o_next, g = g->o_next) {
            if (count == 0)
                noteForeignList();
            saved[count++] = {t, t->o_dll, t->o_type, {t->o_cache[0], t->o_cache[1]}};
            t->o_dll = g->o_dll;
            t->o_type = g->o_type;
            t->o_cache[0] = t->o_cache[1] = 0;
        }
        typedmess(target, s, ac, av);
        for (int i = 0; i < count; i++) {
            Saved &v = saved[i];
            v.o->o_dll = v.dll;
            v.o->o_type = v.type;
            v.o->o_cache[0] = v.cache[0];
            v.o->o_cache[1] = v.cache[1];
        }
    }, &traced));
}

void *outlet_fanmess(t_outlet *x, t_outlet *grabber, symbol *s, short ac, t_atom *av)
{
    const Monitor traced = {s, ac, av};
    return result(deliver(x, nullptr, [&](t_dll *n) {
        if (isOutlet(n->d_x1))
            outlet_substmess(reinterpret_cast<t_outlet *>(n->d_x1), grabber, s, ac, av);
    }, &traced));
}

void *outlet_disint(t_outlet *x, t_atom_long v)
{
    const Syms &ss = syms();
    bool typed = x->o_type == ss.intsym;
    t_atom value;
    setAtom(value, v);
    const Monitor traced = {ss.intsym, 1, &value};
    return result(deliver(x, nullptr, [&](t_dll *n) {
        t_object *dest = n->d_x1;
        if (typed) {
            if (isOutlet(dest) && (reinterpret_cast<t_outlet *>(dest)->o_flags & OUTLET_FLAG_DISABLED))
                return;
            if (n->d_x2) {
                callAs<void *>(method(n->d_x2), (void *)dest, v);
                return;
            }
        }
        if (method m = findMethod(dest, ss.intsym))
            callAs<void *>(m, (void *)dest, v);
        else
            nomess(dest, ss.intsym);
    }, &traced));
}

void *outlet_fixfix(t_outlet *x, t_atom_long a, t_atom_long b)
{
    const Syms &ss = syms();
    bool typed = x->o_type == ss.fixfix;
    t_atom values[2];
    setAtom(values[0], a);
    setAtom(values[1], b);
    const Monitor traced = {ss.fixfix, 2, values};
    return result(deliver(x, nullptr, [&](t_dll *n) {
        t_object *dest = n->d_x1;
        method m = typed && n->d_x2 ? method(n->d_x2) : getfn(dest, ss.fixfix);
        callAs<void *>(m, (void *)dest, a, b);
    }, &traced));
}

// ---- Overflow guard ----

void outlet_resume(void)
{
    g_kiv_overflow_owner = nullptr;
    // Every silenced patcher speaks again. Threads still unwinding keep their
    // own count and give it back themselves, so the counter stays exact.
    std::lock_guard<std::mutex> lock(s_listenersMutex);
    for (Listener *l : s_listeners) {
        if (l->active) {
            l->active = 0;
            jpatcher_set_outletsdisabled(l->patcher, 0);
            s_outlet_insideoverflow.fetch_sub(1);
        }
    }
}

void outlet_insideoverflow_increment(void) { s_outlet_insideoverflow.fetch_add(1); }
void outlet_insideoverflow_decrement(void) { s_outlet_insideoverflow.fetch_sub(1); }
t_int32 outlet_insideoverflow_get(void) { return overflowCount(); }

t_object *object_top_patcher(void *x_)
{
    auto *x = static_cast<t_object *>(x_);
    if (!isObject(x))
        return nullptr;
    t_obexrecord *r = object_obex_record(x);
    t_object *p = r ? r->patcher : nullptr;
    if (!p && object_classname(x) == syms().jpatcher)
        p = x;
    return p ? jpatcher_get_toppatcher(p) : nullptr;
}

t_object *object_top_patcher_with_fallback(void *x_)
{
    auto *x = static_cast<t_object *>(x_);
    if (t_object *p = object_top_patcher(x))
        return p;
    if (!isObject(x))
        return nullptr;
    t_class *c = object_class(x);
    if (!c || c->c_tiny || !x->o_outlet)
        return nullptr;
    t_object *dest = static_cast<t_object *>(outlet_get(reinterpret_cast<t_outlet *>(x->o_outlet)));
    if (isInlet(dest))
        dest = reinterpret_cast<t_inlet *>(dest)->i_owner;
    else if (isOutlet(dest))
        dest = reinterpret_cast<t_outlet *>(dest)->o_owner;
    return object_top_patcher(dest);
}

void object_patcher_disableoutlets(void *owner)
{
    t_object *p = object_top_patcher_with_fallback(owner);
    if (!p || jpatcher_get_outletsdisabled(p))
        return;
    std::call_once(s_listenerOnce, makeListenerClass);
    {
        // A listener of this patcher that was resumed but whose error was
        // never dismissed takes the new overflow: its error still stands in
        // the patcher's list (a second one with the same text would not be
        // added), so dismissing that error must re-enable the patcher.
        std::lock_guard<std::mutex> lock(s_listenersMutex);
        for (Listener *old : s_listeners) {
            if (old->patcher != p || old->active)
                continue;
            old->active = 1;
            jpatcher_set_outletsdisabled(p, 1);
            s_outlet_insideoverflow.fetch_add(1);
            if (owner && owner != old->object) {
                if (old->object && old->object != p)
                    object_detach_byptr(old, old->object);
                old->object = nullptr;
                if (object_attach_byptr_register(old, owner, CLASS_NOBOX) == KERNEL_ERR_NONE)
                    old->object = static_cast<t_object *>(owner);
            }
            if (old->qelem)
                qelem_set(old->qelem); // reported again
            return;
        }
    }
    auto *l = s_listenerClass ? static_cast<Listener *>(object_alloc(s_listenerClass)) : nullptr;
    jpatcher_set_outletsdisabled(p, 1);
    s_outlet_insideoverflow.fetch_add(1);
    if (!l) {
        // Without a listener nothing could ever re-enable the patcher.
        jpatcher_set_outletsdisabled(p, 0);
        s_outlet_insideoverflow.fetch_sub(1);
        return;
    }
    l->patcher = p;
    l->object = nullptr;
    // Without the free notice the object is not named at all.
    if (owner && object_attach_byptr_register(l, owner, CLASS_NOBOX) == KERNEL_ERR_NONE)
        l->object = static_cast<t_object *>(owner);
    // Told when the patcher goes, so that it never holds a freed one.
    if (p != l->object)
        object_attach_byptr_register(l, p, CLASS_NOBOX);
    l->active = 1;
    {
        std::lock_guard<std::mutex> lock(s_listenersMutex);
        s_listeners.push_back(l);
    }
    l->qelem = qelem_new(l, asMethod(listener_show));
    if (l->qelem)
        qelem_set(l->qelem);
}

long object_patcher_outletsdisabled(void *x)
{
    if (!x)
        return 0;
    t_object *p = object_top_patcher_with_fallback(x);
    return p ? jpatcher_get_outletsdisabled(p) : 0;
}

void outlet_thread_destroy(void)
{
    kiv_threadstate &ts = kiv_threadstate_get();
    auto *d = static_cast<DepthRecord *>(ts.outletDepth);
    ts.outletDepth = nullptr;
    t_depth = noRecord();
    if (!d)
        return;
    // A thread that ends inside a walk must not hold dead nodes for good.
    if (d->walks > 0 || d->depth > 0)
        leaveWalking();
    if (d->overflowFlag)
        s_outlet_insideoverflow.fetch_sub(1);
    sysmem_freeptr(d);
}

} // extern "C"
