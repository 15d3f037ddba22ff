/* Global named bindings: objects find one another by a name within a class,
   whichever comes first. An object binds itself to a name; referrers take a
   reference on (name, class name), get the bound object when there is one
   and are notified "globalsymbol_binding" / "globalsymbol_unbinding" (data:
   the object). An entry lives while it is bound or referenced. Main thread.
   Also a few small object and atom helpers. */
#ifndef KIV_GLOBALSYMBOL_H
#define KIV_GLOBALSYMBOL_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _globalsymbol {
    t_object ob;
    symbol *name;
    symbol *classname;
    t_atom_long refcount;
    t_object *object; /* bound object, null while unbound */
} t_globalsymbol;

#ifdef KIV_INTERNAL
/* Makes the class and the table (idempotent; done on first use too). */
KIV_EXPORT void globalsymbol_initclass(void);
#endif

/* Null for the empty name; else the bound object or null. */
KIV_EXPORT void *globalsymbol_reference(t_object *x, const char *name, const char *classname);
KIV_EXPORT void globalsymbol_dereference(t_object *x, const char *name, const char *classname);
/* 0; -1 for the empty name or when the binding cannot be made. */
KIV_EXPORT kernel_err globalsymbol_bind(t_object *x, const char *name);
KIV_EXPORT void globalsymbol_unbind(t_object *x, const char *name);
KIV_EXPORT void globalsymbol_notify(t_object *x, const char *name, symbol *msg, void *data);

/* ---- Object and atom helpers ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void atom_copy(long argc1, const t_atom *argv1, t_atom *argv2);
/* 0 when the object has no method for the selector. */
KIV_EXPORT method my_object_getmethod(void *x, symbol *s);
/* The object of an object atom when it is a valid object of that class. */
KIV_EXPORT void *atom_getobjclass(const t_atom *a, symbol *classname);
KIV_EXPORT kernel_err atom_arg_getobjclass(t_object **x, long idx, long argc, const t_atom *argv,
                                           symbol *classname);
/* The dictionary's JSON text as one console post. */
KIV_EXPORT void postdictionary(t_object *d);
/* A blank line, one line per atom, a blank line. */
KIV_EXPORT void postargs(long argc, const t_atom *argv);
#endif

KIV_END_C

#endif
