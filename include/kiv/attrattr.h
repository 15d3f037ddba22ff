/* Attributes of attributes (label, category, style, default, frozen,
   invisible, ...), the services built on them, attribute values arriving as
   @name runs of arguments or as dictionaries, and class commands with their
   enablers. */
#ifndef KIV_ATTRATTR_H
#define KIV_ATTRATTR_H

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

/* ---- Reading and writing attributes of attributes ---- */

/* The attribute named s of the attribute attrname of x (or of class c), or
   null. */
KIV_EXPORT void *object_attr_attr_get(void *x, symbol *attrname, symbol *s);
KIV_EXPORT void *class_attr_attr_get(struct kivclass *c, symbol *attrname, symbol *s);
/* -1 when either attribute is missing. */
KIV_EXPORT kernel_err object_attr_attr_getvalueof(void *x, symbol *attrname, symbol *s, long *argc, t_atom **argv);
KIV_EXPORT kernel_err class_attr_attr_getvalueof(struct kivclass *c, symbol *attrname, symbol *s, long *argc,
                                                 t_atom **argv);
KIV_EXPORT kernel_err object_attr_attr_setvalueof(void *x, symbol *attrname, symbol *s, long argc, t_atom *argv);
KIV_EXPORT kernel_err class_attr_attr_setvalueof(struct kivclass *c, symbol *attrname, symbol *s, long argc,
                                                 t_atom *argv);
#ifdef KIV_INTERNAL
/* 0 when either attribute is missing. */
KIV_EXPORT t_atom_long object_attr_attr_getlong(void *x, symbol *attrname, symbol *s);
#endif

/* ---- Attributes that hold their own value, made with a value ---- */

/* Null when the attribute cannot be made. */
KIV_EXPORT t_object *attribute_new_atoms(const char *name, symbol *type, long flags, long ac, t_atom *av);
KIV_EXPORT t_object *attribute_new_parse(const char *name, symbol *type, long flags, const char *text);
KIV_EXPORT t_object *attribute_new_format(const char *name, symbol *type, long flags, const char *fmt, ...);
KIV_EXPORT t_object *attribute_new_binbuf(const char *name, symbol *type, long flags, void *binbuf);
KIV_EXPORT t_object *attribute_new_objval(const char *name, symbol *type, long flags, t_object *obj);
KIV_EXPORT t_object *attribute_new_attrval(const char *name, symbol *type, long flags, symbol *attrname,
                                           t_object *obj);

/* Adders: 0, or -1 when the attribute cannot be made or the target is
   missing. */
KIV_EXPORT kernel_err object_addattr_atoms(void *x, const char *name, symbol *type, long flags, long ac,
                                           t_atom *av);
KIV_EXPORT kernel_err object_addattr_parse(void *x, const char *name, symbol *type, long flags, const char *text);
KIV_EXPORT kernel_err object_addattr_format(void *x, const char *name, symbol *type, long flags, const char *fmt,
                                            ...);
KIV_EXPORT kernel_err class_addattr_atoms(struct kivclass *c, const char *name, symbol *type, long flags, long ac,
                                          t_atom *av);
KIV_EXPORT kernel_err class_addattr_parse(struct kivclass *c, const char *name, symbol *type, long flags,
                                          const char *text);
KIV_EXPORT kernel_err class_addattr_format(struct kivclass *c, const char *name, symbol *type, long flags,
                                           const char *fmt, ...);
KIV_EXPORT kernel_err object_attr_addattr_atoms(void *x, const char *attrname, const char *name, symbol *type,
                                                long flags, long ac, t_atom *av);
KIV_EXPORT kernel_err object_attr_addattr_parse(void *x, const char *attrname, const char *name, symbol *type,
                                                long flags, const char *text);
KIV_EXPORT kernel_err object_attr_addattr_format(void *x, const char *attrname, const char *name, symbol *type,
                                                 long flags, const char *fmt, ...);
