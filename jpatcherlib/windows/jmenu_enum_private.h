// What the enumeration's source files (menus, folders) share.
#pragma once

#include "jpatcherlib/windows/jmenu_private.h"

namespace kiv::jmenu::enumerate {

// A menu pointer that still holds a live menu record.
bool liveMenu(t_jmenu *m);
// Registers the folder classes ("jenum", "jmenu_pathwatcher"); once.
void initFolderClasses();

// How the popup of strings shows its menu: jmenu_popup unless a test
// answers in its place (null restores it).
using PopupRunner = void (*)(t_jmenu *menu, t_object *window, long x, long y);
void setPopupRunner(PopupRunner runner);

} // namespace kiv::jmenu::enumerate
