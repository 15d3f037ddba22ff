// The Watchpoints window: a locked patcher holding one data-view box that
// lists every watchpoint, one row object each, made by a controller that
// keeps the window's place and column widths between windows.
#include "kiv/wiretap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/dependencieswindow.h"
#include "jpatcherlib/dataview/wiretap_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivapplication.h"
#include "kiv/legacycompat.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

namespace {

// The cast drops the function's signature, so nothing checks at compile time that a handler's
// parameters fit the message it is registered for. Change a handler and its class_addmethod line
// together.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// Symbols are interned, so the same text gives the same pointer. That is why column and message
// names are compared with == throughout.
symbol *S(const char *s) { return gensym(s); }

struct t_tapviewer;

// One row of the list. The wiretap is borrowed, and display_notify clears it when the watchpoint
// is freed. The viewer's displays vector holds the row itself, and removeDisplay or viewer_free
// takes it out before it is freed.
struct t_tapdisplay {
    t_object ob;
    void *obex;
    t_object *wiretap;
    t_tapviewer *viewer;
    symbol *patchertitle;
    symbol *registered;
};

// The box has to stay the first member, since pointers to this struct and to its box header are
// cast into each other. No C++ constructor runs on memory from object_alloc, so the vector is held
// by pointer: viewer_new makes it and viewer_free deletes it.
struct t_tapviewer {
    t_jbox b;
    t_jrgba brgba;
    t_jrgba frgba;
    t_jrgba frgba2;
    t_object *dv;
    std::vector<t_tapdisplay *> *displays;
    double rowheight;
};

// The controller listens to both patcher and viewer, and controller_notify clears these pointers
// when either is freed. It owns layout, the saved column widths, which saveLayout replaces and
// controller_free releases.
struct t_tapcontroller {
    t_object ob;
    void *obex;
    t_object *viewer;
    t_object *patcher;
    t_dictionary *layout;
};

t_class *s_displayClass = nullptr;
t_class *s_viewerClass = nullptr;
t_class *s_controllerClass = nullptr;
t_tapcontroller *s_controller = nullptr;
t_tapviewer *s_viewer = nullptr; // the current viewer
// Third and fourth values are width and height, 380 by 400 to begin with. The array lives outside
// the controller so that the place of a closed window is there for the next controller_new.
double s_rect[4] = {300, 100, 380, 400};

constexpr const char *kLayoutFile = "tapwindow.kivpref";

const t_jrgba kWatchColour{0.9216, 0.6314, 0.3451, 1};
const t_jrgba kBreakColour{0.8667, 0.2745, 0.3216, 1};
const t_jrgba kNoneColour{0.8, 0.8588, 0.8, 1};

// The data view hands rows back as untyped references, so the class name is checked before the
// pointer is used as a display. The check reads the object itself, so the reference must be null
// or point to a live object.
t_tapdisplay *displayOf(t_rowref rr)
{
    auto *d = static_cast<t_tapdisplay *>(rr);
    return d && s_displayClass && object_classname(d) == S("tapdisplay") ? d : nullptr;
}

t_object *tapOf(t_rowref rr)
{
    t_tapdisplay *d = displayOf(rr);
    return d ? d->wiretap : nullptr;
}

// No watchpoint gives 0, the same value as the "none" action.
long flagsOf(t_object *tap) { return tap ? reinterpret_cast<t_wiretap *>(tap)->flags : 0; }

// ---- rows ----

void display_free(t_tapdisplay *x)
{
    // When the watchpoint was freed first, display_notify has already detached and cleared this,
    // so the step is skipped. When the viewer goes first, the link is still there and is cut here.
    if (x->wiretap)
        object_detach_byptr(x, x->wiretap);
    x->wiretap = nullptr;
    // Set only when newDisplay's registration succeeded, so only a name this row really holds is
    // unregistered and given back.
    if (x->registered) {
        object_unregister(x);
        symbol_unique_release(x->registered);
        x->registered = nullptr;
    }
}

// Takes the row out of the data view and the vector but does not free it; the caller does that.
// Erasing invalidates iterators, so it must not be called from a loop over displays.
void removeDisplay(t_tapdisplay *x)
{
    if (t_tapviewer *v = x->viewer) {
        if (v->dv)
            jdataview_deleterow(v->dv, x);
        if (v->displays)
            v->displays->erase(std::remove(v->displays->begin(), v->displays->end(), x), v->displays->end());
    }
    x->viewer = nullptr;
}

t_atom_long display_notify(t_tapdisplay *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->wiretap || sender != x->wiretap)
        return 0;
    if (msg == S("free")) {
        // The watchpoint is going: it takes no listener with it.
        object_detach_byptr(x, x->wiretap);
        // Cleared before object_free so that display_free does not detach from the dying
        // watchpoint a second time.
        x->wiretap = nullptr;
        // The row has to leave the data view and the vector before it is freed, or both would keep
        // a dangling pointer. After object_free, x must not be touched, hence the immediate
        // return.
        removeDisplay(x);
        object_free(x);
        return 0;
    }
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        // Only these two attributes cause a redraw, and it covers the whole row. A change made
        // some other way, such as a count reset, needs its own redraw call.
        if ((name == S("lastmessage") || name == S("flags")) && x->viewer && x->viewer->dv)
            jdataview_redrawrow(x->viewer->dv, x);
    }
    return 0;
}

