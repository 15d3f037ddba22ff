// The Dependencies window of a patcher, and what it shares with the
// Conflicts window: the viewer box, the window patcher and the row upkeep.
#include "core/app/dependencieswindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dependencylist.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/hashtab.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jinput.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpopupmenu.h"
#include "kiv/kivapplication.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;

namespace kiv::toolwindow {

namespace {

// Symbols from gensym are interned, so the same text yields the same pointer. The == tests on
// symbols throughout the code depend on that.
symbol *TS(const char *s) { return gensym(s); }

// Stores the colour first, then hands the data view the address of the stored value, so the
// selection colour follows the attribute. newViewer nulls dv early, and the test here covers a set
// that arrives before the data view exists.
t_atom_long frgba2Set(t_viewer *x, void *attr, long ac, t_atom *av)
{
    t_atom_long err = attr_offset_array_set(x, attr, ac, av);
    if (x->dv)
        jdataview_setselectcolor(x->dv, &x->frgba2);
    return err;
}

// The attribute is an array of four float64 values at offset, which matches the four doubles of a
// t_jrgba field. A null set means there is no custom setter; frgba2 passes one because its value
// must also reach the data view.
void addColourAttr(t_class *c, const char *name, long offset, method set)
{
    class_addattr(c, attr_offset_array_new(name, TS("float64"), 4, 0, nullptr, set, 0, offset));
    class_attr_addattr_parse(c, name, "paint", TS("long"), 0, "1");
    class_attr_addattr_parse(c, name, "style", TS("symbol"), 0, "rgba");
}

std::string quotedFont() { return kiv::toolwindow::quoted(kiv::toolwindow::systemFontName()); }

} // namespace

// Returns the class unregistered, so the caller can add its own cell messages before passing it to
// registerViewerClass. Its instances are freed by freeViewer, and their memory must begin as a
// t_viewer.
t_class *newViewerClass(const char *name, method mnew)
{
    t_class *c = class_new(name, mnew, as_method(freeViewer), sizeof(t_viewer), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    // newViewer reads its arguments through object_dictionaryarg and gives up without a
    // dictionary, so this flag has to stay.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_COLOR | JBOX_FONTATTR);
    class_addattr(c, attr_offset_new("dv", TS("object"), 0, nullptr, as_method(kiv::toolwindow::refuseSet), offsetof(t_viewer, dv)));
    addColourAttr(c, "brgba", offsetof(t_viewer, brgba), nullptr);
    addColourAttr(c, "frgba", offsetof(t_viewer, frgba), nullptr);
    addColourAttr(c, "frgba2", offsetof(t_viewer, frgba2), as_method(frgba2Set));
    class_addattr(c, attr_offset_new("rowheight", TS("float64"), 0, nullptr, as_method(kiv::toolwindow::rowheightSet<t_viewer>),
                                     offsetof(t_viewer, rowheight)));
    kiv::toolwindow::addDataViewBoxMethods<t_viewer>(c);
    return c;
}

// A null class passes straight through, so the result can be stored without a separate test.
t_class *registerViewerClass(t_class *c)
{
    if (c)
        class_register(CLASS_BOX, c);
    return c;
}

// Builds the box in a fixed order: null pointers, box, default values, data view, attributes from
// the dictionary, then columns. A null return means that the dictionary, the class, the memory or
// the box was not there.
t_viewer *newViewer(t_class *c, long argc, t_atom *argv, const Column *columns, size_t count, bool translate)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !c)
        return nullptr;
    auto *x = static_cast<t_viewer *>(object_alloc(c));
    if (!x)
        return nullptr;
    // Set before jbox_new, because the failure path below calls object_free, which runs
    // freeViewer, and that reads dv.
    x->dv = nullptr;
    x->controller = nullptr;
    const long flags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH;
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    // These defaults come before attr_dictionary_process, so a value given in the dictionary
    // replaces them. The box made by newViewerBox, for example, asks for a rowheight of 22 and so
    // does not keep the 14.
    x->brgba = t_jrgba{1, 1, 1, 1};
    x->frgba = t_jrgba{0.96, 0.96, 0.96, 1};
    x->frgba2 = t_jrgba{0.65, 0.67, 0.75, 1};
    x->rowheight = 14;
    jdataview_initclass();
    x->dv = jdataview_new();
    attr_dictionary_process(x, d);
    // Runs after the dictionary was read, so the data view starts with the final row height and
    // selection colour.
    if (t_object *dv = x->dv) {
        kiv::toolwindow::hostDataView(dv, &x->b, x->rowheight);
        jdataview_setselectcolor(dv, &x->frgba2);
        jdataview_setdragenabled(dv, 0);
        jdataview_setcanselectmultiple(dv, 1);
        jdataview_setautosizerightcolumn(dv, 1);
        for (size_t i = 0; i < count; ++i) {
            const Column &k = columns[i];
            t_object *col = jdataview_addcolumn(dv, TS(k.name), nullptr);
            // A column that could not be made is skipped, and the remaining ones are still added.
            if (!col)
                continue;
            jcolumn_setlabel(col, translate ? gensym_tr(k.label) : TS(k.label));
            jcolumn_setwidth(col, k.width);
            jcolumn_setminwidth(col, k.minwidth);
            jcolumn_setmaxwidth(col, k.maxwidth);
            jcolumn_sethideable(col, 1);
            // A null message name leaves that feature of the column unset. The type column, for
            // instance, names no messages at all and gets its text through getcelltext.
            if (k.rowcomponentmsg)
                jcolumn_setrowcomponentmsg(col, TS(k.rowcomponentmsg));
            if (k.valuemsg)
                jcolumn_setvaluemsg(col, TS(k.valuemsg), nullptr, nullptr);
            if (k.textcolormsg)
                jcolumn_setcelltextcolormsg(col, TS(k.textcolormsg));
            if (k.textstylemsg)
                jcolumn_setcelltextstylemsg(col, TS(k.textstylemsg));
        }
    }
    // Comes last, when the data view and its columns are in place, since this declares the box
    // complete.
    jbox_ready(&x->b);
    return x;
}

