// The data view object "jdataview": columns, sections of ordered rows and the
// table's settings. It never stores what a cell shows: its client answers
// (jdataview_client.cpp); its components, one per patcher view, show it and
// hear of every change by a named notification.
#include <algorithm>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using kiv::dataview::asColumn;
using kiv::dataview::columnObject;
using kiv::dataview::asDataView;
using kiv::dataview::DataViewComponentHost;
using kiv::objsys::as_method;

namespace {

t_class *s_dvclass = nullptr;
t_class *s_colclass = nullptr;
// Null stands for the built-in dataviewcomponent_new.
kiv::dataview::ComponentFactory s_factory = nullptr;

t_jdataview *dvOf(t_object *x) { return x ? asDataView(x) : nullptr; }

// The association pointer and the icon are only borrowed: freeSection releases the row map and the
// record, not these two.
t_jdv_section *newSection(symbol *name, void *assoc, t_jsurface *icon, char open, char headervisible)
{
    auto *s = new t_jdv_section{};
    s->name = name;
    s->open = open;
    s->headervisible = headervisible;
    s->rows = indexmap_new();
    s->assoc = assoc;
    s->icon = icon;
    return s;
}

void freeSection(t_jdv_section *s)
{
    if (!s)
        return;
    if (s->rows)
        object_free(s->rows);
    delete s;
}

// Relies on sections never being empty: jdataview_new adds the default section and jdataview_clear
// keeps it.
t_jdv_section *firstSection(t_jdataview *x) { return x->sections->front(); }

// The view that has been listed longest. Calls that name no patcher view are answered by this one.
// The list itself must still exist.
DataViewComponentHost *firstComponent(t_jdataview *x)
{
    return x->components->empty() ? nullptr : x->components->front();
}

// A null view means the first component, but a view that is not listed gives null and does not
// fall back to another one. Callers that must not touch an arbitrary view therefore test pv
// themselves.
DataViewComponentHost *componentForView(t_jdataview *x, t_object *pv)
{
    if (!pv)
        return firstComponent(x);
    for (DataViewComponentHost *c : *x->components)
        if (c->getPatcherView() == pv)
            return c;
    return nullptr;
}

// Reaches a single component, so jdataview_patchervis can bring a new one up to date without
// disturbing those already shown.
void notifyOne(t_jdataview *x, DataViewComponentHost *c, const char *name, void *arg = nullptr)
{
    c->handleNotification(x, gensym(name), arg);
}

void dropNavCache(t_jdataview *x)
{
    delete x->navcache;
    x->navcache = nullptr;
}

// Run by the queue element. Several requests made before the queue is served end in one
// "cellschanged".
void redrawQueueFn(t_jdataview *x) { jdataview_notify(x, gensym("cellschanged"), nullptr); }

// Runs on the main thread: the row's position is looked up here, never on
// the thread that asked, since only the main thread may read the maps.
// Atoms: column name (or nothing for a row), row.
void redrawDeferred(t_jdataview *x, symbol *s, short argc, t_atom *argv)
{
    if (argc < 2)
        return;
    symbol *colname = atom_getsym(argv);
    auto rr = static_cast<t_rowref>(atom_getobj(argv + 1));
    // The selector says which kind of request this is. For "rowchanged" a column id of -1 is
    // expected; for a cell it means that the name no longer leads to a column.
    const bool row = s == gensym("rowchanged");
    const long colid = row ? -1 : jdataview_colname2id(&x->ob, colname);
    t_jdv_section *section = nullptr;
    const long index = jdataview_row2id(&x->ob, rr, &section);
    // The row or column may have been deleted between the request and this moment. Redrawing every
    // cell then covers whatever took its place.
    if (index == -1 || (colid == -1 && !row)) {
        jdataview_notify(x, gensym("cellschanged"), nullptr);
        return;
    }
    // The record lives on the stack, so handlers may use it only until the notification returns.
    t_celldesc desc{index, colid, section, 0};
    jdataview_notify(x, s, &desc);
}

// Packs the request into atoms for defer. An empty symbol stands for "no column", since the first
// atom has to hold a symbol. The row is carried as a bare pointer and is not looked at here.
void redrawRequest(t_jdataview *x, const char *name, symbol *colname, t_rowref rr)
{
    t_atom av[2];
    atom_setsym(av, colname ? colname : gensym(""));
    atom_setobj(av + 1, rr);
    defer(x, as_method(redrawDeferred), gensym(name), 2, av);
}

void deferredInit(t_jdataview *x, symbol *, short argc, t_atom *argv)
{
    if (argc < 1)
        return;
    // This pointer may be stale, so it is only compared with the listed ones until a match shows
    // that the component is still there.
    auto *c = static_cast<DataViewComponentHost *>(atom_getobj(argv));
    // The component may have gone with its view meanwhile.
    if (std::find(x->components->begin(), x->components->end(), c) != x->components->end())
        c->deferredInitHack();
}

// Makes the column and enters it in the list that keeps the order and in the two maps used for
// lookup. Null when the column class is not registered or no memory is left.
t_jcolumn *addColumn(t_jdataview *x, symbol *name, symbol *before, bool hidden)
{
    if (!s_colclass)
        return nullptr;
    auto *c = static_cast<t_jcolumn *>(object_alloc(s_colclass));
    if (!c)
        return nullptr;
    jcolumn_fill(c);
    c->dataview = &x->ob;
    c->name = name ? name : gensym("");
    c->insertbefore = before;
    auto at = x->columns->end();
    if (before) {
        // With columns a, b, c and before set to b, the result is a, new, b, c. A name that is not
        // found leaves the position at the end.
        auto it = x->columnsbyname->find(before);
        if (it != x->columnsbyname->end()) {
            auto pos = std::find(x->columns->begin(), x->columns->end(), it->second);
            if (pos != x->columns->end())
                at = pos;
        }
    }
    // A second column of the same name takes over the name entry; the older one can still be
    // reached by id and by position.
    x->columns->insert(at, c);
    (*x->columnsbyname)[c->name] = c;
    (*x->columnsbyid)[c->id] = c;
    // Written directly, since jcolumn_setvisible would send "visibilitychanged" for a column the
    // components have not been told about yet.
    if (hidden)
        c->hidden = 1;
    x->numcolumns++;
    // Sent last, so a handler already finds the column in the list, in both maps and in the count.
    jdataview_notify(x, gensym(hidden ? "columnadded_hidden" : "columnadded"), c);
    return c;
}

// ---- Messages ----

void showhiddenM(t_jdataview *x) { jdataview_notify(x, gensym("showallcolumns"), nullptr); }
void notifycomponentsM(t_jdataview *x, symbol *name, void *arg)
{
    if (name)
        jdataview_notify(x, name, arg);
}
// The fraction is cut off: a row height of 18.5 is reported as 18.
t_atom_long getheightM(t_jdataview *x) { return t_atom_long(x->rowheight); }

void *jdataview_newM() { return jdataview_new(); }

void jdataview_free(t_jdataview *x)
{
    // The sections are cleared last, so null here means that nothing is left to release.
    if (!x->sections)
        return;
    // The components hear of it while the data view is still whole: a
    // handler may ask it about its columns.
    if (x->components) {
        // This has to come before the list is dropped, since jdataview_notify reaches nobody once
        // components is null.
        if (x->inchange)
            jdataview_notify(x, gensym("wantfree"), nullptr);
        // Walks the list itself and not a copy, so dataViewFreed must not add or remove
        // components.
        for (DataViewComponentHost *c : *x->components)
            c->dataViewFreed();
        delete x->components;
        x->components = nullptr;
    }
    // The maps only point at columns. The columns themselves are freed through the two lists
    // below, since jdataview_deletecolumn moves a column from the first list to the second.
    delete x->columnsbyname;
    x->columnsbyname = nullptr;
    delete x->columnsbyid;
    x->columnsbyid = nullptr;
    for (t_jcolumn *c : *x->columns)
        object_free(c);
    delete x->columns;
    x->columns = nullptr;
    for (t_jcolumn *c : *x->retired)
        object_free(c);
    delete x->retired;
    x->retired = nullptr;
    // Freeing the queue element also drops a redraw still waiting in it, which would otherwise run
    // on a data view that is gone.
    if (x->redrawqelem)
        qelem_free(x->redrawqelem);
    x->redrawqelem = nullptr;
    dropNavCache(x);
    for (t_jdv_section *s : *x->sections)
        freeSection(s);
    delete x->sections;
    x->sections = nullptr;
}

void *jcolumn_newM()
{
    auto *c = s_colclass ? static_cast<t_jcolumn *>(object_alloc(s_colclass)) : nullptr;
    if (c)
        jcolumn_fill(c);
    return c;
}

} // namespace

