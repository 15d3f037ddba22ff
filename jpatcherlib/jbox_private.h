// Shared between the box files: attribute helpers and access to the patcher
// a box lives in.
#pragma once

#include "kiv/jbox.h"

#include <string>
#include <vector>

struct _dictionary;

namespace kiv::box {

// The patcher record when x is a real patcher, else null.
struct _jpatcher *asPatcher(t_object *x);
// The patcher's "arguments" attribute (sysmem_freeptr *argv); 0 when none.
long patcherArguments(t_object *patcher, t_atom **argv);
// Box of the patcher with that id, or null.
t_object *findBoxById(t_object *patcher, symbol *id);
// Sets an attribute-attribute, adding it to this object's attribute when absent.
void setAttrAttr(t_object *x, symbol *attrname, const char *which, long ac, t_atom *av);
// Text of the box's atoms, printed (caller frees with sysmem_freeptr).
char *boxtextToText(t_jbox *b);
// Every id change of a box goes through here: its patcher indexes ids.
void setBoxId(t_jbox *b, symbol *id);
// Tells the box's patcher of a change to the box (message what), when it
// lives in a real patcher.
void notifyPatcher(t_jbox *b, const char *what);
// Redraws the box, when something draws boxes.
void repaint(t_jbox *b);
// The shared attribute and method tables of jbox_initclass, in order.
void addBoxAttributes(struct kivclass *c, long flags);
void addBoxMethods(struct kivclass *c, long flags);

// The model of a box's context menu. Item ids count from 1.
struct ContextMenuItem {
    std::string name;
    long id;
    bool checked;
    bool separator;
};
struct ContextMenu {
    std::vector<ContextMenuItem> items;
    symbol *fontname;
    double fontsize;
    t_jrgba text, background, hilitetext, hilite;
};
// Pops the menu up near the box and answers the chosen id (0: none). None
// is installed without a GUI, so nothing is chosen.
using ContextMenuPopup = long (*)(t_jbox *box, t_object *view, const ContextMenu &menu);
ContextMenuPopup setContextMenuPopup(ContextMenuPopup popup);

} // namespace kiv::box