// The box part goes first, then the data view. dv is cleared before object_free, so code that runs
// during the freeing finds null and not a dying object.
void freeViewer(t_viewer *x)
{
    jbox_free(&x->b);
    if (t_object *dv = x->dv) {
        x->dv = nullptr;
        object_free(dv);
    }
}

// r holds left, top, width and height. The title is set as a symbol afterwards and not formatted
// into the attribute text, so spaces or an @ in a patcher's name are not parsed as attributes.
t_object *newWindowPatcher(const double r[4], const char *title, const char *toolbarid)
{
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @toolbarid %s", r[0], r[1], r[2],
        r[3], 1.0, 1.0, 1.0, 1.0, toolbarid);
    t_object *p = kiv::toolwindow::newPatcher(d);
    if (p)
        object_attr_setsym(p, TS("title"), gensym(title));
    return p;
}

// Places the box at the window's top left corner with the given size. The result may be null or an
// object of another class, so dependenciesNew checks the class before it casts.
t_object *newViewerBox(t_object *windowpatcher, const char *classname, double width, double height)
{
    if (!windowpatcher)
        return nullptr;
    const std::string font = quotedFont();
    return newobject_sprintf(windowpatcher,
                             "@kivclass %s @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 14. "
                             "@rowheight 22.",
                             classname, 0.0, 0.0, width, height, font.c_str());
}

// Brings the data view from oldcount to newcount rows. Row references are plain numbers from 1,
// not pointers: going from 3 to 5 adds rows 4 and 5, and going from 5 to 3 deletes 5, then 4. The
// caller must have rebuilt its row data before, because redrawing and sorting may ask for cell
// contents at once.
void updateRows(t_object *dv, long oldcount, long newcount)
{
    if (!dv)
        return;
    if (newcount > oldcount) {
        for (long n = oldcount + 1; n <= newcount; ++n) {
            jdataview_addrow(dv, rowref(n));
            jdataview_showrow(dv, rowref(n));
        }
    } else if (newcount < oldcount) {
        for (long n = oldcount; n > newcount; --n)
            jdataview_deleterow(dv, rowref(n));
    } else {
        // With equal counts the rows stay but may stand for other entries now, so each one is
        // redrawn.
        for (long n = 1; n <= newcount; ++n)
            jdataview_redrawrow(dv, rowref(n));
    }
    jdataview_resort(dv);
}

// Returns the number of the first selected row, counted from 1, or 0 without a view or a
// selection. rowDependency turns that 0 into null.
long firstSelectedRow(t_object *dv)
{
    long n = 0;
    if (t_rowref *rows = dv ? jdataview_getselectedrows(dv) : nullptr) {
        n = rows[0] ? rownumber(rows[0]) : 0;
        // The array of selected rows belongs to the caller and has to be released here, even when
        // its first entry is null.
        sysmem_freeptr(rows);
    }
    return n;
}

// Finds the controller stored with the patcher under key. The class name is checked before the
// cast, so any other object kept under that key gives null.
t_toolcontroller *controllerFor(t_object *patcher, const char *key)
{
    t_object *c = nullptr;
    if (!patcher || object_obex_lookup(patcher, TS(key), &c) != KERNEL_ERR_NONE || !c)
        return nullptr;
    symbol *cls = object_classname(c);
    // The cast holds because the controller structs begin with the fields of t_toolcontroller.
    return cls == TS("dependencies") || cls == TS("resolveconflicts") ? reinterpret_cast<t_toolcontroller *>(c)
                                                                     : nullptr;
}

