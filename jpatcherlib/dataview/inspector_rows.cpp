// Which rows an inspector shows and in what order: the views (Basic, common,
// Recent, All, one category), the search text, the sections by category with
// their SVG icons, the row order and the category popup of the All tab.
// Main thread only.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/datetime.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jsvg.h"
#include "kiv/locatefile.h"
#include "kiv/objfree.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// The record of the sort in progress (one sort at a time, main thread).
const t_sortrec *s_sortrec = nullptr;

} // namespace

// Gives the rows a fixed order that doesn't depend on how the editors are stored. The comparison
// is by bytes, so capitals come before small letters. The pointers still belong to the inspector.
std::vector<t_attreditor *> jinspector_editorsbyname(t_jinspector *x)
{
    std::vector<t_attreditor *> v;
    if (!x->editors)
        return v;
    v.reserve(x->editors->size());
    for (auto &e : *x->editors)
        v.push_back(e.second);
    std::sort(v.begin(), v.end(),
              [](t_attreditor *a, t_attreditor *b) { return std::strcmp(a->name->name, b->name->name) < 0; });
    return v;
}

namespace {

// Both the sections of a view and the items of the category popup are made in this order, so the
// two agree. An inspector without categories gives an empty list, which lets callers loop without
// a check of their own.
std::vector<symbol *> categoriesByName(t_jinspector *x)
{
    std::vector<symbol *> v;
    if (!x->categories)
        return v;
    for (auto &c : *x->categories)
        v.push_back(c.first);
    std::sort(v.begin(), v.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return v;
}

long passBasic(t_jinspector *, t_attreditor *ed) { return ed->basic; }
long passAll(t_jinspector *, t_attreditor *ed) { return !attreditor_ispurgeableparameter(ed); }

long passCategory(t_jinspector *x, t_attreditor *ed)
{
    if (attreditor_ispurgeableparameter(ed))
        return 0;
    // The color category is chosen by the kind of editor, not by the row's own category, so it
    // gathers "rgba" attributes from all of them.
    if (x->category == g_insp.color) {
        t_object *first = attreditor_firstobject(ed);
        return first && object_attr_geteditortype(first, ed->name) == S("rgba");
    }
    if (attreditor_category(ed) == x->category || x->category == g_insp.all)
        return 1;
    // A category may also be the class name of the edited objects; then each row of that class
    // passes, whatever category the row has.
    return objectlist_classname(ed->list) == x->category;
}

std::string upper(const char *s)
{
    std::string u(s ? s : "");
    // Both sides of a search are cut to 511 bytes, so a longer search text matches by its
    // beginning only.
    if (u.size() > 511)
        u.resize(511);
    for (char &c : u)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Finds the text a row is known by, for searching and sorting. An empty or absent label falls back
// to the attribute name, so the result can be used without a null check as long as the editor has
// a name.
symbol *labelOf(t_attreditor *ed)
{
    if (symbol *l = attreditor_label(ed))
        return l;
    // Before the cells answer: the "label" attribute-attribute, else the name.
    symbol *l = nullptr;
    if (t_object *first = attreditor_firstobject(ed)) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_attr_getvalueof(first, ed->name, S("label"), &ac, &av) == 0 && ac > 0 && av &&
            atom_gettype(av) == A_SYM)
            l = atom_getsym(av);
        if (av)
            sysmem_freeptr(av);
    }
    return l && l->name[0] ? l : ed->name;
}

// Looks in both the attribute name and the label, first as typed and then with both sides in upper
// case. The text "col" thus finds "bgcolor" directly, and also a label "Color", where "COL" is
// found in "COLOR".
bool passSearch(t_jinspector *x, t_attreditor *ed)
{
    symbol *f = x->filter;
    if (!f || !f->name[0])
        return true;
    const char *name = ed->name->name;
    const char *label = labelOf(ed)->name;
    if (std::strstr(name, f->name) || std::strstr(label, f->name))
        return true;
    const std::string uf = upper(f->name);
    return upper(name).find(uf) != std::string::npos || upper(label).find(uf) != std::string::npos;
}

// A section title: ".svg" names lose the suffix.
std::string sectionTitle(symbol *name, bool *svg)
{
    std::string t = name->name;
    *svg = t.find(".svg") != std::string::npos;
    // For example, "color.svg" gives the title "color", and the flag tells the caller to fetch the
    // icon under the full name.
    if (*svg && t.size() >= 4)
        t.resize(t.size() - 4);
    return t;
}

symbol *tabNameOf(t_jinspector *x, long view)
{
    switch (view) {
    case 0: return g_insp.basic;
    case 1: {
        symbol *s = nullptr;
        // The name of the common tab is the controller's to give. It is asked only if it has the
        // method; otherwise the result is null.
        if (x->controller && zgetfn(x->controller, S("getcommontabname")))
            object_method(x->controller, S("getcommontabname"), &s);
        return s;
    }
    case 2: return g_insp.recent;
    case 3: return g_insp.all;
    default: return x->category;
    }
}

// The SVG images by name, kept until quit.
std::unordered_map<symbol *, t_jsurface *> *s_svgIcons = nullptr;

void freeSvgIcons(void *)
{
    if (!s_svgIcons)
        return;
    for (auto &e : *s_svgIcons)
        if (e.second)
            jgraphics_surface_destroy(e.second);
    delete s_svgIcons;
    s_svgIcons = nullptr;
}

t_jsurface *renderSvg(symbol *name)
{
    char filename[512];
    // The search gets a copy because the text of a symbol is shared and must not be altered.
    // strncpy leaves a long name unterminated, hence the explicit zero.
    std::strncpy(filename, name->name, sizeof filename - 1);
    filename[sizeof filename - 1] = 0;
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(filename, &path, &type, nullptr, 0) != 0)
        return nullptr;
    t_jsvg_drawing *d = jsvg_create_from_file(filename, path);
    if (!d)
        return nullptr;
    double w = 0, h = 0;
    jsvg_get_size(d, &w, &h);
    t_jsurface *surface = nullptr;
    // Rounds to the nearest pixel, so 15.5 becomes 16, while a size below 0.5 becomes 0 and gives
    // no surface.
    const int iw = int(w + 0.5), ih = int(h + 0.5);
    if (iw > 0 && ih > 0 && iw <= JGRAPHICS_MAX_IMAGE_SIDE && ih <= JGRAPHICS_MAX_IMAGE_SIDE)
        surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
    if (surface) {
        if (t_jgraphics *g = jgraphics_create(surface)) {
            jsvg_render(d, g);
            jgraphics_destroy(g);
        }
    }
    // The drawing is needed only for rendering and is released whether or not a surface was made.
    jsvg_destroy(d);
    return surface;
}

