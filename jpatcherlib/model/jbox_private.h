// Shared between the box files: attribute helpers and access to the patcher
// a box lives in.
#pragma once

#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

struct _dictionary;

namespace kiv::box {

// A copy of a list's items in list order, taken in one pass under the list's
// lock (getindex walks from the head each call). Items stay owned by the
// list. Null items are dropped unless keepNulls.
template <class T = t_object>
std::vector<T *> snapshot(t_linklist *l, bool keepNulls = false)
{
    std::vector<T *> out;
    t_atom_long n = linklist_getsize(l);
    if (n <= 0)
        return out;
    std::vector<void *> raw(static_cast<size_t>(n));
    n = linklist_makearray(l, raw.data(), n);
    out.reserve(static_cast<size_t>(n > 0 ? n : 0));
    for (t_atom_long i = 0; i < n; ++i)
        if (keepNulls || raw[size_t(i)])
            out.push_back(static_cast<T *>(raw[size_t(i)]));
    return out;
}

// The same, last item first (box and cord lists run newest first).
template <class T = t_object>
std::vector<T *> snapshotReversed(t_linklist *l, bool keepNulls = false)
{
    std::vector<T *> out = snapshot<T>(l, keepNulls);
    std::reverse(out.begin(), out.end());
    return out;
}

// x as a box, or null when it is not one.
inline t_jbox *asBox(t_object *x)
{
    return x && class_is_box(object_class(x)) ? reinterpret_cast<t_jbox *>(x) : nullptr;
}

// "jpatcher", interned on first use out of line: asPatcher runs for every
// notice and redraw of a box and keeps a small frame.
inline std::atomic<symbol *> g_jpatcherName{nullptr};
symbol *jpatcherName();

// The patcher record when x is a real patcher, else null. The class is read
// from the method list's header, as object_classname reads it.
inline t_jpatcher *asPatcher(t_object *x)
{
    symbol *name = g_jpatcherName.load(std::memory_order_acquire);
    if (!name)
        name = jpatcherName();
    const messlist *m = x ? x->o_messlist : nullptr;
    const auto *c = m ? reinterpret_cast<const t_class *>(m[-1].m_sym) : nullptr;
    return c && c->c_sym == name ? reinterpret_cast<t_jpatcher *>(x) : nullptr;
}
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
void notifyPatcher(t_jbox *b, symbol *what);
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

// Shorthands of the box class files.
namespace shorthand {
inline symbol *S(const char *s) { return gensym(s); }
template <class F> method M(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }
inline t_jbox *B(t_object *x) { return reinterpret_cast<t_jbox *>(x); }
inline t_jpatcher *patcherOf(t_object *x) { return asPatcher(x); }
} // namespace shorthand

} // namespace kiv::box

namespace kiv::box {

// Writes a box into its dictionary as the patcher file holds it: through the
// box's own "appendtodictionary" when it has one, with an embedded
// subpatcher that cannot write itself added.
void writeBox(t_object *box, struct _dictionary *inner);


// While a batch is open for a patcher (cords made from a loaded or pasted
// dictionary), the outlets of its boxes are not re-sorted at every cord: each
// outlet that got cords is sorted once when the batch closes, into the order
// the cords made one at a time would have left. Batches nest.
class OutletSortBatch {
public:
    explicit OutletSortBatch(t_object *patcher);
    ~OutletSortBatch();
    OutletSortBatch(const OutletSortBatch &) = delete;
    OutletSortBatch &operator=(const OutletSortBatch &) = delete;
};

} // namespace kiv::box