t_tapdisplay *newDisplay(t_object *tap, t_tapviewer *viewer)
{
    auto *x = static_cast<t_tapdisplay *>(object_alloc(s_displayClass));
    if (!x)
        return nullptr;
    x->wiretap = tap;
    x->viewer = viewer;
    t_object *patcher = wiretap_getpatcher(tap);
    // The title is read once, when the row is made. A patcher renamed later keeps its old title in
    // this row.
    x->patchertitle = patcher ? jpatcher_get_title(patcher) : nullptr;
    // The field is never left null, because getcelltextM reads patchertitle->name without a test.
    if (!x->patchertitle)
        x->patchertitle = S("");
    if (symbol *name = symbol_unique(); name && object_register(CLASS_NOBOX, name, x) == x)
        x->registered = name;
    // Listening starts last, when the fields that display_notify reads are already filled in.
    object_attach_byptr(x, tap);
    return x;
}

// ---- the viewer's cells ----

void copyText(char *buffer, long size, const std::string &text) { kiv::toolwindow::copyText(buffer, size, text); }

// The attribute getter and atom_gettext each hand back memory that is freed here. The text is
// copied into the returned string before its buffer goes.
std::string lastMessageText(t_object *tap)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::string out;
    if (object_attr_getvalueof(tap, S("lastmessage"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av) {
        long size = 0;
        char *text = nullptr;
        if (atom_gettext(ac, av, &size, &text, 0) == KERNEL_ERR_NONE && text)
            out = text;
        sysmem_freeptr(text);
    }
    sysmem_freeptr(av);
    return out;
}

void getcelltextM(t_tapviewer *, symbol *col, t_rowref rr, char *text, long size)
{
    // Starting from an empty string gives a defined result for a row without a watchpoint and for
    // columns with no text here, such as "number" and "action".
    copyText(text, size, "");
    t_tapdisplay *d = displayOf(rr);
    t_object *tap = d ? d->wiretap : nullptr;
    if (!tap)
        return;
    if (col == S("classname")) {
        symbol *c = wiretap_getsenderclass(tap);
        copyText(text, size, c ? c->name : "");
    } else if (col == S("patchername")) {
        copyText(text, size, d->patchertitle->name);
    } else if (col == S("value")) {
        copyText(text, size, lastMessageText(tap));
    } else if (col == S("count")) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so
        // 32 bytes are enough.
        char n[32];
        std::snprintf(n, sizeof n, "%ld", long(wiretap_getcount(tap)));
        copyText(text, size, n);
    } else if (col == S("history")) {
        char recent[256] = "";
        wiretap_historytext(tap, sizeof recent, recent);
        copyText(text, size, recent);
    }
}

// The count is the room in av on entry and the number of atoms written on return. Only "action"
// has a value: its flags, which are also the index of the matching entry in kActionItems. Other
// columns answer 0 atoms.
void getcellvalueM(t_tapviewer *, symbol *col, t_rowref rr, long *count, t_atom *av)
{
    if (!count)
        return;
    t_object *tap = tapOf(rr);
    if (col == S("action") && tap && av && *count >= 1) {
        *count = 1;
        atom_setlong(av, flagsOf(tap));
        return;
    }
    *count = 0;
}

