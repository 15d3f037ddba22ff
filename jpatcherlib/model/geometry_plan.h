// What the editing controller's geometry commands compute before they record
// and make a change: new rects for lining up and spreading boxes, the slide
// that takes new boxes out of collisions, the moves that straighten cords,
// and the passes that put boxes in a recorded drawing order.
#pragma once

#include <functional>
#include <vector>

#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/symbol.h"

namespace kiv::geometry {

struct Placement {
    t_jbox *box;
    t_rect rect; // the new rect of the layout asked about
};

// "alignboxes": a row gets the y of its leftmost box, a column the x of its
// topmost box (the first in argument order on a tie).
std::vector<Placement> alignBoxes(const std::vector<t_jbox *> &boxes, symbol *rectname);
// "alignboxes_specific": "align_left", "align_center", "align_right",
// "align_top", "align_middle", "align_bottom"; any other word moves nothing.
std::vector<Placement> alignBoxesTo(const std::vector<t_jbox *> &boxes, symbol *rectname, symbol *alignment);
// "distribute" ("distribute_horizontally" or "distribute_vertically"): equal
// gaps (never negative) between the boxes sorted by position; the first
// box stays.
std::vector<Placement> distributeBoxes(t_object *patcher, const std::vector<t_jbox *> &boxes, symbol *rectname,
                                       symbol *direction);
// How far the boxes must slide right, past every other box their span
// (grown by 3) meets; 0 when nothing is in the way or the way is longer
// than 500.
double collisionShift(t_object *patcher, t_object *view, const std::vector<t_jbox *> &boxes);
// Lines up the cords between the boxes that leave outlet 0 or enter inlet
// 0: the box at the other end moves sideways under or over the port, unless
// it already served as an anchor. `move` makes each move (new patching rect);
// `first` runs once, before the first cord that qualifies. Answers the cord
// query's answer.
long lineUpConnections(t_object *patcher, const std::vector<t_jbox *> &boxes,
                       const std::function<void(t_jbox *, const t_rect &)> &move,
                       const std::function<void()> &first);
// Pairs of (box, the box to follow it or null for none): "orderbefore"
// passes until a pass changes nothing. Contradictory pairs never settle:
// after as many passes as pairs, the answer is -1 (0 when settled).
long orderPairs(const std::vector<std::pair<t_object *, t_object *>> &pairs);

} // namespace kiv::geometry
