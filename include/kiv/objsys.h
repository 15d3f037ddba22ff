/* The object system's life and its small service classes: shut-down, the
   object reference, the matrix extension's dispatch hooks, deferred posts of
   a symbol. obex_init and the method object are declared in kiv/obj.h. */
#ifndef KIV_OBJSYS_H
#define KIV_OBJSYS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Frees the reference-page, parameter and project state; the result is the
   project shut-down's (0 while there are no projects). Called once at quit. */
KIV_EXPORT kernel_err obex_shutdown(void);
#endif

/* An object forwarding every message its class does not answer to x (via
   "decorator"). Freeing it leaves x alone. */
typedef struct object_reference {
    t_object ob;
    t_object *reference;
} t_object_reference;
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *object_reference_new(t_object *x);

/* 1 once all twelve dispatch functions of the matrix extension are known
   (fetched from the object bound to "ravlix"), else 0; retried on each call
   until complete. */
KIV_EXPORT long obex_rvx_init(void);
extern KIV_EXPORT method ptr_rvx_object_method;
extern KIV_EXPORT method ptr_rvx_object_getmethod;
extern KIV_EXPORT method ptr_rvx_object_findregistered;
extern KIV_EXPORT method ptr_kiv_rvx_obex_rvxob_get;
extern KIV_EXPORT method ptr_kiv_rvx_method_is_attr;
extern KIV_EXPORT method ptr_kiv_rvx_method_is_undocumented;
extern KIV_EXPORT method ptr_kiv_rvx_method_is_groupreference;
extern KIV_EXPORT method ptr_kiv_rvx_obex_attrlist_get;
extern KIV_EXPORT method ptr_rvx_mop_ioproc_tosym;
extern KIV_EXPORT method ptr_kiv_rvx_classex_get;
extern KIV_EXPORT method ptr_kiv_defer_method;
extern KIV_EXPORT method ptr_kiv_rvx_usurp_method;
#endif

/* Posts s's text (never used as a format) for x later, from the
   medium-priority queue: a plain post or an error. */
KIV_EXPORT void post_sym(void *x, symbol *s);
KIV_EXPORT void error_sym(void *x, symbol *s);

/* Obsolete: warns and does nothing. */
KIV_EXPORT void object_obex_quickref(void *x, long *numitems, void **items);

KIV_END_C

#endif
