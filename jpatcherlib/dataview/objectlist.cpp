// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

t_objectlist *objectlist_new(long count, t_object **objects) { return nullptr; }
t_objectlist *objectlist_new_fromatoms(long count, t_atom *av, long asintegers) { return nullptr; }
t_objectlist *objectlist_fromboxobjectlist(t_objectlist *boxes) { return nullptr; }
void objectlist_free(t_objectlist *x) {}
long objectlist_same(t_objectlist *a, t_objectlist *b) { return 0; }
long objectlist_matchlist(t_objectlist *x, long count, t_object **objects) { return 0; }
long objectlist_atom_sameobjects(t_objectlist *x, long count, t_atom *av) { return 0; }
void objectlist_remove(t_objectlist *x, t_object *o) {}
t_atom *objectlist_toatoms(t_objectlist *x, long *count) { return nullptr; }
long objectlist_sameclass(t_objectlist *x) { return 0; }
symbol *objectlist_classname(t_objectlist *x) { return nullptr; }
symbol *objectlist_objectname(t_objectlist *x) { return nullptr; }
void objectlist_attach(t_objectlist *x, t_object *client) {}
void objectlist_detach(t_objectlist *x, t_object *client) {}
void objectlist_redraw(t_objectlist *x) {}
void objectlist_notify(t_objectlist *x, symbol *msg, void *data) {}
long objectlist_alljboxattr(t_objectlist *x, symbol *name) { return 0; }
long objectlist_allbasic(t_objectlist *x, symbol *name) { return 0; }
long objectlist_anyfrozen(t_objectlist *x, symbol *name) { return 0; }
long objectlist_allfrozen(t_objectlist *x, symbol *name) { return 0; }
long objectlist_allsaveable(t_objectlist *x, symbol *name) { return 0; }
long objectlist_anynameddefaultdiffers(t_objectlist *x, symbol *name) { return 0; }
long objectlist_firstattrlong(t_objectlist *x, symbol *name, symbol *attrattr) { return 0; }
long objectlist_firstattratoms(t_objectlist *x, symbol *name, symbol *attrattr, long *count, t_atom **av) { return 0; }
void objectlist_setvalue(t_objectlist *x, symbol *name, long count, t_atom *av) {}
void objectlist_freeze(t_objectlist *x, symbol *name, long freeze) {}
void objectlist_deleteattr(t_objectlist *x, symbol *name) {}
void objectlist_addinstance(t_objectlist *x, symbol *name, long count, t_atom *av) {}
void objectlist_setunits(t_objectlist *x, symbol *name, symbol *unit) {}
void objectlist_savetabpreference(t_objectlist *x, symbol *tabname) {}
symbol *jinspector_classtab(symbol *classname) { return nullptr; }
