// The "obc" box (objects by category): the object catalogue as a sectioned
// list in each view of its patcher, rebuilt by "performfilter". Which
// categories are open is remembered across filters, views and boxes.
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "kiv/refpage.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/docboxes.h"
#include "kiv/filekind.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

// obcOf casts a box pointer straight to this type, so b must stay the first member. obc_initclass
// exposes fontname, selectedname, dragrole and scrollpos by their offsets, so their types must
// match the attribute types named there.
struct t_obc {
    t_jbox b;
    // The component of the view made last, until that view lets go of it.
    juce::Component::SafePointer<kiv::ObjectsByCategoryComponent> *component;
    t_object *view;
    // The empty symbol rather than null until a row is selected; obc_getname hands it out as it
    // stands.
    symbol *selectedname;
    symbol *fontname;
    symbol *dragrole;
    double scrollpos;
    // Owned array of count sections, replaced as a whole by each filter. The model gives out
    // pointers into it, so such a pointer must not be kept across obc_performfilter or obc_free.
    t_catinfo *sections;
    t_atom_long count;
};

t_class *s_obc_class = nullptr;
t_class *s_objectinfo_class = nullptr;

// Which sections were last open, by name, shared by every box.
std::unordered_map<symbol *, bool> &opennessTable()
{
    // Keyed by symbol address, which works because gensym gives equal names the same symbol.
    static std::unordered_map<symbol *, bool> table;
    return table;
}

t_obc *obcOf(t_object *box) { return reinterpret_cast<t_obc *>(box); }
t_catinfo *sectionOf(void *s) { return static_cast<t_catinfo *>(s); }
kiv::ObjectsByCategoryComponent *shown(t_obc *x) { return kiv::docbox::shown<kiv::ObjectsByCategoryComponent>(x); }

using kiv::objdata::freeSections;
constexpr auto symbolOf = kiv::objdata::entrySymbol;

} // namespace