KIV_EXPORT kernel_err class_attr_addattr_atoms(struct kivclass *c, const char *attrname, const char *name,
                                               symbol *type, long flags, long ac, t_atom *av);
KIV_EXPORT kernel_err class_attr_addattr_parse(struct kivclass *c, const char *attrname, const char *name,
                                               symbol *type, long flags, const char *text);
KIV_EXPORT kernel_err class_attr_addattr_format(struct kivclass *c, const char *attrname, const char *name,
                                                symbol *type, long flags, const char *fmt, ...);

/* Attaches attr to x's own copy of the attribute attrname (made local
   first); -1 when that cannot be done. */
KIV_EXPORT kernel_err object_attr_addattr(void *x, symbol *attrname, t_object *attr);
/* Attaches attr to the class attribute attrname, shared by all instances;
   -1 when the class has no such attribute. */
KIV_EXPORT kernel_err class_attr_addattr(struct kivclass *c, symbol *attrname, t_object *attr);
/* Gives x its own clone of the attribute attrname: 0, or -1 (posted). */
KIV_EXPORT kernel_err object_attr_enforcelocal(void *x, symbol *attrname);

/* ---- Freezing, hiding, disabling ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err object_attr_freeze(void *x, symbol *attrname, long freeze);
KIV_EXPORT kernel_err object_attr_getvalueof_frozen(void *x, symbol *attrname, long frozen_only, long *argc,
                                                    t_atom **argv);
KIV_EXPORT kernel_err object_attr_copyfrozenvalue(void *x, symbol *attrname);
#endif
KIV_EXPORT kernel_err object_attr_setinvisible(void *x, symbol *attrname, long invisible);
KIV_EXPORT kernel_err object_attr_setdisabled(void *x, symbol *attrname, long disabled);
#ifdef KIV_INTERNAL
KIV_EXPORT long object_attr_getdisabled(void *x, symbol *attrname);
#endif

/* ---- Values from arguments and dictionaries ---- */

/* Index of the first symbol beginning with '@', or ac when none. */
KIV_EXPORT long attr_args_offset(t_int32 ac, t_atom *av);
/* Applies each run "@name values..." by message to x, in order. */
KIV_EXPORT void attr_args_process(void *x, short ac, t_atom *av);
/* Appends each run "@name values..." to the dictionary d. */
KIV_EXPORT void attr_args_dictionary(t_object *d, short ac, t_atom *av);
/* Sets x's attributes from the entries of d, in d's order. */
KIV_EXPORT kernel_err attr_dictionary_process(void *x, t_object *d);
/* Posts an error for each entry of d that is not a settable attribute of x. */
KIV_EXPORT kernel_err attr_dictionary_check(void *x, t_object *d);

/* ---- Class commands and enablers ---- */

/* command(x, name, ac, av, rv) → result; enabler(x, name) → 1 when enabled. */
typedef void *(*t_commandfn)(t_object *x, symbol *s, long ac, t_atom *av, t_atom *rv);
typedef long (*t_enablerfn)(t_object *x, symbol *s);

/* Registers a command of the class, answered as a message named s by mfun
   when given, else by cmd. 0; -2 for a null class, function or name. */
KIV_EXPORT kernel_err class_addcommand(struct kivclass *c, method cmd, method enabler, method mfun, const char *s);
/* -1 (and *fn null) when x's class has no such command or enabler. */
KIV_EXPORT kernel_err object_getcommand(t_object *x, symbol *s, method *fn);
KIV_EXPORT kernel_err object_getenabler(t_object *x, symbol *s, method *fn);
/* The command's result, or null when x's class has no such command. */
KIV_EXPORT void *object_handlecommand(t_object *x, symbol *s, long ac, t_atom *av, t_atom *rv);
/* The enabler's result; 0 when the command has no enabler. */
KIV_EXPORT long object_commandenabled(t_object *x, symbol *s);

KIV_END_C

#endif
