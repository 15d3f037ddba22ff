/* Threads, mutexes, conditions, reader-writer locks and critical regions. */
#ifndef KIV_SYSTHREAD_H
#define KIV_SYSTHREAD_H

#include <pthread.h>
#include "kiv/types.h"

/* Declares the thread, lock and thread-local services, with POSIX threads as the visible base.
   Thread ids and keys are the POSIX types themselves, while mutexes, conditions and reader-writer
   locks are pointers to structs whose layout callers can't see. Each of these is made by its "new"
   call through an output pointer and then passed by value to the others. Start-up, detaching and
   stack bookkeeping appear only under KIV_INTERNAL. */
KIV_BEGIN_C

typedef pthread_t t_systhread;
typedef struct _systhread_mutex *t_systhread_mutex;
typedef struct _systhread_cond *t_systhread_cond;
typedef struct _systhread_rwlock *t_systhread_rwlock;
typedef pthread_key_t t_systhread_key;
/* The same pointer type as a mutex, so the compiler can't catch a region passed to a mutex call,
   where null need not mean the global region. */
typedef t_systhread_mutex t_critical;

/* Alternatives, not bits to combine: 1 | 2 gives 3, which names no kind. The numbers differ from
   glibc's, where recursive is 1 and error-checking 2, so translate them before any direct pthread
   call. */
enum { SYSTHREAD_MUTEX_NORMAL = 0, SYSTHREAD_MUTEX_ERRORCHECK = 1, SYSTHREAD_MUTEX_RECURSIVE = 2 };
enum { SYSTHREAD_RWLOCK_NORMAL = 0, SYSTHREAD_RWLOCK_LITE = 1 };

#ifdef KIV_INTERNAL
KIV_EXPORT void systhread_init(void);
#endif
KIV_EXPORT long systhread_create(method entryproc, void *arg, long stacksize, long priority, long flags,
                                 t_systhread *thread);
KIV_EXPORT void systhread_exit(long status);
/* The result slot is an unsigned int but systhread_exit takes a long, so on 64-bit Linux only a
   status that fits 32 bits can come back whole. */
KIV_EXPORT long systhread_join(t_systhread thread, unsigned int *retval);
#ifdef KIV_INTERNAL
KIV_EXPORT long systhread_detach(t_systhread thread);
#endif
KIV_EXPORT long systhread_terminate(t_systhread thread);
KIV_EXPORT void systhread_sleep(long millis);
KIV_EXPORT t_systhread systhread_self(void);
KIV_EXPORT long systhread_ismainthread(void);
KIV_EXPORT long systhread_istimerthread(void);
KIV_EXPORT long systhread_setpriority(t_systhread thread, long priority);
KIV_EXPORT long systhread_getpriority(t_systhread thread);
KIV_EXPORT void systhread_eliminatedenormals(void);
#ifdef KIV_INTERNAL
KIV_EXPORT char *systhread_getstackbase(void);
KIV_EXPORT void systhread_timerstacksetup(void);
/* The stack end recorded for the main thread or, on a timer thread, for that
   thread; null when none is recorded. */
KIV_EXPORT char *systhread_getrecordedstackend(void);
#endif

KIV_EXPORT long systhread_key_create(t_systhread_key *key, void (*destructor)(void *));
KIV_EXPORT long systhread_key_delete(t_systhread_key key);
KIV_EXPORT long systhread_setspecific(t_systhread_key key, const void *value);
KIV_EXPORT void *systhread_getspecific(t_systhread_key key);

KIV_EXPORT long systhread_mutex_new(t_systhread_mutex *mutex, long flags);
KIV_EXPORT void *systhread_mutex_free(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_lock(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_unlock(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_trylock(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_newlock(t_systhread_mutex *mutex, long flags);

KIV_EXPORT long systhread_cond_new(t_systhread_cond *cond, long flags);
KIV_EXPORT long systhread_cond_free(t_systhread_cond cond);
/* Hold the mutex when calling, and test the awaited state again in a loop, since POSIX conditions
   may wake without a signal. */
KIV_EXPORT long systhread_cond_wait(t_systhread_cond cond, t_systhread_mutex mutex);
KIV_EXPORT long systhread_cond_signal(t_systhread_cond cond);
KIV_EXPORT long systhread_cond_broadcast(t_systhread_cond cond);

KIV_EXPORT long systhread_rwlock_new(t_systhread_rwlock *rwlock, long kind);
KIV_EXPORT long systhread_rwlock_free(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_rdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_tryrdlock(t_systhread_rwlock rwlock);
/* Read and write holds have separate release calls; pair each with the way the lock was taken. */
KIV_EXPORT long systhread_rwlock_rdunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_wrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_trywrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_wrunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms);
KIV_EXPORT long systhread_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms);

/* Critical regions: recursive mutexes. A null region (or -1) is the global
   one, which becomes the global scheduler's poll region once clocks exist. */
KIV_EXPORT void critical_new(t_critical *x);
KIV_EXPORT void critical_free(t_critical x);
/* Null locks the global region rather than skipping the lock. Replacing that region between an
   enter and exit that both pass null would make them name different mutexes. */
KIV_EXPORT void critical_enter(t_critical x);
KIV_EXPORT void critical_exit(t_critical x);
KIV_EXPORT short critical_tryenter(t_critical x);
#ifdef KIV_INTERNAL
/* Makes region the one a null region names (the scheduler publishes its
   poll region here). */
KIV_EXPORT void critical_setglobal(t_critical region);
KIV_EXPORT t_critical critical_getglobal(void);
#endif

KIV_END_C

#endif
