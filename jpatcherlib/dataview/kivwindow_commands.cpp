// The console object's commands (as the menus send them to the console
// window or to a drawer showing the console), saving, dropped files and the
// font panel.
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/binbuf_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivviewer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/fontpanel.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// gensym gives one symbol per spelling, so callers here can compare the result by pointer instead
// of comparing text.
symbol *S(const char *s) { return gensym(s); }

// The one file type the console reports and the type its saved files are created with.
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');

// The view a command is for: the one asking (a view sets its owner's
// "activeview" around the commands it passes on), else the command target
// of the active window, else the console window's view.
t_object *s_activeview = nullptr;

t_object *activeView()
{
    if (s_activeview)
        return s_activeview;
    // A target counts here when its class is patcherview. With another kind of target, or no
    // active window, control falls through to the console's own view, which can be null, so
    // callers test the result.
    if (auto *kiv = reinterpret_cast<t_kivobject *>(S("kiv")->thing); kiv && kiv->activewindow)
        if (auto *target = static_cast<t_object *>(object_attr_getobj(kiv->activewindow, S("commandtarget"))))
            if (object_classname(target) == S("patcherview"))
                return target;
    return kiv::console::consoleView();
}

t_object *dataView()
{
    // The viewer may not exist yet or may be gone, and it may have no data view. Callers treat
    // null as nothing to act on.
    t_kivviewer *v = kiv::console::consoleViewer();
    return v ? v->dv : nullptr;
}

// The selected rows of the view, in the data view's order.
std::vector<t_postrow *> selectedRows(t_object *view)
{
    std::vector<t_postrow *> out;
    t_object *dv = dataView();
    if (!dv || !view)
        return out;
    // The array ends with a null entry and has to be freed here. It holds pointers to the rows,
    // not copies, so the returned vector is good for as long as the rows themselves live.
    if (t_rowref *rows = jdataview_getselectedrowsforview(dv, view)) {
        for (t_rowref *r = rows; *r; ++r)
            out.push_back(static_cast<t_postrow *>(*r));
        sysmem_freeptr(rows);
    }
    return out;
}

long selectedCount(t_object *view)
{
    // With no data view or no view the count is 0, which is what turns the selection-based
    // enablers off.
    t_object *dv = dataView();
    return dv && view ? jdataview_selectedrowcountforview(dv, view) : 0;
}

t_object *rootOf(t_object *view)
{
    t_object *root = nullptr;
    if (view)
        object_method(view, S("rootpatcherview"), &root);
    // A view that fills in no root counts as its own root. dialogCommand and dialogEnabled rely on
    // this: root equal to view means the console is not inside another patcher's view. A null view
    // gives null.
    return root ? root : view;
}

t_object *boxOf(t_object *o)
{
    t_object *box = nullptr;
    // Null covers both a null object and an object with no box stored under "#B", so callers can
    // pass a poster without testing it first.
    if (o && object_obex_lookup(o, S("#B"), &box) == KERNEL_ERR_NONE)
        return box;
    return nullptr;
}

void answer(t_atom *rv, long n)
{
    if (rv)
        atom_setlong(rv, n);
}

// The text of rows as the clipboard and saved files hold it: each row's
// non-empty cells joined by ": ", each row ended by a carriage return.
std::string rowsText(const std::vector<t_postrow *> &rows)
{
    t_object *dv = dataView();
    if (!dv || rows.empty())
        return {};
    std::vector<t_rowref> refs(rows.begin(), rows.end());
    // jdataview_gettextinrows gets no count, so a null entry has to mark the end of the rows.
    refs.push_back(nullptr);
    char *text = nullptr;
    jdataview_gettextinrows(dv, refs.data(), ": ", &text);
    std::string out = text ? text : "";
    // The text is allocated by the call and released here once it has been copied into the string.
    if (text)
        sysmem_freeptr(text);
    return out;
}

// Every row, as shown when the data view has a component, else as added.
std::vector<t_postrow *> allRows()
{
    std::vector<t_postrow *> out;
    t_kivviewer *v = kiv::console::consoleViewer();
    if (!v)
        return out;
    // Rows still waiting in the viewer are handed over first, otherwise the newest posts would be
    // missing from the result.
    kivviewer_flushrows(v, 1);
    if (t_rowref *rows = v->dv ? jdataview_getallrows(v->dv) : nullptr) {
        for (t_rowref *r = rows; *r; ++r)
            out.push_back(static_cast<t_postrow *>(*r));
        sysmem_freeptr(rows);
        return out;
    }
    // Reached when the data view gives no array. The viewer's own list then supplies the rows in
    // list order.
    const t_atom_long n = v->rows ? linklist_getsize(v->rows) : 0;
    for (t_atom_long i = 0; i < n; ++i)
        out.push_back(static_cast<t_postrow *>(linklist_getindex(v->rows, i)));
    return out;
}