// Returns the factory that was in force, never null, so a caller can wrap it or put it back later.
// Passing null restores the built-in one. Components that already exist are not replaced.
kiv::dataview::ComponentFactory kiv::dataview::dataview_setcomponentfactory(ComponentFactory f)
{
    ComponentFactory old = s_factory ? s_factory : &dataviewcomponent_new;
    s_factory = f;
    return old;
}

// Handlers run before this returns, so callers complete their change first and notify afterwards.
void jdataview_notify(t_jdataview *x, symbol *name, void *arg)
{
    if (!x || !name)
        return;
    // A type-ahead cache made before the rows changed could select a row
    // that is gone.
    if (name == gensym("numrowschanged"))
        dropNavCache(x);
    // The list is already gone during the later part of jdataview_free.
    if (!x->components)
        return;
    // A handler may take its own component out of the list.
    const std::vector<DataViewComponentHost *> all = *x->components;
    for (DataViewComponentHost *c : all)
        c->handleNotification(x, name, arg);
}

// Only takes the pointer out of the list; the component is not deleted. One that is not listed
// changes nothing.
void jdataview_forgetcomponent(t_object *dv, DataViewComponentHost *c)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !x->components)
        return;
    x->components->erase(std::remove(x->components->begin(), x->components->end(), c), x->components->end());
}