// Runs deferred after the category popup. It gets the category and not the section, because the
// view may have been rebuilt in between and the old section pointer with it; the lookup then finds
// the current section or none.
void showSectionLater(t_jinspector *x, symbol *category, short, t_atom *)
{
    if (!x->dv || !x->categories)
        return;
    auto it = x->categories->find(category);
    if (it == x->categories->end() || !it->second.section)
        return;
    t_jdv_section *want = it->second.section;
    for (long i = 0, n = jdataview_numsections(x->dv); i < n; ++i) {
        t_jdv_section *s = jdataview_getnthsection(x->dv, i);
        // Closes the other sections that have a visible header, so the chosen one stands out.
        // Sections without a visible header are left alone, since the user would have no header to
        // open them again.
        if (s && s != want && jdataview_section_headervisible(x->dv, s))
            jdataview_section_setopen(x->dv, s, 0);
    }
    jdataview_section_setopen(x->dv, want, 1);
    jdataview_scrolltosection(x->dv, want);
}

} // namespace

// The surface stays in the cache until quit, so callers must not destroy it. Null means there is
// no icon for the name.
t_jsurface *jinspector_svgicon_getcached(symbol *name)
{
    if (!name || !name->name[0])
        return nullptr;
    if (!s_svgIcons) {
        s_svgIcons = new std::unordered_map<symbol *, t_jsurface *>;
        // Installed together with the first creation of the map, hence once.
        quittask_install(as_method(freeSvgIcons), nullptr);
    }
    auto it = s_svgIcons->find(name);
    if (it != s_svgIcons->end())
        return it->second;
    t_jsurface *s = renderSvg(name);
    // A name that cannot be found or read is remembered as having no icon.
    (*s_svgIcons)[name] = s;
    return s;
}