// Copies at most size - 1 bytes and always ends with a zero when it writes: with size 8,
// "dependency" becomes "depende". A null buffer or a size of 0 or less writes nothing. The cut
// counts bytes, not characters.
void copyText(char *buffer, long size, const std::string &text)
{
    if (!buffer || size <= 0)
        return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// Clears the owner of the window's views where it is this controller, so no view keeps a pointer
// to a controller about to be freed. Views with another owner are left alone, and a null window
// patcher ends the loop at once.
void releaseOwner(t_object *windowpatcher, t_object *controller)
{
    for (long i = 0;; ++i) {
        t_object *view = windowpatcher ? jpatcher_getnthview(windowpatcher, i) : nullptr;
        if (!view)
            break;
        if (object_attr_getobj(view, TS("owner")) == controller)
            object_attr_setobj(view, TS("owner"), nullptr);
    }
}

void windowRect(t_object *windowpatcher, double rect[4])
{
    // The patcher's own rectangle: its last window view stored it when it
    // hid, and the views may be gone already while the patcher is freed.
    t_rect r{rect[0], rect[1], rect[2], rect[3]};
    // rect changes only when the patcher supplies a rectangle; otherwise the caller keeps the
    // values it passed in.
    if (windowpatcher && jpatcher_get_defrect(windowpatcher, &r) == KERNEL_ERR_NONE) {
        rect[0] = r.x, rect[1] = r.y, rect[2] = r.width, rect[3] = r.height;
    }
}

// Keeps one controller for each patcher and key. A second call shows the existing window again and
// updates it; otherwise a controller is made, stored with the patcher, shown and filled.
void showController(t_object *patcher, const char *key, const char *classname, void (*update)(t_toolcontroller *))
{
    if (t_toolcontroller *x = controllerFor(patcher, key); x && object_classname(x) == TS(classname)) {
        if (x->windowpatcher)
            object_method(x->windowpatcher, TS("vis"));
        update(x);
        return;
    }
    auto *x = static_cast<t_toolcontroller *>(object_new(CLASS_NOBOX, TS(classname), patcher));
    if (!x)
        return;
    // The patcher only refers to it: the controller frees itself.
    object_obex_storeflags(patcher, TS(key), &x->ob, OBJ_FLAG_REF);
    // The window is shown before its first view is fetched, since the owner is set on a view.
    // releaseOwner takes this link back later.
    if (x->windowpatcher) {
        object_method(x->windowpatcher, TS("vis"));
        if (t_object *view = jpatcher_get_firstview(x->windowpatcher))
            object_attr_setobj(view, TS("owner"), &x->ob);
    }
    update(x);
}

// Undoes the controller's links in the order target, viewer, window. Pointers that heardFree has
// already set to null are skipped, so this works whichever object went first.
void releaseController(t_toolcontroller *x, const char *key)
{
    if (x->target) {
        t_object *stored = nullptr;
        // The entry is removed only if it is still this controller; another one stored under the
        // same key stays.
        if (object_obex_lookup(x->target, TS(key), &stored) == KERNEL_ERR_NONE && stored == &x->ob)
            object_obex_chuck(x->target, TS(key));
        object_detach_byptr(x, x->target);
    }
    // Must precede the freeing of the window patcher below, which takes the box with it. Clearing
    // controller makes later cell messages from the viewer find no controller.
    if (x->viewer) {
        x->viewer->controller = nullptr;
        object_detach_byptr(x, x->viewer);
    }
    // The pointer is cleared and the attachment dropped before object_free, so the patcher's own
    // free message does not come back to this half-released controller.
    if (t_object *p = x->windowpatcher) {
        releaseOwner(p, &x->ob);
        x->windowpatcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

// Handles the free message of the window or the target and returns true when the controller has to
// go too. The caller then frees it, and releaseController deals with whatever is left. Free
// messages from other senders, such as the viewer, return false.
bool heardFree(t_toolcontroller *x, symbol *msg, void *sender, void (*save)(t_toolcontroller *))
{
    if (msg != TS("free"))
        return false;
    if (sender == x->windowpatcher) {
        releaseOwner(x->windowpatcher, &x->ob);
        // Saving needs the window patcher for its rectangle, so it happens before the pointer is
        // cleared.
        if (save)
            save(x);
        object_detach_byptr(x, x->windowpatcher);
        x->windowpatcher = nullptr; // going already
        // The viewer box dies with its patcher, so this pointer must not be used again.
        x->viewer = nullptr;
    } else if (sender == x->target) {
        // Nothing is saved here, because the settings are kept with the target, which is going
        // away. The window is still open and is closed later by releaseController.
        object_detach_byptr(x, x->target);
        x->target = nullptr;
    } else {
        return false;
    }
    return true;
}

} // namespace kiv::toolwindow

// ---- the Dependencies window ----

namespace {

using namespace kiv::toolwindow;

symbol *S(const char *s) { return gensym(s); }

// dep is borrowed from the dependency list, so the rows are rebuilt after every refresh of that
// list. index is the entry's place in the unfiltered list.
struct Row {
    t_dependency *dep;
    long index;
};

// The first four fields repeat the layout of t_toolcontroller and must keep their order, since
// shared code works on this struct through that type.
struct t_dependencies {
    t_object ob;
    t_object *windowpatcher;
    t_viewer *viewer;
    t_object *target;
    // A pointer, because object_alloc runs no constructors; dependenciesNew creates the vector and
    // dependenciesFree deletes it.
    std::vector<Row> *rows;
    // Obtained from the target patcher and not freed here.
    t_dependencylist *list;
    // The number of rows the data view was last brought to, which updateRows needs as its old
    // count.
    long rowcount;
    char showobjects;
    char showfoldercontents;
};
static_assert(offsetof(t_dependencies, target) == offsetof(t_toolcontroller, target), "begins as every controller");

// Saved with the target between windows.
struct t_dependencyprefs {
    t_object ob;
    double rect[4];
    char showobjects;
    char showfoldercontents;
};

t_class *s_viewerClass = nullptr;
// Also marks the setup as done: dependencies_initclass returns at once when this is set.
t_class *s_class = nullptr;
t_class *s_prefsClass = nullptr;

constexpr t_fourcc kFolder = KIV_FOURCC('f', 'o', 'l', 'd');

// The name column alone names messages, one for its cell component and one for storing an edited
// value. The column names must match the symbols that getcelltextM and doubleclickM compare with.
const Column kColumns[] = {
    {"name", "Name", 250, 35, 450, "name_rowcomponent", "name_setvalue", nullptr, nullptr},
    {"type", "Type", 120, 35, 250, nullptr, nullptr, nullptr, nullptr},
    {"sources", "Sources", 120, 35, 250, nullptr, nullptr, nullptr, nullptr},
};

// These types are hidden while showobjects is off, and doubleclickM drops their file extension
// before it searches.
bool isExternal(t_fourcc t)
{
    return t == KIV_FOURCC('i', 'L', 'a', 'F') || t == KIV_FOURCC('i', 'L', 'a', 'X') ||
           t == KIV_FOURCC('k', 'v', '6', '4');
}

// The cast relies on dependenciesNew, which stores the address of ob, the first member of
// t_dependencies.
t_dependencies *controllerOf(t_viewer *v)
{
    return v && v->controller ? reinterpret_cast<t_dependencies *>(v->controller) : nullptr;
}

// Row references count from 1 and the vector from 0, so row 1 is rows[0]. Row 0, a row past the
// end and a null controller all give null, which lets callers pass an unchecked reference.
t_dependency *rowDependency(t_dependencies *x, t_rowref rr)
{
    const long n = rownumber(rr);
    if (!x || !x->rows || n < 1 || n > long(x->rows->size()))
        return nullptr;
    return (*x->rows)[size_t(n - 1)].dep;
}

// Atoms that are not symbols are left out, so an index into the result counts symbols only.
// chooseSource and doubleclickM both index this same filtered vector.
std::vector<symbol *> sourcesOf(t_dependency *d)
{
    std::vector<symbol *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (d && d->sources && atomarray_getatoms(d->sources, &ac, &av) == KERNEL_ERR_NONE)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == A_SYM)
                out.push_back(atom_getsym(av + i));
    return out;
}

// A source as shown: its first ".kivpat" and what follows removed.
std::string shownSource(symbol *s)
{
    std::string text = s && s->name ? s->name : "";
    // For example, "drum.kivpat/sub" is shown as "drum", while a name without that part stays as
    // it is.
    if (size_t at = text.find(".kivpat"); at != std::string::npos)
        text.erase(at);
    return text;
}

// Explicit entries stay whatever the toggles say. An external that comes only from a folder needs
// both toggles on: with showobjects alone it passes the first test and is dropped by the second. A
// null list leaves no rows.
void updateFilteredList(t_dependencies *x)
{
    x->rows->clear();
    const long n = x->list ? dependencylist_getsize(x->list) : 0;
    for (long i = 0; i < n; ++i) {
        t_dependency *d = dependencylist_getindex(x->list, i);
        if (!d)
            continue;
        if (!(x->showobjects && x->showfoldercontents) && !(d->flags & DEPENDENCY_FLAG_EXPLICIT)) {
            if (isExternal(t_fourcc(d->type)) && !x->showobjects)
                continue;
            if ((d->flags & DEPENDENCY_FLAG_FROMONLYFOLDER) && !x->showfoldercontents)
                continue;
        }
        x->rows->push_back(Row{d, i});
    }
}

// Refreshes the list, filters it, then adjusts the data view, in that order, because the data view
// reads its cells from the filtered rows. Once the target is gone nothing happens and the rows
// stay as they were.
void update(t_dependencies *x)
{
    if (!x->target)
        return;
    x->list = jpatcher_getdependencylist(x->target);
    // The patcher never marks itself changed here, so the list it hands out
    // is as old as its first use: refreshed, or an added dependency would
    // never show (unchanged patcher files are not read again).
    if (x->list)
        dependencylist_refresh(x->list);
    updateFilteredList(x);
    const long count = long(x->rows->size());
    if (x->viewer)
        updateRows(x->viewer->dv, x->rowcount, count);
    // Stored after updateRows, which still needed the previous count.
    x->rowcount = count;
}

// ---- viewer client messages ----

long getcelltextM(t_viewer *v, symbol *col, t_rowref rr, char *text, long size)
{
    t_dependency *d = rowDependency(controllerOf(v), rr);
    if (!d) {
        copyText(text, size, "");
        return 0;
    }
    // Stays empty for a column with none of the three names below.
    std::string out;
    if (col == S("name")) {
        out = d->name ? d->name->name : "";
    } else if (col == S("type")) {
        if (d->path) {
            symbol *kind = nullptr;
            filekind_getname(d->name ? d->name->name : "", d->path, &kind);
            // Externals are split further: a "yes" for the ov9factoryexternal property shows
            // "object", and any other answer shows "object (third-party)".
            if (kind == S("object"))
                out = classfilename_getproperty_forfile(d->name, d->path, S("ov9factoryexternal")) == S("yes")
                          ? str_tr("object")
                          : str_tr("object (third-party)");
            else if (kind && kind->name[0])
                out = kind->name;
            else
                out = str_tr("unknown");
        } else {
            // Without a path there is no file to ask for its kind, so just the stored type decides
            // between the two words.
            out = str_tr(t_fourcc(d->type) == kFolder ? "folder" : "missing");
        }
    } else if (col == S("sources")) {
        for (symbol *s : sourcesOf(d)) {
            if (!out.empty())
                out += ", ";
            out += shownSource(s);
        }
    }
    copyText(text, size, out);
    return 0;
}

// Offers the folder type for the name cell of an explicit folder entry. For other cells the output
// values are left untouched.
long getcellfiletypesM(t_viewer *v, symbol *col, t_rowref rr, long *count, t_fourcc **types, char *mustfree)
{
    t_dependency *d = rowDependency(controllerOf(v), rr);
    if (col == S("name") && d && (d->flags & DEPENDENCY_FLAG_EXPLICIT) && t_fourcc(d->type) == kFolder && count &&
        types) {
        auto *t = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
        if (!t)
            return 0;
        *t = kFolder;
        *types = t;
        *count = 1;
        // The array was allocated for this call, and this flag tells the caller to free it.
        if (mustfree)
            *mustfree = 1;
    }
    return 0;
}

// Gives an explicit entry an editable name cell and other rows a plain one. name_setvalueM repeats
// the test, so an edit that arrives for another row has no effect.
void name_rowcomponentM(t_viewer *v, symbol *, t_rowref rr, long *kind, long *options)
{
    t_dependency *d = rowDependency(controllerOf(v), rr);
    const bool editable = d && (d->flags & DEPENDENCY_FLAG_EXPLICIT);
    if (kind)
        *kind = editable ? 2 : 0;
    if (options)
        *options = editable ? 25 : 0;
}

// A typed name with spaces can arrive as several atoms, which are joined again with single spaces:
// the symbol "take", the integer 3 and the float 0.5 become "take 3 0.5". Floats use %g, so at
// most six significant digits survive.
std::string atomsText(long ac, t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; ++i) {
        if (i)
            out += ' ';
        if (atom_gettype(av + i) == A_SYM) {
            out += atom_getsym(av + i)->name;
        } else {
            char buf[64];
            if (atom_gettype(av + i) == A_FLOAT)
                std::snprintf(buf, sizeof buf, "%g", atom_getfloat(av + i));
            else
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(atom_getlong(av + i)));
            out += buf;
        }
    }
    return out;
}

