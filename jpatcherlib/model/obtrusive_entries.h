// The patcher's obtrusive-error entries point at objects they do not own (the
// object the error is about and an owner waiting for "errordismissed"). A
// watcher kept in each entry observes both, so an entry never outlives them.
#pragma once

#include "kiv/jpatcher.h"

struct _dictionary;

namespace kiv::patcher {

// Stores `object` and `owner` in the fresh entry and watches them. Either is
// left out when it cannot be watched (it would otherwise be kept blind).
void storeErrorObjects(t_jpatcher *x, struct _dictionary *entry, t_object *object, t_object *owner);

// Takes entry `index` out of the list, tells its owner "errordismissed" and
// frees it. The owner may free itself when told; the entry is out of the
// list by then, so nothing removes it twice. False when there is no entry.
bool dismissErrorEntry(t_jpatcher *x, long index);

} // namespace kiv::patcher