// Positions matter here: the menu reports the chosen index, and both the loop in getcellmenuM and
// the switch in number_setvalueM rely on it. Inserting or moving an entry means renumbering both.
const char *const kNumberItems[] = {"Remove Watchpoint", "Show in Patcher", "Reset Count", "-",
                                    "Disable History",   "Clear History",   "Open History in Text Window"};
// The index is the flags value itself, since action_setvalueM stores the chosen index as the
// flags. Choosing "break/watch" therefore stores 3.
const char *const kActionItems[] = {"none", "watch", "break", "break/watch"};

void getcellmenuM(t_tapviewer *, symbol *col, t_rowref rr, long *count, t_atom *av, char **enabled, long *ticked)
{
    if (!count)
        return;
    // The capacity is saved before the count is zeroed, so every early return below reports an
    // empty menu.
    const long capacity = *count;
    *count = 0;
    t_object *tap = tapOf(rr);
    if (!tap || !av)
        return;
    std::vector<std::pair<const char *, bool>> items;
    // Stays -1 for the "number" menu, whose entries are commands with no current choice to tick.
    long current = -1;
    if (col == S("number")) {
        const long held = wiretap_historycount(tap);
        for (long i = 0; i < 7; ++i) {
            // Entry 4 names the opposite of the present history state, which matches the toggle in
            // number_setvalueM. Entries 5 and 6 need at least one held history item, and entry 0
            // is disabled while g_msg_debug_intraceloop is set.
            const char *item = kNumberItems[i];
            if (i == 4 && !wiretap_gethistoryon(tap))
                item = "Enable History";
            bool on = true;
            if (i == 0)
                on = !g_msg_debug_intraceloop;
            else if (i == 3)
                on = false;
            else if (i == 5 || i == 6)
                on = held > 0;
            // The separator at index 3 is passed on untranslated, so that it stays a bare "-".
            items.emplace_back(i == 3 ? item : str_tr(item), on);
        }
    } else if (col == S("action")) {
        for (const char *item : kActionItems)
            items.emplace_back(str_tr(item), true);
        current = flagsOf(tap);
    } else {
        return;
    }
    // Never writes more atoms than the caller has room for: seven items with a capacity of 4 give
    // 4. The flag buffer is at least one byte, so a capacity of 0 does not ask for an empty block.
    // It is handed out through enabled and not freed here.
    const long n = std::min<long>(long(items.size()), capacity);
    char *flags = enabled ? reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(std::max<long>(n, 1)))) : nullptr;
    for (long i = 0; i < n; ++i) {
        atom_setsym(av + i, gensym(items[size_t(i)].first));
        if (flags)
            flags[i] = items[size_t(i)].second ? 1 : 0;
    }
    *count = n;
    if (enabled)
        *enabled = flags;
    if (ticked)
        *ticked = current;
}

void number_rowcomponentM(t_tapviewer *, symbol *, t_rowref, long *kind, long *options)
{
    kiv::toolwindow::answerRowComponent(kind, options, 5, 13);
}

void action_rowcomponentM(t_tapviewer *, symbol *, t_rowref, long *kind, long *options)
{
    kiv::toolwindow::answerRowComponent(kind, options, 5, 9);
}

// Sets the cord's "wiretap_info" in one undoable step of the cord's patcher.
bool setCordInfo(t_object *tap, const char *transaction, t_atom_long id, t_atom_long flags)
{
    t_object *cord = wiretap_getcord(tap);
    t_object *patcher = wiretap_getpatcher(tap);
    t_object *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
    // Checked before the transaction opens, so a failure leaves no half-open or empty undo step.
    if (!cord || !controller)
        return false;
    t_atom box, values[2];
    atom_setobj(&box, cord);
    // The attribute takes two values, id then flags. removeLater sends 0 and 0 to remove the
    // watchpoint, while action_setvalueM sends the existing id with new flags.
    atom_setlong(values, id);
    atom_setlong(values + 1, flags);
    // Begin and end must stay paired, so no return may be added between them.
    jpatchercontroller_begintransaction_localized(controller, transaction);
    jpatchercontroller_setattr(controller, 1, &box, S("wiretap_info"), 2, values);
    jpatchercontroller_endtransaction(controller);
    return true;
}

// Runs from the system queue, after the menu is gone: the watchpoint is
// found again by its id, since it may have gone meanwhile.
void removeLater(void *, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    if (t_object *tap = wiretap_find(long(atom_getlong(av))))
        setCordInfo(tap, "Remove Watchpoint", 0, 0);
}

