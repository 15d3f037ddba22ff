// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

void jinspector_addcellmethods(t_class *c) {}
symbol *object_attr_geteditortype(t_object *o, symbol *name) { return nullptr; }
long object_attr_numeric(t_object *o, symbol *name) { return 0; }
void object_attr_gettext(t_object *o, symbol *name, long *len, char **text) {}
void object_attr_gettext_frozen(t_object *o, symbol *name, long *len, char **text) {}
symbol *attreditor_label(t_attreditor *ed) { return nullptr; }
long jinspector_valuecomponent(t_jinspector *x, t_attreditor *ed, long *options) { return 0; }
void jinspector_updatefonttarget(t_jinspector *x) {}
