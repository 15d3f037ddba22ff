// Per-thread kernel state: one record per thread, made on first use and
// destroyed when the thread ends.
#pragma once

struct object;

struct kiv_threadstate {
    // Stack end of a thread that has run a scheduler poll away from the
    // main thread; null on every other thread.
    char *timerStackEnd = nullptr;

    // The fields below belong to the kernel parts named beside them; this
    // record only holds them. Each part makes and frees what it stores.

    // Outlet depth record, made at the thread's first delivery and dropped
    // by outlet_thread_destroy.
    void *outletDepth = nullptr;
    // The scheduler new clocks of this thread land in (null: the global one).
    object *currentScheduler = nullptr;
    // Innermost event context of the thread (its records link outward).
    void *eventContext = nullptr;
    // Current user gesture record, null when no gesture is under way.
    void *userGesture = nullptr;
    // The proxy through which the current message arrived, and its inlet.
    object *activeProxy = nullptr;
    long activeProxyInlet = 0;
    // The thread's message trace stack object, made when tracing first
    // records on this thread.
    object *messageTraceStack = nullptr;

    kiv_threadstate() = default;
    kiv_threadstate(const kiv_threadstate &) = delete;
    kiv_threadstate &operator=(const kiv_threadstate &) = delete;
    ~kiv_threadstate();
};

// The calling thread's record.
kiv_threadstate &kiv_threadstate_get();