void number_setvalueM(t_tapviewer *v, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_object *tap = tapOf(rr);
    if (!tap || ac < 1 || !av)
        return;
    // The cases are indexes into kNumberItems. Index 3 is the separator and falls to the default.
    switch (atom_getlong(av)) {
    case 0: {
        t_atom id;
        atom_setlong(&id, wiretap_get_id(tap));
        // The cord and the row go only once the menu is done with them.
        defer_sys_low(nullptr, as_method(removeLater), nullptr, 1, &id);
        break;
    }
    case 1:
        if (t_object *p = wiretap_getpatcher(tap))
            object_method(p, S("vis"));
        break;
    case 2:
        wiretap_resetcount(tap);
        // display_notify redraws only for "lastmessage" and "flags", so the changed cell is asked
        // for here.
        if (v->dv)
            jdataview_redrawcell(v->dv, S("count"), rr);
        break;
    case 4:
        wiretap_sethistoryon(tap, !wiretap_gethistoryon(tap));
        break;
    case 5:
        wiretap_historyclear(tap);
        if (v->dv)
            jdataview_redrawcell(v->dv, S("history"), rr);
        break;
    case 6:
        wiretap_historyopen(tap);
        break;
    default:
        break;
    }
}

void action_setvalueM(t_tapviewer *v, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_object *tap = tapOf(rr);
    if (!tap || ac < 1 || !av)
        return;
    const t_atom_long chosen = atom_getlong(av);
    // Anything outside 0 to 3 is ignored. Choosing the action already set opens no transaction, so
    // it adds no undo step.
    if (chosen >= 0 && chosen <= 3 && chosen != flagsOf(tap))
        setCordInfo(tap, "Modify Watchpoint", wiretap_get_id(tap), chosen);
    // Redrawn even when nothing was set, so the cell shows the flags as they really are and not
    // the choice just made.
    if (v->dv)
        jdataview_redrawrow(v->dv, rr);
}

void number_paintM(t_tapviewer *, t_object *view, symbol *, t_rowref rr, long, double width, double)
{
    t_object *tap = tapOf(rr);
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!tap || !g)
        return;
    const long flags = flagsOf(tap);
    // Watch is tested first, so a watchpoint with both flags gets the watch colour here and a
    // centre in the break colour below.
    const t_jrgba colour = (flags & WIRETAP_FLAG_WATCH) ? kWatchColour
                           : (flags & WIRETAP_FLAG_BREAK) ? kBreakColour
                                                          : kNoneColour;
    // Half the width serves for both axes, so the disc is centred across the cell but measured
    // from its top. The column is fixed at 22, giving c = 11: the disc runs from 3 to 19 and the
    // inner one from 6 to 15, which fits the 21 row height the controller asks for.
    const double c = width / 2;
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_set_line_width(g, 3);
    jgraphics_ellipse(g, c - 8, c - 8, 16, 16);
    jgraphics_fill(g);
    if (flags == 3) {
        t_jrgba centre = kBreakColour;
        centre.alpha = g_kiv_trace ? 1.0 : 0.68;
        jgraphics_set_source_jrgba(g, &centre);
        jgraphics_ellipse(g, c - 5, c - 5, 9, 9);
        jgraphics_fill(g);
    }
    char id[32];
    std::snprintf(id, sizeof id, "%ld", long(wiretap_get_id(tap)));
    t_jfont *font = jfont_create("Arial", 0, 1, 11.5);
    t_jtextlayout *layout = jtextlayout_withbgcolor(g, &colour);
    if (font && layout) {
        // White text on the watch and break colours, black on the pale disc used when no flag is
        // set.
        const t_jrgba text = flags ? t_jrgba{1, 1, 1, 1} : t_jrgba{0, 0, 0, 1};
        jtextlayout_set(layout, id, font, c - 4, c - 7, 20, 20, 9, 1);
        jtextlayout_settextcolor(layout, &text);
        jtextlayout_draw(layout, g);
    }
    // Layout and font are released separately, so if only one of them could be made it is still
    // destroyed.
    if (layout)
        jtextlayout_destroy(layout);
    if (font)
        jfont_destroy(font);
}

// The row reference is the t_tapdisplay itself, as added by tapviewer_addwiretap.
t_object *getrowobjectM(t_tapviewer *, t_rowref rr) { return static_cast<t_object *>(rr); }