// A name with a folder part keeps its last component alone when that is
// found (a folder on the search path, a file of its type).
std::string storedName(const std::string &text, t_fourcc type)
{
    // In "media/kick.wav" the cut is at 5 and "kick.wav" is tried alone. Text without a separator,
    // or ending in one like "media/", is returned whole.
    const size_t cut = text.find_last_of("/:\\");
    if (cut == std::string::npos || cut + 1 >= text.size())
        return text;
    const std::string last = text.substr(cut + 1);
    // The lookup gets a writable buffer of at least MAX_PATH_CHARS, as it may replace the name in
    // place. Longer components are not looked up and keep their full text.
    std::vector<char> name(std::max<size_t>(last.size() + 1, MAX_PATH_CHARS), 0);
    if (last.size() >= MAX_PATH_CHARS)
        return text;
    std::memcpy(name.data(), last.c_str(), last.size() + 1);
    short path = 0;
    t_fourcc outtype = 0;
    // A nonzero type limits the search to that type; zero accepts any. A result of 0 means found.
    const short found = type ? locatefile_extended(name.data(), &path, &outtype, &type, 1)
                             : locatefile_extended(name.data(), &path, &outtype, nullptr, 0);
    return found == 0 ? last : text;
}

void name_setvalueM(t_viewer *v, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_dependencies *x = controllerOf(v);
    t_dependency *d = rowDependency(x, rr);
    if (!d || !(d->flags & DEPENDENCY_FLAG_EXPLICIT) || ac < 1 || !av)
        return;
    const std::string text = atomsText(ac, av);
    if (text.empty())
        return;
    // A folder entry stays a folder whatever is typed. For other entries the type follows from the
    // new name, and it stays 0 if none is set.
    t_fourcc type = 0;
    if (t_fourcc(d->type) == kFolder)
        type = kFolder;
    else
        fileformat_type(text.c_str(), &type);
    const std::string name = storedName(text, type);
    // The patcher's index is looked up by the old name and type, so this must happen before
    // d->name changes. The row number would not do, because the window's list is filtered and also
    // holds entries that are not explicit.
    const long index = jpatcher_getdependencyindex(x->target, d->name, t_fourcc(d->type));
    if (index >= 0)
        jpatchercontroller_setdependencyat(jpatcher_get_controller(x->target), index, gensym(name.c_str()), type);
    // The entry in the list takes the text as typed, while the patcher received the name that
    // storedName chose. For "media/kick.wav" these can differ. The update afterwards refreshes the
    // list and redraws the rows.
    d->name = gensym(text.c_str());
    update(x);
}