// Rebuilds the whole list for a view: a predicate is chosen, each editor is tested, and only then
// are sections and rows created. Views 0 to 3 are the fixed tabs and 4 is the category in
// x->category, which must be set beforehand.
void jinspector_selectview(t_jinspector *x, long view)
{
    if (!x || view < 0 || view > 4)
        return;
    t_inspfilter pass = nullptr;
    switch (view) {
    case 0: pass = passBasic; break;
    case 1:
        // The controller hands back its own predicate for the common view through the pointer.
        if (x->controller && zgetfn(x->controller, S("getcommontabfiltermethod")))
            object_method(x->controller, S("getcommontabfiltermethod"), &pass);
        break;
    case 2: pass = jinspector_recentfilter; break;
    case 3: pass = passAll; break;
    default: pass = passCategory; break;
    }
    // Without a predicate (the common view of an inspector without a
    // controller) the rows stay as they are.
    if (!pass)
        return;
    // Stored before the check for a data view, so the choice is kept even when there is nothing to
    // fill yet.
    x->view = view;
    if (!x->dv)
        return;
    jdataview_clear(x->dv);
    if (x->categories)
        for (auto &c : *x->categories) {
            c.second.marked = 0;
            // Clearing the data view makes the old section pointers useless, and showSectionLater
            // takes null as "not shown".
            c.second.section = nullptr;
        }
    const std::vector<t_attreditor *> byName = jinspector_editorsbyname(x);
    for (t_attreditor *ed : byName) {
        // A row needs both the view's predicate and the search text. The flag is kept because the
        // second pass below reads it.
        ed->visible = pass(x, ed) && passSearch(x, ed) ? 1 : 0;
        if (ed->visible && x->categories) {
            auto it = x->categories->find(attreditor_category(ed));
            // Marks categories that have at least one visible row; the others get no section, so
            // no empty headers appear.
            if (it != x->categories->end())
                it->second.marked = 1;
        }
    }
    for (symbol *cat : categoriesByName(x)) {
        t_inspcategory &rec = (*x->categories)[cat];
        if (!rec.marked)
            continue;
        bool svg = false;
        const std::string title = sectionTitle(cat, &svg);
        rec.section = jdataview_newsection(x->dv, title.c_str(), nullptr, svg ? jinspector_svgicon_getcached(cat) : nullptr,
                                           1, 1);
    }
    for (t_attreditor *ed : byName) {
        if (!ed->visible || !x->categories)
            continue;
        auto it = x->categories->find(attreditor_category(ed));
        // Rows whose category isn't in the map have no section and are left out.
        if (it != x->categories->end() && it->second.section)
            jdataview_addrowtosection(x->dv, it->second.section, ed);
    }
    jdataview_resort(x->dv);
    jdataview_scrolltotop(x->dv);
    // A single category is not remembered here; jinspector_selectcategory does that itself under
    // the category's name.
    if (view <= 3)
        objectlist_savetabpreference(x->targets, tabNameOf(x, view));
}

// The fixed tab names lead to their view numbers, and any other name is taken as a category.
void jinspector_selectcategory(t_jinspector *x, symbol *name)
{
    if (!x || !name)
        return;
    if (name == g_insp.basic)
        jinspector_selectview(x, 0);
    else if (name == g_insp.common)
        jinspector_selectview(x, 1);
    else if (name == g_insp.recent)
        jinspector_selectview(x, 2);
    else if (name == g_insp.all)
        jinspector_selectview(x, 3);
    else {
        // Must be set before the view is selected, because passCategory compares against it.
        x->category = name;
        jinspector_selectview(x, 4);
        if (x->dv)
            jdataview_resort(x->dv);
        objectlist_savetabpreference(x->targets, name);
    }
}

// A null text is stored as the empty symbol, which passSearch treats as no filter.
void jinspector_setfilter(t_jinspector *x, symbol *text)
{
    if (!x)
        return;
    // The caller chooses the view again (the windows know which one).
    x->filter = text ? text : gensym("");
}

// Keeps only the pointer, so the record has to stay alive while jinspector_name_sort is in use.
// Until one is given, the sort runs forward.
void jinspector_sortdata(t_jinspector *, symbol *, void *sortrec) { s_sortrec = static_cast<const t_sortrec *>(sortrec); }