void columnclueM(t_tapviewer *, t_object *col, long, const char **headline, const char **text, char *lookup)
{
    symbol *name = col ? jcolumn_getname(col) : nullptr;
    if (headline)
        *headline = "tapwindow";
    // The clue carries the column's internal name, such as "patchername", and not the translated
    // label.
    if (text)
        *text = name ? name->name : "";
    if (lookup)
        *lookup = 1;
}

void selectedM(t_tapviewer *) {}

// The last three fields are message names, which must match methods that tapwindow_initclasses
// adds to the viewer class. A null leaves that column without the custom handler.
struct Column {
    const char *name, *label;
    long width, minwidth, maxwidth;
    bool hideable;
    const char *paint, *rowcomponent, *value;
};

// The names are also the keys tested in getcelltextM, getcellvalueM and getcellmenuM, so a renamed
// column goes blank unless those change too. Equal minimum and maximum widths hold "number" at 22.
const Column kColumns[] = {
    {"number", "", 22, 22, 22, false, "number_paint", "number_rowcomponent", "number_setvalue"},
    {"action", "Action", 50, 40, 80, true, nullptr, "action_rowcomponent", "action_setvalue"},
    {"classname", "Sender", 75, 50, 150, true, nullptr, nullptr, nullptr},
    {"patchername", "Patcher", 75, 50, 150, true, nullptr, nullptr, nullptr},
    {"value", "Value", 75, 50, 250, false, nullptr, nullptr, nullptr},
    {"count", "Count", 60, 30, 100, true, nullptr, nullptr, nullptr},
    {"history", "History", 100, 30, 350, true, nullptr, nullptr, nullptr},
};

void *viewer_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<t_tapviewer *>(object_alloc(s_viewerClass));
    if (!x)
        return nullptr;
    // Cleared before jbox_new, because its failure path frees the object and viewer_free tests
    // both pointers.
    x->dv = nullptr;
    x->displays = nullptr;
    const long flags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH;
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    // Defaults come first so that attributes in the dictionary can override them. The controller's
    // box, for example, asks for a row height of 21 in place of 18. The data view is set up
    // afterwards and so sees the final values.
    x->brgba = t_jrgba{1, 1, 1, 1};
    x->frgba = t_jrgba{0.95, 0.95, 0.95, 1};
    x->frgba2 = t_jrgba{0.65, 0.67, 0.75, 1};
    x->rowheight = 18;
    attr_dictionary_process(x, d);
    jdataview_initclass();
    x->dv = jdataview_new();
    if (t_object *dv = x->dv) {
        kiv::toolwindow::hostDataView(dv, &x->b, x->rowheight);
        jdataview_setrowcolor1(dv, &x->brgba);
        jdataview_setrowcolor2(dv, &x->frgba);
        jdataview_setselectcolor(dv, &x->frgba2);
        jdataview_setdragenabled(dv, 0);
        jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
        for (const Column &k : kColumns) {
            t_object *col = jdataview_addcolumn(dv, S(k.name), nullptr);
            if (!col)
                continue;
            jcolumn_setlabel(col, k.label[0] ? gensym_tr(k.label) : S(""));
            jcolumn_setwidth(col, k.width);
            jcolumn_setminwidth(col, k.minwidth);
            jcolumn_setmaxwidth(col, k.maxwidth);
            jcolumn_sethideable(col, k.hideable ? 1 : 0);
            if (k.paint)
                jcolumn_setcustompaint(col, S(k.paint));
            if (k.rowcomponent)
                jcolumn_setrowcomponentmsg(col, S(k.rowcomponent));
            if (k.value)
                jcolumn_setvaluemsg(col, S(k.value), nullptr, nullptr);
        }
    }
    // The vector must exist before the loop, as tapviewer_addwiretap does nothing without it. The
    // viewer is passed explicitly because s_viewer is not set to it until the end.
    x->displays = new std::vector<t_tapdisplay *>;
    for (t_wiretap *tap : wiretap_all())
        tapviewer_addwiretap(&tap->ob, &x->b.b_ob);
    jbox_ready(&x->b);
    // The newest viewer becomes the current one, which tapcontroller_redraw uses and
    // tapviewer_addwiretap falls back on.
    s_viewer = x;
    return x;
}

