/* The fast path cache: every file of every cached folder kept in memory,
   indexed by lower-case full name and by lower-case name without its type's
   suffix, each folder watched for changes. File lookup asks it first.
   Used on the main thread; folder signatures may be read from other threads. */
#ifndef KIV_PATHCACHE_H
#define KIV_PATHCACHE_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _pathcache_fast t_pathcache_fast;
typedef struct _folder_entry t_folder_entry;
typedef struct _file_entry t_file_entry;

/* Called with (data, folder path ID) when a cached folder changed. */
typedef void (*pathcache_folderchanged_fn)(void *data, short path);

/* file_entry flags */
#define PATHCACHE_FILE_DUPLICATE 1   /* a later file of the same full name is cached */
#define PATHCACHE_FILE_WARNED 2      /* the duplicate warning was posted */

#ifdef KIV_INTERNAL
/* A new cache with its three tables; null when a table cannot be made.
   Freed with pathcache_fast_free (or object_free). */
KIV_EXPORT t_pathcache_fast *pathcache_fast_new(void);
KIV_EXPORT void pathcache_fast_free(t_pathcache_fast *x);
KIV_EXPORT void pathacache_fast_setfolderchangedcallback(t_pathcache_fast *x, pathcache_folderchanged_fn fn,
                                                         void *data);

/* Caches the folder and starts watching it: 0, or -1 when it cannot be
   opened. An entry already cached for the path is replaced. */
KIV_EXPORT long pathcache_fast_addfolder(t_pathcache_fast *x, short path);
/* Caches one file of a cached folder (type 0: from the name's suffix).
   Null for a name beginning with "." or when memory runs out. */
KIV_EXPORT t_file_entry *pathcache_fast_addfile(t_pathcache_fast *x, t_folder_entry *folder, const char *name,
                                                short path, t_fourcc type);
/* Drops the folder and its files: the table's result (0 when it was cached). */
KIV_EXPORT kernel_err pathcache_fast_removefolder(t_pathcache_fast *x, short path);

/* Finds a file by name, letter case ignored, with or without a suffix of
   the given types. 0 when found: name (at least 512 bytes) is rewritten to
   the name on disk, *outpath and *outtype set. -1 when not found. */
KIV_EXPORT long pathcache_fast_locatefile(t_pathcache_fast *x, char *name, short *outpath, t_fourcc *outtype,
                                          const t_fourcc *types, long numtypes);

/* The folder's signature (hex MD5 text the caller frees with sysmem_freeptr):
   0, or -1 with *text null when the folder is not cached or has no files. */
KIV_EXPORT long pathcache_fast_getfoldersignature(t_pathcache_fast *x, short path, char **text);
KIV_EXPORT long folder_entry_getsignature(t_folder_entry *f, char **text);

KIV_EXPORT t_folder_entry *pathcache_fast_getfolderentry(t_pathcache_fast *x, short path);
/* The latest modification time (seconds) of the folder's files: 0, or -1
   when there is no entry or no output. */
KIV_EXPORT long pathcache_fast_getfolderlatestmoddate(t_pathcache_fast *x, short path, t_ptr_uint *seconds);
KIV_EXPORT long folder_entry_getlatestmoddate(t_folder_entry *f, t_ptr_uint *seconds);
/* The number of full names in the file table. */
KIV_EXPORT long pathcache_fast_getsize(t_pathcache_fast *x);
/* Takes the file out of its folder and the cache, and frees it. */
KIV_EXPORT void folder_entry_removefile(t_folder_entry *f, t_file_entry *file);

/* Dumps to the system log. */
KIV_EXPORT void pathcache_fast_dump(t_pathcache_fast *x);
KIV_EXPORT void pathcache_fast_dumpfolder(t_pathcache_fast *x, short path);
KIV_EXPORT void pathcache_fast_dumpsignatures(t_pathcache_fast *x);
#endif

KIV_END_C

#endif
