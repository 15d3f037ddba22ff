// Stand-ins for the bpatcher's module mode; helper bpview replaces this file.
#include "jpatcherlib/windows/bpatcher_private.h"

void module_initclass(t_class *) {}
void jbpatcher_module_init(t_jbpatcher *x)
{
    x->hoveredoutlet = -1;
    x->editorpanelbox = nullptr;
    x->haseditorpanel = 0;
}
void jbpatcher_module_patcherchanged(t_jbpatcher *x)
{
    x->editorpanelbox = nullptr;
    x->haseditorpanel = 0;
}
void jbpatcher_module_free(t_jbpatcher *) {}
void jbpatcher_module_mousedown(t_jbpatcher *, t_object *, t_pt, long) {}
void jbpatcher_module_mousedrag(t_jbpatcher *, t_object *, t_pt, long) {}
void jbpatcher_module_mouseup(t_jbpatcher *, t_object *, t_pt, long) {}
