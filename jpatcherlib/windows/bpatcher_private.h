// The bpatcher box record, shared by the box (bpatcher*.cpp) and its view
// side (bpatcher_view.h: contained components, window holder, module mode).
#ifndef KIV_BPATCHER_PRIVATE_H
#define KIV_BPATCHER_PRIVATE_H

#include "jpatcherlib/windows/bpatcher_view.h"
#include "kiv/jbox.h"
#include "kiv/jbpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/types.h"

typedef struct _jbpatcher {
    t_jbox b; // object pointer: the held patcher, else the box itself
    t_linklist *components; // kiv::BPatcherComponent*, one per parent view; not owned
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
    struct _bpmodule *module; // module state, owned by module mode
    int hoveredoutlet; // -1: none
    char moving;
    char deletehover;
    char expandhover;
    char haseditorpanel;
    char expanded;
    double movestartboxx, movestartboxy;
    double movestartmousex, movestartmousey;
    t_object *editorpanelview; // popup view while expanded
    t_object *editorpanelbox; // box named "editorpanel" of the held patcher
} t_jbpatcher;

// Null unless x is a bpatcher box.
t_jbpatcher *jbpatcher_cast(t_object *x);

#endif
