// Applying a box dictionary to a finished box's attributes.
#pragma once

#include "kiv/jbox.h"

struct _dictionary;

namespace kiv::box {

// attr_dictionary_process for a box made by jbox_new: the id jbox_new chose
// stays (a taken saved id was renamed and logged), and a saved position wins
// over a rectangle that only carries the class default.
void applyBoxDictionary(t_jbox *b, struct _dictionary *d);

} // namespace kiv::box
