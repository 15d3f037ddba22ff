// Shared by the arrangement, snapping and geometry-command files.
#pragma once

#include <vector>

#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/symbol.h"

namespace kiv::arrange {

// The view shows the presentation layout.
bool presents(t_object *view);
// "presentation_rect" for a presenting view, else "patching_rect".
symbol *rectNameFor(t_object *view);
const t_rect &rectOf(t_jbox *b, symbol *name);
bool holds(t_jpatcher *x, t_object *box);
// The boxes the atoms name (objects, monikers, ids); others are skipped.
std::vector<t_jbox *> resolve(t_object *patcher, long count, t_atom *atoms);
std::vector<t_jbox *> allBoxes(t_object *patcher);
std::vector<t_jbox *> listedOrAll(t_object *patcher, long count, t_atom *atoms);
double squaredDistance(const t_rect &r, double x, double y);
bool contains(const t_rect &r, double x, double y);
// The centre of inlet (or outlet) n of a box lying at `at`.
bool portCentre(t_jbox *b, t_object *view, long n, bool outlet, const t_rect &at, double *cx, double *cy);
bool cordEnds(t_jpatchline *l, double *sx, double *sy, double *ex, double *ey);
bool hasMidpoints(const t_jpatchline *l);
std::vector<t_jpatchline *> cordsOf(t_object *patcher);

} // namespace kiv::arrange