KIV_BEGIN_C

void jdataview_initclass(void)
{
    if (s_dvclass)
        return;
    // Sections keep their rows in index maps, so that class has to be registered before the first
    // section is made.
    indexmap_initclass();
    // If this fails the data view class is still registered, and addColumn then answers null.
    if (t_class *c = class_new("jcolumn", as_method(jcolumn_newM), nullptr, sizeof(t_jcolumn), nullptr, 0)) {
        class_register(CLASS_NOBOX, c);
        s_colclass = c;
    }
    t_class *c = class_new("jdataview", as_method(jdataview_newM), as_method(jdataview_free), sizeof(t_jdataview),
                           nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(showhiddenM), "showhidden", A_CANT, 0);
    class_addmethod(c, as_method(notifycomponentsM), "notifycomponents", A_CANT, 0);
    class_addmethod(c, as_method(getheightM), "getheight", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_dvclass = c;
}

t_object *jdataview_new(void)
{
    // The classes are registered on first use, so a client need not call jdataview_initclass
    // beforehand.
    if (!s_dvclass)
        jdataview_initclass();
    auto *x = s_dvclass ? static_cast<t_jdataview *>(object_alloc(s_dvclass)) : nullptr;
    if (!x)
        return nullptr;
    x->components = new std::vector<DataViewComponentHost *>();
    x->client = nullptr;
    x->columnsbyname = new std::unordered_map<symbol *, t_jcolumn *>();
    x->columnsbyid = new std::unordered_map<long, t_jcolumn *>();
    x->columns = new std::vector<t_jcolumn *>();
    // Holds columns that were deleted but may still be referred to by the client.
    x->retired = new std::vector<t_jcolumn *>();
    x->numcolumns = 0;
    x->rowheight = 18.0;
    x->rowcolor1 = t_jrgba{1, 1, 1, 1};
    x->rowcolor2 = t_jrgba{0.95, 0.95, 0.95, 1};
    x->selectcolor = t_jrgba{0, 0, 0, 0};
    x->bordercolor = t_jrgba{0, 0, 0, 0};
    x->hasbordercolor = 0;
    x->canselectmultiple = 0;
    x->inset = 0;
    x->autosizeright = 0;
    x->autosizebottom = 0;
    x->dragenabled = 0;
    x->fontname = preferences_getsym("system_fontname");
    x->fontsize = 14.0;
    x->columnheadercluemsg = nullptr;
    x->autosizerightcolumn = 0;
    x->customselectcolor = 0;
    x->redrawqelem = qelem_new(x, as_method(redrawQueueFn));
    x->columnheaderheight = 22.0;
    x->drawgrid = 1;
    x->rowinsettop = 0;
    x->rowinsetbottom = 0;
    x->borderthickness = 0;
    x->keyfocusable = 1;
    x->enabledeletekey = 0;
    x->usegradient = 0;
    x->inchange = 0;
    x->horizscrollvisible = 1;
    x->vertscrollvisible = 1;
    x->scrollvisibleset = 0;
    x->overridefocus = 0;
    x->usesystemfont = 1;
    x->searchcolumn = nullptr;
    x->returnkeycolumn = nullptr;
    x->navcache = nullptr;
    x->usecharheightfont = 0;
    x->sections = new std::vector<t_jdv_section *>();
    // The default section, open and without a header. firstSection and the row calls that name no
    // section depend on it.
    x->sections->push_back(newSection(gensym("default"), nullptr, nullptr, 1, 0));
    x->paintcellseparator = 0;
    x->pendingsortcolumn = nullptr;
    return &x->ob;
}

void jdataview_setclient(t_object *dv, t_object *client)
{
    if (t_jdataview *x = dvOf(dv))
        x->client = client;
}

// Makes a component for the view, brings it to the current settings, lists it, and hands it
// requests that were waiting for a view.
void jdataview_patchervis(t_object *dv, t_object *pv, t_object *box)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    kiv::dataview::ComponentFactory make = s_factory ? s_factory : &dataviewcomponent_new;
    DataViewComponentHost *c = make(x);
    if (!c)
        return;
    if (x->usecharheightfont)
        notifyOne(x, c, "usecharheight");
    c->patchervis(pv);
    if (pv && c->asComponent())
        object_method(pv, gensym("setcontainedcomponent"), box, c->asComponent());
    // The component did not exist when these settings were made, so their names are sent as if
    // each had just changed. It is not listed yet, so the other components do not hear them.
    for (const char *name : {"rowheightchanged", "fontnamechanged", "fontsizechanged", "canselectchanged", "update",
                             "keyfocuschanged", "borderchanged"})
        notifyOne(x, c, name);
    x->components->push_back(c);
    // Applied only after jdataview_setscrollvisible has been called; until then the component
    // keeps its own setting.
    if (x->scrollvisibleset)
        c->setScrollVisible(x->vertscrollvisible, x->horizscrollvisible);
    // jdataview_sortcolumn leaves a column here when there is no view. It is cleared before it is
    // sent, so one component takes the request and later ones do not repeat it.
    if (t_jcolumn *pending = x->pendingsortcolumn) {
        x->pendingsortcolumn = nullptr;
        notifyOne(x, c, "sortcolumn", pending);
    }
    t_atom a;
    atom_setobj(&a, c);
    // Runs after the present work is done. By then the component may be gone, which is why
    // deferredInit looks for it first.
    defer_low(x, as_method(deferredInit), nullptr, 1, &a);
}

