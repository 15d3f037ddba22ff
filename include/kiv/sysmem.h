/* Sized blocks and relocatable handles. */
#ifndef KIV_SYSMEM_H
#define KIV_SYSMEM_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Blocks are char pointers, as external objects expect; C++ callers convert
   them to record pointers with reinterpret_cast (or via void *). */
typedef char *t_ptr;
typedef char **t_handle;

KIV_EXPORT t_ptr sysmem_newptr(t_ptr_size size);
KIV_EXPORT t_ptr sysmem_newptrclear(t_ptr_size size);
/* A new size of 0 frees the block and answers null. When the new block
   cannot be made the answer is null and the old block stays valid and owned
   by the caller, as with realloc. */
KIV_EXPORT t_ptr sysmem_resizeptr(void *ptr, t_ptr_size newsize);
KIV_EXPORT t_ptr sysmem_resizeptrclear(void *ptr, t_ptr_size newsize);
KIV_EXPORT t_ptr_size sysmem_ptrsize(void *ptr);
KIV_EXPORT long sysmem_freeptr(void *ptr);
KIV_EXPORT void sysmem_copyptr(const void *src, void *dst, t_ptr_size bytes);

KIV_EXPORT t_handle sysmem_newhandle(t_ptr_size size);
KIV_EXPORT t_handle sysmem_newhandleclear(t_ptr_size size);
KIV_EXPORT long sysmem_resizehandle(t_handle h, t_ptr_size newsize);
KIV_EXPORT t_ptr_size sysmem_handlesize(t_handle h);
KIV_EXPORT void sysmem_freehandle(t_handle h);
KIV_EXPORT long sysmem_lockhandle(t_handle h, long lock);
#ifdef KIV_INTERNAL
KIV_EXPORT void sysmem_hlock(t_handle h);
KIV_EXPORT void sysmem_hunlock(t_handle h);
#endif
KIV_EXPORT long sysmem_nullterminatehandle(t_handle h);
#ifdef KIV_INTERNAL
KIV_EXPORT long sysmem_appendtextptrtohand(const char *text, t_handle h);
#endif
KIV_EXPORT long sysmem_ptrandhand(const void *p, t_handle h, t_ptr_size size);
KIV_EXPORT long sysmem_ptrbeforehand(const void *p, t_handle h, t_ptr_size size);

KIV_EXPORT t_handle newhandle(long size);
KIV_EXPORT void disposhandle(t_handle h);
KIV_EXPORT short growhandle(t_handle h, long size);

#ifdef KIV_INTERNAL
KIV_EXPORT t_ptr sysmem_newptr_protecttail(t_ptr_size size);
KIV_EXPORT t_ptr sysmem_newptrclear_protecttail(t_ptr_size size);
KIV_EXPORT t_ptr sysmem_resizeptr_protecttail(void *ptr, t_ptr_size newsize);
KIV_EXPORT t_ptr sysmem_resizeptrclear_protecttail(void *ptr, t_ptr_size newsize);
KIV_EXPORT long sysmem_freeptr_protecttail(void *ptr);
KIV_EXPORT t_ptr_size sysmem_ptrsize_protecttail(void *ptr);
KIV_EXPORT long sysmem_protect(void *addr, long kind);
KIV_EXPORT long sysmem_getpagesize(void);

KIV_EXPORT void *ov9_debug_malloc(size_t size);
KIV_EXPORT void ov9_debug_free(void *p);
KIV_EXPORT size_t ov9_debug_malloc_size(void *p);
KIV_EXPORT size_t ov9_debug_malloc_footer_test(void *p);

/* Set by the kernel's utility start-up once the small-block heap exists. */
extern KIV_EXPORT long g_util_heap_init;
/* Switch of the footer/page-end debugging allocator. */
extern KIV_EXPORT long g_kiv_mempagealign;
#endif

KIV_END_C

#endif