// Answers whether a goes before b, by the "order" attribute-attribute and then by label. Orders 0,
// -2, 2, -1, 1 come out as 1, 2, 0, -1, -2: positive ones have rank 0, none has rank 1, negative
// ones have rank 2 and count away from zero. Rows with equal orders are compared by label.
long jinspector_name_sort(t_attreditor *a, t_attreditor *b)
{
    auto orderOf = [](t_attreditor *ed) -> long {
        t_object *first = attreditor_firstobject(ed);
        return first ? long(object_attr_attr_getlong(first, ed->name, S("order"))) : 0;
    };
    // Positive orders first (ascending), then none, then negative (-1, -2, ...).
    auto rank = [](long o) { return o > 0 ? 0 : o == 0 ? 1 : 2; };
    const long oa = orderOf(a), ob = orderOf(b);
    int cmp = 0;
    if (rank(oa) != rank(ob))
        cmp = rank(oa) < rank(ob) ? -1 : 1;
    else if (oa > 0 && oa != ob)
        cmp = oa < ob ? -1 : 1;
    else if (oa < 0 && oa != ob)
        cmp = oa > ob ? -1 : 1;
    else
        cmp = std::strcmp(labelOf(a)->name, labelOf(b)->name);
    // A backward sort turns the whole order round, ranks included, so negative orders then come
    // first.
    const bool fwd = !s_sortrec || s_sortrec->fwd;
    if (cmp == 0)
        return 1;
    return fwd ? cmp < 0 : cmp > 0;
}

// Opens the category popup below the All tab. lastpopup holds 0 for none, 1 while the menu is
// open, and otherwise the time it closed. A null tab name resets it, so the next drag opens the
// menu without a wait.
void jinspector_tabdrag(t_jinspector *x, t_object *tab, symbol *tabname, double offset)
{
    if (!x)
        return;
    if (!tabname) {
        x->lastpopup = 0;
        return;
    }
    if (tabname != g_insp.all)
        return;
    // 1 marks a popup still open: a second one waits for it.
    if (x->lastpopup == 1 || (x->lastpopup && systime_ms() - x->lastpopup < 1001))
        return;
    // Set before the menu opens, because more drag calls may arrive while it is up.
    x->lastpopup = 1;
    t_jpopupmenu *menu = jpopupmenu_create();
    std::vector<symbol *> cats = categoriesByName(x);
    // Ids start at 1 because a result of 0 means that nothing was chosen.
    long id = 1;
    for (symbol *cat : cats) {
        t_inspcategory &rec = (*x->categories)[cat];
        // Remembered so that the chosen id can be traced back to its category below.
        rec.menuid = id;
        bool svg = false;
        const std::string title = sectionTitle(cat, &svg);
        if (menu)
            jpopupmenu_additem(menu, int(id), title.c_str(), nullptr, 0, 0,
                               svg ? jinspector_svgicon_getcached(cat) : nullptr);
        ++id;
    }
    int chosen = 0;
    if (menu) {
        t_pt where{0, 0};
        t_object *patcher = tab ? jbox_get_patcher(tab) : nullptr;
        t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
        t_rect r{0, 0, 0, 0};
        if (view && jbox_get_rect_for_view(tab, view, &r) == 0) {
            t_atom_long sx = 0, sy = 0;
            // The menu goes under the tab's bottom edge, offset from its left side, in screen
            // coordinates. If no view or rectangle is found it opens at 0, 0.
            patcherview_canvas_to_screen(view, r.x + offset, r.y + r.height, &sx, &sy);
            where = t_pt{double(sx), double(sy)};
        }
        chosen = jpopupmenu_popup(menu, where, 0);
        jpopupmenu_destroy(menu);
    }
    if (chosen > 0 && x->categories)
        for (auto &c : *x->categories)
            if (c.second.menuid == chosen) {
                // Deferred so that the sections change only after this drag call has returned.
                defer_low(x, as_method(showSectionLater), c.first, 0, nullptr);
                break;
            }
    x->lastpopup = systime_ms();
    // Times of 0 and 1 would be mistaken for the two markers, so they are stored as 2.
    if (x->lastpopup <= 1)
        x->lastpopup = 2;
}
