// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

t_inspsyms g_insp;
t_class *g_inspector_class;
t_class *g_attreditor_class;
t_class *g_objectlist_class;
void jinspector_initclass(void) {}
void jinspector_syminit() {}
long object_attr_inspectable(t_object *o, symbol *name) { return 0; }
t_attreditor *attreditor_new(t_jinspector *x, t_objectlist *list, symbol *name, char objectlevel) { return nullptr; }
symbol *attreditor_category(t_attreditor *ed) { return nullptr; }
t_object *attreditor_firstobject(t_attreditor *ed) { return nullptr; }
t_attreditor *jinspector_geteditor(t_jinspector *x, symbol *name) { return nullptr; }
t_attreditor *jinspector_addvisibleeditor(t_jinspector *x, symbol *name, char objectlevel) { return nullptr; }
void jinspector_removeeditor(t_jinspector *x, symbol *name) {}
void jinspector_renameeditor(t_jinspector *x, t_attreditor *ed, symbol *newname) {}
void jinspector_selectview(t_jinspector *x, long view) {}
void jinspector_selectcategory(t_jinspector *x, symbol *name) {}
void jinspector_setfilter(t_jinspector *x, symbol *text) {}
void jinspector_tabdrag(t_jinspector *x, t_object *tab, symbol *tabname, double offset) {}
long attreditor_ispurgeableparameter(t_attreditor *ed) { return 0; }
long attreditor_isparameter(t_attreditor *ed) { return 0; }
void attreditor_redrawvalue(t_attreditor *ed) {}
void attreditor_redrawrow(t_attreditor *ed) {}
