// The MIDI Setup window: one "midisetup" controller, its locked patcher and
// the "deviceviewer" box listing the ports (inputs first), one "devdisplay"
// row per port record. Main thread only.
#include "jpatcherlib/dataview/midisetup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/dependencieswindow.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/midisys.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"
#include "midisystem/midisys_internal.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// One row of the table. It borrows both the port and the viewer, so its free method has nothing to
// release; the viewer's row list is what keeps it alive.
struct t_devdisplay {
    t_object ob;
    t_sysmidi_port *port;
    t_object *viewer;
    char kind;   // 1 input, 0 output
    char italic; // bit 2 of the port's driver flags when the row was made
};

// The box behind the table. It owns the data view and the rows, while the two port lists belong to
// the MIDI system and are only read here.
struct t_deviceviewer {
    t_jbox b;
    t_jrgba instripe1;
    t_jrgba instripe2;
    t_jrgba outstripe1;
    t_jrgba outstripe2;
    t_jrgba frgba2;
    t_object *dv;
    t_linklist *rows;
    double rowheight;
    t_object *midisys;
    std::vector<t_sysmidi_port *> *inports;
    std::vector<t_sysmidi_port *> *outports;
};

// The controller owns the patcher, and the patcher owns the viewer box. Both pointers are watched
// through attachments, so that midisetupNotify can clear them when either object is freed.
struct t_midisetup {
    t_object ob;
    t_deviceviewer *viewer;
    t_object *patcher;
};

t_class *s_displayClass = nullptr;
t_class *s_viewerClass = nullptr;
t_class *s_class = nullptr;

// At most one controller exists. midisetup_show sets this and midisetupFree clears it, so closing
// the window lets the next show build a new one.
t_midisetup *s_instance = nullptr;
t_deviceviewer *s_current = nullptr;
// Kept for the whole run: where the next window opens.
double s_rect[4] = {300, 100, 400, 400};
// The rectangle is the one the window had when it last closed.
bool s_rectKept = false;

// A menu index is the stored p_abbrev itself: 0 is "_", 1 is "a" and 26 is "z".
constexpr long kAbbrevItems = 27; // "_", then "a" to "z"
// A menu index times 16 is the stored p_offset, so the last of the 20 items is 19 * 16 = 304.
constexpr long kOffsetItems = 20; // 0, 16, ..., 304

// The ports have no flags word of their own: drivers that want a port shown
// in italic set bit 2 of its second driver word.
bool italicFlag(const t_sysmidi_port *p) { return p && (p->p_data2 & 4) != 0; }

// ---- devdisplay ----

void *devdisplayNew(t_sysmidi_port *port, t_object *viewer, long kind)
{
    auto *x = static_cast<t_devdisplay *>(object_alloc(s_displayClass));
    if (!x)
        return nullptr;
    x->port = port;
    x->viewer = viewer;
    x->kind = char(kind ? 1 : 0);
    // Read once: a driver that changes its flag later does not alter the style of a row already
    // made.
    x->italic = char(italicFlag(port) ? 1 : 0);
    object_register(CLASS_NOBOX, symbol_unique(), x);
    return x;
}

void devdisplayFree(t_devdisplay *) {}
void *devdisplayNotify(t_devdisplay *, symbol *, symbol *, void *, void *) { return nullptr; }

// The data view hands back the pointer given to jdataview_addrow, which addRows takes from
// devdisplayNew, so the cast is valid for rows of this viewer only.
t_devdisplay *rowOf(t_rowref rr) { return static_cast<t_devdisplay *>(rr); }
// A null row gives a null port, so the cell methods need to test only the port.
t_sysmidi_port *portOf(t_rowref rr) { return rr ? rowOf(rr)->port : nullptr; }

// ---- deviceviewer: cells ----

void copyText(char *text, long size, const std::string &s) { kiv::toolwindow::copyText(text, size, s); }