void jdataview_patcherinvis(t_object *dv, t_object *pv)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !x->components)
        return;
    for (auto it = x->components->begin(); it != x->components->end(); ++it) {
        if ((*it)->getPatcherView() == pv) {
            DataViewComponentHost *c = *it;
            // Leaves the list before patcherinvis is called, so notifications caused by that call
            // no longer reach it. The erase makes the iterator invalid, hence the return straight
            // after.
            x->components->erase(it);
            c->patcherinvis(pv);
            return;
        }
    }
}

// Answers 0 when neither edge follows the container, with width and height unwritten, and
// otherwise 1 or whatever the box's own method returns.
long jdataview_containersize(t_object *dv, t_object *box, double *width, double *height, double newwidth,
                             double newheight)
{
    t_jdataview *x = dvOf(dv);
    if (!x || (!x->autosizeright && !x->autosizebottom))
        return 0;
    if (box) {
        if (method m = object_getmethod(box, gensym("containersizechange"))) {
            using Fn = long (*)(t_object *, double *, double *, char, char, double, double);
            // The method is cast to its exact signature because doubles and chars have to be
            // passed with their real types.
            return reinterpret_cast<Fn>(m)(box, width, height, x->autosizeright, x->autosizebottom, newwidth,
                                           newheight);
        }
    }
    // Without such a method the new size is passed on as it is. The position of the box is not
    // subtracted, unlike in jdataview_containersizechange.
    if (x->autosizeright && width)
        *width = newwidth;
    if (x->autosizebottom && height)
        *height = newheight;
    return 1;
}

// Treats the new width and height as the right and bottom edges in the box's own coordinates: a
// box at x 20 with a new width of 300 becomes 280 wide. A side that does not follow keeps its
// size, and its output is not written.
long jdataview_containersizechange(t_object *box, double *width, double *height, char autoright, char autobottom,
                                   double newwidth, double newheight)
{
    t_rect r{};
    if (!box || jbox_get_patching_rect(box, &r) != KERNEL_ERR_NONE)
        return 1;
    double w = r.width, h = r.height;
    if (autoright) {
        w = newwidth - r.x;
        if (width)
            *width = w;
    }
    if (autobottom) {
        h = newheight - r.y;
        if (height)
            *height = h;
    }
    r.width = w;
    r.height = h;
    jbox_set_patching_rect(box, &r);
    return 1;
}

// ---- Sections ----

t_jdv_section *jdataview_newsection(t_object *dv, const char *name, void *assoc, t_jsurface *icon, char open,
                                    char headervisible)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return nullptr;
    t_jdv_section *s = newSection(gensym(name ? name : ""), assoc, icon, open, headervisible);
    // The section belongs to the data view and ends with it or with jdataview_clear. No
    // notification goes out here; adding a row to it sends one.
    x->sections->push_back(s);
    return s;
}

long jdataview_numsections(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    return x ? long(x->sections->size()) : 0;
}

t_jdv_section *jdataview_getnthsection(t_object *dv, long index)
{
    t_jdataview *x = dvOf(dv);
    // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
    // Index 0 is the default section.
    if (!x || index < 0 || size_t(index) >= x->sections->size())
        return nullptr;
    return (*x->sections)[size_t(index)];
}

