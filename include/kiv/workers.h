/* Work run away from the caller: parallel tasks on worker pools, the
   system queue (a throttled main-thread queue for coalesced work such as
   redraws) and background tasks with completions. */
#ifndef KIV_WORKERS_H
#define KIV_WORKERS_H

#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

#define SYSPARALLEL_MAX_WORKERS 64

enum {
    SYSPARALLEL_PRIORITY_LOW = 0,
    SYSPARALLEL_PRIORITY_MEDIUM = 4,
    SYSPARALLEL_PRIORITY_HIGH = 8,
    SYSPARALLEL_PRIORITY_TASK_LOCAL = 0x20,
    SYSPARALLEL_PRIORITY_TASK_LOCAL2 = 0x80
};

struct _sysparallel_pool;
struct _sysparallel_worker;

typedef void (*sysparallel_workerproc)(struct _sysparallel_worker *w);

/* External objects read these layouts directly. */
typedef struct _sysparallel_task {
    t_object ob;
    void *obex;
    void *data;
    method workerproc;
    long workercount;                                        /* in use */
    struct _sysparallel_worker *workers[SYSPARALLEL_MAX_WORKERS];
    char priority;
    char benchmark;
    long iteration;
    double begintime;
    double endtime;
    long cancel;
    struct _sysparallel_pool *pool;                          /* private pool, made on first need */
    long maxworkercount;                                     /* workers made */
    long flags;
} t_sysparallel_task;

typedef struct _sysparallel_worker {
    t_object ob;
    void *obex;
    void *data;
    method workerproc;
    t_sysparallel_task *task;
    long id;
    double begintime;
    double endtime;
} t_sysparallel_worker;

KIV_EXPORT t_sysparallel_task *sysparallel_task_new(void *data, method workerproc, long maxworkercount);
KIV_EXPORT long sysparallel_task_workercount(t_sysparallel_task *x, long n);
KIV_EXPORT void sysparallel_task_data(t_sysparallel_task *x, void *data);
KIV_EXPORT void sysparallel_task_workerproc(t_sysparallel_task *x, method workerproc);
/* 0, or -1 when its pool is busy with another execution (nothing runs). */
KIV_EXPORT t_atom_long sysparallel_task_execute(t_sysparallel_task *x);
KIV_EXPORT void sysparallel_task_cancel(t_sysparallel_task *x);
KIV_EXPORT void sysparallel_task_benchprint(t_sysparallel_task *x);
KIV_EXPORT void sysparallel_task_free(t_sysparallel_task *x);
KIV_EXPORT t_sysparallel_worker *sysparallel_worker_new(void *data, method workerproc, t_sysparallel_task *task);
KIV_EXPORT t_atom_long sysparallel_worker_execute(t_sysparallel_worker *x);
KIV_EXPORT void sysparallel_worker_free(t_sysparallel_worker *x);
KIV_EXPORT long sysparallel_processorcount(void);

/* ---- System queue ---- */

typedef void (*sysqelem_fn)(void *arg, void *element);

typedef struct _sysqelem {
    t_object ob;
    void *spare1;         /* third and fourth creation arguments, never read */
    void *spare2;
    method fn;            /* called with (arg, element) */
    void *arg;
    char queued;
    t_object *purgeowner; /* freeing this object takes the element out; null for none */
} t_sysqelem;

#ifdef KIV_INTERNAL
/* Made by name as well: object_new("nobox", "sysqelem", arg, fn, spare1, spare2). */
KIV_EXPORT t_sysqelem *sysqelem_new(void *arg, method fn, void *spare1, void *spare2);
KIV_EXPORT void sysqelem_set(t_sysqelem *x);
KIV_EXPORT void sysqelem_unset(t_sysqelem *x);
KIV_EXPORT void sysqelem_free(t_sysqelem *x);
KIV_EXPORT void sysqelem_setowner(t_sysqelem *x, t_object *owner);
/* One pass from the main tick: at most the throttle's worth of elements,
   at most once per flush interval. */
KIV_EXPORT void sysqelem_dequeue(void);
/* Stores the old value through old (when given); -1 keeps the value. */
KIV_EXPORT void sysqelem_setthrottle(long n, long *old);
/* Flush interval in ms (default 33.333333); values <= 0 keep it. Answers the old one. */
KIV_EXPORT double sysqelem_setflushinterval(double ms);
/* Takes out (and frees, for deferred calls) every queued element owned by owner. */
KIV_EXPORT void sysqelem_purgeowner(t_object *owner);
KIV_EXPORT void sysqelem_initclass(void);
#endif

/* ---- Background tasks ---- */

typedef void (*backgroundtask_fn)(t_object *obj, void *args, void *request);

KIV_EXPORT long backgroundtask_execute(t_object *obj, void *args, method cb, method complete, void **task,
                                       void *data);
KIV_EXPORT long backgroundtask_execute_method(t_object *obj, t_symbol *meth, long ac, t_atom *av,
                                              t_object *cbobj, t_symbol *cbmeth, long cbac, t_atom *cbav,
                                              void **task, void *data);
KIV_EXPORT long backgroundtask_join(void *task);
KIV_EXPORT long backgroundtask_cancel(void *task);
KIV_EXPORT void backgroundtask_join_object(t_object *obj);
KIV_EXPORT void backgroundtask_purge_object(t_object *obj);
#ifdef KIV_INTERNAL
/* Stops accepting requests, stops and joins the threads, drops requests
   still queued and frees what the threads used. */
KIV_EXPORT void backgroundtask_shutdown(void);
#endif

KIV_END_C

#endif