// Gives the text a cell shows. Columns without a branch, such as "enable", get empty text, as does
// a row without a port.
void getcelltextM(t_deviceviewer *, symbol *col, t_rowref rr, char *text, long size)
{
    t_sysmidi_port *p = portOf(rr);
    if (!p) {
        copyText(text, size, "");
        return;
    }
    std::string out;
    if (col == S("kind")) {
        out = str_tr(rowOf(rr)->kind ? "input" : "output");
    } else if (col == S("name")) {
        out = p->p_name ? p->p_name->name : "";
    } else if (col == S("abbrev")) {
        // Adding 96 turns 1 to 26 into "a" to "z": 3 gives character 99, "c". Zero and anything
        // out of range show as "-", although the menu item for zero reads "_".
        out = p->p_abbrev >= 1 && p->p_abbrev <= 26 ? std::string(1, char(p->p_abbrev + 96)) : "-";
    } else if (col == S("offset")) {
        out = std::to_string(int(p->p_offset));
    }
    copyText(text, size, out);
}

// Gives the value behind a cell, in the same units that the setvalue methods take back. On entry
// count is the room in av; on return it is 1, or 0 for a column without a value.
void getcellvalueM(t_deviceviewer *, symbol *col, t_rowref rr, long *count, t_atom *av)
{
    t_sysmidi_port *p = portOf(rr);
    if (!count)
        return;
    if (!p || !av || *count < 1) {
        *count = 0;
        return;
    }
    if (col == S("offset"))
        atom_setlong(av, p->p_offset / 16);
    else if (col == S("abbrev"))
        atom_setlong(av, p->p_abbrev);
    else if (col == S("enable"))
        atom_setlong(av, p->p_enabled);
    else {
        *count = 0;
        return;
    }
    *count = 1;
}

void getcellmenuM(t_deviceviewer *, symbol *col, t_rowref rr, long *count, t_atom *av, char **enabled,
                  long *ticked)
{
    if (!count)
        return;
    // count carries the room in av on entry and the number of items on return, so it is saved
    // before being zeroed. A smaller room cuts the menu short.
    const long capacity = *count;
    *count = 0;
    if (enabled)
        *enabled = nullptr; // all enabled
    t_sysmidi_port *p = portOf(rr);
    if (!av || !p)
        return;
    if (col == S("abbrev")) {
        for (long i = 0; i < kAbbrevItems && i < capacity; ++i) {
            // Item 0 is "_" and item i is the i-th letter: i = 3 gives 'a' + 2, "c", which matches
            // a stored p_abbrev of 3.
            const char letter[2] = {char(i ? 'a' + i - 1 : '_'), 0};
            atom_setsym(av + i, gensym(letter));
            ++*count;
        }
        // The current item is ticked and the menu opens over it.
        if (ticked)
            *ticked = p->p_abbrev >= 0 && p->p_abbrev < kAbbrevItems ? p->p_abbrev : -1;
    } else if (col == S("offset")) {
        for (long i = 0; i < kOffsetItems && i < capacity; ++i) {
            atom_setlong(av + i, 16 * i);
            ++*count;
        }
        if (ticked)
            *ticked = p->p_offset >= 0 && p->p_offset / 16 < kOffsetItems ? p->p_offset / 16 : -1;
    }
}

void enable_rowcomponentM(t_deviceviewer *, symbol *, t_rowref, long *type, long *options)
{
    kiv::toolwindow::answerRowComponent(type, options, 1, 0);
}

// The chosen item's index is the value; a click tells the data view first.
void menu_rowcomponentM(t_deviceviewer *, symbol *, t_rowref, long *type, long *options)
{
    kiv::toolwindow::answerRowComponent(type, options, 5, 9);
}

// Does nothing without a data view, which is the state viewerFree leaves before it frees the data
// view.
void redrawRow(t_deviceviewer *x, t_rowref rr)
{
    if (x->dv)
        jdataview_redrawrow(x->dv, rr);
}

void enable_setvalueM(t_deviceviewer *x, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_sysmidi_port *p = portOf(rr);
    if (!p || ac < 1 || !av)
        return;
    // Through the MIDI system, so that the driver opens or closes the device.
    kiv::midisys::enablePort(p, atom_getlong(av) != 0 ? 1 : 0);
    // The cell is drawn again from the port's own state, so it shows what the port record holds
    // after the call.
    redrawRow(x, rr);
}

