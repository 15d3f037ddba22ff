// The search-path window: "filepreferences" owns a window patcher with one
// "fpviewer" box, whose data view lists the slots; rows are slot numbers.
#include <cstddef>
#include <cstring>
#include <string>

#include "jpatcherlib/dataview/searchpathwindow.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/reveal.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;

namespace {

// Symbols are unique for each string, so the code compares them by pointer, as in msg ==
// S("free"), and not by their text.
symbol *S(const char *s)
{
    return gensym(s);
}

// Placeholder for a slot with no folder. pathslot_getpath turns an empty stored path into this
// symbol, so callers can recognise an empty slot with a pointer comparison.
symbol *noneSym()
{
    return gensym("<none>");
}

// Widens a number to pointer size for two uses: an integer argument to object_method, and a row
// reference for the data view. Slot 3 travels as the pointer value 3, which must not be
// dereferenced; slotOf turns it back.
void *asArg(long v)
{
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(v));
}

// The object behind the window. A null patcher means no window is open, and viewerbox is only
// meaningful while patcher is set, so the two are cleared together. filepreferences_doshow builds
// the window on demand, updatepaths fills it, and the commands act on the selected row.
struct t_filepreferences {
    t_object ob;
    t_object *patcher;
    t_object *viewerbox;
    // Holder of the slots, which answers the pathslot_ messages. Null selects the application's
    // own slots, and several methods branch on that.
    t_object *owner;
    t_symbol *title;
};

// The box that serves as client of the data view: it supplies cell contents, says which cells can
// be edited and stores the edits. The t_jbox must stay first, because the object is handed around
// as a t_object and as a jbox.
struct t_fpviewer {
    t_jbox b;
    t_object *dv;
    t_jrgba brgba;
    t_jrgba frgba;
    t_jrgba frgba2;
    double rowheight;
    // The t_filepreferences that made this box, not the holder of the slots; ownerOfViewer takes
    // the second step to that one.
    t_object *owner;
};

t_class *s_fpclass = nullptr;
t_class *s_viewerclass = nullptr;
t_fpviewer *s_lastviewer = nullptr;
t_filepreferences *s_appinstance = nullptr; // no operation of the application makes one
// Left, top, width and height used for a new window, and the starting value of the rectangle from
// which the viewer box is sized.
double s_rect[4] = {200, 100, 585, 380};

// The cast holds because makepatcher creates viewerbox with the class fpviewer, whose instances
// are t_fpviewer.
t_fpviewer *viewerOf(t_filepreferences *x)
{
    return reinterpret_cast<t_fpviewer *>(x->viewerbox);
}

// Null when there is no window, when the box could not be made, or when the box has no data view.
// Callers test for it and then leave the rows alone.
t_object *dataviewOf(t_filepreferences *x)
{
    t_fpviewer *v = viewerOf(x);
    return v ? v->dv : nullptr;
}

// ---- rows ----

void updatepaths(t_filepreferences *x)
{
    // Brings the rows in line with the slot count. It relies on the rows being numbered 1 to r
    // without gaps, so only the tail has to change: with 3 rows and 5 slots it adds rows 4 and 5.
    t_object *dv = dataviewOf(x);
    if (!dv)
        return;
    const long n = pathslot_getprefsize(x->owner);
    const long r = jdataview_getnumrows(dv);
    if (r < n) {
        for (long i = r + 1; i <= n; ++i) {
            jdataview_addrow(dv, asArg(i));
            jdataview_showrow(dv, asArg(i));
        }
    } else if (r == n) {
        // An equal count does not mean equal contents: renaming a slot leaves n as it was, so the
        // rows still need a redraw.
        jdataview_redrawrow(dv, nullptr);
    } else {
        // Deletes from the highest number down, which keeps the remaining rows a gapless 1 to i -
        // 1 at each step. With 5 rows and 3 slots it removes 5, then 4.
        for (long i = r; i > n; --i)
            jdataview_deleterow(dv, asArg(i));
    }
}

bool windowOpen(t_filepreferences *x)
{
    // Tests the window and not the viewer box, since updatepaths itself copes with a missing box.
    return x->patcher != nullptr;
}

// The first selected row's slot, or 0.
long firstSelectedSlot(t_filepreferences *x)
{
    // With several rows selected, the commands act on the first one returned. Slots count from 1,
    // so 0 is free to mean that nothing is selected.
    t_object *dv = dataviewOf(x);
    if (!dv)
        return 0;
    t_rowref *rows = jdataview_getselectedrows(dv);
    // The slot number is the row reference itself, so it is read out before the array is freed.
    // The array belongs to this function once returned, even when its first entry is null.
    long slot = rows && rows[0] ? static_cast<long>(reinterpret_cast<t_ptr_int>(rows[0])) : 0;
    if (rows)
        sysmem_freeptr(rows);
    return slot;
}

