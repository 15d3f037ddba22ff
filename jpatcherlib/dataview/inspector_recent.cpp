// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

void jinspector_recent_init() {}
void jinspector_addrecent(t_jinspector *x, t_object *o, symbol *name, long boxattr) {}
long jinspector_isrecent(t_jinspector *x, t_object *o, symbol *name, long boxattr) { return 0; }
long jinspector_recentfilter(t_jinspector *x, t_attreditor *ed) { return 0; }
void jinspector_preferences(long kind, short path) {}
void jinspector_loadrecent(short path) {}
void jinspector_saverecent(short path) {}
void jinspector_copy(t_jinspector *x) {}
void jinspector_paste(t_jinspector *x) {}
long jinspector_copy_enabled(t_jinspector *x, symbol *cmd) { return 0; }
long jinspector_paste_enabled(t_jinspector *x, symbol *cmd) { return 0; }