void removeRows(const std::vector<t_postrow *> &rows)
{
    t_kivviewer *v = kiv::console::consoleViewer();
    if (!v || rows.empty())
        return;
    std::vector<t_rowref> refs(rows.begin(), rows.end());
    // The data view lets go of the rows before the loop below frees them. In the other order it
    // would still refer to freed memory.
    if (v->dv)
        jdataview_deleterows(v->dv, long(refs.size()), refs.data());
    for (t_postrow *row : rows) {
        // Each once, wherever it is; a row not in the list is not ours.
        if (v->rows && linklist_chuckobject(v->rows, row) >= 0)
            object_free(row);
    }
}

// ---- commands ----

void *cutCommand(t_object *x, symbol *, long ac, t_atom *av, t_atom *rv);
void *copyCommand(t_object *x, symbol *, long, t_atom *, t_atom *rv)
{
    const std::string text = rowsText(selectedRows(activeView()));
    // An empty selection leaves the clipboard's present content alone instead of replacing it with
    // nothing.
    if (!text.empty())
        if (auto *clip = static_cast<t_object *>(object_new(CLASS_NOBOX, S("clipboard")))) {
            // object_method passes untyped arguments, so the length is widened to pointer size to
            // be read back correctly on the other side.
            object_method(clip, S("setdata"), reinterpret_cast<void *>(t_ptr_size(text.size())),
                          reinterpret_cast<void *>(1), text.c_str());
            object_free(clip);
        }
    (void)x;
    answer(rv, 1);
    return nullptr;
}

void *clrCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    // The selection is gathered into a separate vector before removal begins, so deleting rows
    // cannot disturb the walk over them.
    removeRows(selectedRows(activeView()));
    answer(rv, 1);
    return nullptr;
}

void *cutCommand(t_object *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    // The copy has to come first, because clearing frees the rows whose text it reads.
    copyCommand(x, s, ac, av, rv);
    return clrCommand(x, s, ac, av, rv);
}

void *selectallCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    if (t_object *dv = dataView(); dv && activeView())
        jdataview_selectallforview(dv, activeView());
    answer(rv, 1);
    return nullptr;
}

t_object *windowOfConsole()
{
    t_object *p = kiv::console::consolePatcher();
    // A null at one step, patcher, view or window, carries through to the result, and the save
    // commands then send nothing.
    t_object *view = p ? jpatcher_get_firstview(p) : nullptr;
    t_object *wind = nullptr;
    if (view)
        object_method(view, S("getwind"), &wind);
    return wind;
}

void *windsaveasCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    if (t_object *w = windowOfConsole())
        object_method(w, S("saveas"));
    answer(rv, 1);
    return nullptr;
}

void *windsaveCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    if (t_object *w = windowOfConsole())
        object_method(w, S("save"));
    answer(rv, 1);
    return nullptr;
}

void *sortbytimeCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    if (t_object *dv = dataView()) {
        jdataview_sort(dv, S("order"), 1);
        jdataview_redrawrow(dv, nullptr);
    }
    answer(rv, 1);
    return nullptr;
}

// The poster of the first selected row, when it is alive.
t_object *firstSelectedPoster(t_object *view)
{
    const std::vector<t_postrow *> rows = selectedRows(view);
    return rows.empty() ? nullptr : postrow_getobject(rows.front());
}

void *revealCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    const std::vector<t_postrow *> rows = selectedRows(activeView());
    // -1 reports that no row was selected. With several selected the first one is used, although
    // the enabler asks for exactly one.
    if (rows.empty()) {
        answer(rv, -1);
        return nullptr;
    }
    jkivwindow_showpostrow(rows.front());
    answer(rv, 1);
    return nullptr;
}