// ---- window ----

std::string quotedIfSpaced(const char *s)
{
    // Keeps a value together as one token in the "@name value" text that makepatcher formats: File
    // Preferences gets quotes around it, Arial stays as it is. Null becomes an empty string.
    std::string t = s ? s : "";
    if (t.find(' ') != std::string::npos)
        return "\"" + t + "\"";
    return t;
}

void makepatcher(t_filepreferences *x)
{
    // Builds the window first and the box inside it second, since the box needs the patcher as its
    // parent and takes its size. If the window fails, both fields stay null and the next show
    // tries again.
    const std::string title = quotedIfSpaced(x->title ? x->title->name : "");
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @toolbarid filepreferenceswindow",
                                         s_rect[0], s_rect[1], s_rect[2], s_rect[3], title.c_str(), 1.0, 1.0, 1.0,
                                         1.0);
    x->patcher = kiv::toolwindow::newPatcher(d);
    if (!x->patcher)
        return;
    // Attaching is what brings the window's "free" notice to fp_notify; without it x->patcher
    // would dangle after the window closes. When the plain attach reports an error, the patcher is
    // registered and attached in one call.
    if (object_attach_byptr(x, x->patcher) != KERNEL_ERR_NONE)
        object_attach_byptr_register(x, x->patcher, CLASS_NOBOX);

    t_rect r{s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    // Asks for the rectangle the window really has, so that the box at 0, 0 covers its full width
    // and height.
    jpatcher_get_rect(x->patcher, &r);
    symbol *font = preferences_getsym("system_fontname");
    // Falls back to Arial when the preference is missing or empty.
    const std::string fontname = quotedIfSpaced(font && font->name[0] ? font->name : "Arial");
    // The font and row height given here are already in place when viewer_new sets up its data
    // view, because it processes the attributes first.
    x->viewerbox = newobject_sprintf(x->patcher,
                                     "@kivclass fpviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t"
                                     "@fontsize 14. @rowheight 22.",
                                     0.0, 0.0, r.width, r.height, fontname.c_str());
    if (!x->viewerbox) {
        kiv_error("could not make fpviewer");
        return;
    }
    // The viewer starts with a null owner, which would make its cells read the application's
    // slots. This link must therefore be set before updatepaths adds rows.
    object_attr_setobj(x->viewerbox, S("owner"), x);
    // Lets fp_notify clear viewerbox if the box is freed while the window stays.
    object_attach_byptr(x, x->viewerbox);
}

// ---- filepreferences ----

void *fp_new(t_object *owner)
{
    // Makes no window; that waits for filepreferences_doshow. The slot owner is stored as a plain
    // pointer and fp_free does not free it.
    auto *x = static_cast<t_filepreferences *>(object_alloc(s_fpclass));
    if (!x)
        return nullptr;
    x->patcher = nullptr;
    x->viewerbox = nullptr;
    x->owner = owner;
    x->title = gensym_tr("File Preferences");
    return x;
}

