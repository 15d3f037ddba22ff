// The sidebar drawer's controller: one per framed patcher view. It knows the
// drawer's tabs, makes the tool views on demand and keeps them; the drawer
// width is one value shared by every drawer and saved as a preference.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Registers the class "drawercontroller" (nobox), the tab names and the
// preferences "newpatchershowsdrawer", "helppatchershowsdrawer" and
// "drawerwidth". Runs once; later calls do nothing.
void drawercontroller_initclass(void);

// A controller for a patcher view (the class is set up on first use).
t_object *drawercontroller_new(t_object *ownerview);

// A tab click: the patcher's associated object may handle it, else the
// tool view of that name is shown.
void drawercontroller_clicked(t_object *x, symbol *name);
void drawercontroller_objectexplorer(t_object *x, long indrawer, double px, double py);
t_object *drawercontroller_inspector(t_object *x, long indrawer, long editname);
void drawercontroller_reference(t_object *x, long indrawer);
void drawercontroller_kivwindow(t_object *x, long indrawer);
// The first tab name, or the empty symbol when there are none.
symbol *drawercontroller_defaulttab(t_object *x);

// The drawer width shared by every drawer (400 at start). Writes are kept
// within 0 .. 4,096, whatever the preference file or a caller says.
t_atom_long drawercontroller_getwidth(void);
void drawercontroller_setwidth(t_atom_long width);

KIV_END_C
