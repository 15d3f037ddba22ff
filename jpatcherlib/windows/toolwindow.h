// What the tool windows share (documentation, object explorer, reference
// sidebar, file preferences, inspector, wiretaps, MIDI setup, dependencies):
// a patcher of their own holding boxes made from attribute text, and the
// data views their viewer boxes host.
#pragma once

#include <string>

#include "core/kernel/dictionary_internal.h"
#include "kiv/types.h"

struct _dictionary;
struct _jbox;

namespace kiv::toolwindow {

// The window's patcher made from its attribute dictionary, which it takes:
// locked unless asked otherwise and never scrolling; null when it cannot be
// made.
t_object *newPatcher(struct _dictionary *attributes, bool locked = true);

// The same, with owner attached to the patcher (registered as needed).
t_object *newOwnedPatcher(struct _dictionary *attributes, t_object *owner);

// A box made in patcher from its attribute dictionary, which it takes; null
// when it cannot be made.
inline t_object *newBox(t_object *patcher, struct _dictionary *box) { return newobject_frombox(patcher, box); }

// The system font's name, "Arial" without one.
std::string systemFontName();
// Text as a quoted attribute value, its quotes and backslashes escaped.
std::string quoted(const std::string &text);
// The same, left as it is when it holds no space, tab, quote or backslash.
std::string quotedWhenNeeded(const std::string &text);

// A viewer box's data view: the box its client, sized with the box, rows of
// the given height in the box's font.
void hostDataView(t_object *dv, struct _jbox *box, double rowheight);

// A data view cell's component kind and options, as a "rowcomponent"
// message answers them.
inline void answerRowComponent(long *kind, long *options, long k, long o)
{
    if (kind)
        *kind = k;
    if (options)
        *options = o;
}

} // namespace kiv::toolwindow
