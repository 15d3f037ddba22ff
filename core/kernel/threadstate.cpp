// Per-thread kernel state.
#include "core/kernel/threadstate.h"

#include "kiv/eventcontext.h"
#include "kiv/inout.h"

namespace {
thread_local kiv_threadstate t_state;
}

kiv_threadstate &kiv_threadstate_get()
{
    return t_state;
}

// Runs at thread exit, whether the thread's function returned or the thread
// called systhread_exit, and also for threads the kernel did not start, so
// a thread that delivered messages without running a scheduler does not
// leak its depth record either.
kiv_threadstate::~kiv_threadstate()
{
    // A thread that ends inside a gesture or an event context would keep
    // the gesture's record and its contexts' pool records claimed for good.
    // The gesture ends first: its subscribers run inside the contexts, and
    // may begin a gesture of their own (bounded, as is the context walk in
    // case contexts were swapped into a loop).
    for (int i = 0; userGesture && i < 64; i++)
        usergesture_end();
    for (int i = 0; eventContext && i < 4096; i++)
        eventcontext_end();
    eventContext = nullptr;
    if (timerStackEnd || outletDepth)
        outlet_thread_destroy();
    timerStackEnd = nullptr;
}
