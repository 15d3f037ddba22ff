// The Watchpoints window: a locked patcher holding one data-view box that
// lists every watchpoint, made by a controller that outlives no window.
#include "kiv/wiretap.h"

#include "jpatcherlib/dataview/wiretap_private.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

void tapwindow_initclasses(void) {}

extern "C" {

void tapcontroller_show(void) {}

void tapcontroller_redraw(void) {}

void tapviewer_addwiretap(t_object *, t_object *) {}

t_object *tapcontroller_getpatcher(void) { return nullptr; }

} // extern "C"
