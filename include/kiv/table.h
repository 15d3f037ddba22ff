/* Access to named tables for expressions and external objects. A table is an
   object of the outside class "tabledata" bound as the thing of its name
   symbol; it answers "gettabhandle" (void *x, t_atom_long ***out) with the
   handle of its values and "getsize" (void *x, long *out) with their number.
   Also the exported entry points of older interfaces that only report that
   they are gone. */
#ifndef KIV_TABLE_H
#define KIV_TABLE_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* 0 with the table's handle and size when s is bound to a "tabledata" object;
   otherwise -1 and the out arguments are left untouched. */
KIV_EXPORT short table_get(t_symbol *s, t_atom_long ***hp, long *sp);
/* 0 after notifying "modified" from the table named s (its views and editors
   refresh); -1 when s names no "tabledata" object. */
KIV_EXPORT short table_dirty(t_symbol *s);
/* A table built from a table document (count 64-bit values in h): this
   application builds none and returns null, leaving h with the caller. */
KIV_EXPORT void *tabfromhandle(t_handle h, long count);

#ifdef KIV_INTERNAL
/* Older interfaces this application no longer offers: each posts that fact
   and returns 0 (no object) or nothing. */
KIV_EXPORT void *patchbox(void *patcher, method fn, short argc, t_atom *argv, short defwidth);
#endif
KIV_EXPORT void *ed_new(t_object *assoc);
KIV_EXPORT void ed_vis(void *ed);
KIV_EXPORT void ed_settext(void *ed, t_handle text, long len);
#ifdef KIV_INTERNAL
KIV_EXPORT void ed_open(void *ed);
KIV_EXPORT void ed_binbuf(void *ed, void *b);
KIV_EXPORT void ed_openfile(void *ed, const char *name, short path);
KIV_EXPORT void *off_new(void *rect);
KIV_EXPORT void off_size(void *off, void *rect);
KIV_EXPORT void off_maxrect(void *off, void *rect);
KIV_EXPORT void off_tooff(void *off, void *src, void *srcrect, void *dstrect);
KIV_EXPORT void off_copyrect(void *off, void *dst, void *srcrect, void *dstrect);
KIV_EXPORT void off_copy(void *off, void *dst);
KIV_EXPORT void off_free(void *off);
#endif

KIV_END_C

#endif
