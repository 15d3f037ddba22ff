/* The small-block heaps, the object free path's helpers and the tasks run
   at quit. (freeobject and obj_free themselves are declared in obj.h.) */
#ifndef KIV_OBJFREE_H
#define KIV_OBJFREE_H

#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

typedef unsigned long t_getbytes_size;

/* ---- Small blocks ---- */

/* Null for size 0 or when no memory is left. Blocks up to 32,751 bytes
   carry the {size, 'SMAL'} header of sysmem blocks; bigger ones are
   sysmem_newptr blocks. */
KIV_EXPORT char *getbytes(t_getbytes_size size);
/* The size is not used: the block's header says it. */
KIV_EXPORT void freebytes(void *b, t_getbytes_size size);
/* 16-byte aligned pieces without a header: freebytes16 must be given the
   size that was asked for (0 returns nothing). */
KIV_EXPORT char *getbytes16(t_getbytes_size size);
KIV_EXPORT void freebytes16(char *mem, t_getbytes_size size);

#ifdef KIV_INTERNAL
/* Makes both heaps; from then on sysmem_newptr serves small blocks from
   them. Later calls change nothing. */
KIV_EXPORT void utils_init(void);
/* Makes a spare block for each heap that has none (main tick). */
KIV_EXPORT void utils_poll(void);
KIV_EXPORT void utils_report(void);
KIV_EXPORT void utils_resetcount(void);
/* Bytes lying in the size-class lists of both heaps. */
KIV_EXPORT t_int64 freelist_total(void);
/* Frees the heaps, for the very end of the process: pieces still out are
   gone with them and must not be touched. Later requests are served by the
   system allocator. */
KIV_EXPORT void utils_free(void);

/* Set when a heap runs low on memory or making a class record failed. */
extern KIV_EXPORT long g_kiv_memislow;
#endif

/* ---- Object freeing ---- */

#ifdef KIV_INTERNAL
/* Calls the class's free method with (x, c, extra) and releases the memory,
   without any of freeobject's checks. */
KIV_EXPORT void freeraw(void *x, struct kivclass *c, void *extra);
/* Nonzero while some object is being freed. */
KIV_EXPORT long within_freeobject(void);
/* For an object of a box class: enters the poll region of its scheduler
   and answers it; else null. */
KIV_EXPORT t_critical freeobject_lock_enter(t_object *x);
KIV_EXPORT void freeobject_lock_exit(t_critical region);
#endif

/* ---- Quit tasks (run newest first) ---- */

KIV_EXPORT void *quittask_install(method m, void *a);
KIV_EXPORT void quittask_remove(method m);
#ifdef KIV_INTERNAL
KIV_EXPORT void quittask_remove2(method m, void *a);
KIV_EXPORT void quittask_exec(void);
#endif

KIV_END_C

#endif
