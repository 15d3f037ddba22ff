// The bpatcher box's mouse handling (drag-scrolling the contents), hit
// testing with click-through, its context menu, the views of the parent
// patcher and dropped patcher files.
#include <cstdio>

#include "jpatcherlib/model/outside_services.h"
#include "kiv/jdrag.h"
#include "jpatcherlib/windows/bpatcher_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jclue.h"
#include "kiv/jinput.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

namespace {

// Turns mouse, menu, drop and view events on the box into calls on the patcher it holds. A scroll
// starts in mousedown, which records an anchor point and sets dragscrolling; mousedrag moves the
// contents and the anchor, and mouseup ends it. In module mode these three handlers pass the event
// to the module functions first. Menu choices and editobject open views or patchers, while a
// dropped file only sets the box's name attribute through the parent's controller.
symbol *S(const char *s) { return gensym(s); }

bool viewLocked(t_object *view) { return view && object_attr_getlong(view, S("locked")) != 0; }

// A new top-level view of the patcher, shown (no view classes headless).
void openView(t_object *patcher)
{
    if (!patcher || !class_findbyname(S("nobox"), S("patcherview")))
        return;
    t_atom a;
    atom_setobj(&a, patcher);
    if (auto *view = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), 1, &a)))
        object_method(view, S("vis"));
}

// Sends msg to each box of the held patcher, with the nested view that belongs to the given parent
// view as its argument. Nothing is sent when that view has no nested one.
void recreate(t_jbpatcher *x, t_object *view, symbol *msg)
{
    if (!x->haspatcher)
        return;
    t_object *nested = jbpatcher_nestedview(x, view);
    if (!nested)
        return;
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(x->b.object, &n, &boxes) != 0 || !boxes)
        return;
    for (long i = 0; i < n; ++i)
        if (auto *b = static_cast<t_object *>(atom_getobj(boxes + i)))
            object_method(b, msg, nested);
    sysmem_freeptr(boxes);
}

} // namespace

