// The GUI library's idea of whether this application is active, kept in
// line with the X server's input focus.
#pragma once

namespace kiv::ui {

// True when the X input focus rests in one of this process's windows.
bool focusIsOurs();

// The library counts the application as inactive from one window's
// focus-out until another's focus-in, and an open menu closes on the first
// check that finds it inactive. When the focus already rests in one of our
// windows (it moves between them, or a window manager passes it on), tell
// the library so at once. True when the application counts as active.
bool keepActiveWhileFocusIsOurs();

// While menus are open, keeps the application active whenever the focus is
// ours (started as each menu window is made; stops once none is open).
void watchFocusWhileMenusOpen();

} // namespace kiv::ui
