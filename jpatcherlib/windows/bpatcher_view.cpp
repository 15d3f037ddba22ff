// Stand-ins for the bpatcher's view side (contained component and window
// holder); helper bpview replaces this file with the real component.
#include "jpatcherlib/windows/bpatcher_private.h"

void jbpatcher_holder_initclass() {}
BPatcherComponent *jbpatcher_component_new(t_jbpatcher *, t_object *) { return nullptr; }
void jbpatcher_updatecomponentpatcher(BPatcherComponent *, t_object *) {}
void jbpatcher_updatecomponentoffset(BPatcherComponent *) {}
void jbpatcher_updatecomponentborder(BPatcherComponent *) {}
void jbpatcher_updatecomponentscrollbars(BPatcherComponent *) {}
void jbpatcher_componentzoomto(BPatcherComponent *, double) {}
t_object *jbpatcher_componentnestedview(BPatcherComponent *) { return nullptr; }