void viewer_free(t_tapviewer *x)
{
    if (s_viewer == x)
        s_viewer = nullptr;
    if (std::vector<t_tapdisplay *> *all = x->displays) {
        // The vector is unhooked and each row's viewer cleared before the rows are freed, so
        // nothing that runs during a free can reach back and erase from the vector being walked.
        x->displays = nullptr;
        for (t_tapdisplay *d : *all) {
            d->viewer = nullptr;
            object_free(d);
        }
        delete all;
    }
    jbox_free(&x->b);
    if (t_object *dv = x->dv) {
        x->dv = nullptr;
        object_free(dv);
    }
}

// ---- the controller ----

std::string quotedFont() { return kiv::toolwindow::quoted(kiv::toolwindow::systemFontName()); }

t_tapviewer *controllerViewer(t_tapcontroller *x)
{
    return x && x->viewer ? reinterpret_cast<t_tapviewer *>(x->viewer) : nullptr;
}

void *controller_new()
{
    auto *x = static_cast<t_tapcontroller *>(object_alloc(s_controllerClass));
    if (!x)
        return nullptr;
    x->viewer = nullptr;
    x->layout = nullptr;
    x->patcher = kiv::toolwindow::newWindowPatcher(s_rect, str_tr("Watchpoints"), "\"\"");
    if (x->patcher)
        object_attach_byptr_register(x, x->patcher, CLASS_NOBOX);
    t_dictionary *layout = nullptr;
    // Only kept here. tapcontroller_show applies the widths just before the window appears.
    if (preferences_readdictionary(kLayoutFile, &layout) == KERNEL_ERR_NONE && layout)
        x->layout = layout;
    if (x->patcher) {
        const std::string font = quotedFont();
        // The box starts at 0, 0 and takes the window's stored width and height, so it fills the
        // patcher. Making it runs viewer_new, which adds the rows for existing watchpoints before
        // this call returns.
        t_object *box = newobject_sprintf(
            x->patcher,
            "@kivclass tapviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 14. @rowheight 21. "
            "@frgba .97 .97 .89 1.0 @brgba 1.0 1.0 1.0 1.0",
            0.0, 0.0, s_rect[2], s_rect[3], font.c_str());
        // The class is checked because controllerViewer later casts this pointer to t_tapviewer
        // without looking.
        if (box && object_classname(box) == S("tapviewer")) {
            x->viewer = box;
            object_attach_byptr_register(x, box, CLASS_NOBOX);
        } else {
            object_error(&x->ob, "could not make tapviewer");
        }
    }
    return x;
}

void controller_free(t_tapcontroller *x)
{
    if (s_controller == x)
        s_controller = nullptr;
    // Both links are cut before the patcher is freed, so that freeing it and the box inside it
    // does not call back into a controller that is itself going. When controller_notify started
    // the free, the patcher is already null and that part is skipped.
    if (x->viewer) {
        object_detach_byptr(x, x->viewer);
        x->viewer = nullptr;
    }
    if (t_object *p = x->patcher) {
        kiv::toolwindow::releaseOwner(p, &x->ob);
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (x->layout)
        object_free(x->layout);
    x->layout = nullptr;
}

void saveLayout(t_tapcontroller *x)
{
    t_tapviewer *v = controllerViewer(x);
    t_dictionary *d = nullptr;
    // A dictionary may come back even when the save fails or holds no entries, so it is freed on
    // this path. The previous layout and the file stay as they were.
    if (!v || !v->dv || jdataview_savecolumnwidths(v->dv, &d) != 0 || !d || !dictionary_getentrycount(d)) {
        // No component, no widths: keep what was read.
        if (d)
            object_free(d);
        return;
    }
    if (x->layout)
        object_free(x->layout);
    // The controller takes over the dictionary and does not free it after writing, since the next
    // tapcontroller_show may restore from it.
    x->layout = d;
    preferences_writedictionary(d, kLayoutFile);
}

void *controller_notify(t_tapcontroller *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != S("free"))
        return nullptr;
    if (sender == x->patcher) {
        kiv::toolwindow::releaseOwner(x->patcher, &x->ob);
        // The first view's rectangle while it is there, else the one it
        // left in the patcher when it hid.
        t_object *view = jpatcher_get_firstview(x->patcher);
        // A partial answer counts as a failure: anything but four values falls back to the
        // patcher's own rectangle. This must happen before the patcher pointer is cleared below.
        if (!view || object_attr_getdouble_array(view, S("rect"), 4, s_rect) != 4)
            kiv::toolwindow::windowRect(x->patcher, s_rect);
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr; // going already
        x->viewer = nullptr;
        // With the patcher pointer null, controller_free does not free the patcher a second time.
        // Nothing may use x after this line.
        object_free(x);
    } else if (sender == x->viewer) {
        // Only the box went: the controller and window stay, and width saving, restoring and
        // redrawing through controllerViewer find null and stop.
        object_detach_byptr(x, x->viewer);
        x->viewer = nullptr;
    }
    return nullptr;
}