char jdataview_section_isopen(t_object *, t_jdv_section *s) { return s ? s->open : 0; }
char jdataview_section_headervisible(t_object *, t_jdv_section *s) { return s ? s->headervisible : 0; }
symbol *jdataview_section_getname(t_object *, t_jdv_section *s) { return s ? s->name : nullptr; }
t_jsurface *jdataview_section_geticon(t_object *, t_jdv_section *s) { return s ? s->icon : nullptr; }
long jdataview_section_getnumrows(t_object *, t_jdv_section *s) { return s ? indexmap_getsize(s->rows) : 0; }

void jdataview_section_setopen(t_object *dv, t_jdv_section *s, char open)
{
    t_jdataview *x = dvOf(dv);
    // The two states are compared as truth values, so going from 1 to 2 is no change.
    if (!x || !s || (s->open != 0) == (open != 0))
        return;
    s->open = open;
    // Opening or closing changes how many rows can be seen, so it is announced like an added or
    // removed row. That also drops the type-ahead cache.
    jdataview_notify(x, gensym("numrowschanged"), nullptr);
}

void jdataview_scrolltosection(t_object *dv, t_jdv_section *s)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !s)
        return;
    const std::vector<DataViewComponentHost *> all = *x->components;
    for (DataViewComponentHost *c : all)
        c->scrollToSection(s);
}

void jdataview_scrolltotop(t_object *dv)
{
    if (t_jdataview *x = dvOf(dv))
        jdataview_scrolltosection(dv, firstSection(x));
}

// ---- Rows ----

void jdataview_addrow(t_object *dv, t_rowref rr)
{
    if (t_jdataview *x = dvOf(dv))
        jdataview_addrowtosection(dv, firstSection(x), rr);
}

void jdataview_addrows(t_object *dv, long count, t_rowref *rrs)
{
    if (t_jdataview *x = dvOf(dv))
        jdataview_addrowstosection(dv, firstSection(x), count, rrs);
}

void jdataview_addrowtosection(t_object *dv, t_jdv_section *s, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !s)
        return;
    indexmap_append(s->rows, rr);
    jdataview_notify(x, gensym("numrowschanged"), nullptr);
}

// Sends one notification for the whole batch: 1000 rows passed here cause one, while 1000 calls of
// jdataview_addrowtosection cause 1000.
void jdataview_addrowstosection(t_object *dv, t_jdv_section *s, long count, t_rowref *rrs)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !s)
        return;
    indexmap_append_multi(s->rows, count, rrs);
    jdataview_notify(x, gensym("numrowschanged"), nullptr);
}

// Looks in the default section only, as jdataview_deleterows does. The notification goes out
// whether or not the row was there.
void jdataview_deleterow(t_object *dv, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    indexmap_delete(firstSection(x)->rows, rr);
    jdataview_notify(x, gensym("numrowschanged"), nullptr);
}

void jdataview_deleterows(t_object *dv, long count, t_rowref *rrs)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    indexmap_delete_multi(firstSection(x)->rows, count, rrs);
    jdataview_notify(x, gensym("numrowschanged"), nullptr);
}

static void deleteSelectionOf(t_jdataview *x, DataViewComponentHost *c)
{
    if (!c)
        return;
    // The component hands over an array that ends in null and has to be freed here.
    void **sel = c->getSelection();
    if (!sel)
        return;
    long n = 0;
    // The length comes from the terminator: for a, b, null the count is 2.
    while (sel[n])
        ++n;
    jdataview_deleterows(&x->ob, n, sel);
    // The component whose rows went deselects, not always the first one.
    c->deselect();
    sysmem_freeptr(sel);
}

void jdataview_deleteselectedrows(t_object *dv)
{
    if (t_jdataview *x = dvOf(dv))
        deleteSelectionOf(x, firstComponent(x));
}

void jdataview_deleteselectedrowsforview(t_object *dv, t_object *pv)
{
    t_jdataview *x = dvOf(dv);
    // A null view is refused here, because componentForView would take it to mean the first
    // component and rows would go from a view nobody named.
    if (x && pv)
        deleteSelectionOf(x, componentForView(x, pv));
}

void jdataview_clear(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    for (t_jdv_section *s : *x->sections)
        indexmap_clear(s->rows);
    // Starts at 1, since the default section has to stay. Pointers to the other sections that a
    // client still holds end here.
    for (size_t i = 1; i < x->sections->size(); ++i)
        freeSection((*x->sections)[i]);
    // The freed pointers leave the list before the notification, so handlers do not meet them.
    x->sections->resize(1);
    jdataview_notify(x, gensym("numrowschanged"), nullptr);
}

// Counts the rows of closed sections as well.
long jdataview_getnumrows(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return 0;
    long n = 0;
    for (t_jdv_section *s : *x->sections)
        n += indexmap_getsize(s->rows);
    return n;
}