void fp_free(t_filepreferences *x)
{
    if (s_appinstance == x)
        s_appinstance = nullptr;
    if (t_object *p = x->patcher) {
        // Both fields are cleared and the window detached before it is freed, so the notices
        // caused by freeing it cannot match a field in fp_notify and act on an object that is
        // going away.
        x->patcher = nullptr;
        x->viewerbox = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

void *fp_notify(t_filepreferences *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    // Handles a window that goes away by itself, for instance when the user closes it. The null
    // test on sender matters, because a null sender would otherwise equal a null patcher.
    if (msg == S("free") && sender && sender == x->patcher) {
        // Sent before the fields are cleared, so a listener that gets "wclose" can still reach the
        // window and the viewer.
        object_notify(x, S("wclose"), nullptr);
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->viewerbox = nullptr;
    } else if (msg == S("free") && sender && sender == x->viewerbox) {
        x->viewerbox = nullptr;
    }
    return nullptr;
}

t_ptr_int fp_updatecommand(t_filepreferences *x, t_symbol *name, long *handled)
{
    // Claims the command whatever its name; the return value alone tells whether it is enabled.
    if (handled)
        *handled = 1;
    return object_commandenabled(&x->ob, name);
}

void *cmd_addpath(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *)
{
    // The new slot goes after the last one, with no path and the subfolders flag on. With 4
    // application slots it becomes slot 5, and the null name makes pathslot_addslot call it
    // userpath_5.
    const long n = pathslot_getprefsize(x->owner);
    pathslot_addslot(x->owner, n + 1, nullptr, 1, nullptr, 0);
    // Without an owner the application's slots have no window to refresh
    // but this one: refresh it as well.
    if (windowOpen(x))
        updatepaths(x);
    return nullptr;
}

long en_always(t_filepreferences *, t_symbol *)
{
    return 1;
}

long en_removepath(t_filepreferences *x, t_symbol *)
{
    // Uses the same two conditions as cmd_removepath, so keep both in step. The slot > 0 test
    // comes first because pathslot_isreadonly does not reject slot 0.
    const long slot = firstSelectedSlot(x);
    return slot > 0 && !pathslot_isreadonly(x->owner, slot);
}

long en_selected(t_filepreferences *x, t_symbol *)
{
    return firstSelectedSlot(x) > 0;
}

void *cmd_removepath(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *)
{
    // Checks again what en_removepath checked, so a call that did not go through the enabler
    // cannot clear a read-only slot.
    const long s = firstSelectedSlot(x);
    if (s <= 0 || pathslot_isreadonly(x->owner, s))
        return nullptr;
    if (x->owner) {
        // An owner does its own removal and may renumber its slots or change their count, so the
        // rows are compared with the new count afterwards.
        pathslot_removeslot(x->owner, s);
        if (windowOpen(x))
            updatepaths(x);
        return nullptr;
    }
    t_symbol *path = nullptr;
    // The path must be read before the slot is overwritten below, as it is needed to take the
    // folder off the active search list.
    pathslot_getpath(nullptr, s, &path);
    if (path && path != noneSym() && path->name[0])
        path_removenamed(PATHLIST_SEARCH, path->name);
    t_object *dv = dataviewOf(x);
    if (s == pathslot_getprefsize(nullptr)) {
        if (dv)
            jdataview_deleterow(dv, asArg(s));
        path_setprefstring(1, (short)s, "<none>", 0, noneSym());
    } else {
        long flags = 0;
        t_symbol *label = nullptr;
        // path_setprefstring writes path, flags and label together, so the two that should survive
        // are fetched first and passed back.
        pathslot_getflags(nullptr, s, &flags);
        pathslot_getname(nullptr, s, &label);
        path_setprefstring(1, (short)s, "<none>", flags, label);
        if (dv)
            jdataview_redrawrow(dv, asArg(s));
    }
    return nullptr;
}

void *cmd_listpaths(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *)
{
    // The handle belongs to this function and is freed on the way out, whether or not an editor
    // could be made. The text has to be handed over before that.
    char **text = pathslot_listpaths(x->owner);
    if (!text)
        return nullptr;
    // A free editor (no owner, shown); none without a display.
    if (t_object *ed = static_cast<t_object *>(object_new(CLASS_NOBOX, S("jed"), nullptr, 0L))) {
        object_method(ed, S("settext"), *text, S("utf-8"));
        object_attr_setsym(ed, S("title"), gensym_tr("Path List"));
    }
    sysmem_freehandle(text);
    return nullptr;
}

void *cmd_revealinfinder(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *)
{
    const long s = firstSelectedSlot(x);
    if (s <= 0)
        return nullptr;
    t_symbol *path = nullptr;
    pathslot_getpath(x->owner, s, &path);
    // Checks for null, the placeholder and an empty name, because pathslot_getpath normalises an
    // empty path only for the application's slots and passes an owner's answer on as it is.
    if (!path || path == noneSym() || !path->name[0])
        return nullptr;
    short id = 0;
    char filename[MAX_FILENAME_CHARS] = {0};
    // Splits the path into a folder id and a file name; a nonzero result means it could not be
    // resolved and nothing is shown. For a path that is a folder the name stays empty, and null is
    // passed on in its place.
    if (path_frompathname(path->name, &id, filename) != 0)
        return nullptr;
    workspace_reveal(id, filename[0] ? gensym(filename) : nullptr);
    return nullptr;
}

// ---- fpviewer ----

void viewer_notify(t_fpviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    jbox_notify(&x->b, s, msg, sender, data);
}

void viewer_newpatcherview(t_fpviewer *x, t_object *view)
{
    // The data view is told of each patcher view that appears, and viewer_freepatcherview undoes
    // this. The test covers a box whose data view could not be made.
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->b.b_ob);
}

void viewer_freepatcherview(t_fpviewer *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

t_ptr_int viewer_containersizechange(t_fpviewer *x, double *outwidth, double *outheight, double newwidth,
                                     double newheight)
{
    // Keeps the box's top left corner and stretches it to the container's right and bottom edges.
    // A box at 10, 20 in a container of 600 by 400 becomes 590 by 380. The size is both reported
    // through the out pointers, if given, and applied.
    t_rect r{};
    jbox_get_patching_rect(&x->b.b_ob, &r);
    const double w = newwidth - r.x, h = newheight - r.y;
    if (outwidth)
        *outwidth = w;
    if (outheight)
        *outheight = h;
    t_size size{w, h};
    jbox_set_patching_size(&x->b.b_ob, &size);
    return 1;
}

t_object *ownerOfViewer(t_fpviewer *x)
{
    // Goes from the viewer to its t_filepreferences and on to the slot holder. Null at either step
    // means the application's slots.
    auto *fp = reinterpret_cast<t_filepreferences *>(x->owner);
    return fp ? fp->owner : nullptr;
}

// Reverses asArg: the row pointer is the slot number.
long slotOf(void *row)
{
    return static_cast<long>(reinterpret_cast<t_ptr_int>(row));
}

void viewer_getcelltext(t_fpviewer *x, t_symbol *colname, void *row, char *text, long maxlen)
{
    // The text is emptied before the lookup, so a column without text or a slot without a value
    // shows a blank cell. Longer text is cut to fit maxlen, terminator included. The subfolders
    // column gets its state from viewer_getcellvalue.
    if (!text || maxlen <= 0)
        return;
    text[0] = 0;
    const long slot = slotOf(row);
    t_object *owner = ownerOfViewer(x);
    t_symbol *value = nullptr;
    if (colname == S("name"))
        pathslot_getname(owner, slot, &value);
    else if (colname == S("path"))
        pathslot_getpath(owner, slot, &value);
    else if (colname == S("slot")) {
        snprintf(text, (size_t)maxlen, "%ld", slot);
        return;
    }
    if (value)
        snprintf(text, (size_t)maxlen, "%s", value->name);
}

void viewer_getcellvalue(t_fpviewer *x, t_symbol *colname, void *row, long *argc, t_atom *argv)
{
    if (!argc)
        return;
    // argc carries the room in argv on entry and the number of atoms written on return. It is
    // saved before being zeroed, so the early returns and the text columns report no value.
    const long capacity = *argc;
    *argc = 0;
    if (capacity < 1 || !argv)
        return;
    const long slot = slotOf(row);
    if (colname == S("slot")) {
        atom_setlong(argv, slot);
        *argc = 1;
    } else if (colname == S("recursive")) {
        // Starts as 1, so the cell shows as on if the lookup leaves flags untouched. Only the
        // lowest bit counts as the subfolders state.
        long flags = 1;
        pathslot_getflags(ownerOfViewer(x), slot, &flags);
        atom_setlong(argv, flags & 1);
        *argc = 1;
    }
}

void viewer_getcellfiletypes(t_fpviewer *, t_symbol *colname, void *, long *count, t_fourcc **types, char *mustfree)
{
    if (!count)
        return;
    *count = 0;
    // Only the path column accepts files, and of those only folders. The one-entry array is
    // allocated here, and mustfree hands it to the caller to free.
    if (colname != S("path") || !types)
        return;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    if (!*types)
        return;
    (*types)[0] = KIV_FOURCC('f', 'o', 'l', 'd');
    *count = 1;
    if (mustfree)
        *mustfree = 1;
}

void rowcomponent(t_fpviewer *x, void *row, long *kind, long *options, long editableKind, long editableOptions)
{
    // Shared by the name and path columns: a read-only slot gets 0 for both results, any other
    // slot gets the values passed in by the column's own method.
    const bool ro = pathslot_isreadonly(ownerOfViewer(x), slotOf(row)) != 0;
    if (kind)
        *kind = ro ? 0 : editableKind;
    if (options)
        *options = ro ? 0 : editableOptions;
}

void viewer_name_rowcomponent(t_fpviewer *x, t_symbol *, void *row, long *kind, long *options)
{
    rowcomponent(x, row, kind, options, 2, 1);
}

void viewer_path_rowcomponent(t_fpviewer *x, t_symbol *, void *row, long *kind, long *options)
{
    rowcomponent(x, row, kind, options, 2, 0x19);
}

void viewer_recursive_rowcomponent(t_fpviewer *, t_symbol *, void *, long *kind, long *options)
{
    // The same answer for each row, read-only or not; viewer_setvalue is where a change to a
    // read-only slot is dropped.
    if (kind)
        *kind = 1;
    if (options)
        *options = 0;
}

void refreshAfterSet(t_fpviewer *x)
{
    // Runs only for slots kept by an owner. An edit normally leaves the slot count alone, so
    // updatepaths ends in its redraw branch.
    auto *fp = reinterpret_cast<t_filepreferences *>(x->owner);
    if (fp && fp->owner && windowOpen(fp))
        updatepaths(fp);
}

void viewer_setvalue(t_fpviewer *x, t_symbol *colname, void *row, long argc, t_atom *argv)
{
    // Handles the set messages of all three editable columns, with colname telling them apart.
    // Read-only slots and empty argument lists are turned away before anything is written.
    const long slot = slotOf(row);
    t_object *owner = ownerOfViewer(x);
    if (pathslot_isreadonly(owner, slot) || argc < 1 || !argv)
        return;
    if (colname == S("name")) {
        pathslot_setname(owner, slot, atom_getsym(argv));
    } else if (colname == S("path")) {
        pathslot_setpath(owner, slot, atom_getsym(argv));
    } else if (colname == S("recursive")) {
        // Reduces any nonzero value to 1, so a 5 is stored as 1.
        pathslot_setflags(owner, slot, atom_getlong(argv) != 0 ? 1 : 0);
    } else {
        return;
    }
    refreshAfterSet(x);
}

void viewer_columnclue(t_fpviewer *, t_object *column, void *, t_symbol **headline, t_symbol **text, long *ismessage)
{
    if (headline)
        *headline = S("filepreferenceswindow");
    // Gives the column's internal name, such as "path", and not its translated label.
    // viewer_cellclue returns the same pair, so a header and its cells lead to the same clue.
    if (text)
        *text = column ? jcolumn_getname(column) : S("");
    if (ismessage)
        *ismessage = 1;
}

void viewer_cellclue(t_fpviewer *, t_symbol *colname, void *, t_symbol **headline, t_symbol **text, long *ismessage,
                     long *)
{
    if (headline)
        *headline = S("filepreferenceswindow");
    if (text)
        *text = colname;
    if (ismessage)
        *ismessage = 1;
}

// Bound to "doubleclick", so that the message is accepted and has no effect.
void viewer_nothing(t_fpviewer *) {}

t_object *addColumn(t_object *dv, const char *name, const char *label, long width, long minw, long maxw)
{
    // Sets what the four columns have in common. The name is also the key that the cell methods
    // compare with colname, so renaming a column means changing those comparisons too.
    t_object *c = jdataview_addcolumn(dv, S(name), nullptr);
    if (!c)
        return nullptr;
    // A label starting with '#' is used literally; others go through translation.
    jcolumn_setlabel(c, label[0] == '#' ? S(label) : gensym_tr(label));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, minw);
    jcolumn_setmaxwidth(c, maxw);
    jcolumn_setcellcluemsg(c, S("cellclue"));
    return c;
}

void *viewer_new(t_symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_fpviewer>(s_viewerclass, 71, argc, argv, &d);
    if (!x)
        return nullptr;
    // Defaults have to be set before attr_dictionary_process, which then overwrites those given
    // with the box. In the other order the 22 that makepatcher asks for would be reset to 14.
    x->dv = nullptr;
    x->brgba = t_jrgba{1, 1, 1, 1};
    x->frgba = t_jrgba{0.96, 0.96, 0.96, 1};
    x->frgba2 = t_jrgba{0.65, 0.67, 0.75, 1};
    x->rowheight = 14;
    x->owner = nullptr;
    attr_dictionary_process(x, d);

    t_object *dv = jdataview_new();
    x->dv = dv;
    if (dv) {
        // Makes this box the receiver of the data view's messages, which are the methods
        // registered in filepreferences_initclass.
        jdataview_setclient(dv, &x->b.b_ob);
        jdataview_setautosizeright(dv, 1);
        jdataview_setautosizebottom(dv, 1);
        jdataview_setheight(dv, (long)x->rowheight);
        const double fontsize = jbox_get_fontsize(&x->b.b_ob);
        t_symbol *fontname = jbox_get_fontname(&x->b.b_ob);
        if (fontname)
            jdataview_setfontname(dv, fontname);
        if (fontsize > 0)
            jdataview_setfontsize(dv, fontsize);
        jdataview_setselectcolor(dv, &x->frgba2);
        jdataview_setdragenabled(dv, 0);
        jdataview_setcanselectmultiple(dv, 1);
        jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
        jdataview_setautosizerightcolumn(dv, 1);

        if (t_object *c = addColumn(dv, "slot", "#", 35, 20, 100))
            jcolumn_setnumeric(c, 1);
        if (t_object *c = addColumn(dv, "name", "Name", 120, 35, 250)) {
            jcolumn_sethideable(c, 1);
            // These message names must match the strings registered for the class in
            // filepreferences_initclass; a typo would not be caught by the compiler.
            jcolumn_setrowcomponentmsg(c, S("name_rowcomponent"));
            jcolumn_setvaluemsg(c, S("name_setvalue"), nullptr, nullptr);
        }
        if (t_object *c = addColumn(dv, "path", "Path", 350, 35, 1000)) {
            jcolumn_setrowcomponentmsg(c, S("path_rowcomponent"));
            jcolumn_setvaluemsg(c, S("path_setvalue"), nullptr, nullptr);
        }
        if (t_object *c = addColumn(dv, "recursive", "Subfolders", 60, 20, 100)) {
            jcolumn_setnumeric(c, 1);
            jcolumn_setrowcomponentmsg(c, S("recursive_rowcomponent"));
            jcolumn_setvaluemsg(c, S("recursive_setvalue"), nullptr, nullptr);
        }
    }
    // Called even if no data view could be made; the other methods check dv for that case.
    jbox_ready(&x->b);
    s_lastviewer = x;
    return x;
}

// The data view goes with the box: nothing else holds it.
void viewer_free(t_fpviewer *x)
{
    jbox_free(&x->b);
    if (x->dv) {
        object_free(x->dv);
        x->dv = nullptr;
    }
    if (s_lastviewer == x)
        s_lastviewer = nullptr;
}

t_ptr_int colour_set(t_fpviewer *x, void *attr, long argc, t_atom *argv)
{
    // One setter serves three attributes, so it asks the attribute for its name. A name other than
    // brgba or frgba selects frgba2, so a fourth colour needs its own case here.
    auto *name = static_cast<t_symbol *>(object_method(attr, S("getname")));
    t_jrgba *target = name == S("brgba") ? &x->brgba : name == S("frgba") ? &x->frgba : &x->frgba2;
    // Fewer than three values leave the colour as it was. Three values give an opaque colour: 0.2
    // 0.3 0.4 is stored with alpha 1.
    if (argc >= 3 && argv) {
        target->red = atom_getfloat(argv);
        target->green = atom_getfloat(argv + 1);
        target->blue = atom_getfloat(argv + 2);
        target->alpha = argc > 3 ? atom_getfloat(argv + 3) : 1.0;
    }
    if (name != S("frgba2"))
        jbox_redraw(&x->b);
    return 0;
}

} // namespace

