// What a bpatcher box asks of the view side: one BPatcherComponent per view
// of its parent patcher (each showing a nested view of the held patcher),
// the "bpatcher_holder" window class of those nested views, and module mode.
// Main thread only.
#pragma once

#include "kiv/jbox.h" // t_pt
#include "kiv/types.h"

struct _jbpatcher;
struct _bpmodule;
struct kivclass;

namespace kiv {
class BPatcherComponent;
}

// ---- components (BpatcherComponent.cpp) ----

// Makes the component for a view of the parent patcher, hands it to the view
// as the box's contained component, appends it to the box's list, attaches it
// to the held patcher, listens to the view and lays the component out.
void jbpatcher_newpatcherview(struct _jbpatcher *x, t_object *parentview);
// Stops listening to the view and drops its component from the list (the
// view deletes it).
void jbpatcher_freepatcherview(struct _jbpatcher *x, t_object *parentview);

// The box stops listening to the component's nested view, the component
// shows the patcher (or nothing: null), and the box listens to the new view.
void jbpatcher_updatecomponentpatcher(kiv::BPatcherComponent *c, t_object *patcher);
void jbpatcher_updatecomponentoffset(kiv::BPatcherComponent *c);
void jbpatcher_updatecomponentborder(kiv::BPatcherComponent *c);
void jbpatcher_updatecomponentscrollbars(kiv::BPatcherComponent *c);
// The parent view's component follows the view's zoom factor.
void jbpatcher_notifyzoom(struct _jbpatcher *x, t_object *parentview);
// True when the view's contained component for the box is a BPatcherComponent
// (a parent view); false for any other view (a nested view among them).
bool jbpatcher_isparentview(struct _jbpatcher *x, t_object *view);
// The nested view shown for the box in a parent view, or null.
t_object *jbpatcher_nestedview(struct _jbpatcher *x, t_object *parentview);

// ---- the nested views' window class (bpatcher_view_holder.cpp) ----

void jbpatcher_holder_initclass(void);

// ---- module mode (bpatcher_module.cpp) ----

// Adds the module messages to the bpatcher class and registers "module_helper".
void module_initclass(struct kivclass *c);
void jbpatcher_module_init(struct _jbpatcher *x);
// Before the held patcher is detached or freed: the editor panel closes and
// the panel box is forgotten.
void jbpatcher_module_release(struct _jbpatcher *x);
// After a patcher is taken: the panel box is looked up again.
void jbpatcher_module_take(struct _jbpatcher *x);
void jbpatcher_module_free(struct _jbpatcher *x);
// Called first by the box's mouse handlers while module mode is on.
void jbpatcher_module_mousedown(struct _jbpatcher *x, t_object *view, t_pt pt, long modifiers);
void jbpatcher_module_mousedrag(struct _jbpatcher *x, t_object *view, t_pt pt, long modifiers);
void jbpatcher_module_mouseup(struct _jbpatcher *x, t_object *view, t_pt pt, long modifiers);