// Hiding the window is when the widths are saved, while the box still exists to be asked.
void controller_invis(t_tapcontroller *x, t_object *) { saveLayout(x); }

void *controller_updatecommand(t_tapcontroller *x, symbol *name, long *handled)
{
    const long on = object_commandenabled(&x->ob, name);
    if (on && handled)
        *handled = 1;
    // The enabled state itself is returned, widened to pointer size, and handled is left untouched
    // when the command is off.
    return reinterpret_cast<void *>(intptr_t(on));
}

// ---- the preference ----

t_atom_long rectGet(void *, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    // Works on a copy: an open window's live rectangle is reported without changing s_rect, which
    // is the answer when there is no view.
    double r[4] = {s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    t_object *view = s_controller && s_controller->patcher ? jpatcher_get_firstview(s_controller->patcher) : nullptr;
    if (view)
        object_attr_getdouble_array(view, S("rect"), 4, r);
    return kiv::toolwindow::answerFloats(ac, av, r, 4, kiv::toolwindow::AtomRoom::Fresh);
}

t_atom_long rectSet(void *, void *, long ac, t_atom *av)
{
    // Writes straight into s_rect, which controller_new reads. A window already made is not moved.
    return kiv::toolwindow::readFloats(ac, av, s_rect, 4) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

// The attribute sees the t_jrgba at this offset as an array of four float64 values, so that
// struct's layout and the count of 4 belong together.
void addColourAttr(t_class *c, const char *name, long offset, const char *deflt)
{
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                           offset));
    class_attr_addattr_parse(c, name, "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "default", S("float64"), 0, deflt);
}

} // namespace