void *dialogCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    t_object *view = activeView();
    t_object *root = rootOf(view);
    const std::vector<t_postrow *> rows = selectedRows(view);
    if (!rows.empty()) {
        if (t_object *poster = postrow_getobject(rows.front())) {
            // In the console's own window the poster is inspected directly. Inside another
            // patcher's view, that root is asked to show the inspector for the poster's box, and a
            // poster without a box opens nothing.
            if (root == view) {
                object_inspect(1, &poster);
            } else if (root) {
                t_atom a;
                atom_setobj(&a, boxOf(poster));
                if (boxOf(poster))
                    object_method_typed(root, S("inspector"), 1, &a, nullptr);
            }
        }
        answer(rv, 1);
        return nullptr;
    }
    // With no row selected there is something to inspect only when a surrounding patcher view
    // exists.
    if (!view || root == view) {
        answer(rv, -1);
        return nullptr;
    }
    // The inspector of the patcher whose drawer shows the console.
    object_method_typed(root, S("inspector"), 0, nullptr, nullptr);
    answer(rv, 1);
    return nullptr;
}

void *kivclearallCommand(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    t_kivviewer *v = kiv::console::consoleViewer();
    if (v) {
        // Rows waiting for the data view go with the others.
        v->pendingcount = 0;
        // The data view drops its rows before the list that owns them is freed.
        if (v->dv)
            jdataview_clear(v->dv);
        // The fresh list is in place before the old one is freed, so code that runs while rows are
        // being freed finds an empty list and not one half destroyed.
        if (t_linklist *rows = v->rows) {
            v->rows = linklist_new();
            object_free(rows); // frees every row in it
        }
    }
    answer(rv, 1);
    return nullptr;
}

// ---- enablers ----

long anySelected(t_object *, symbol *) { return selectedCount(activeView()) > 0 ? 1 : 0; }
long always(t_object *, symbol *) { return 1; }

long revealEnabled(t_object *, symbol *)
{
    t_object *view = activeView();
    // Needs exactly one selected row whose poster still exists: two selected rows give 0, as does
    // one row with a freed poster.
    return selectedCount(view) == 1 && firstSelectedPoster(view) ? 1 : 0;
}

long dialogEnabled(t_object *x, symbol *s)
{
    t_object *view = activeView();
    // Follows the branches of dialogCommand. Inside another patcher's view the result is 1 even
    // with no selection, since that patcher can be inspected. In the console's own window, or with
    // no view, the rule is that of reveal.
    return rootOf(view) == view ? revealEnabled(x, s) : 1;
}

// One entry serves both registration in addCommands and the lookup in updatecommandM, so a command
// added to the table is known to both.
struct Command {
    const char *name;
    void *(*cmd)(t_object *, symbol *, long, t_atom *, t_atom *);
    long (*enabler)(t_object *, symbol *);
};

const Command kCommands[] = {
    {"cut", cutCommand, anySelected},
    {"copy", copyCommand, anySelected},
    {"clr", clrCommand, anySelected},
    {"selectall", selectallCommand, always},
    {"windsaveas", windsaveasCommand, always},
    {"windsave", windsaveCommand, always},
    {"sortbytime", sortbytimeCommand, always},
    {"reveal", revealCommand, revealEnabled},
    {"dialog", dialogCommand, dialogEnabled},
    {"kivclearall", kivclearallCommand, always},
};

// ---- other methods ----

void *updatecommandM(t_object *x, symbol *name, long *handled)
{
    // An unknown name leaves handled untouched and returns null. A disabled command returns null
    // too, so handled is what tells the two apart.
    for (const Command &c : kCommands)
        if (name == S(c.name)) {
            if (handled)
                *handled = 1;
            // The enabled state travels in the pointer itself: 1 becomes a non-null pointer and 0
            // becomes null.
            return reinterpret_cast<void *>(t_ptr_int(object_commandenabled(x, name)));
        }
    return nullptr;
}

long caninspectM(t_object *) { return 1; }

// Writes the rows to a temporary file beside the target, then renames it
// over the target: a failed save leaves an older file whole.
long savetoM(t_object *x, const char *name, short path)
{
    // Rows end in CR as the clipboard has them; a saved text file's lines end in LF.
    const std::string rows = rowsText(allRows());
    const std::string text = kiv::binbuf::native_lines(rows.data(), rows.size());
    // With no text or no name the method returns 0 before it touches a file.
    if (text.empty() || !name || !*name)
        return 0;
    // "log.txt" is written as "log.txt.saving" under the same path id, so the final step is a
    // rename within one folder.
    const std::string temp = std::string(name) + ".saving";
    t_sysfile *f = nullptr;
    if (path_createsysfile(temp.c_str(), path, kText, &f) != 0 || !f) {
        object_error(x, "could not make %s", temp.c_str());
        return -1;
    }
    // Goes in as the number of bytes wanted and comes back as the number written.
    t_ptr_size count = text.size();
    short err = sysfile_write(f, &count, text.data());
    // Cuts off leftover bytes if a longer temporary file of the same name was already there.
    if (!err)
        err = sysfile_seteof(f, t_int64(text.size()));
    // Closed before the move or delete below, since some systems refuse either on an open file.
    sysfile_close(f);
    // A short write can come without an error code: 500 bytes written out of 800 skips the rename
    // and becomes -1.
    if (!err && count == text.size())
        err = path_movefile(path, temp.c_str(), path, name);
    else if (!err)
        err = -1;
    // Write, length and rename failures meet here, and the temporary file is removed so that no
    // partial copy stays beside the target.
    if (err) {
        path_deletefile(temp.c_str(), path);
        object_error(x, "could not write %s", name);
        return -1;
    }
    return 0;
}