// The patcher a source names.
t_object *sourcePatcher(t_dependencies *x, t_dependency *d, symbol *source, bool first)
{
    // An empty source name stands for the target patcher itself, but only in first place;
    // elsewhere it leads nowhere.
    if (first && (!source || !source->name[0]))
        return x->target;
    if (!source || !source->name[0])
        return nullptr;
    if (source == jpatcher_get_name(x->target))
        return x->target;
    // Subpatchers are searched only for entries that are neither explicit nor there solely because
    // of a folder. If none matches, the source is loaded by its name.
    if (!(d->flags & (DEPENDENCY_FLAG_EXPLICIT | DEPENDENCY_FLAG_FROMONLYFOLDER)))
        if (t_object *sub = jpatcher_findnamedsubpatcher(x->target, source))
            return sub;
    return static_cast<t_object *>(stringload_unique(source->name, 1));
}

// The user's choice among several sources, or -1.
long chooseSource(const std::vector<symbol *> &sources)
{
    // Without a user interface no menu can be answered, so this counts as no choice.
    if (kivapp_headless())
        return -1;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return -1;
    symbol *fontname = preferences_getsym("system_fontname");
    if (t_jfont *font = jfont_create(fontname && fontname->name[0] ? fontname->name : "Arial",
                                     0, 1, 11.5)) {
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
    }
    // Item numbers start at 1 because a popup result of 0 means nothing was chosen. Choosing item
    // 2 returns index 1.
    for (size_t i = 0; i < sources.size(); ++i)
        jpopupmenu_additem(menu, int(i) + 1, shownSource(sources[i]).c_str(), nullptr, 0, 0, nullptr);
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    const int chosen = jpopupmenu_popup(menu, t_pt{double(mx), double(my)}, 0);
    jpopupmenu_destroy(menu);
    return chosen > 0 ? chosen - 1 : -1;
}

