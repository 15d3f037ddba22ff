// STAND-INS for the patcher view's drawing bridge (the canvas and views
// subsystem, jpatcherlib/canvas, not built yet). That subsystem keeps the
// context in its view record and this pair is deleted. Until then the
// context a painter hands to a view for the length of one paint call is kept
// here, so that a view's "paint" clients (cords, boxes) can draw.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _jgraphics t_jgraphics;

// Sets (or, with null, clears) the view's current drawing context. 0, or -1
// for a null view.
KIV_EXPORT long patcherview_set_jgraphics(t_object *view, t_jgraphics *g);
// The view's current drawing context, or null (also for a null view).
KIV_EXPORT t_jgraphics *patcherview_get_jgraphics(t_object *view);

KIV_END_C
