// The patcher's side of in-process drags: what it offers for a dragged item
// and the boxes or changes each offered action makes.
#pragma once

#include <string>

#include "kiv/types.h"

struct kivclass;

extern "C" {

// One entry of an action table: the action message, its description format
// (translated, its first "%s" standing for the item string) and the extra
// symbol handed to the action, or null. A table ends with an empty entry.
struct t_jpatcher_dragaction {
    const char *action;
    const char *description;
    const char *extra;
};

// "acceptsdrag", "dragenter", "dragexit", "dragmove", "dragdrop" and every
// action message.
void jpatcher_drag_addmethods(struct kivclass *c);

long jpatcher_acceptsdrag(t_object *patcher, t_object *drag, t_object *view);
long jpatcher_acceptsdrag_locked(t_object *patcher, t_object *drag);
void jpatcher_dragenter(t_object *patcher, t_object *drag, t_object *view);
void jpatcher_dragexit(t_object *patcher, t_object *drag, t_object *view);
void jpatcher_dragmove(t_object *patcher, t_object *drag, t_object *view);
void jpatcher_dragdrop(t_object *patcher, t_object *drag, t_object *view, void *source, double x, double y);

// Offers every entry of the table to the drag, formatted with the item
// string; answers the number offered.
long jpatcher_dragadd(t_object *patcher, t_object *drag, const t_jpatcher_dragaction *table, const char *item);
// The first item's "color" becomes the patcher attribute through the editing
// controller; 0, or -1 when there is no colour.
long jpatcher_setdragcolor(t_object *patcher, t_object *drag, symbol *attribute);
// Sets *out to 0 when the view is unlocked; answers the view's locked flag.
long jpatcher_clearifunlocked(t_object *view, long *out);

} // extern "C"

namespace kiv::patcher {

// The description of an action: the format with its first literal "%s"
// replaced by the item text, cut to 2,047 bytes at a character boundary.
// Nothing else of the format or the item is interpreted.
std::string dragDescription(const char *format, const char *item);

} // namespace kiv::patcher