// Shows the patcher and searches it for the dependency's name. A null patcher, as from a source
// that could not be loaded, is ignored.
void showFound(t_object *p, t_dependency *d)
{
    if (!p)
        return;
    object_method(p, S("vis"));
    // A patcher marked noedit is shown, but no search is run in it.
    if (object_attr_getlong(p, S("noedit")))
        return;
    if (t_object *view = jpatcher_get_firstview(p)) {
        std::string name = d->name ? d->name->name : "";
        // Only the last extension goes: "kick.v2.wav" becomes "kick.v2". A dot in first place is
        // kept, so ".kick" does not become empty.
        if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
            name.erase(dot);
        t_atom a;
        atom_setsym(&a, gensym(name.c_str()));
        object_method_typed(view, S("executefind"), 1, &a, nullptr);
    }
}

// The sources column opens the patcher that uses the entry. In other columns a JSON entry with a
// path is opened itself, and anything else becomes a file browser search for its name.
void doubleclickM(t_viewer *v, symbol *col, t_rowref rr)
{
    t_dependencies *x = controllerOf(v);
    t_dependency *d = rowDependency(x, rr);
    if (!d)
        return;
    if (col == S("sources")) {
        const std::vector<symbol *> sources = sourcesOf(d);
        if (sources.empty())
            return;
        // A single source is taken without a menu; a negative result means the user chose none.
        const long chosen = sources.size() > 1 ? chooseSource(sources) : 0;
        if (chosen < 0)
            return;
        // The last test tells sourcePatcher whether this is the first source, the one place where
        // an empty name means the target.
        showFound(sourcePatcher(x, d, sources[size_t(chosen)], chosen == 0), d);
        return;
    }
    if (t_fourcc(d->type) == KIV_FOURCC('J', 'S', 'O', 'N') && d->path) {
        if (auto *p = static_cast<t_object *>(fileload_unique(d->name->name, d->path, t_fourcc(d->type), 1)))
            object_method(p, S("vis"));
        return;
    }
    std::string name = d->name ? d->name->name : "";
    if (isExternal(t_fourcc(d->type)))
        if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
            name.erase(dot);
    const std::string query = "ezquery name is " + name;
    // The application object is reached through the thing of its symbol; while nothing is bound
    // there, no browser opens.
    if (t_object *kiv = S("kiv")->thing) {
        t_atom a[2];
        atom_setsym(a, S("@default_query"));
        atom_setsym(a + 1, gensym(query.c_str()));
        object_method_typed(kiv, S("newfilebrowser"), 2, a, nullptr);
    }
}

// ---- controller ----

t_dependencyprefs *savedPrefs(t_object *target)
{
    // The class name is checked before the cast. Its spelling must stay the same here, in
    // savePrefs and in dependencies_initclass.
    t_object *p = nullptr;
    if (object_obex_lookup(target, S("dependencies_editor_prefs"), &p) == KERNEL_ERR_NONE && p &&
        object_classname(p) == S("dependencyprefrences"))
        return reinterpret_cast<t_dependencyprefs *>(p);
    return nullptr;
}

// Starts with the same rectangle and toggles as dependenciesNew uses when nothing was saved, so
// both sets of defaults should change together.
void *prefsNew()
{
    auto *p = static_cast<t_dependencyprefs *>(object_alloc(s_prefsClass));
    if (p) {
        p->rect[0] = 200, p->rect[1] = 100, p->rect[2] = 585, p->rect[3] = 380;
        p->showobjects = p->showfoldercontents = 0;
    }
    return p;
}

