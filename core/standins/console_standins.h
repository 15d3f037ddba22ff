// STAND-INS for the console window, part of the data views, inspector and
// console subsystem (jpatcherlib/dataviews, not built yet). That subsystem
// defines these functions and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// The name under which the console shows the object: its "postname" answer
// when that is a non-empty symbol, else its class name; the empty symbol for
// a null or dead object. Posting and the error subscribers need it before
// the console exists.
KIV_EXPORT symbol *postrow_refname(t_object *x);

// Shows the console window: headless and without one, nothing to show.
KIV_EXPORT void jkivwindow_show(void);

KIV_END_C