long gettypelistM(t_object *, long *count, t_fourcc **types)
{
    if (!count || !types)
        return -1;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    // On success the one-entry array passes to the caller, as nothing here frees it. On failure
    // the count is set to 0 so that a caller does not walk a null list.
    if (!*types) {
        *count = 0;
        return -1;
    }
    **types = kText;
    *count = 1;
    return 0;
}

long getdefextM(t_object *, char *ext)
{
    if (!ext)
        return -1;
    // Writes five bytes including the terminator, so the caller's buffer must hold at least that
    // many.
    std::strcpy(ext, ".txt");
    return 0;
}

long getdeftypeM(t_object *, t_fourcc *type)
{
    if (!type)
        return -1;
    *type = kText;
    return 0;
}

void dropfilesM(t_object *, long count, symbol **names)
{
    for (long i = 0; names && i < count; ++i) {
        // A null or empty name is passed over and the remaining files are still handled, as they
        // are when a name does not resolve below.
        if (!names[i] || !names[i]->name[0])
            continue;
        char text[2048];
        strncpy_zero(text, names[i]->name, sizeof text);
        short path = 0;
        char file[MAX_PATH_CHARS] = "";
        if (path_frompathname(text, &path, file) == 0)
            dropload(file, path);
    }
}

void fontinfochangedM(t_object *x)
{
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    // The style is fetched because the call returns it along with the rest, but just the name and
    // size are passed on to the console.
    fontpanel_clientwindow_getfontinfo(x, &name, &size, &face);
    jkivwindow_setfont(reinterpret_cast<t_jkivwindow *>(x), name, size);
}

t_atom_long selectedboxesGet(t_object *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    // Nulls pass through the chain: no selection gives no poster, no poster gives no box, and the
    // attribute then reads as -1.
    t_object *box = boxOf(firstSelectedPoster(activeView()));
    *ac = 1;
    if (box)
        atom_setobj(*av, box);
    else
        atom_setlong(*av, -1);
    return 0;
}

t_atom_long activeviewGet(t_object *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    *ac = 1;
    // Reports the view set by a command in progress, without the fallbacks of activeView, so it
    // holds null when none is set.
    atom_setobj(*av, s_activeview);
    return 0;
}

t_atom_long activeviewSet(t_object *, void *, long ac, t_atom *av)
{
    // Setting with no arguments clears the override. It has to be cleared after the command, or
    // later commands would keep acting on that view. The pointer is stored without taking
    // ownership.
    s_activeview = ac > 0 && av ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    return 0;
}

} // namespace

namespace kiv::console {

void addCommands(t_class *c)
{
    for (const Command &k : kCommands)
        class_addcommand(c, as_method(k.cmd), as_method(k.enabler), nullptr, k.name);
    // A_CANT marks methods that take raw C arguments, so they are called from code and cannot be
    // reached by a typed message.
    class_addmethod(c, as_method(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(savetoM), "saveto", A_CANT, 0);
    class_addmethod(c, as_method(caninspectM), "caninspect", A_CANT, 0);
    class_addmethod(c, as_method(gettypelistM), "gettypelist", A_CANT, 0);
    class_addmethod(c, as_method(getdefextM), "getdefext", A_CANT, 0);
    class_addmethod(c, as_method(getdeftypeM), "getdeftype", A_CANT, 0);
    class_addmethod(c, as_method(dropfilesM), "dropfiles", A_CANT, 0);
    class_addmethod(c, as_method(fontinfochangedM), "fontinfochanged", A_CANT, 0);
    class_addattr(c, attribute_new("selectedboxes", S("object"), 0, as_method(selectedboxesGet), nullptr));
    class_addattr(c, attribute_new("activeview", S("object"), 0, as_method(activeviewGet),
                                   as_method(activeviewSet)));
}

} // namespace kiv::console
