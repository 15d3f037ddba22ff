// What the X server knows of a plug-in editor's windows, through the X
// library, kept apart from the GUI library's headers.
#pragma once

#include <vector>

namespace guitest {

// The window's children, bottom to top; empty when it has none or is gone.
std::vector<unsigned long> childWindows(unsigned long window);
// Makes the atoms of the close request exist on the server: the GUI
// library looks them up only if they exist when it starts, which on a
// display without a window manager they may not.
void internCloseAtoms();
// Asks a top-level window to close as a window manager's close button does
// (WM_DELETE_WINDOW); false without a display.
bool requestClose(unsigned long window);
// How many different colours the screen shows in the rectangle; 0 without
// a display.
int coloursIn(int x, int y, int width, int height);

} // namespace guitest
