// Module mode of the bpatcher box: geometry and drawing record shared by the
// box's module code and its component. Box coordinates throughout.
#pragma once

#include <vector>

#include "kiv/jbox.h" // t_rect, t_jrgba
#include "kiv/types.h"

struct _jbpatcher;
typedef struct _jbpatcher t_jbpatcher;

// Pad states.
enum { MODULE_PAD_HIDDEN = 0, MODULE_PAD_NORMAL = 1, MODULE_PAD_ACTIVE = 2, MODULE_PAD_HOVERED = 3 };

// The module state of one bpatcher box (its "module" field): one pad state
// per inlet and per outlet, however many the box has.
struct _bpmodule {
    t_object *helper = nullptr; // the module_helper box of a connection drag
    double dragstartx = 0, dragstarty = 0; // centre of the dragged outlet pad, view coordinates
    std::vector<char> outletstates;
    std::vector<char> inletstates;
};

// The nested view's inset in module mode.
constexpr int kModuleTopMargin = 18;
constexpr int kModuleSideMargin = 6;

struct t_module_pad {
    t_rect rect;
    char shown;
    t_jrgba color;
};

// What "module_calcpositions" fills: one pad per inlet and outlet, however
// many the box has.
struct t_module_positions {
    float topmargin = 0, bottommargin = 0, leftmargin = 0, rightmargin = 0;
    t_jrgba framecolor{};
    int numinlets = 0;
    int numoutlets = 0;
    std::vector<t_module_pad> inlets;
    std::vector<t_module_pad> outlets;
};

// x of pad i of n in a box w wide.
double module_calcpos(long i, long n, double w);
void module_calcpositions(t_jbpatcher *x, const t_rect *r, t_module_positions *p);

// Inlet pads are shown by state; the buttons are drawn only while none is.
extern const t_jrgba s_module_framecolor;
extern const t_jrgba s_module_colors[4];

// The drag in progress: the destination box and its inlet (null and -1).
extern t_object *s_module_currentdest;
extern long s_module_currentindex;

// Opens or closes the editor panel.
void jbpatcher_module_expandtoggle(t_jbpatcher *x, t_object *view);