// Takes a menu index from 0 to 26 and stores it unchanged. Anything else is dropped without a
// redraw, so the cell keeps its old value.
void abbrev_setvalueM(t_deviceviewer *x, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_sysmidi_port *p = portOf(rr);
    if (!p || ac < 1 || !av)
        return;
    const t_atom_long v = atom_getlong(av);
    if (v < 0 || v >= kAbbrevItems)
        return;
    p->p_abbrev = t_int16(v);
    redrawRow(x, rr);
}

void offset_setvalueM(t_deviceviewer *x, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_sysmidi_port *p = portOf(rr);
    if (!p || ac < 1 || !av)
        return;
    // The range is tested on the index, before the multiplication, so the stored offset stays
    // between 0 and 304 and fits the 16-bit field.
    const t_atom_long v = atom_getlong(av);
    if (v < 0 || v >= kOffsetItems)
        return;
    p->p_offset = t_int16(v * 16);
    redrawRow(x, rr);
}

// Writes only for rows marked italic; for the rest the style is left as the data view passed it
// in.
void textstyleM(t_deviceviewer *, symbol *, t_rowref rr, long *style, long *)
{
    if (style && rr && rowOf(rr)->italic)
        *style = 2;
}

// Picks the stripe pair by port direction, so inputs and outputs can be told apart although they
// share one table. Within a pair, odd rows take the first colour and even rows the second.
void getrowcolorM(t_deviceviewer *x, t_rowref rr, long odd, t_jrgba *c)
{
    if (!c || !rr)
        return;
    if (rowOf(rr)->kind)
        *c = odd ? x->instripe1 : x->instripe2;
    else
        *c = odd ? x->outstripe1 : x->outstripe2;
}

// ---- deviceviewer: life ----

struct ColumnSpec {
    // The name is both the key that the cell methods compare with and the column's identity in the
    // data view. A null message leaves that column without the matching handler.
    const char *name, *label;
    long width, minwidth, maxwidth;
    bool hideable;
    const char *valuemsg, *rowcomponentmsg, *textstylemsg;
};

// Columns are added in this order. Each message named here must also be registered under the same
// name in midisetup_initclass, and a new column name needs its branches in the cell methods.
const ColumnSpec kColumns[] = {
    {"kind", "Type", 50, 40, 80, false, nullptr, nullptr, "textstyle"},
    {"enable", "On", 29, 21, 50, false, "enable_setvalue", "enable_rowcomponent", nullptr},
    {"name", "Name", 180, 50, 280, true, nullptr, nullptr, "textstyle"},
    {"abbrev", "Abbrev", 60, 30, 140, true, "abbrev_setvalue", "abbrev_rowcomponent", "textstyle"},
    {"offset", "Offset", 60, 30, 100, false, "offset_setvalue", "offset_rowcomponent", "textstyle"},
};

// Makes one row per port and adds it to the row list and the data view, in the order of the port
// list. A null list adds nothing, and a port whose row cannot be made is passed over.
void addRows(t_deviceviewer *x, std::vector<t_sysmidi_port *> *list, long kind)
{
    if (!list)
        return;
    std::vector<t_sysmidi_port *> ports;
    {
        // The lists change on the main thread only, but lookups elsewhere hold this.
        std::lock_guard<std::mutex> g(kiv::midisys::listLock());
        // Only the pointers are copied under the lock. The rows are made after it is released, so
        // calls into the object system and the data view do not run while it is held.
        ports = *list;
    }
    for (t_sysmidi_port *p : ports) {
        auto *row = static_cast<t_devdisplay *>(devdisplayNew(p, &x->b.b_ob, kind));
        if (!row)
            continue;
        // Goes into the list even without a data view, because viewerFree frees exactly the rows
        // found there.
        linklist_append(x->rows, row);
        if (x->dv)
            jdataview_addrow(x->dv, row);
    }
}

