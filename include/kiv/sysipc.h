/* Services for objects that cooperate with other processes: named
   semaphores, named shared memory, launching programs, finding processes
   and watching a process until it ends.

   Names of semaphores and segments are one component: a leading "/" is
   added when missing; names holding another "/", empty names and names too
   long for the system are refused. Both are made with mode 0600, so only
   this user's processes can open them. */
#ifndef KIV_SYSIPC_H
#define KIV_SYSIPC_H

#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Named semaphores ---- */

typedef void *t_syssem;

/* Removes any semaphore of the name, then creates it with the value.
   0, or -1 (null output or name, refused name, system failure). flags are
   not used. */
KIV_EXPORT long syssem_create(t_syssem *sem, const char *name, long flags, long value);
/* Opens an existing semaphore; 0 or -1. */
KIV_EXPORT long syssem_open(t_syssem *sem, const char *name, long flags);
/* 0, or -1 for a null semaphore or a failure (try-wait fails on a count of 0). */
KIV_EXPORT long syssem_post(t_syssem sem);
KIV_EXPORT long syssem_wait(t_syssem sem);
KIV_EXPORT long syssem_trywait(t_syssem sem);
/* 0 for null or success, -1 on failure. The name stays in the system. */
KIV_EXPORT long syssem_close(t_syssem sem);

/* ---- Named shared memory ---- */

typedef struct _sysshmem {
    long size;     /* bytes mapped */
    void *address; /* the mapping */
    long fd;       /* descriptor of the segment */
} t_sysshmem_record;
typedef t_sysshmem_record *t_sysshmem;

enum { SYSSHMEM_FLAGS_READONLY = 1 };

/* size nonzero: removes any segment of the name and makes a new one of size
   bytes; size 0: opens an existing segment. Maps the segment's whole length,
   read-only with SYSSHMEM_FLAGS_READONLY. 0, or -1 with *handle null. */
KIV_EXPORT long sysshmem_alloc(t_sysshmem *handle, const char *name, long size, long flags);
KIV_EXPORT long sysshmem_open(t_sysshmem *handle, const char *name, long flags);
/* 0 or null for a null handle. */
KIV_EXPORT long sysshmem_getsize(t_sysshmem handle);
KIV_EXPORT void *sysshmem_getptr(t_sysshmem handle);
/* Unmaps, closes and frees; 0, or -1 when a step failed or the handle is
   null. The name stays in the system. */
KIV_EXPORT long sysshmem_close(t_sysshmem handle);

/* ---- Processes ---- */

/* Launches path: a bundle folder holding Contents/Linux-x86_64/NAME (NAME
   the folder's name less its suffix) or an executable file, named by an
   absolute system path or a path name of this system. The words of text
   (split at spaces) are its arguments, at most 8; more are posted and
   dropped. No shell is involved. Answers the process id, or 0. Children
   are reaped when they end (sysprocess_isrunning, watchers). */
KIV_EXPORT long sysprocess_launch(const char *path, const char *text);
/* 1 while the process exists and has not ended, else 0. */
KIV_EXPORT long sysprocess_isrunning(long pid);
KIV_EXPORT long sysprocess_getcurrentid(void);
/* The id of a running process whose program (cut before "/Contents") is the
   file or folder path names; 0 when none. */
KIV_EXPORT long sysprocess_getid(const char *path);
/* The system path of the process's program, cut before the first
   "/Contents", at most 511 bytes, as a new block (sysmem_freeptr).
   0, or -1 for a null output or an id that names no process. */
KIV_EXPORT long sysprocess_getpath(long pid, char **path);
/* Bringing another process's windows to the front is not available here:
   -1 for every id (an id that names no process included). */
KIV_EXPORT long sysprocess_activate(long pid);

/* A "sysprocesswatcher" ("nobox") object: its own thread calls fn(arg)
   once, on that thread, after the process has ended. Freeing it (object_free)
   first means fn is never called. Null when it cannot be made. */
typedef void (*sysprocesswatcher_fn)(void *arg);
KIV_EXPORT t_object *sysprocesswatcher_new(long pid, method fn, void *arg);

KIV_END_C

#endif