extern "C" {

long pathslot_getprefsize(t_object *owner)
{
    // The owner's count comes back in object_method's pointer-sized result, hence the double cast.
    // The other pathslot_ getters read their short results in the same way.
    if (owner)
        return static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(owner, S("pathslot_getprefsize"))));
    return path_getprefsize(1);
}

short pathslot_getname(t_object *owner, long slot, t_symbol **name)
{
    if (owner)
        return static_cast<short>(
            reinterpret_cast<t_ptr_int>(object_method(owner, S("pathslot_getname"), asArg(slot), name)));
    return path_getpreflabel(1, (short)slot, name);
}

short pathslot_getpath(t_object *owner, long slot, t_symbol **path)
{
    if (owner)
        return static_cast<short>(
            reinterpret_cast<t_ptr_int>(object_method(owner, S("pathslot_getpath"), asArg(slot), path)));
    short r = path_getprefstring(1, (short)slot, path);
    if (path && *path && !(*path)->name[0])
        *path = noneSym();
    return r;
}

short pathslot_getflags(t_object *owner, long slot, long *flags)
{
    if (owner)
        return static_cast<short>(
            reinterpret_cast<t_ptr_int>(object_method(owner, S("pathslot_getflags"), asArg(slot), flags)));
    return path_getprefflags(1, (short)slot, flags);
}