namespace kiv {

// With 12 rows, 5 showing and showsAll false this gives "5 of 12", the middle word translated;
// with 4 rows, or with showsAll true, it gives the bare row count.
juce::String sectionCountText(t_atom_long rows, bool showsAll, int showing)
{
    // A section no longer than the rows it shows counts them alone.
    if (showsAll || rows <= showing)
        return juce::String(rows);
    return juce::String(showing) + juce::String::fromUTF8(str_tr(" of ")) + juce::String(rows);
}

// Zero without a box, so the loops over the sections in the component do nothing then.
int ObjectsByCategory::getNumSections() { return box ? int(obcOf(box)->count) : 0; }

// The result points into the box's own array and dies with it at the next filter. An index out of
// range gives null.
void *ObjectsByCategory::getSectionAtIndex(int i)
{
    if (!box || i < 0 || i >= obcOf(box)->count)
        return nullptr;
    return obcOf(box)->sections + i;
}

// The base class runs first, so a listener that asks for the count on "countchanged" does so after
// the change has been passed on.
void ObjectsByCategory::sectionSetOpen(void *s, bool open)
{
    CategoryListModel::sectionSetOpen(s, open);
    if (box)
        object_notify(box, gensym("countchanged"), nullptr);
}

void ObjectsByCategory::sectionSetShowsAll(void *s, bool all)
{
    CategoryListModel::sectionSetShowsAll(s, all);
    if (box)
        object_notify(box, gensym("countchanged"), nullptr);
}

juce::String ObjectsByCategory::getSectionHeaderName(void *s)
{
    return juce::String::fromUTF8(toolboxes::textOf(sectionOf(s)->name));
}

// Bounded by filled, the number of rows really made, and null for any other row; the handlers
// below rely on that null to ignore a click or selection that hits no row.
t_objectinfo *ObjectsByCategory::rowAt(void *s, int row)
{
    t_catinfo *c = sectionOf(s);
    return row >= 0 && row < c->filled ? c->items[row] : nullptr;
}

// The outputs are cleared before anything else, so a null row comes out blank instead of keeping
// what the caller's variables held before.
void describeRow(t_objectinfo *o, symbol *iconKind, juce::Image &icon, juce::String &name, juce::String &description)
{
    icon = {};
    name = {};
    description = {};
    if (!o)
        return;
    name = juce::String::fromUTF8(toolboxes::textOf(o->name));
    // Asked again each time while the service has nothing.
    if (!o->digest && o->name)
        if (t_dictionary *info = object_refpage_get_class_info_fromclassname(o->name))
            if (symbol *digest = symbolOf(info, "digest")) {
                // Kept on the row, so the next call finds the digest and skips the lookup. info is
                // replaced only together with a digest.
                o->digest = digest;
                o->info = info;
            }
    if (o->digest)
        description = juce::String::fromUTF8(o->digest->name);
    // Without an icon kind, or when the kind has no surface, the image stays null.
    if (void *surface = iconKind ? filekind_nametoicon(iconKind) : nullptr)
        icon = jgraphics_image_from_surface(static_cast<t_jsurface *>(surface));
}

void ObjectsByCategory::getSectionItem(void *s, int row, juce::Image &icon, juce::String &name,
                                       juce::String &description)
{
    describeRow(rowAt(s, row), gensym("object"), icon, name, description);
}

void ObjectsByCategory::sectionItemClicked(void *s, int row, const juce::MouseEvent &e)
{
    t_objectinfo *o = rowAt(s, row);
    if (box && o && e.mods.isAltDown())
        object_notify(box, gensym("iconaltclicked"), o->name);
}

// The notification doesn't say which row was hit; the name is in the box's selectedname, stored by
// selectedRowsChangedInSection.
void ObjectsByCategory::sectionItemDoubleClicked(void *, int, const juce::MouseEvent &)
{
    if (box)
        object_notify(box, gensym("action"), gensym("makeone"));
}

// A row that rowAt rejects, such as -1, leaves the previous name in place. The name is set through
// the attribute instead of written into the field, so the attribute's own handling takes part.
void ObjectsByCategory::selectedRowsChangedInSection(void *s, int row)
{
    if (t_objectinfo *o = rowAt(s, row); box && o)
        object_attr_setsym(box, gensym("selectedname"), o->name);
}

// A section "Math" of 12 rows with 5 showing reads "Math (5 of 12)", and "Math (12)" once it shows
// all.
juce::String ObjectsByCategory::headerText(void *s)
{
    t_catinfo *c = sectionOf(s);
    return getSectionHeaderName(s) + " (" +
           sectionCountText(c->count, c->showsall != 0, getSectionDefaultShowingItemCount(s)) + ")";
}

void paintCategoryHeader(juce::Graphics &g, int w, int h, bool selected, const juce::String &title, bool open,
                         const juce::Font &font, const juce::String &more, bool bottomLine)
{
    kivLookAndFeel().paintSectionHeader(g, w, h, selected, title, true, open, font, more, bottomLine);
}

// Takes the row's content from the model's getSectionItem, so it serves any
// HierarchicalListBoxModel and not just this box's. Odd rows are flagged to the painter by their
// lowest bit.
bool paintListRow(HierarchicalListBoxModel &model, void *s, int row, juce::Graphics &g, int w, int h, bool selected)
{
    juce::Image icon;
    juce::String name, description;
    model.getSectionItem(s, row, icon, name, description);
    kivLookAndFeel().paintRowItem(g, w, h, selected, (row & 1) != 0, model.getSectionItemFont(s, row), icon, name,
                                  description);
    return true;
}

// Counts n down over marked rows only, so n is an index into the filtered view of the list. With
// marks 1, 0, 1, 1 and n = 1, the first row lowers n to 0, the second is passed over and the third
// is returned.
t_objectinfo *nthMarkedRow(t_linklist *items, int n)
{
    if (!items || n < 0)
        return nullptr;
    for (long i = 0, size = long(linklist_getsize(items)); i < size; ++i) {
        auto *o = static_cast<t_objectinfo *>(linklist_getindex(items, i));
        if (o && o->marked && n-- == 0)
            return o;
    }
    return nullptr;
}

// Empty text marks every row without calling passes. The total returned is the limit for n in
// nthMarkedRow. text must not be null; a null list counts as empty.
t_atom_long markRows(t_linklist *items, const char *text, bool (*passes)(t_objectinfo *, const char *))
{
    t_atom_long marked = 0;
    for (long i = 0, n = items ? long(linklist_getsize(items)) : 0; i < n; ++i) {
        auto *o = static_cast<t_objectinfo *>(linklist_getindex(items, i));
        o->marked = (!*text || passes(o, text)) ? 1 : 0;
        marked += o->marked;
    }
    return marked;
}

// Case counts: "me" matches "metro" but not "Metro". Empty text matches every name.
bool nameStartsWith(t_objectinfo *o, const char *text)
{
    return std::strncmp(toolboxes::textOf(o->name), text, std::strlen(text)) == 0;
}

// Case counts here as well, unlike in obc_searchtext.
bool nameContains(t_objectinfo *o, const char *text) { return std::strstr(toolboxes::textOf(o->name), text); }

// Null is stored as the empty symbol, so the field and the result always have a text to read.
symbol *keepFilterText(symbol *&field, symbol *text)
{
    field = text ? text : gensym("");
    return field;
}

// Turns a row into the text that stands for it during a drag. On success the drag object is
// deliberately not released here, since the text must still lead back to it through
// jdrag_fromstring; the posted callback settles what becomes of it.
juce::String dragTextFor(t_objectinfo *o)
{
    if (!o)
        return {};
    t_object *drag = jdrag_new();
    if (!drag)
        return {};
    jdrag_addsource(drag, &o->ob, nullptr);
    const char *text = jdrag_tostring(drag);
    // Without a text nothing could find the drag object again later, so it is released at once.
    if (!text || !*text) {
        jdrag_release(drag);
        return {};
    }
    const juce::String description = juce::String::fromUTF8(text);
    // Runs from the message loop, after the caller has had its chance to start the drag. If some
    // container on the desktop is dragging this very text, the object is left alone; otherwise no
    // drag came of it and the object is released. The text is captured by value because this
    // function has returned by then.
    juce::MessageManager::callAsync([description] {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto *c = dynamic_cast<juce::DragAndDropContainer *>(juce::Desktop::getInstance().getComponent(i)))
                if (c->isDragAndDropActive() && c->getCurrentDragDescription().toString() == description)
                    return;
        jdrag_release(jdrag_fromstring(description.toRawUTF8()));
    });
    return description;
}

