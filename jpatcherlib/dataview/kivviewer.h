// What the console's viewer, window and commands share inside this folder.
#pragma once

#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"

namespace kiv::console {

// The console font, kept before the console object exists and after it.
symbol *fontName();
double fontSize();

// Registers "kivviewer" (nobox) and "kivviewerbox" (box); once.
void viewerInitclass();

// The row's colour as the data view paints it (odd: the row's position & 1).
void rowColour(const t_kivviewer *v, long kind, long odd, t_jrgba *out);

// The console's viewer (data view and row list), its patcher and the view
// shown in the console window; none while they do not exist.
t_kivviewer *consoleViewer();
t_object *consolePatcher();
t_object *consoleView();

// The console object's commands and the methods behind them.
void addCommands(t_class *c);

} // namespace kiv::console