// Expects a target that is not null. It makes the window and the viewer but no rows; those come
// with the first update, which showController runs after storing the controller.
void *dependenciesNew(t_object *target)
{
    auto *x = static_cast<t_dependencies *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The pointers are set before anything else is made, since releaseController reads them
    // whenever the object is freed.
    x->windowpatcher = nullptr;
    x->viewer = nullptr;
    x->target = target;
    x->rows = new std::vector<Row>;
    x->rowcount = 0;
    x->list = jpatcher_getdependencylist(target);
    double rect[4] = {200, 100, 585, 380};
    x->showobjects = x->showfoldercontents = 0;
    // Settings kept from an earlier window replace the defaults before the window patcher is made
    // from rect.
    if (t_dependencyprefs *p = savedPrefs(target)) {
        std::copy(p->rect, p->rect + 4, rect);
        x->showobjects = p->showobjects;
        x->showfoldercontents = p->showfoldercontents;
    }
    symbol *name = jpatcher_get_name(target);
    char title[1024];
    snprintf_tr(title, sizeof title, "%s Dependencies", mayquote(name ? name->name : ""));
    x->windowpatcher = newWindowPatcher(rect, title, "dependencieswindow");
    if (x->windowpatcher) {
        // Attaching makes the patcher's messages reach notifyM, which is how the controller learns
        // that the window was closed.
        object_attach_byptr_register(x, x->windowpatcher, CLASS_NOBOX);
        t_object *box = newViewerBox(x->windowpatcher, "dpviewer", rect[2], rect[3]);
        // Checked before the cast, because a box of another class does not have the t_viewer
        // layout. On failure the window stays, without a viewer.
        if (box && object_classname(box) == S("dpviewer")) {
            x->viewer = reinterpret_cast<t_viewer *>(box);
            x->viewer->controller = &x->ob;
            object_attach_byptr_register(x, box, CLASS_NOBOX);
        } else {
            object_error(&x->ob, "could not make dpviewer");
        }
    }
    // Attached so that freeing the target also ends this controller and its window.
    object_attach_byptr_register(x, target, CLASS_NOBOX);
    return x;
}

t_toolcontroller *common(t_dependencies *x) { return reinterpret_cast<t_toolcontroller *>(x); }

// With the window still open, releaseController cuts the viewer's link to this controller before
// the rows are deleted, so a late cell message cannot read them.
void dependenciesFree(t_dependencies *x)
{
    releaseController(common(x), "dependencies_editor");
    delete x->rows;
    x->rows = nullptr;
}

// Called through heardFree when the window closes. It reuses the settings object stored with the
// target, or makes one the first time; without a target there is nowhere to keep it.
void savePrefs(t_dependencies *x)
{
    if (!x->target || !s_prefsClass)
        return;
    t_dependencyprefs *p = savedPrefs(x->target);
    if (!p) {
        p = static_cast<t_dependencyprefs *>(object_new(CLASS_NOBOX, S("dependencyprefrences")));
        if (!p)
            return;
        // Stored without OBJ_FLAG_REF, unlike the controller in showController.
        object_obex_store(x->target, S("dependencies_editor_prefs"), &p->ob);
    }
    windowRect(x->windowpatcher, p->rect);
    p->showobjects = x->showobjects;
    p->showfoldercontents = x->showfoldercontents;
}

void *notifyM(t_dependencies *x, symbol *, symbol *msg, void *sender, void *)
{
    auto save = [](t_toolcontroller *c) { savePrefs(reinterpret_cast<t_dependencies *>(c)); };
    // After object_free x is gone, so nothing may touch it past this point.
    if (heardFree(common(x), msg, sender, save))
        object_free(x);
    return nullptr;
}

// With nothing selected, row 0 goes to rowDependency and comes back as null.
t_dependency *selectedDependency(t_dependencies *x)
{
    return x->viewer ? rowDependency(x, rowref(firstSelectedRow(x->viewer->dv))) : nullptr;
}

// format must hold exactly one %ld. The number is the patcher's count plus one, so with two
// dependencies the next file entry is named "Dependency_3". The user then edits that name in the
// table.
void addDependency(t_dependencies *x, const char *format, t_fourcc type)
{
    if (!x->target)
        return;
    char name[64];
    std::snprintf(name, sizeof name, format, jpatcher_getnumdependencies(x->target) + 1);
    jpatchercontroller_adddependency(jpatcher_get_controller(x->target), gensym(name), type);
    update(x);
}

void *addfiledependencyM(t_dependencies *x, symbol *, long, t_atom *)
{
    addDependency(x, "Dependency_%ld", 0);
    return nullptr;
}

void *addfolderdependencyM(t_dependencies *x, symbol *, long, t_atom *)
{
    addDependency(x, "Folder_%ld", kFolder);
    return nullptr;
}

// Removes explicit entries only. As in name_setvalueM, the patcher's index is found by name and
// type, since row numbers follow the filtered list.
void *removedependencyM(t_dependencies *x, symbol *, long, t_atom *)
{
    t_dependency *d = selectedDependency(x);
    if (!d || !(d->flags & DEPENDENCY_FLAG_EXPLICIT) || !x->target)
        return nullptr;
    const long index = jpatcher_getdependencyindex(x->target, d->name, t_fourcc(d->type));
    if (index >= 0)
        jpatchercontroller_removedependencyat(jpatcher_get_controller(x->target), index);
    update(x);
    return nullptr;
}

void *updatedependenciesM(t_dependencies *x, symbol *, long, t_atom *)
{
    update(x);
    return nullptr;
}

void *revealinfinderM(t_dependencies *x, symbol *, long, t_atom *)
{
    t_dependency *d = selectedDependency(x);
    if (!d || !d->path)
        return nullptr;
    if (auto *w = static_cast<t_object *>(object_new(CLASS_NOBOX, S("workspace")))) {
        // The path number is widened to pointer size because object_method passes its arguments
        // untyped. The workspace object serves just this one call.
        object_method(w, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(d->path)), d->name);
        object_free(w);
    }
    return nullptr;
}

// Flips the toggle and filters again. The new state lasts beyond the window, as savePrefs stores
// it when the window closes.
void *showobjectsM(t_dependencies *x, symbol *, long, t_atom *)
{
    x->showobjects = !x->showobjects;
    update(x);
    return nullptr;
}

