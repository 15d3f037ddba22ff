/* Object defaults: user-changeable default values of class attributes that
   carry "defaultname", held as attributes of the one "defaults" object
   (bound to "defs"), saved in defaults.kivdefaults and in skins; and the
   older per-patcher named defaults. Main thread only. */
#ifndef KIV_DEFAULTS_H
#define KIV_DEFAULTS_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_jrgba */

KIV_BEGIN_C

/* Sent with the notification "defaultvaluechanged" to the observers of a
   defaults object; every field is pointer-sized. The old atoms are valid
   while the notification runs. */
typedef struct defaults_change {
    t_object *defaults;
    t_ptr_int oldcount;
    t_atom *oldatoms;
    symbol *attrname;
    symbol *classname;
    t_ptr_int newcount;
    t_atom *newatoms;
    symbol *name; /* the named default: "class_attr" */
} t_defaults_change;

#ifdef KIV_INTERNAL
/* The global defaults object, made (and bound to "defs") on first call. */
KIV_EXPORT t_object *defaults_getinstance(void);
/* A class attribute with "defaultname" was registered: defines or refreshes
   its named default. */
KIV_EXPORT void defaults_register(struct kivclass *c, t_object *attr);
/* The first atom of the named default classname_attrname of defaults (an
   atom array comes as one object atom). "newex" reads as "newobj".
   0, or -1 when there is none. */
KIV_EXPORT long defaults_getatom(t_object *defaults, symbol *classname, symbol *attrname, t_atom *value);
/* The named default of an object's attribute, from the object's own
   "defaults" override, its patcher's, else the global one. *allocated is 1
   when the caller must free *argv (sysmem_freeptr). 0 or -1. */
KIV_EXPORT long defaults_attr_getvalueof(t_object *x, symbol *attrname, long *argc, t_atom **argv, char *allocated);
/* Nonzero when the object's attribute equals its named default. */
KIV_EXPORT long defaults_comparevalue(t_object *x, symbol *attrname);
/* Nonzero when the named default is exactly the four components of color. */
KIV_EXPORT long defaults_comparecolor(t_object *x, symbol *attrname, const t_jrgba *color);
/* Moves the object's attribute to the new default when it still holds the
   old one. */
KIV_EXPORT void defaults_setdefaultvalue(t_object *x, t_defaults_change *change);
/* Start-up: package definitions, then the user's defaults file. */
KIV_EXPORT void defaults_startup(void);
/* Shut-down: saves the user's defaults file when a default changed. */
KIV_EXPORT void defaults_shutdown(void);

/* ---- Per-patcher named defaults ----
   The patcher (t_object *)-1 holds the global entry. */
KIV_EXPORT void *patcher_initdefault(void);
#endif
/* Stores a copy of the atoms under name for the patcher. 0, or -1 for bad
   arguments. */
KIV_EXPORT long patcher_setdefault(t_object *patcher, symbol *name, long argc, t_atom *argv);
/* The nearest value along the patcher's parents, else the global one: the
   count and a copy of the atoms into argv, which must be large enough.
   0 or -1. */
KIV_EXPORT long patcher_getdefault(t_object *patcher, symbol *name, long *argc, t_atom *argv);
/* 0, or -1 when the patcher has no value for name. */
KIV_EXPORT long patcher_removedefault(t_object *patcher, symbol *name);

KIV_END_C

#endif