void pathslot_setname(t_object *owner, long slot, t_symbol *name)
{
    if (owner) {
        object_method(owner, S("pathslot_setname"), asArg(slot), name);
        return;
    }
    // The preference call replaces the whole slot, so the path and flags are read first and
    // written back; otherwise a rename would lose them.
    t_symbol *path = nullptr;
    long flags = 0;
    pathslot_getpath(nullptr, slot, &path);
    pathslot_getflags(nullptr, slot, &flags);
    path_setprefstring(1, (short)slot, path ? path->name : "<none>", flags, name);
}

void pathslot_setpath(t_object *owner, long slot, t_symbol *path)
{
    if (owner) {
        object_method(owner, S("pathslot_setpath"), asArg(slot), path);
        return;
    }
    t_symbol *old = nullptr, *label = nullptr;
    long flags = 0;
    // The old path is kept so the active search list can be corrected after the slot is stored.
    pathslot_getpath(nullptr, slot, &old);
    pathslot_getname(nullptr, slot, &label);
    pathslot_getflags(nullptr, slot, &flags);
    const char *newname = path && path->name[0] ? path->name : "<none>";
    // A nonzero result means the slot was not stored, so the active search list is left alone too.
    if (path_setprefstring(1, (short)slot, newname, flags, label) != 0)
        return;
    t_symbol *now = nullptr;
    // Reads the path back, because the stored form is what has to be compared with the old one and
    // added.
    pathslot_getpath(nullptr, slot, &now);
    if (now == old)
        return;
    if (old && old != noneSym())
        path_removenamed(PATHLIST_SEARCH, old->name);
    if (now && now != noneSym())
        path_addnamed(PATHLIST_SEARCH, now->name, flags != 0);
}