void *showfoldercontentsM(t_dependencies *x, symbol *, long, t_atom *)
{
    x->showfoldercontents = !x->showfoldercontents;
    update(x);
    return nullptr;
}

// Null when the target is gone or has no view; undo and redo then do nothing and appear disabled.
t_object *targetView(t_dependencies *x) { return x->target ? jpatcher_get_firstview(x->target) : nullptr; }

// Serves both undo and redo: s is the message that arrived and is passed on under the same name,
// so the target patcher's history changes, not this window's.
void *undoRedo(t_dependencies *x, symbol *s, long ac, t_atom *av)
{
    if (t_object *view = targetView(x))
        object_method_typed(view, s, ac, av, nullptr);
    return nullptr;
}

// Gives 1 or 0 for a command's state. Undo and redo take the answer from the target's view, and
// commands without a condition here count as enabled.
long enabled(t_dependencies *x, symbol *name)
{
    if (name == S("removedependency")) {
        t_dependency *d = selectedDependency(x);
        return d && (d->flags & DEPENDENCY_FLAG_EXPLICIT) ? 1 : 0;
    }
    if (name == S("revealinfinder"))
        return selectedDependency(x) ? 1 : 0;
    if (name == S("undo") || name == S("redo")) {
        t_object *view = targetView(x);
        return view ? long(reinterpret_cast<intptr_t>(object_method(view, S("updatecommand"), name, nullptr))) : 0;
    }
    return 1;
}

// Sets handled only for the commands in the table and leaves it alone for others. The returned
// pointer carries the 1 or 0 from enabled, not an address. A new command must be added here as
// well as in dependencies_initclass.
void *updatecommandM(t_dependencies *x, symbol *name, long *handled)
{
    static const char *const kCommands[] = {"addfiledependency", "addfolderdependency", "removedependency",
                                            "updatedependencies", "revealinfinder", "showobjects",
                                            "showfoldercontents", "undo", "redo"};
    for (const char *c : kCommands)
        if (name == S(c)) {
            if (handled)
                *handled = 1;
            return reinterpret_cast<void *>(intptr_t(enabled(x, name)));
        }
    return nullptr;
}

// Reads s_viewerClass, which is set at registration; while it is null, newViewer returns null. The
// final true asks for translated column labels.
void *viewerNew(symbol *, long argc, t_atom *argv)
{
    return newViewer(s_viewerClass, argc, argv, kColumns, std::size(kColumns), true);
}

} // namespace

extern "C" {

void dependencies_initclass(void)
{
    if (s_class)
        return;
    jdataview_initclass();
    // The cell messages are added before registerViewerClass makes the class available. If the
    // viewer class cannot be made, the other classes are still set up.
    if (t_class *c = newViewerClass("dpviewer", as_method(viewerNew))) {
        class_addmethod(c, as_method(getcelltextM), "getcelltext", A_CANT, 0);
        class_addmethod(c, as_method(getcellfiletypesM), "getcellfiletypes", A_CANT, 0);
        class_addmethod(c, as_method(name_rowcomponentM), "name_rowcomponent", A_CANT, 0);
        class_addmethod(c, as_method(name_setvalueM), "name_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(doubleclickM), "doubleclick", A_CANT, 0);
        s_viewerClass = registerViewerClass(c);
    }
    if (t_class *c = class_new("dependencyprefrences", as_method(prefsNew), nullptr, sizeof(t_dependencyprefs),
                               nullptr, 0)) {
        class_register(CLASS_NOBOX, c);
        s_prefsClass = c;
    }
    t_class *c = class_new("dependencies", as_method(dependenciesNew), as_method(dependenciesFree),
                           sizeof(t_dependencies), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, as_method(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(addfiledependencyM), "addfiledependency", A_GIMME, 0);
    class_addmethod(c, as_method(addfolderdependencyM), "addfolderdependency", A_GIMME, 0);
    class_addmethod(c, as_method(removedependencyM), "removedependency", A_GIMME, 0);
    class_addmethod(c, as_method(updatedependenciesM), "updatedependencies", A_GIMME, 0);
    class_addmethod(c, as_method(revealinfinderM), "revealinfinder", A_GIMME, 0);
    class_addmethod(c, as_method(showobjectsM), "showobjects", A_GIMME, 0);
    class_addmethod(c, as_method(showfoldercontentsM), "showfoldercontents", A_GIMME, 0);
    class_addmethod(c, as_method(undoRedo), "undo", A_GIMME, 0);
    class_addmethod(c, as_method(undoRedo), "redo", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    for (const char *s : {"name", "sources", "type", "yes", "ov9factoryexternal"})
        gensym(s);
    // Set last, so if the controller class could not be made this stays null and dependencies_show
    // stops.
    s_class = c;
}

// Sets up the classes on first use, then leaves it to showController to find or make the
// controller. The lambda captures nothing, so it converts to the plain function pointer needed
// there.
void dependencies_show(t_object *patcher)
{
    if (!patcher)
        return;
    dependencies_initclass();
    if (!s_class)
        return;
    showController(patcher, "dependencies_editor", "dependencies",
                   [](t_toolcontroller *c) { update(reinterpret_cast<t_dependencies *>(c)); });
}

} // extern "C"
