// Stand-ins until the bpatcher component, holder and module mode land.
#include "jpatcherlib/windows/bpatcher_view.h"

// Gives the box's view side empty bodies, so the calls a bpatcher makes while it is built,
// changed, clicked or freed have something to link to and do nothing: no component is made, no
// class registered and no module state touched.
void jbpatcher_newpatcherview(struct _jbpatcher *, t_object *) {}
void jbpatcher_freepatcherview(struct _jbpatcher *, t_object *) {}
void jbpatcher_updatecomponentpatcher(kiv::BPatcherComponent *, t_object *) {}
void jbpatcher_updatecomponentoffset(kiv::BPatcherComponent *) {}
void jbpatcher_updatecomponentborder(kiv::BPatcherComponent *) {}
void jbpatcher_updatecomponentscrollbars(kiv::BPatcherComponent *) {}
void jbpatcher_notifyzoom(struct _jbpatcher *, t_object *) {}
bool jbpatcher_isparentview(struct _jbpatcher *, t_object *) { return false; }
// Null agrees with the false above: no view counts as a parent view, so none has a nested view to
// offer.
t_object *jbpatcher_nestedview(struct _jbpatcher *, t_object *) { return nullptr; }
void jbpatcher_holder_initclass(void) {}
void module_initclass(struct kivclass *) {}
void jbpatcher_module_init(struct _jbpatcher *) {}
void jbpatcher_module_release(struct _jbpatcher *) {}
void jbpatcher_module_take(struct _jbpatcher *) {}
void jbpatcher_module_free(struct _jbpatcher *) {}
void jbpatcher_module_mousedown(struct _jbpatcher *, t_object *, t_pt, long) {}
void jbpatcher_module_mousedrag(struct _jbpatcher *, t_object *, t_pt, long) {}
void jbpatcher_module_mouseup(struct _jbpatcher *, t_object *, t_pt, long) {}