void pathslot_setflags(t_object *owner, long slot, long flags)
{
    if (owner) {
        object_method(owner, S("pathslot_setflags"), asArg(slot), asArg(flags));
        return;
    }
    t_symbol *path = nullptr, *label = nullptr;
    // Path and label are fetched so that rewriting the slot changes the flags alone.
    pathslot_getpath(nullptr, slot, &path);
    pathslot_getname(nullptr, slot, &label);
    path_setprefstring(1, (short)slot, path ? path->name : "<none>", flags, label);
}

void pathslot_addslot(t_object *owner, long slot, t_symbol *path, long flags, t_symbol *name, long extra)
{
    if (owner) {
        object_method(owner, S("pathslot_addslot"), asArg(slot), path, asArg(flags), name, asArg(extra));
        return;
    }
    // Room enough for any slot: "userpath_" takes 9 characters, a 64-bit number at most 20 and the
    // terminator 1.
    char made[64];
    if (!name) {
        snprintf(made, sizeof made, "userpath_%ld", slot);
        name = gensym(made);
    }
    // The application's slots keep no "extra" mark.
    path_setprefstring(1, (short)slot, path ? path->name : "<none>", flags, name);
}

void pathslot_removeslot(t_object *owner, long slot)
{
    // Has no effect without an owner; cmd_removepath clears an application slot itself.
    if (owner)
        object_method(owner, S("pathslot_removeslot"), asArg(slot));
}

