// "testprobe": an interface box class made only by the GUI test binary. It
// paints its whole rectangle in its "probecolor" and logs what reaches its
// object, so that a click can be checked twice: by the log and by the
// pixels. On "mousedown" it flips its colour (each channel c becomes 1 - c).
//
// Log lines, ID the box's id: "mousedown ID X Y MODS", "mouseup ID X Y
// MODS", "boxcontextmenu ID X Y MODS", "key ID CODE MODS CHAR", "keyup ID
// CODE MODS CHAR", "focusgained ID", "focuslost ID" (points in canvas units
// relative to the box, %g).
//
// Attributes besides the box's own: "probecolor" (rgba), "contextanswer"
// (what "boxcontextmenu" answers), "takekeys" (what "key" answers). A box
// made with "hilite" 1 in its dictionary takes the keyboard focus when clicked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kiv/jbox.h"
#include "kiv/types.h"

namespace canvastest {

struct Probe {
    t_jbox b;
    t_jrgba probecolor;
    t_atom_long contextanswer;
    t_atom_long takekeys;
};

// Registers the class once.
void registerProbeClass();

std::vector<std::string> &probeLog();
// Lines of the log that start with prefix.
std::vector<std::string> probeLines(const std::string &prefix);

// Runs inside "paint" before the box paints.
std::function<void(Probe *)> &onProbePaint();

// Runs inside "mousedown" after it is logged (a test may close the patcher
// from there); cleared by the harness.
std::function<void(Probe *)> &onProbeMouseDown();

} // namespace canvastest