// The index counts within a section, not over the table: with sections of 3 and 4 rows, the first
// row of the second gives 0 and that section. A row that is not found gives -1 with the first
// section, so test the index and not the section. With a null data view the section is not
// written.
long jdataview_row2id(t_object *dv, t_rowref rr, t_jdv_section **section)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return -1;
    for (t_jdv_section *s : *x->sections) {
        long index = -1;
        if (indexmap_indexfromdata(s->rows, rr, &index) == KERNEL_ERR_NONE) {
            if (section)
                *section = s;
            return index;
        }
    }
    if (section)
        *section = firstSection(x);
    return -1;
}

t_rowref jdataview_id2row(t_object *, t_jdv_section *s, long index)
{
    return s ? indexmap_datafromindex(s->rows, index) : nullptr;
}

// The rows come from the first component and not from the index maps, so without a view the answer
// is null even when there are rows. The caller frees the array.
t_rowref *jdataview_getallrows(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    DataViewComponentHost *c = x ? firstComponent(x) : nullptr;
    if (!c)
        return nullptr;
    std::vector<t_rowref> all;
    for (t_jdv_section *s : *x->sections) {
        long count = 0;
        void **rows = c->getRowsForSection(s, &count);
        if (!rows)
            continue;
        for (long i = 0; i < count && rows[i]; ++i)
            all.push_back(rows[i]);
        sysmem_freeptr(rows);
    }
    // One extra cleared element ends the array with null. When there are no rows the caller still
    // gets an array, holding just that terminator.
    auto *out = reinterpret_cast<t_rowref *>(sysmem_newptrclear((all.size() + 1) * sizeof(t_rowref)));
    if (out && !all.empty())
        std::memcpy(out, all.data(), all.size() * sizeof(t_rowref));
    return out;
}

void jdataview_showrow(t_object *dv, t_rowref rr)
{
    if (t_jdataview *x = dvOf(dv))
        jdataview_notify(x, gensym("showrow"), rr);
}

void jdataview_redrawrow(t_object *dv, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    // A null row asks for the whole table. This goes through the queue element, so repeated
    // requests merge into one redraw.
    if (!rr) {
        qelem_set(x->redrawqelem);
        return;
    }
    redrawRequest(x, "rowchanged", nullptr, rr);
}

void jdataview_redrawcell(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    // Without both a column and a row no single cell can be named, so the whole table is redrawn.
    if (!colname || colname == gensym("") || !rr) {
        qelem_set(x->redrawqelem);
        return;
    }
    redrawRequest(x, "1cellchanged", colname, rr);
}

void jdataview_enablerow(t_object *dv, t_rowref rr, long enabled)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    // The -1 in the second place means that no single column is meant. The row is looked up and
    // the notifications are sent on the calling thread, unlike the redraw calls, so this belongs
    // on the main thread.
    t_celldesc desc{-1, -1, nullptr, enabled};
    desc.row = jdataview_row2id(dv, rr, &desc.section);
    // The new state goes out first and the redraw second, so the redraw already finds it. An
    // unknown row is sent as -1.
    jdataview_notify(x, gensym("rowenabled"), &desc);
    jdataview_notify(x, gensym("rowchanged"), &desc);
}

void jdataview_enablecell(t_object *dv, symbol *colname, t_rowref rr, long enabled)
{
    t_jdataview *x = dvOf(dv);
    t_object *col = x ? jdataview_getnamedcolumn(dv, colname) : nullptr;
    if (!col)
        return;
    t_celldesc desc{-1, asColumn(col)->id, nullptr, enabled};
    desc.row = jdataview_row2id(dv, rr, &desc.section);
    jdataview_notify(x, gensym("cellenabled"), &desc);
    jdataview_notify(x, gensym("1cellchanged"), &desc);
}

// ---- Columns ----

t_object *jdataview_addcolumn(t_object *dv, symbol *name, symbol *before)
{
    t_jdataview *x = dvOf(dv);
    t_jcolumn *c = x ? addColumn(x, name, before, false) : nullptr;
    return c ? columnObject(c) : nullptr;
}

t_object *jdataview_addcolumn_hidden(t_object *dv, symbol *name, symbol *before)
{
    t_jdataview *x = dvOf(dv);
    t_jcolumn *c = x ? addColumn(x, name, before, true) : nullptr;
    return c ? columnObject(c) : nullptr;
}

