// Data trees and their items.
#include "kiv/jdatatree.h"

KIV_BEGIN_C

void jdatatree_initclass(void) {}
// Gives null, so a caller tests the result before it registers callbacks. test_new does that, and
// the box's view handlers test the tree again before each use.
t_jdatatree *jdatatree_new(void) { return nullptr; }
void jdatatree_setclient(t_jdatatree *, t_object *) {}
t_object *jdatatree_getclient(t_jdatatree *) { return nullptr; }
t_jdatatreeitem *jdatatree_getrootitem(t_jdatatree *) { return nullptr; }
void jdatatree_setrootitem(t_jdatatree *, t_jdatatreeitem *) {}
void jdatatree_setrootitemvisible(t_jdatatree *, long) {}
void jdatatree_patchervis(t_jdatatree *, t_object *) {}
void jdatatree_patcherinvis(t_jdatatree *, t_object *) {}
void jdatatree_set_openclose_method(t_jdatatree *, t_jdatatree_openclose_fn) {}
void jdatatree_set_click_method(t_jdatatree *, t_jdatatree_click_fn) {}
void jdatatree_set_dblclick_method(t_jdatatree *, t_jdatatree_click_fn) {}
void jdatatree_set_select_method(t_jdatatree *, t_jdatatree_select_fn) {}
void jdatatree_set_paint_method(t_jdatatree *, t_jdatatree_paint_fn) {}
void jdatatree_set_gettext_method(t_jdatatree *, t_jdatatree_gettext_fn) {}
void jdatatree_set_gettextstyle_method(t_jdatatree *, t_jdatatree_gettextstyle_fn) {}
void jdatatree_set_gettextcolor_method(t_jdatatree *, t_jdatatree_gettextcolor_fn) {}
void jdatatree_set_subitems_method(t_jdatatree *, t_jdatatree_subitems_fn) {}
// Gives null for every name and data pointer, so whoever made the data keeps it and has to release
// it. newItem frees the entry in that case.
t_jdatatreeitem *jdatatreeitem_new(symbol *, void *) { return nullptr; }
// nameOf turns this null into an empty string before it is printed or compared.
symbol *jdatatreeitem_getname(t_jdatatreeitem *) { return nullptr; }
void *jdatatreeitem_getdata(t_jdatatreeitem *) { return nullptr; }
void jdatatreeitem_addchild(t_jdatatreeitem *, t_jdatatreeitem *) {}
void jdatatreeitem_addchild_atindex(t_jdatatreeitem *, t_jdatatreeitem *, long) {}
void jdatatreeitem_removechild_atindex(t_jdatatreeitem *, long) {}
// -1 lies outside the range of child positions, which count from 0, so it cannot be taken for one.
long jdatatreeitem_getindex(t_jdatatreeitem *) { return -1; }

KIV_END_C
