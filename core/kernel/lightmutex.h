// A plain (non-recursive) mutex in one 32-bit word, for records made by the
// thousand (every linked list holds one): nothing to allocate or destroy, and
// no system call unless a thread has to wait. It is handed out as an
// ordinary t_systhread_mutex whose lowest address bit is set, so that
// systhread_mutex_lock and its companions tell it from a platform mutex;
// the kernel's own callers lock it inline.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiv/systhread.h"

namespace kiv::lightmutex {

struct Word {
    // 0 free, 1 held, 2 held with a thread (possibly) waiting.
    std::atomic<uint32_t> state;
};

// Contended halves, out of line (systhread.cpp).
void lock_slow(Word *w);
void wake(Word *w);

inline void init(Word *w) { w->state.store(0, std::memory_order_relaxed); }

inline t_systhread_mutex handle(Word *w)
{
    return reinterpret_cast<t_systhread_mutex>(reinterpret_cast<uintptr_t>(w) | 1);
}

inline bool is_light(t_systhread_mutex m) { return (reinterpret_cast<uintptr_t>(m) & 1) != 0; }

inline Word *word(t_systhread_mutex m)
{
    return reinterpret_cast<Word *>(reinterpret_cast<uintptr_t>(m) & ~uintptr_t(1));
}

inline void lock(Word *w)
{
    uint32_t c = 0;
    if (!w->state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
        lock_slow(w);
}

// True when taken.
inline bool trylock(Word *w)
{
    uint32_t c = 0;
    return w->state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

inline void unlock(Word *w)
{
    if (w->state.exchange(0, std::memory_order_release) == 2)
        wake(w);
}

// Either kind of mutex, the light one without a call.
inline void lock_any(t_systhread_mutex m)
{
    if (is_light(m))
        lock(word(m));
    else
        systhread_mutex_lock(m);
}

inline void unlock_any(t_systhread_mutex m)
{
    if (is_light(m))
        unlock(word(m));
    else
        systhread_mutex_unlock(m);
}

} // namespace kiv::lightmutex
