// Every event the GUI library reads from its X connection passes the
// filters added here, after Xlib hands it over and before the library
// handles it. There is one hook on the library's entry for the next event,
// put in place with the first filter and taken out with the last: filters
// added from different places never wrap one another, in whatever order they
// come and go. Message thread only.
#pragma once

union _XEvent;

namespace kiv::ui {

using XEventFilter = void (*)(_XEvent &event);

// Filters that change an event (address it to another window, or to none)
// run before those that only take note of it, so that these see it as the
// library will; within each kind, in the order they were added.
enum class XEventFilterKind { changes, notes };

// Adds the filter; one already there keeps its place. Sets up the library's
// X connection if it has not yet. False without one, or when no more
// filters fit.
bool addXEventFilter(XEventFilter filter, XEventFilterKind kind);
// Removes the filter (nothing if it is not there). With the last one the
// library's entry is given back, unless another hook has since been put over
// ours: ours then stays beneath it and passes every event on unchanged.
void removeXEventFilter(XEventFilter filter);

} // namespace kiv::ui