long pathslot_isreadonly(t_object *owner, long slot)
{
    if (owner)
        return static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(owner, S("pathslot_isreadonly"), asArg(slot))));
    // The first two application slots are fixed, so 3 is the lowest that can be edited or removed.
    // An owner decides for its own slots.
    return slot == 1 || slot == 2;
}

char **pathslot_listpaths(t_object *owner)
{
    if (owner) {
        // Starts as null, so an owner that does not fill it in yields null, which cmd_listpaths
        // accepts.
        char **text = nullptr;
        object_method(owner, S("pathslot_listpaths"), &text);
        return text;
    }
    return path_tobuffer(path_getlist(PATHLIST_SEARCH));
}

void filepreferences_doshow(t_object *o)
{
    auto *x = reinterpret_cast<t_filepreferences *>(o);
    if (!x)
        return;
    // An existing window is reused, so showing it twice does not make a second one.
    if (!x->patcher)
        makepatcher(x);
    if (!x->patcher)
        return;
    // The window is made visible before its first view is looked up, since a patcher that is not
    // shown may have no view yet.
    object_method(x->patcher, S("vis"));
    if (t_object *view = jpatcher_get_firstview(x->patcher))
        object_attr_setobj(view, S("owner"), x);
    // Comes last because it needs the viewer's data view. A new data view has no rows, so this
    // adds them all; on a later show it only catches up with changes.
    updatepaths(x);
}

t_object *filepreferences_getviewer(t_object *o)
{
    return o ? reinterpret_cast<t_filepreferences *>(o)->viewerbox : nullptr;
}

void filepreferences_update(void)
{
    if (s_appinstance && s_appinstance->patcher)
        updatepaths(s_appinstance);
}