// Registers the classes on demand, so rows can be made before any box exists. The name is never
// null in the result, but the result itself is null when the class or the allocation fails.
t_objectinfo *newObjectInfo(symbol *name, symbol *dragrole)
{
    if (!s_objectinfo_class)
        obc_initclass();
    auto *o = s_objectinfo_class ? static_cast<t_objectinfo *>(object_alloc(s_objectinfo_class)) : nullptr;
    if (!o)
        return nullptr;
    o->name = name ? name : gensym("");
    o->dragrole = dragrole;
    return o;
}

void ObjectsByCategoryComponent::discloseAllCategories()
{
    for (int i = 0; i < model.getNumSections(); ++i)
        list->setHeaderOpen(model.getSectionAtIndex(i), true);
}

// Opens the named section and closes every other one. A name that matches no section would close
// them all, which is why obc_disclosecategory looks the name up first.
void ObjectsByCategoryComponent::discloseCategory(symbol *name)
{
    for (int i = 0; i < model.getNumSections(); ++i) {
        void *s = model.getSectionAtIndex(i);
        list->setHeaderOpen(s, sectionOf(s)->name == name);
    }
}

// The key is the header text interned again, while the restore looks up the section's own name
// symbol. The two meet only as long as the header text is the unaltered name.
void ObjectsByCategoryComponent::saveCategoryOpennessStates()
{
    for (int i = 0; i < model.getNumSections(); ++i) {
        void *s = model.getSectionAtIndex(i);
        opennessTable()[gensym(model.getSectionHeaderName(s).toRawUTF8())] = sectionOf(s)->open != 0;
    }
}