// Builds the box in a fixed order: defaults, then attributes from the dictionary, then columns,
// then rows. Rows come last so that the data view already has its columns and row height.
void *viewerNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<t_deviceviewer *>(object_alloc(s_viewerClass));
    if (!x)
        return nullptr;
    // Cleared before jbox_new, because its failure path frees the object and viewerFree reads
    // these pointers.
    x->dv = nullptr;
    x->rows = nullptr;
    x->inports = x->outports = nullptr;
    if (jbox_new(&x->b, 71, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    x->instripe1 = t_jrgba{.96, .97, .835, 1.};
    x->instripe2 = t_jrgba{0.99, 0.99, 0.878, 1.};
    x->outstripe1 = t_jrgba{.90, .95, .937, 1.};
    x->outstripe2 = t_jrgba{.933, 1., 1., 1.};
    x->frgba2 = t_jrgba{0.65, 0.67, 0.75, 1.};
    // The colours and this height are defaults and must be set before attr_dictionary_process,
    // which lets the box text replace them. The box text in midisetupNew asks for a row height of
    // 21.
    x->rowheight = 18;
    jdataview_initclass();
    x->dv = jdataview_new();
    x->rows = linklist_new();
    attr_dictionary_process(x, d);
    x->midisys = sysmidi_getinstance();

    if (t_object *dv = x->dv) {
        kiv::toolwindow::hostDataView(dv, &x->b, x->rowheight);
        jdataview_setrowcolor1(dv, &x->instripe1);
        jdataview_setrowcolor2(dv, &x->instripe2);
        jdataview_setselectcolor(dv, &x->frgba2);
        // Rows keep the order in which addRows added them as far as dragging goes.
        jdataview_setdragenabled(dv, 0);
        for (const ColumnSpec &k : kColumns) {
            t_object *col = jdataview_addcolumn(dv, S(k.name), nullptr);
            if (!col)
                continue;
            jcolumn_setlabel(col, gensym_tr(k.label));
            jcolumn_setwidth(col, k.width);
            jcolumn_setminwidth(col, k.minwidth);
            jcolumn_setmaxwidth(col, k.maxwidth);
            if (k.hideable)
                jcolumn_sethideable(col, 1);
            if (k.valuemsg)
                jcolumn_setvaluemsg(col, S(k.valuemsg), nullptr, nullptr);
            if (k.rowcomponentmsg)
                jcolumn_setrowcomponentmsg(col, S(k.rowcomponentmsg));
            if (k.textstylemsg)
                jcolumn_setcelltextstylemsg(col, S(k.textstylemsg));
        }
    }
    if (x->midisys) {
        // Both calls answer pointers to the MIDI system's own vectors, which must not be freed
        // here. Without a MIDI system they stay null and the table has columns but no rows.
        x->inports = static_cast<std::vector<t_sysmidi_port *> *>(object_method(x->midisys, S("getinports")));
        x->outports = static_cast<std::vector<t_sysmidi_port *> *>(object_method(x->midisys, S("getoutports")));
    }
    // Inputs first, then outputs; the last argument becomes the row's kind, which decides its type
    // text and stripe colours.
    addRows(x, x->inports, 1);
    addRows(x, x->outports, 0);
    jbox_ready(&x->b);
    s_current = x;
    return x;
}

void viewerFree(t_deviceviewer *x)
{
    jbox_free(&x->b);
    // The data view's components name the rows: it goes first.
    if (t_object *dv = x->dv) {
        // Cleared before the free, so that a redraw asked for on the way finds no data view.
        x->dv = nullptr;
        object_free(dv);
    }
    if (t_linklist *rows = x->rows) {
        x->rows = nullptr;
        for (t_atom_long i = 0, n = linklist_getsize(rows); i < n; ++i)
            object_free(static_cast<t_object *>(linklist_getindex(rows, i)));
        // linklist_chuck drops the list without freeing its items. The loop above has already
        // freed each row, so freeing the list together with its items would free them twice.
        linklist_chuck(rows);
    }
    if (s_current == x)
        s_current = nullptr;
}

// ---- midisetup ----

void *midisetupNew()
{
    auto *x = static_cast<t_midisetup *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->viewer = nullptr;
    // Opened the first time, the window is wide enough for its menu bar to
    // show every title; later it opens as it was left.
    if (!s_rectKept)
        s_rect[2] = std::max(s_rect[2], double(kiv::jm::widthForAllTitles()));
    // The patcher may be null; the controller is then returned without a window, and the code that
    // uses it tests the patcher first.
    x->patcher = kiv::toolwindow::newWindowPatcher(s_rect, str_tr("MIDI Setup"), "\"\"");
    if (!x->patcher)
        return x;
    object_attach_byptr_register(x, x->patcher, CLASS_NOBOX);

    // Starts from the remembered rectangle, so that the box has a size even if the patcher does
    // not fill r in.
    t_rect r{s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    jpatcher_get_rect(x->patcher, &r);
    symbol *font = preferences_getsym("system_fontname");
    // The font name is quoted and its quotes and backslashes escaped, so that a name with spaces
    // reaches @fontname as one value. An unset or empty preference falls back to Arial.
    std::string quoted = "\"";
    for (const char *p = font && font->name[0] ? font->name : "Arial"; *p; ++p) {
        if (*p == '"' || *p == '\\')
            quoted += '\\';
        quoted += *p;
    }
    quoted += '"';
    t_object *box = newobject_sprintf(x->patcher,
                                      "@kivclass deviceviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s "
                                      "\t\t@fontsize 14. @rowheight 21. @frgba .87 .97 .89 1.0 @brgba 1.0 1.0 1.0 1.0",
                                      0.0, 0.0, r.width, r.height, quoted.c_str());
    // The class is checked before the cast, since a box of another class does not have the
    // t_deviceviewer layout. In that case the window stays, with viewer null.
    if (box && object_classname(box) == S("deviceviewer")) {
        x->viewer = reinterpret_cast<t_deviceviewer *>(box);
        object_attach_byptr_register(x, box, CLASS_NOBOX);
    } else {
        object_error(&x->ob, "could not make deviceviewer");
    }
    return x;
}

// The viewer is only detached, because the patcher owns the box and frees it. When called from
// midisetupNotify both pointers are already null and only s_instance is left to clear.
void midisetupFree(t_midisetup *x)
{
    if (x->viewer) {
        object_detach_byptr(x, x->viewer);
        x->viewer = nullptr;
    }
    if (t_object *p = x->patcher) {
        // Cleared and detached before the free: otherwise the patcher's "free" message would reach
        // midisetupNotify, which would free this controller a second time.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (s_instance == x)
        s_instance = nullptr;
}

// Closing the window frees the patcher, and this ends the controller with it. If only the viewer
// box goes, the controller and the window stay.
void *midisetupNotify(t_midisetup *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != S("free"))
        return nullptr;
    if (sender == x->patcher) {
        // The view's rectangle is taken only if it has four numbers and a positive width and
        // height; otherwise windowRect is asked, while the patcher can still be reached.
        double r[4] = {s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
        if (t_object *view = jpatcher_get_firstview(x->patcher);
            view && object_attr_getdouble_array(view, S("rect"), 4, r) == 4 && r[2] > 0 && r[3] > 0)
            std::copy(r, r + 4, s_rect);
        else
            kiv::toolwindow::windowRect(x->patcher, s_rect);
        // From now on midisetupNew opens the window as it was left and no longer widens it for the
        // menu bar.
        s_rectKept = true;
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr; // going already, with the viewer
        if (x->viewer)
            object_detach_byptr(x, x->viewer);
        x->viewer = nullptr;
        // x is gone after this call, so nothing below may touch it.
        object_free(x);
    } else if (sender == x->viewer) {
        object_detach_byptr(x, x->viewer);
        x->viewer = nullptr;
    }
    return nullptr;
}

// Adds a colour attribute stored as four float64 values at the given offset, which must be that of
// a t_jrgba field. The paint and style settings mark it as an rgba colour.
void addColourAttr(t_class *c, const char *name, long offset)
{
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba),
                                           0, offset));
    class_attr_addattr_parse(c, name, "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "rgba");
}

} // namespace