namespace kiv::bpatcher {

void mousedown(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers)
{
    if (x->modulemode)
        jbpatcher_module_mousedown(x, view, pt, modifiers);
    // Scrolling needs both keys, and in a locked view lockeddragscroll as well.
    if ((modifiers & eCommandKey) && (modifiers & eShiftKey) && (!viewLocked(view) || x->lockeddragscroll)) {
        x->dragscrollx = pt.x;
        x->dragscrolly = pt.y;
        x->dragscrolling = 1;
        jmouse_setcursor(view, &x->b.b_ob, JMOUSE_CURSOR_DRAGGINGHAND);
    }
}

void mousedrag(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers)
{
    if (x->modulemode)
        jbpatcher_module_mousedrag(x, view, pt, modifiers);
    if (!x->dragscrolling)
        return;
    // Adds only the movement since the last event. With offset 10 and anchor 100, a pointer at 107
    // gives offset 17 and anchor 107; the next event at 110 adds 3, giving 20. If the anchor
    // stayed at 100, the first 7 would be added again.
    jbpatcher_setoffset(&x->b.b_ob, x->offset[0] + (pt.x - x->dragscrollx), x->offset[1] + (pt.y - x->dragscrolly));
    char text[128];
    snprintf_tr(text, sizeof text, "X Offset %ld, Y Offset %ld", long(x->offset[0]), long(x->offset[1]));
    jclue_writetext(0, str_tr("Move bpatcher Contents"), text);
    x->dragscrollx = pt.x;
    x->dragscrolly = pt.y;
}

void mouseup(t_jbpatcher *x, t_object *view, t_pt pt, long modifiers)
{
    if (x->modulemode)
        jbpatcher_module_mouseup(x, view, pt, modifiers);
    if (!x->dragscrolling)
        return;
    jmouse_setcursor(view, &x->b.b_ob, JMOUSE_CURSOR_ARROW);
    x->dragscrolling = 0;
}

long hittest(t_jbpatcher *x, t_object *view, t_pt pt)
{
    if (!x->haspatcher && x->clickthrough)
        return 0;
    // Comes before the click-through test, so that with a key held the box itself takes the hit
    // and mousedown can start a scroll.
    if (x->lockeddragscroll && (jkeyboard_getcurrentmodifiers() & (eCommandKey | eShiftKey)))
        return 1;
    if (!x->clickthrough)
        return 1;
    t_object *nested = jbpatcher_nestedview(x, view);
    if (!nested)
        return 1;
    long part = 0, index = 0;
    t_object *box = nullptr;
    // Subtracting the offset turns a point in the box into one in the contents: 50 with offset 20
    // is 30. A part reported without a hit counts as well.
    long hit = jpatcher_hittest(x->b.object, nested, &part, &box, &index, pt.x - x->offset[0], pt.y - x->offset[1]);
    return (hit || part) ? 1 : 0;
}

void contextmenu(t_jbpatcher *x, long *count, symbol **items)
{
    if (!count)
        return;
    const char *name = x->name ? x->name->name : "";
    // A count of 0 asks for the titles: two are written to items and count becomes 2. Any other
    // count is the chosen item, starting from 1.
    if (*count == 0) {
        if (!x->haspatcher || !items)
            return;
        char text[MAX_PATH_CHARS + 64];
        snprintf_tr(text, sizeof text, x->fileflag && !x->embed ? "Open Original %s" : "New Patcher With Contents of %s",
                    name);
        items[0] = gensym(text);
        snprintf_tr(text, sizeof text, "New View of %s", name);
        items[1] = gensym(text);
        *count = 2;
        return;
    }
    if (!x->haspatcher)
        return;
    if (*count == 1) {
        if (x->fileflag) {
            if (auto *p = static_cast<t_object *>(fileload(name, x->path)))
                object_method(p, S("vis"));
            return;
        }
        // Contents without a file have nothing to reopen, so the held patcher writes itself into a
        // dictionary that is pasted into a new default patcher. The dictionary is freed even when
        // no patcher could be made.
        t_object *fresh = jpatcher_newdefault();
        t_dictionary *d = dictionary_new();
        if (fresh && d) {
            object_method(x->b.object, S("appendtodictionary"), d);
            if (t_object *controller = jpatcher_get_controller(fresh))
                jpatchercontroller_pastefromdictionary(controller, d, 0);
        }
        if (d)
            object_free(d);
    } else if (*count == 2) {
        openView(x->b.object);
    }
}

void newpatcherview(t_jbpatcher *x, t_object *view) { jbpatcher_newpatcherview(x, view); }
void freepatcherview(t_jbpatcher *x, t_object *view) { jbpatcher_freepatcherview(x, view); }
void recreate_vis(t_jbpatcher *x, t_object *view) { recreate(x, view, S("recreate_vis")); }
void recreate_invis(t_jbpatcher *x, t_object *view) { recreate(x, view, S("recreate_invis")); }

long acceptsdrag_unlocked(t_jbpatcher *x, t_object *drag, t_object *)
{
    if (!drag)
        return 0;
    if (!jdrag_matchdragrole(drag, S("patcher"), 0) && !jdrag_matchdragrole(drag, S("helpfile"), 0))
        return 0;
    jdrag_add(drag, &x->b.b_ob, S("drag_replace"), str_tr("Set Patcher"), nullptr);
    return 1;
}

void drag_replace(t_jbpatcher *x, t_object *drag, t_object *item)
{
    if (!x->b.patcher)
        return;
    // The item pointer carries an index, not an address.
    const char *text = jdrag_getitemstring(drag, long(reinterpret_cast<t_ptr_int>(item)), 0, 0);
    if (!text || !*text)
        return;
    t_object *controller = jpatcher_get_controller(x->b.patcher);
    if (!controller)
        return;
    t_atom box, value;
    atom_setobj(&box, &x->b.b_ob);
    atom_setsym(&value, gensym(text));
    jpatchercontroller_begintransaction_localized(controller, "dragpatcher");
    jpatchercontroller_setattr(controller, 1, &box, S("name"), 1, &value);
    jpatchercontroller_endtransaction(controller);
}

void editobject(t_jbpatcher *x)
{
    // Without a held patcher b.object can be the box itself, which must not be opened as one.
    if (x->haspatcher)
        openView(x->b.object);
}

} // namespace kiv::bpatcher