// Sections the table doesn't know keep the state they were filled with. The states are set on the
// model one by one and the list is told once, at the end.
void ObjectsByCategoryComponent::restoreCategoryOpennessStates()
{
    const auto &table = opennessTable();
    for (int i = 0; i < model.getNumSections(); ++i) {
        void *s = model.getSectionAtIndex(i);
        auto it = table.find(sectionOf(s)->name);
        if (it != table.end())
            model.sectionSetOpen(s, it->second);
    }
    rowsChanged();
}

} // namespace kiv

namespace {

// ---- rows ----

void *objectinfo_new() { return object_alloc(s_objectinfo_class); }

void objectinfo_getname(t_objectinfo *x, symbol **out)
{
    if (out)
        *out = x->name;
}

// Handed to fillSections as its row maker; a null result just leaves that row out.
t_objectinfo *newRow(t_dictionary *entry)
{
    auto *o = kiv::newObjectInfo(symbolOf(entry, "name"), gensym("object"));
    if (!o)
        return nullptr;
    // A symbol, so it stays valid even when the entry it was read from is freed.
    o->digest = symbolOf(entry, "digest");
    // A query row's dictionary goes with the filter result.
    t_atom_long flags = 0;
    dictionary_getlong(entry, gensym("flags"), &flags);
    o->info = (flags & OBJDATA_FLAG_QUERY) ? nullptr : entry;
    return o;
}

// ---- filtering ----

void obc_performfilter(t_obc *x, t_objdata_filterfn fn, void *data, t_atom_long flags, t_atom_long numkinds,
                       t_object **kinds)
{
    kiv::ObjectsByCategoryComponent *c = shown(x);
    // Before its first fill a component hasn't had the remembered states applied, so saving then
    // could overwrite them with its defaults.
    if (c && !c->isFirstFill())
        c->saveCategoryOpennessStates();
    t_hashtab *result = objdata_performfilter(fn, data, flags, long(numkinds), kinds);
    t_catinfo *previous = x->sections;
    const t_atom_long previousCount = x->count;
    // fillSections reads the old sections to carry over their open and show-all states, so they
    // may be freed only afterwards. It also writes x->count, hence the copy of the old count taken
    // above.
    x->sections = kiv::objdata::fillSections(result, newRow, previous, previousCount, x->count);
    freeSections(previous, previousCount);
    // The new rows hold symbols and, for catalogue rows, dictionaries of the catalogue itself, so
    // nothing in them depends on the result any more.
    if (result)
        objdata_freefilterresult(result);
    // Without a component the sections are still rebuilt, so "getcategories" answers for a box
    // that has no view.
    if (c) {
        c->getList().updateContent();
        c->filled();
        c->restoreCategoryOpennessStates();
    }
}

// ---- messages ----

void obc_getcategories(t_obc *x, long *count, symbol ***names)
{
    kiv::objdata::sectionNames(x->sections, x->count, count, names);
}

void obc_scrolltocategory(t_obc *x, symbol *name)
{
    t_catinfo *s = kiv::objdata::findSection(x->sections, x->count, name);
    if (kiv::ObjectsByCategoryComponent *c = shown(x); c && s)
        c->getList().scrollToSectionHeader(s);
}

// Null or the empty symbol opens everything and doesn't scroll. A known name opens that section
// alone and then scrolls to it, in that order because opening and closing moves the headers. An
// unknown name changes nothing.
void obc_disclosecategory(t_obc *x, symbol *name)
{
    kiv::ObjectsByCategoryComponent *c = shown(x);
    if (!c)
        return;
    if (!name || name == gensym("")) {
        c->discloseAllCategories();
        return;
    }
    if (t_catinfo *s = kiv::objdata::findSection(x->sections, x->count, name)) {
        c->discloseCategory(name);
        c->getList().scrollToSectionHeader(s);
    }
}

void obc_getname(t_obc *x, symbol **out)
{
    if (out)
        *out = x->selectedname;
}

// The list's rows include one header per section, so the headers are taken off: 3 sections with 5
// item rows between them make 8 list rows, and the answer is 5.
t_atom_long obc_count(t_obc *x)
{
    kiv::ObjectsByCategoryComponent *c = shown(x);
    return c ? c->getList().getNumRows() - x->count : 0;
}

void obc_newpatcherview(t_obc *x, t_object *view)
{
    kiv::docbox::showIn<kiv::ObjectsByCategoryComponent>(x, view);
}

void obc_freepatcherview(t_obc *x, t_object *view)
{
    kiv::docbox::forgetView<kiv::ObjectsByCategoryComponent>(x, view, [](kiv::ObjectsByCategoryComponent &c) {
        // Must come before forgetBox, because saving reads the sections through the box.
        c.saveCategoryOpennessStates();
        c.forgetBox();
    });
}

// The defaults are set before attr_dictionary_process so that attributes saved with the box
// override them; jbox_ready comes last, when the fields are all in place.
void *obc_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_obc>(s_obc_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH, argc,
                                            argv, &d);
    if (!x)
        return nullptr;
    x->component = nullptr;
    x->view = nullptr;
    x->selectedname = gensym("");
    x->fontname = nullptr;
    x->dragrole = gensym("object");
    x->scrollpos = 0;
    x->sections = nullptr;
    x->count = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void obc_free(t_obc *x)
{
    kiv::docbox::freeBox<kiv::ObjectsByCategoryComponent>(x, [x] {
        // Cleared after freeing, so that a later question during the teardown finds an empty box
        // rather than freed sections.
        freeSections(x->sections, x->count);
        x->sections = nullptr;
        x->count = 0;
    });
}

} // namespace

