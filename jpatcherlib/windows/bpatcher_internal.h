// Functions the bpatcher box's own files share (not the view side's).
#ifndef KIV_BPATCHER_INTERNAL_H
#define KIV_BPATCHER_INTERNAL_H

#include "jpatcherlib/windows/bpatcher_private.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"

struct _dictionary;

namespace kiv::bpatcher {

// The parent patcher's record, or null.
t_jpatcher *patcherOf(t_jbpatcher *x);
// A name other than the empty symbol and "<none>".
bool hasName(t_jbpatcher *x);

// Embedded contents: a patcher made from the dictionary's "patcher" entry
// (or the dictionary itself), with the box's args.
void fromdictionary(t_jbpatcher *x, struct _dictionary *d);
// A new empty patcher held embedded.
void newEmptyPatcher(t_jbpatcher *x);
void setembed(t_jbpatcher *x, bool on);
void updatebgcolor(t_jbpatcher *x);

// "#BP" stack: each box that bound itself remembers what it covered.
void bindBP(t_jbpatcher *x, symbol *bp);
// Unbinds the box wherever it sits in the stack; the binding it covered
// comes back when it was on top.
void unbindBP(t_jbpatcher *x);

// Mouse, hit testing, menus, views and drags.
void mousedown(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers);
void mousedrag(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers);
void mouseup(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers);
long hittest(t_jbpatcher *x, t_object *view, t_pt pt);
void contextmenu(t_jbpatcher *x, long *count, symbol **items);
void newpatcherview(t_jbpatcher *x, t_object *view);
void freepatcherview(t_jbpatcher *x, t_object *view);
void recreate_vis(t_jbpatcher *x, t_object *view);
void recreate_invis(t_jbpatcher *x, t_object *view);
long acceptsdrag_unlocked(t_jbpatcher *x, t_object *drag, t_object *view);
void drag_replace(t_jbpatcher *x, t_object *drag, t_object *item);
void editobject(t_jbpatcher *x);

} // namespace kiv::bpatcher

#endif