void jdataview_deletecolumn(t_object *dv, t_object *col)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !col)
        return;
    t_jcolumn *c = asColumn(col);
    auto pos = std::find(x->columns->begin(), x->columns->end(), c);
    // Also stops a column of another data view, or one that was deleted before.
    if (pos == x->columns->end())
        return;
    // Sent while the column is still in the list and in the maps, so handlers can look it up.
    jdataview_notify(x, gensym("columndeleted"), c);
    // Searched again, because a handler may have changed the list and made the first iterator
    // invalid.
    pos = std::find(x->columns->begin(), x->columns->end(), c);
    if (pos != x->columns->end())
        x->columns->erase(pos);
    x->numcolumns--;
    auto byname = x->columnsbyname->find(c->name);
    // A newer column of the same name may own this entry by now; it must then stay.
    if (byname != x->columnsbyname->end() && byname->second == c)
        x->columnsbyname->erase(byname);
    x->columnsbyid->erase(c->id);
    // Nothing may keep pointing at a column that is gone.
    if (x->searchcolumn == c)
        x->searchcolumn = nullptr;
    if (x->returnkeycolumn == c)
        x->returnkeycolumn = nullptr;
    if (x->pendingsortcolumn == c)
        x->pendingsortcolumn = nullptr;
    if (jdataview_getsortrec()->column == c)
        jdataview_getsortrec()->column = nullptr;
    dropNavCache(x);
    // The client may still hold the column: it stays allocated, cut off from
    // the data view, until the data view goes.
    c->dataview = nullptr;
    x->retired->push_back(c);
}

long jdataview_getnumcolumns(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    return x ? x->numcolumns : 0;
}

t_object *jdataview_getnamedcolumn(t_object *dv, symbol *name)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !name)
        return nullptr;
    auto it = x->columnsbyname->find(name);
    return it == x->columnsbyname->end() ? nullptr : columnObject(it->second);
}

t_object *jdataview_id2column(t_object *dv, long id)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return nullptr;
    auto it = x->columnsbyid->find(id);
    return it == x->columnsbyid->end() ? nullptr : columnObject(it->second);
}

symbol *jdataview_id2colname(t_object *dv, long id)
{
    t_object *c = jdataview_id2column(dv, id);
    return c ? asColumn(c)->name : nullptr;
}

long jdataview_colname2id(t_object *dv, symbol *name)
{
    t_object *c = jdataview_getnamedcolumn(dv, name);
    return c ? asColumn(c)->id : -1;
}

// The position in the data view's own list. jdataview_getnthcolumn asks the first component before
// it uses that list, so the two can disagree when the component keeps another order.
long jdataview_colname2index(t_object *dv, symbol *name)
{
    t_jdataview *x = dvOf(dv);
    t_object *c = jdataview_getnamedcolumn(dv, name);
    if (!c)
        return -1;
    auto pos = std::find(x->columns->begin(), x->columns->end(), asColumn(c));
    return pos == x->columns->end() ? -1 : long(pos - x->columns->begin());
}

t_object *jdataview_getnthcolumn(t_object *dv, long index)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return nullptr;
    if (DataViewComponentHost *c = firstComponent(x)) {
        // An id that leads to no column falls through to the data view's own order.
        if (t_object *col = jdataview_id2column(dv, c->getColumnIdOfIndex(index, false)))
            return col;
    }
    if (index < 0 || size_t(index) >= x->columns->size())
        return nullptr;
    return columnObject((*x->columns)[size_t(index)]);
}

// The caller owns the new dictionary, also when the data view is null and the result is -1.
// Without a view the dictionary stays empty and the result is still 0.
long jdataview_savecolumnwidths(t_object *dv, t_dictionary **d)
{
    t_jdataview *x = dvOf(dv);
    if (!d)
        return -1;
    *d = dictionary_new();
    if (!x || !*d)
        return -1;
    if (DataViewComponentHost *c = firstComponent(x))
        c->appendColumnInfo(*d);
    return 0;
}

void jdataview_restorecolumnwidths(t_object *dv, t_dictionary *d)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !d)
        return;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &n, &keys) != KERNEL_ERR_NONE)
        return;
    for (long i = 0; i < n; ++i) {
        t_object *col = jdataview_getnamedcolumn(dv, keys[i]);
        t_atom_long width = 0;
        // Keys without a column and values that cannot be read as a number are skipped, so a
        // dictionary saved with another set of columns can still be applied.
        if (!col || dictionary_getlong(d, keys[i], &width) != KERNEL_ERR_NONE)
            continue;
        // Width 0 stands for a hidden column. The stored width is not overwritten, so the column
        // has a usable one when it is shown again.
        if (width == 0) {
            jcolumn_setvisible(col, 0);
        } else {
            jcolumn_setvisible(col, 1);
            jcolumn_setwidth(col, long(width));
        }
    }
    dictionary_freekeys(d, n, keys);
}

// ---- Selection and scrolling (the components answer) ----

t_rowref *jdataview_getselectedrows(t_object *dv) { return jdataview_getselectedrowsforview(dv, nullptr); }

// The caller frees the array. A null view is answered by the first component.
t_rowref *jdataview_getselectedrowsforview(t_object *dv, t_object *pv)
{
    t_jdataview *x = dvOf(dv);
    DataViewComponentHost *c = x ? componentForView(x, pv) : nullptr;
    return c ? c->getSelection() : nullptr;
}