// Does nothing once the box class is registered, so newObjectInfo may call it too.
extern "C" void obc_initclass(void)
{
    if (s_obc_class)
        return;
    t_class *c = kiv::docbox::newClass<t_obc>("obc", obc_new, obc_free, obc_newpatcherview, obc_freepatcherview);
    if (!c)
        return;
    class_addattr(c, attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_obc, fontname)));
    class_addattr(c,
                  attr_offset_new("selectedname", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_obc, selectedname)));
    class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_obc, dragrole)));
    class_addattr(c, attr_offset_new("scrollpos", gensym("float64"), 0, nullptr, nullptr, offsetof(t_obc, scrollpos)));
    // A_CANT methods are called from C without type checking, so whoever sends one must pass
    // exactly the arguments its function declares.
    class_addmethod(c, as_method(obc_performfilter), "performfilter", A_CANT, 0);
    class_addmethod(c, as_method(obc_getcategories), "getcategories", A_CANT, 0);
    class_addmethod(c, as_method(obc_scrolltocategory), "scrolltocategory", A_CANT, 0);
    class_addmethod(c, as_method(obc_disclosecategory), "disclosecategory", A_CANT, 0);
    class_addmethod(c, as_method(obc_getname), "getname", A_CANT, 0);
    class_addmethod(c, as_method(obc_count), "count", A_CANT, 0);
    s_obc_class = kiv::toolboxes::registerBox(c);

    // No free method is given: a row owns neither its symbols nor the dictionary in info.
    t_class *row = class_new("obc_objectinfo", as_method(objectinfo_new), nullptr, sizeof(t_objectinfo), nullptr, 0);
    if (!row)
        return;
    class_addmethod(row, as_method(objectinfo_getname), "getname", A_CANT, 0);
    class_addmethod(row, as_method(objectinfo_getname), "getmsgname", A_CANT, 0);
    class_addattr(row,
                  attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_objectinfo, dragrole)));
    class_register(CLASS_NOBOX, row);
    s_objectinfo_class = row;
}

/* The name matching rule of the object explorer's search field. */
extern "C" long obc_searchtext(const char *name, const char *search, long singleLetterRule)
{
    const juce::String n = juce::String::fromUTF8(name ? name : ""), t = juce::String::fromUTF8(search ? search : "");
    if (t.length() != 1)
        return n.containsIgnoreCase(t) ? 1 : 0;
    if (!singleLetterRule)
        return 0;
    if (n.startsWithIgnoreCase(t))
        return 1;
    const int dot = n.indexOfChar('.');
    // Only the first dot is looked at, and this comparison, unlike the one above, respects case. A
    // name that ends in its dot has no letter to compare.
    return dot >= 0 && dot + 1 < n.length() && n[dot + 1] == t[0] ? 1 : 0;
}