namespace kiv::midisetup {

t_object *windowPatcher() { return s_instance ? s_instance->patcher : nullptr; }
t_object *viewerBox() { return s_instance && s_instance->viewer ? &s_instance->viewer->b.b_ob : nullptr; }
// Null when there is no window, when the viewer box is gone, or when the viewer has no data view.
t_object *viewerDataView() { return s_instance && s_instance->viewer ? s_instance->viewer->dv : nullptr; }

} // namespace kiv::midisetup

extern "C" {

void midisetup_initclass(void)
{
    // The controller's class is made last, so a non-null s_class means that all three
    // registrations have been gone through; further calls return at once.
    if (s_class)
        return;
    jdataview_initclass();
    if (t_class *c = class_new("devdisplay", nullptr, as_method(devdisplayFree), sizeof(t_devdisplay), nullptr, 0)) {
        class_addmethod(c, as_method(devdisplayNotify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_displayClass = c;
    }
    if (t_class *c = class_new("deviceviewer", as_method(viewerNew), as_method(viewerFree), sizeof(t_deviceviewer),
                               nullptr, A_GIMME, 0)) {
        // viewerNew depends on this flag: it takes its settings from a dictionary argument and
        // answers null without one.
        c->c_flags |= class_flag_dictionary_args;
        jbox_initclass(c, JBOX_COLOR | JBOX_FONTATTR);
        // The data view can be read as an attribute, while refuseSet stands in as setter, because
        // the viewer alone owns and replaces this pointer.
        class_addattr(c, attr_offset_new("dv", S("object"), 514, nullptr, as_method(kiv::toolwindow::refuseSet),
                                         offsetof(t_deviceviewer, dv)));
        addColourAttr(c, "instripe1", offsetof(t_deviceviewer, instripe1));
        addColourAttr(c, "instripe2", offsetof(t_deviceviewer, instripe2));
        addColourAttr(c, "outstripe1", offsetof(t_deviceviewer, outstripe1));
        addColourAttr(c, "outstripe2", offsetof(t_deviceviewer, outstripe2));
        addColourAttr(c, "frgba2", offsetof(t_deviceviewer, frgba2));
        class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, as_method(kiv::toolwindow::rowheightSet<t_deviceviewer>),
                                         offsetof(t_deviceviewer, rowheight)));
        class_addmethod(c, as_method(getcelltextM), "getcelltext", A_CANT, 0);
        class_addmethod(c, as_method(getcellvalueM), "getcellvalue", A_CANT, 0);
        class_addmethod(c, as_method(getcellmenuM), "getcellmenu", A_CANT, 0);
        class_addmethod(c, as_method(enable_rowcomponentM), "enable_rowcomponent", A_CANT, 0);
        // Both menu columns share one handler, since the data view treats them alike; only their
        // menus and setvalue methods differ.
        class_addmethod(c, as_method(menu_rowcomponentM), "abbrev_rowcomponent", A_CANT, 0);
        class_addmethod(c, as_method(menu_rowcomponentM), "offset_rowcomponent", A_CANT, 0);
        class_addmethod(c, as_method(enable_setvalueM), "enable_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(abbrev_setvalueM), "abbrev_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(offset_setvalueM), "offset_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(textstyleM), "textstyle", A_CANT, 0);
        class_addmethod(c, as_method(getrowcolorM), "getrowcolor", A_CANT, 0);
        kiv::toolwindow::addDataViewBoxMethods<t_deviceviewer>(c);
        // Registered as a box class, unlike the other two, because midisetupNew creates it inside
        // a patcher by its class name.
        class_register(CLASS_BOX, c);
        s_viewerClass = c;
    }
    if (t_class *c = class_new("midisetup", as_method(midisetupNew), as_method(midisetupFree), sizeof(t_midisetup),
                               nullptr, 0)) {
        class_addmethod(c, as_method(midisetupNotify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_class = c;
    }
}

void midisetup_show(void)
{
    if (!class_findbyname(CLASS_NOBOX, S("midisetup")))
        midisetup_initclass();
    if (!s_class)
        return;
    // An open window is reused. The instance is null on first use and again after a close, and
    // then a new controller, patcher and viewer are made.
    if (!s_instance)
        s_instance = static_cast<t_midisetup *>(object_new(CLASS_NOBOX, S("midisetup")));
    if (s_instance && s_instance->patcher)
        object_method(s_instance->patcher, S("front"));
}

// Redraws the box and its cells from the existing port records. It does not add or remove rows:
// addRows runs only when a viewer is made. Without an open window it does nothing.
void midisetup_invalidate(void)
{
    if (!s_instance || !s_instance->patcher || !s_instance->viewer)
        return;
    jbox_redraw(&s_instance->viewer->b);
    // The cells keep what they showed (a menu cell its item): they read the
    // ports again.
    if (s_instance->viewer->dv)
        jdataview_redrawrow(s_instance->viewer->dv, nullptr);
}

} // extern "C"