void filepreferences_initclass(void)
{
    // Makes a repeated call harmless, as the classes must be registered once only.
    if (s_fpclass)
        return;
    t_class *c = class_new("filepreferences", as_method(fp_new), as_method(fp_free), sizeof(t_filepreferences),
                           nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(fp_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(fp_updatecommand), "updatecommand", A_CANT, 0);
    // Each command is paired with the function that tells whether it is enabled; adding and
    // listing need no selection.
    class_addcommand(c, as_method(cmd_addpath), as_method(en_always), nullptr, "addpath");
    class_addcommand(c, as_method(cmd_removepath), as_method(en_removepath), nullptr, "removepath");
    class_addcommand(c, as_method(cmd_listpaths), as_method(en_always), nullptr, "listpaths");
    class_addcommand(c, as_method(cmd_revealinfinder), as_method(en_selected), nullptr, "revealinfinder");
    if (t_object *a = attr_offset_new("owner", S("object"), attr_flag_set_opaque_user, nullptr, nullptr,
                                      offsetof(t_filepreferences, owner)))
        class_addattr(c, a);
    if (t_object *a = attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, offsetof(t_filepreferences, title)))
        class_addattr(c, a);
    class_register(CLASS_NOBOX, c);
    s_fpclass = c;

    t_class *v = class_new("fpviewer", as_method(viewer_new), as_method(viewer_free), sizeof(t_fpviewer), nullptr,
                           A_GIMME, 0);
    if (!v)
        return;
    // Set so that the box's arguments arrive as a dictionary, the one viewer_new passes to
    // attr_dictionary_process.
    v->c_flags |= class_flag_dictionary_args;
    jbox_initclass(v, 0x42000);
    class_addmethod(v, as_method(viewer_notify), "notify", A_CANT, 0);
    class_addmethod(v, as_method(viewer_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(v, as_method(viewer_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(v, as_method(viewer_containersizechange), "containersizechange", A_CANT, 0);
    class_addmethod(v, as_method(viewer_getcelltext), "getcelltext", A_CANT, 0);
    class_addmethod(v, as_method(viewer_getcellvalue), "getcellvalue", A_CANT, 0);
    class_addmethod(v, as_method(viewer_getcellfiletypes), "getcellfiletypes", A_CANT, 0);
    class_addmethod(v, as_method(viewer_name_rowcomponent), "name_rowcomponent", A_CANT, 0);
    class_addmethod(v, as_method(viewer_path_rowcomponent), "path_rowcomponent", A_CANT, 0);
    class_addmethod(v, as_method(viewer_recursive_rowcomponent), "recursive_rowcomponent", A_CANT, 0);
    // One function under three names, since each column sends its own set message.
    class_addmethod(v, as_method(viewer_setvalue), "name_setvalue", A_CANT, 0);
    class_addmethod(v, as_method(viewer_setvalue), "path_setvalue", A_CANT, 0);
    class_addmethod(v, as_method(viewer_setvalue), "recursive_setvalue", A_CANT, 0);
    class_addmethod(v, as_method(viewer_columnclue), "columnclue", A_CANT, 0);
    class_addmethod(v, as_method(viewer_cellclue), "cellclue", A_CANT, 0);
    class_addmethod(v, as_method(viewer_nothing), "doubleclick", A_CANT, 0);
    // Opaque to setting, because the box owns the data view and frees it in viewer_free.
    if (t_object *a = attr_offset_new("dv", S("object"), attr_flag_set_opaque | attr_flag_set_opaque_user, nullptr,
                                      nullptr, offsetof(t_fpviewer, dv)))
        class_addattr(v, a);
    // These defaults repeat the values assigned in viewer_new; change both together.
    const struct {
        const char *name;
        size_t offset;
        const char *def;
    } colours[] = {{"brgba", offsetof(t_fpviewer, brgba), "1. 1. 1. 1."},
                   {"frgba", offsetof(t_fpviewer, frgba), "0.96 0.96 0.96 1."},
                   {"frgba2", offsetof(t_fpviewer, frgba2), "0.65 0.67 0.75 1."}};
    // Each colour is exposed as an array of four doubles starting at its offset in the box, and
    // colour_set handles changes.
    for (const auto &col : colours)
        if (t_object *a = attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(colour_set), 0,
                                                (long)col.offset)) {
            class_addattr(v, a);
            class_attr_addattr_parse(v, col.name, "default", S("float64"), 0, col.def);
        }
    if (t_object *a = attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr, offsetof(t_fpviewer, rowheight)))
        class_addattr(v, a);
    if (t_object *a = attr_offset_new("owner", S("object"), attr_flag_set_opaque_user, nullptr, nullptr,
                                      offsetof(t_fpviewer, owner)))
        class_addattr(v, a);
    class_attr_addattr_parse(v, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    s_viewerclass = kiv::toolboxes::registerBox(v);
}

} // extern "C"
