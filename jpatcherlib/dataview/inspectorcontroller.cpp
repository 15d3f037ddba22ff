// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

t_object *inspectorcontroller_setup(t_object *view, long count, t_atom *boxes, long perwindow) { return nullptr; }
t_object *inspectorcontroller_vis(t_object *controller, long focus) { return nullptr; }
void inspectorcontroller_initclass() {}
t_object *inspectorcontroller_single() { return nullptr; }
t_object *inspector_makepatcher(t_object *owner, const t_rect *rect, symbol *toolbarid) { return nullptr; }
void inspector_maketab(t_object *owner, t_object *patcher, t_jinspector *insp, const char *extra, double barheight, t_object **tab, t_object **search) {}
t_jinspector *inspector_makeinspector(t_object *owner, t_object *patcher, t_objectlist *targets, const t_jrgba *color, long boxtarget, double barheight, long tabrow, long attrvisible, long toprow) { return nullptr; }
void inspector_resized(t_object *patcher, t_jinspector *insp, t_object *tab, t_object *search, double barheight) {}
long inspectorcontroller_layoutfilter(t_jinspector *x, t_attreditor *ed) { return 0; }