void tapwindow_initclasses(void)
{
    // s_controllerClass is assigned after the other two classes have been tried, so it serves as
    // the done mark. This lets tapcontroller_show call here every time.
    if (s_controllerClass || kivapp_headless())
        return;
    jdataview_initclass();
    if (t_class *c = class_new("tapdisplay", nullptr, as_method(display_free), sizeof(t_tapdisplay), nullptr, 0)) {
        class_obexoffset_set(c, long(offsetof(t_tapdisplay, obex)));
        class_addmethod(c, as_method(display_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_displayClass = c;
    }
    if (t_class *c = class_new("tapviewer", as_method(viewer_new), as_method(viewer_free), sizeof(t_tapviewer),
                               nullptr, A_GIMME, 0)) {
        // viewer_new gets its arguments as a dictionary through object_dictionaryarg, and returns
        // null without one.
        c->c_flags |= class_flag_dictionary_args;
        jbox_initclass(c, JBOX_COLOR | JBOX_FONTATTR);
        class_addattr(c, attr_offset_new("dv", S("object"), attr_flag_set_opaque | attr_flag_set_opaque_user,
                                         nullptr, as_method(kiv::toolwindow::refuseSet), offsetof(t_tapviewer, dv)));
        addColourAttr(c, "brgba", offsetof(t_tapviewer, brgba), "1. 1. 1. 1.");
        addColourAttr(c, "frgba", offsetof(t_tapviewer, frgba), "0.95 0.95 0.95 1.");
        addColourAttr(c, "frgba2", offsetof(t_tapviewer, frgba2), "0.65 0.67 0.75 1.");
        class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, as_method(kiv::toolwindow::rowheightSet<t_tapviewer>),
                                         offsetof(t_tapviewer, rowheight)));
        class_attr_addattr_parse(c, "rowheight", "default", S("float64"), 0, "18");
        class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
        // The strings are the link between the data view and the handlers. The number_ and action_
        // names must equal those in kColumns, and "columnclue" the one given in viewer_new.
        class_addmethod(c, as_method(getcelltextM), "getcelltext", A_CANT, 0);
        class_addmethod(c, as_method(getcellvalueM), "getcellvalue", A_CANT, 0);
        class_addmethod(c, as_method(getcellmenuM), "getcellmenu", A_CANT, 0);
        class_addmethod(c, as_method(number_rowcomponentM), "number_rowcomponent", A_CANT, 0);
        class_addmethod(c, as_method(action_rowcomponentM), "action_rowcomponent", A_CANT, 0);
        class_addmethod(c, as_method(number_setvalueM), "number_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(action_setvalueM), "action_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(number_paintM), "number_paint", A_CANT, 0);
        class_addmethod(c, as_method(getrowobjectM), "getrowobject", A_CANT, 0);
        class_addmethod(c, as_method(columnclueM), "columnclue", A_CANT, 0);
        class_addmethod(c, as_method(selectedM), "selected", A_CANT, 0);
        kiv::toolwindow::addDataViewBoxMethods<t_tapviewer>(c);
        class_register(CLASS_BOX, c);
        s_viewerClass = c;
    }
    if (t_class *c = class_new("tapcontroller", nullptr, as_method(controller_free), sizeof(t_tapcontroller),
                               nullptr, 0)) {
        class_obexoffset_set(c, long(offsetof(t_tapcontroller, obex)));
        class_addmethod(c, as_method(controller_notify), "notify", A_CANT, 0);
        class_addmethod(c, as_method(controller_invis), "patcherview_invis", A_CANT, 0);
        class_addmethod(c, as_method(controller_updatecommand), "updatecommand", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_controllerClass = c;
    }
    preferences_define("tapwindow_rect", "atom", "Wiretap Window Location", "rect", "Windows", 0, as_method(rectGet),
                       as_method(rectSet), 1);
    // What is stored is a function's address and not an object. Whoever reads this symbol's thing
    // must cast it back to a function taking and returning nothing, and never send it a message.
    S("tapcontroller_show")->thing = reinterpret_cast<t_object *>(&tapcontroller_show);
}

extern "C" {

void tapcontroller_show(void)
{
    if (kivapp_headless())
        return;
    tapwindow_initclasses();
    if (!s_controllerClass)
        return;
    // One controller serves until it is freed, and controller_free clears s_controller, so the
    // next call makes a new one from the stored rectangle and layout file.
    if (!s_controller)
        s_controller = static_cast<t_tapcontroller *>(controller_new());
    t_tapcontroller *x = s_controller;
    if (!x || !x->patcher)
        return;
    t_tapviewer *v = controllerViewer(x);
    // Widths are restored only while there is no view. Calling this with the window already open
    // leaves columns the user has since resized alone.
    if (!jpatcher_get_firstview(x->patcher) && x->layout && v && v->dv)
        jdataview_restorecolumnwidths(v->dv, x->layout);
    object_method(x->patcher, S("vis"));
    // Fetched after "vis" because there may have been no view before it.
    if (t_object *view = jpatcher_get_firstview(x->patcher))
        object_attr_setobj(view, S("owner"), &x->ob);
}

void tapcontroller_redraw(void)
{
    // The current viewer: the window's while the window is open.
    t_tapviewer *v = s_viewer;
    if (!v || !v->dv || !v->displays)
        return;
    t_tapcontroller *x = s_controller;
    // Skips the work when the current viewer is the controller's own and its window has no view. A
    // tapviewer box in some other patcher does not match the controller's and is still redrawn.
    if (x && controllerViewer(x) == v && (!x->patcher || !jpatcher_get_firstview(x->patcher)))
        return;
    for (t_tapdisplay *d : *v->displays)
        jdataview_redrawrow(v->dv, d);
}

// A null viewer means the current one. No existing row is looked for, so a second call with the
// same watchpoint adds a second row.
void tapviewer_addwiretap(t_object *tap, t_object *viewer)
{
    t_tapviewer *v = viewer ? reinterpret_cast<t_tapviewer *>(viewer) : s_viewer;
    if (!v || !tap || !s_displayClass || !v->displays)
        return;
    t_tapdisplay *d = newDisplay(tap, v);
    if (!d)
        return;
    v->displays->push_back(d);
    if (v->dv)
        jdataview_addrow(v->dv, d);
}

// A patcher here does not mean that the window is visible; tapcontroller_redraw tests for a first
// view separately.
t_object *tapcontroller_getpatcher(void) { return s_controller ? s_controller->patcher : nullptr; }

} // extern "C"