long jdataview_selectedrowcount(t_object *dv) { return jdataview_selectedrowcountforview(dv, nullptr); }

long jdataview_selectedrowcountforview(t_object *dv, t_object *pv)
{
    t_jdataview *x = dvOf(dv);
    DataViewComponentHost *c = x ? componentForView(x, pv) : nullptr;
    return c ? c->selectedRowCount() : 0;
}

void jdataview_selectnone(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    if (DataViewComponentHost *c = x ? firstComponent(x) : nullptr)
        c->deselect();
}

void jdataview_selectallforview(t_object *dv, t_object *pv)
{
    t_jdataview *x = dvOf(dv);
    // A view has to be named; null selects nothing instead of falling back to the first component.
    if (DataViewComponentHost *c = x && pv ? componentForView(x, pv) : nullptr)
        c->selectAll();
}

long jdataview_selectcell(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return 0;
    t_celldesc desc{-1, jdataview_colname2id(dv, colname), nullptr, 0};
    desc.row = jdataview_row2id(dv, rr, &desc.section);
    jdataview_notify(x, gensym("selectcell"), &desc);
    // The handlers do the selecting, so whether it worked is asked afterwards. An unknown column
    // or row is sent to them as -1.
    return jdataview_selected(dv, colname, rr);
}

void jdataview_selectcellinview(t_object *dv, t_object *pv, symbol *colname, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    DataViewComponentHost *c = x && pv ? componentForView(x, pv) : nullptr;
    if (!c)
        return;
    t_jdv_section *s = nullptr;
    const long index = jdataview_row2id(dv, rr, &s);
    // Selects the row in the named view alone; the jdataview_selectcell call after it notifies all
    // components.
    if (index >= 0)
        c->selectRowInSection(s, index);
    jdataview_selectcell(dv, colname, rr);
}

void jdataview_forcecellvisible(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    t_jdv_section *s = nullptr;
    const long index = jdataview_row2id(dv, rr, &s);
    // An unknown row ends the call, while an unknown column is passed on as -1.
    if (index < 0)
        return;
    const long colid = jdataview_colname2id(dv, colname);
    const std::vector<DataViewComponentHost *> all = *x->components;
    for (DataViewComponentHost *c : all)
        c->forceCellVisible(s, index, colid);
}

void jdataview_setscrollvisible(t_object *dv, long vertical, long horizontal)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    x->vertscrollvisible = vertical != 0;
    x->horizscrollvisible = horizontal != 0;
    // Records that a choice was made, so jdataview_patchervis applies it to components made later.
    x->scrollvisibleset = 1;
    const std::vector<DataViewComponentHost *> all = *x->components;
    for (DataViewComponentHost *c : all)
        c->setScrollVisible(x->vertscrollvisible, x->horizscrollvisible);
}

long jdataview_getsortcolumn(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    DataViewComponentHost *c = x ? firstComponent(x) : nullptr;
    // 0 is not the id of a column, since ids start at 1, so it can stand for having no view to
    // ask.
    return c ? c->getSortColumn() : 0;
}

void jdataview_sortcolumn(t_object *dv, symbol *colname, long fwd)
{
    t_jdataview *x = dvOf(dv);
    t_object *col = x ? jdataview_getnamedcolumn(dv, colname) : nullptr;
    if (!col)
        return;
    // Stored first, because the notification carries only the column and a handler has to read the
    // direction from it.
    asColumn(col)->sortdirection = fwd ? 1 : 0;
    // With no component to sort, the request waits for jdataview_patchervis. A second call before
    // that replaces the first.
    if (!x->components->empty())
        jdataview_notify(x, gensym("sortcolumn"), col);
    else
        x->pendingsortcolumn = asColumn(col);
}

void jdataview_resort(t_object *dv)
{
    if (t_jdataview *x = dvOf(dv))
        jdataview_notify(x, gensym("resort"), nullptr);
}

// The cut, copy and paste calls name no view, so the first component acts on them; without one
// they do nothing.
void jdataview_cellcut(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    if (DataViewComponentHost *c = x ? firstComponent(x) : nullptr)
        c->cellCut();
}

void jdataview_cellcopy(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    if (DataViewComponentHost *c = x ? firstComponent(x) : nullptr)
        c->cellCopy();
}

void jdataview_cellpaste(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    if (DataViewComponentHost *c = x ? firstComponent(x) : nullptr)
        c->cellPaste();
}

long jdataview_iscelltextselected(t_object *dv, char forpaste)
{
    t_jdataview *x = dvOf(dv);
    DataViewComponentHost *c = x ? firstComponent(x) : nullptr;
    return c && c->enableCellTextMenu(forpaste != 0) ? 1 : 0;
}

KIV_END_C
