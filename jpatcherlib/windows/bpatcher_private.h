// The bpatcher box record, shared by the box (bpatcher*.cpp) and its view
// side (the contained component, window holder and module mode).
#ifndef KIV_BPATCHER_PRIVATE_H
#define KIV_BPATCHER_PRIVATE_H

#include <vector>

#include "kiv/jbox.h"
#include "kiv/jbpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/types.h"

class BPatcherComponent;

// Pad states of module mode.
enum { MODULE_PAD_HIDDEN = 0, MODULE_PAD_NORMAL = 1, MODULE_PAD_ACTIVE = 2, MODULE_PAD_HOVERED = 3 };

// Module state: the pad states are vectors so that a module with any number
// of inlets or outlets stays inside them. Constructed and destroyed with the
// box record.
struct t_module {
    t_object *helper = nullptr; // module_helper box of a connection drag, else null
    double dragstartx = 0, dragstarty = 0; // centre of the dragged outlet pad, view coordinates
    std::vector<char> outletstates;
    std::vector<char> inletstates;
};

struct t_jbpatcher {
    t_jbox b; // object pointer: the held patcher, else the box itself
    t_linklist *components; // BPatcherComponent*, one per parent view; not owned
    symbol *name; // "<none>" or the empty symbol: no file
    long argc;
    t_atom argv[JBPATCHER_MAXARGS];
    t_object *savedbp; // what "#BP" was bound to before this box bound itself
    double offset[2];
    long ready; // 0 while built from the dictionary: notifications ignored
    double dragscrollx, dragscrolly;
    long dragscrolling;
    double bgcolor[4];
    double patchercolor[4]; // the held patcher's own bgcolor when taken
    short fileflag; // 1: held patcher came from a file and is not embedded
    short path; // folder of the patcher file
    char clickthrough;
    char lockeddragscroll;
    char embed;
    char border;
    char enablehscroll;
    char enablevscroll;
    char haspatcher;
    char bgmode; // 0 transparent, 1 patcher colour, 2 override colour
    t_fourcc filetype;
    char modulemode;
    t_module module;
    int hoveredoutlet; // -1: none
    char moving;
    char deletehover;
    char expandhover;
    char haseditorpanel;
    char expanded;
    double movestartboxx, movestartboxy;
    double movestartmousex, movestartmousey;
    t_object *editorpanelview; // popup view while expanded
    t_object *editorpanelbox; // box named "editorpanel" of the held patcher (looked up per patcher taken)
};

// ---- Implemented by the box (bpatcher*.cpp) ----

t_jbpatcher *jbpatcher_cast(t_object *x); // null unless x is a bpatcher box
t_class *jbpatcher_getclass();
// The view's contained component of this box, when it is one of ours.
BPatcherComponent *jbpatcher_componentforview(t_jbpatcher *x, t_object *view);
void jbpatcher_notifyzoom(t_jbpatcher *x, t_object *parentview);

// ---- Implemented by the view side (component, holder, module mode) ----

// Holder window class "bpatcher_holder" in "nobox".
void jbpatcher_holder_initclass();
// Module-mode messages of the bpatcher class and the "module_helper" box class.
void module_initclass(t_class *c);

// A component for (box, parent view); the parent view takes ownership.
BPatcherComponent *jbpatcher_component_new(t_jbpatcher *x, t_object *parentview);
// The box stops listening to the component's nested view, the component
// attaches to the patcher (null: drops its nested view), the box listens to
// the new nested view.
void jbpatcher_updatecomponentpatcher(BPatcherComponent *c, t_object *patcher);
void jbpatcher_updatecomponentoffset(BPatcherComponent *c); // updateOffset
void jbpatcher_updatecomponentborder(BPatcherComponent *c); // resized
void jbpatcher_updatecomponentscrollbars(BPatcherComponent *c);
void jbpatcher_componentzoomto(BPatcherComponent *c, double factor);
t_object *jbpatcher_componentnestedview(BPatcherComponent *c); // null when no patcher is held

// Module state at box creation (after the patcher, if any, was taken), and
// after every change of held patcher (looks the editor panel box up again).
void jbpatcher_module_init(t_jbpatcher *x);
void jbpatcher_module_patcherchanged(t_jbpatcher *x);
// Frees the helper box and the editor panel view.
void jbpatcher_module_free(t_jbpatcher *x);
void jbpatcher_module_mousedown(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers);
void jbpatcher_module_mousedrag(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers);
void jbpatcher_module_mouseup(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers);

#endif
