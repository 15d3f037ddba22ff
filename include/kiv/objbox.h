/* Object boxes ("newobj"), inlet and outlet boxes, class factories and the
   box-making messages of the older text format. Main thread only. */
#ifndef KIV_OBJBOX_H
#define KIV_OBJBOX_H

#include "kiv/types.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"

KIV_BEGIN_C

/* ---- Object box ("newobj", alias "newex", "box" namespace) ---- */

#ifdef KIV_INTERNAL
/* Makes the class once; later calls do nothing. */
KIV_EXPORT void jnewobj_initclass(void);
/* argv holds the box dictionary. Answers the box, a box of an interface
   class (conversion), or null. */
KIV_EXPORT void *jnewobj_new(t_symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jnewobj_free(t_object *box);
/* Turns "newex"/"newobj" arguments of the older text form into box
   dictionary entries. Answers 0. */
KIV_EXPORT long jnewobj_stdargs(t_dictionary *d, t_symbol *selector, long argc, t_atom *argv);
/* 1 when the box text starts with "p" or "patcher". */
KIV_EXPORT long jnewobj_containspatcher(t_object *box);
/* Retypes the box from its text field. */
KIV_EXPORT void jnewobj_enter(t_object *box);
/* Saves the wrapped object's state into the box dictionary. */
KIV_EXPORT void jnewobj_jsave(t_object *box, t_dictionary *d);
#endif

/* ---- Inlet and outlet boxes ("inlet", "outlet", "box" namespace) ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jinlet_initclass(void);
KIV_EXPORT void joutlet_initclass(void);
KIV_EXPORT void *jinlet_new(t_symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *joutlet_new(t_symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jinlet_free(t_object *box);
KIV_EXPORT void joutlet_free(t_object *box);
/* 1-based position of the box's port on the box holding its patcher, or 0. */
KIV_EXPORT long jinlet_getindex(t_object *box);
KIV_EXPORT long joutlet_getindex(t_object *box);
/* "#N comlet": keeps the comment for the next inlet or outlet box of the
   older text form (reachable through the symbol "g_inout_binlet"). */
KIV_EXPORT void *comlet_new(t_symbol *s, long argc, t_atom *argv);
#endif

/* ---- Class factories ---- */

#ifdef KIV_INTERNAL
/* The object a box text is sent to, to make its object. */
KIV_EXPORT t_object *jpatcher_getclassfactory(t_object *patcher);
KIV_EXPORT void jpatcher_classfactory_initclass(void);
/* fn, when given, is called as fn(namespace, selector, argc, argv). */
KIV_EXPORT t_object *jpatcher_classfactory_new(t_symbol *name_space, method fn);
KIV_EXPORT void *jpatcher_classfactory_anything(t_object *factory, t_symbol *s, long argc, t_atom *argv);
#endif

/* ---- Box-making messages of the older text format ---- */

#ifdef KIV_INTERNAL
/* Adds the box-making selectors to the patcher class. */
KIV_EXPORT void jpatcher_registerinternals(t_class *c);
KIV_EXPORT void *jpatcher_newinstance(t_object *patcher, t_symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_preventwindow(t_object *patcher);
KIV_EXPORT void jpatcher_unpreventwindow(void);

KIV_EXPORT void patcherdomain_info_initclass(void);
KIV_EXPORT t_object *patcherdomain_info_new(t_object *patcher, t_symbol *domain, void *data);
#endif

KIV_END_C

#endif
