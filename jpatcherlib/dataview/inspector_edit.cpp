// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

void jinspector_addeditmethods(t_class *c) {}
void attreditor_initclass() {}
void jinspector_value_beginchange(t_jinspector *x, t_attreditor *ed) {}
void jinspector_value_setvalue(t_jinspector *x, t_attreditor *ed, long count, t_atom *av) {}
void jinspector_value_endchange(t_jinspector *x, t_attreditor *ed) {}
void jinspector_tool_revert(t_jinspector *x, t_attreditor *ed) {}
void jinspector_tool_default(t_jinspector *x, t_attreditor *ed) {}
void jinspector_tool_settonamedvalue(t_jinspector *x, t_attreditor *ed) {}
void jinspector_tool_settofrozenvalue(t_jinspector *x, t_attreditor *ed) {}
void jinspector_tool_freeze(t_jinspector *x, t_attreditor *ed, long freeze) {}
void jinspector_tool_addinstance(t_jinspector *x) {}
void jinspector_tool_removeinstance(t_jinspector *x, t_attreditor *ed) {}
long jinspector_canrevert(t_jinspector *x, t_attreditor *ed) { return 0; }
long jinspector_candefault(t_jinspector *x, t_attreditor *ed) { return 0; }
long jinspector_cannameddefault(t_jinspector *x, t_attreditor *ed) { return 0; }
long jinspector_canfrozen(t_jinspector *x, t_attreditor *ed) { return 0; }
long jinspector_canfreeze(t_jinspector *x, t_attreditor *ed) { return 0; }
long jinspector_canunfreeze(t_jinspector *x, t_attreditor *ed) { return 0; }
long jinspector_canremove(t_jinspector *x, t_attreditor *ed) { return 0; }
t_attreditor *jinspector_selectededitor(t_jinspector *x) { return nullptr; }
