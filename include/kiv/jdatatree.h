/* Data trees: a tree view of items for an object (its client). A tree
   ("jdatatree", "nobox") drives one tree component while a patcher view shows
   it; its items ("jdatatreeitem", "nobox") each stand for one row of the
   tree. Everything an item shows or does is asked of, or told to, the client
   through plain function callbacks; a missing callback is skipped.
   The box "jdatatreetest" shows the folders under the default path in such a
   tree and posts a console line for every callback. The boxes "jdatatest"
   and "fcb" exercise the data view (kiv/jdataview.h).
   Main thread only. */
#ifndef KIV_JDATATREE_H
#define KIV_JDATATREE_H

#include "kiv/jbox.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _jdatatree t_jdatatree;
typedef struct _jdatatreeitem t_jdatatreeitem;

/* The callbacks. Outputs are preset before the call: *answer false, *text
   null and *length 0, *style 0 and *alignment 1 (left), *colour opaque
   black. A returned text is freed with sysmem_freeptr after drawing. Style
   bits: 1 bold, 2 italic, 4 underlined; alignment bits: 1 left, 2 right,
   4 centred. An installed paint callback makes the item draw nothing. */
typedef void (*t_jdatatree_openclose_fn)(t_jdatatree *tree, t_jdatatreeitem *item, char open);
typedef void (*t_jdatatree_click_fn)(t_jdatatree *tree, t_jdatatreeitem *item, int x, int y);
typedef void (*t_jdatatree_select_fn)(t_jdatatree *tree, t_jdatatreeitem *item, char selected);
typedef void (*t_jdatatree_gettext_fn)(t_jdatatree *tree, t_jdatatreeitem *item, char **text, long *length);
typedef void (*t_jdatatree_gettextstyle_fn)(t_jdatatree *tree, t_jdatatreeitem *item, int *style, int *alignment);
typedef void (*t_jdatatree_gettextcolor_fn)(t_jdatatree *tree, t_jdatatreeitem *item, t_jrgba *colour);
typedef void (*t_jdatatree_paint_fn)(t_jdatatree *tree, t_jdatatreeitem *item);
typedef void (*t_jdatatree_subitems_fn)(t_jdatatree *tree, t_jdatatreeitem *item, char *answer);

#ifdef KIV_INTERNAL
/* Register "jdatatree", "jdatatreeitem" ("nobox") and the box "jdatatreetest"
   (once). */
KIV_EXPORT void jdatatree_initclass(void);
/* Register the boxes "jdatatest" and "fcb" (once). */
KIV_EXPORT void jdatatest_initclass(void);
#endif

/* ---- The tree ---- */

#ifdef KIV_INTERNAL
/* A tree with no client, root, component or callbacks; object_free frees it. */
KIV_EXPORT t_jdatatree *jdatatree_new(void);
KIV_EXPORT void jdatatree_setclient(t_jdatatree *tree, t_object *client);
KIV_EXPORT t_object *jdatatree_getclient(t_jdatatree *tree);
KIV_EXPORT t_jdatatreeitem *jdatatree_getrootitem(t_jdatatree *tree);
/* Nothing without a component. The tree listens to its root's "free". */
KIV_EXPORT void jdatatree_setrootitem(t_jdatatree *tree, t_jdatatreeitem *item);
KIV_EXPORT void jdatatree_setrootitemvisible(t_jdatatree *tree, long visible);
/* Makes the tree component in the view (inside the client's box), has the
   client build its items and shows them. */
KIV_EXPORT void jdatatree_patchervis(t_jdatatree *tree, t_object *patcherview);
/* Lets go of the root and the component (the view deletes the component). */
KIV_EXPORT void jdatatree_patcherinvis(t_jdatatree *tree, t_object *patcherview);

KIV_EXPORT void jdatatree_set_openclose_method(t_jdatatree *tree, t_jdatatree_openclose_fn fn);
KIV_EXPORT void jdatatree_set_click_method(t_jdatatree *tree, t_jdatatree_click_fn fn);
KIV_EXPORT void jdatatree_set_dblclick_method(t_jdatatree *tree, t_jdatatree_click_fn fn);
KIV_EXPORT void jdatatree_set_select_method(t_jdatatree *tree, t_jdatatree_select_fn fn);
KIV_EXPORT void jdatatree_set_paint_method(t_jdatatree *tree, t_jdatatree_paint_fn fn);
KIV_EXPORT void jdatatree_set_gettext_method(t_jdatatree *tree, t_jdatatree_gettext_fn fn);
KIV_EXPORT void jdatatree_set_gettextstyle_method(t_jdatatree *tree, t_jdatatree_gettextstyle_fn fn);
KIV_EXPORT void jdatatree_set_gettextcolor_method(t_jdatatree *tree, t_jdatatree_gettextcolor_fn fn);
KIV_EXPORT void jdatatree_set_subitems_method(t_jdatatree *tree, t_jdatatree_subitems_fn fn);
#endif

/* ---- Items ---- */

#ifdef KIV_INTERNAL
/* An item with its tree item; the tree item owns the object: deleting it
   (with its parent or the tree component) frees the object. */
KIV_EXPORT t_jdatatreeitem *jdatatreeitem_new(symbol *name, void *data);
/* What a callback learns of its item. */
KIV_EXPORT symbol *jdatatreeitem_getname(t_jdatatreeitem *item);
KIV_EXPORT void *jdatatreeitem_getdata(t_jdatatreeitem *item);
KIV_EXPORT void jdatatreeitem_addchild(t_jdatatreeitem *item, t_jdatatreeitem *child);
KIV_EXPORT void jdatatreeitem_addchild_atindex(t_jdatatreeitem *item, t_jdatatreeitem *child, long index);
/* Removes and deletes the sub-item at index (freeing its object), if any. */
KIV_EXPORT void jdatatreeitem_removechild_atindex(t_jdatatreeitem *item, long index);
/* Index among the parent's sub-items; -1 without a parent. */
KIV_EXPORT long jdatatreeitem_getindex(t_jdatatreeitem *item);
#endif

KIV_END_C

#endif
