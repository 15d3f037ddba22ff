/* Asynchronous file I/O: requests are queued and carried out one at a time,
   in the order queued, by one I/O thread, which calls each request's
   completion function (on that thread) when it is done. Reads and writes
   bypass the system's file cache where the file system allows it. */
#ifndef KIV_ASYNCFILE_H
#define KIV_ASYNCFILE_H

#include "kiv/filehandle.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _asyncfile {
    t_sysfile *file;    /* null once closed */
    t_int32 flags;      /* the caller's, kept */
    t_int32 permission; /* PATH_READ_PERM, PATH_WRITE_PERM or PATH_RW_PERM */
} t_asyncfile;

/* Request kinds. */
enum {
    ASYNCFILE_READ = 1,
    ASYNCFILE_WRITE = 2,
    ASYNCFILE_CLOSE = 3,
    ASYNCFILE_GETEOF = 4,
    ASYNCFILE_SETEOF = 5,
    ASYNCFILE_STOP = 116
};

/* Request flags: the caller waits until the request has been completed. */
enum { ASYNCFILE_FLAGS_WAIT = 1 };

/* Number of requests that may be queued or in progress at once. */
#define ASYNCFILE_QUEUE_SIZE 4096

struct _asyncfile_params;
typedef void (*asyncfile_callback)(struct _asyncfile_params *params);

/* A request. Leave it and its buffer alone until it has completed. */
typedef struct _asyncfile_params {
    t_asyncfile *file;
    t_int32 kind;
    t_int32 flags;
    t_int64 count;      /* bytes to move; on completion the bytes moved */
    t_int64 countmoved; /* bytes moved by a read or write */
    void *buffer;
    t_int64 position;   /* offset from the start; the length for get and set length */
    method completion;  /* asyncfile_callback, or null */
    void *userdata;
    t_int64 result;     /* 0, -1 (no file, unknown kind) or a file error code */
} t_asyncfile_params;

/* Opens name in folder path: permission PATH_WRITE_PERM or PATH_RW_PERM
   creates a missing file (with type) and opens it for reading and writing;
   others open it for reading. The open's result (0 success; -1 when out of
   memory); *file is null on failure. */
KIV_EXPORT short asyncfile_create(const char *name, short path, short permission, t_fourcc type,
                                  t_asyncfile **file, t_int32 flags);
/* Queue a read or write (the kind is set here). 0 when queued (after
   completion with ASYNCFILE_FLAGS_WAIT); -1 for null parameters, a full
   queue, after shut-down has begun, or a wait asked on the I/O thread. */
KIV_EXPORT t_int64 asyncfile_read(t_asyncfile_params *params);
KIV_EXPORT t_int64 asyncfile_write(t_asyncfile_params *params);
/* Carried out in queue order, waited for; the request's result. */
KIV_EXPORT t_int64 asyncfile_geteof(t_asyncfile *file, t_int64 *length);
KIV_EXPORT t_int64 asyncfile_seteof(t_asyncfile *file, t_int64 length);
/* Closes the file (in queue order, waited for; after shut-down, directly)
   and frees the record; 0, the close's error (the record is freed all the
   same), or -1 when the close could not be queued (the record is then kept). */
KIV_EXPORT t_int64 asyncfile_close(t_asyncfile *file);

KIV_EXPORT t_asyncfile_params *asyncfile_params_new(void);
KIV_EXPORT void asyncfile_params_free(t_asyncfile_params *params);
KIV_EXPORT void asyncfile_params_default(t_asyncfile_params *params);

/* Completion functions are plain functions: new answers the function,
   free does nothing. */
KIV_EXPORT method asyncfile_callback_new(method fn);
KIV_EXPORT void asyncfile_callback_free(method fn);

KIV_END_C

#endif
