// The "querylist" box: what the file database knows, in thirteen sections
// built once for the program from the query kinds and shared by every query
// list box, filtered by the start of a name or by any part of it.
#include <cstddef>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "jpatcherlib/documentation/QueryList.h"
#include "jpatcherlib/documentation/querykind_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/docboxes.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/querykind.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// The t_jbox must stay the first field, so that a pointer to the box is also a pointer to this
// struct. The rows are not held here: they sit in s_sections, outside any one box.
struct t_querylist {
    t_jbox b;
    // The component of the view made last, until that view lets go of it.
    juce::Component::SafePointer<kiv::QueryListComponent> *component;
    t_object *view;
    // The filter texts, whole.
    symbol *contains;
    symbol *startswith;
    symbol *selectedname;
    symbol *fontname;
    double scrollpos;
};

t_class *s_querylist_class = nullptr;

// Sizes both kSources and s_sections, which run in step: s_sections[i] is built from kSources[i].
constexpr int kSections = 13;

struct SectionSource {
    const char *name;
    // The role a generic query selects, or null for a kind's own query.
    const char *role;
    t_querykind_query query;
    // The rows' drag role in place of the one the query gives.
    const char *dragrole;
};

// The order here is the order of the sections on screen and in getcategories. A generic row needs
// a role: "clippings" runs querykind_generic for the role "clipping", while "midi" has none and
// passes its own name on to querykind_midi.
const SectionSource kSources[kSections] = {
    {"objects", "object", querykind_generic, nullptr},
    {"abstractions", nullptr, querykind_abstractions, nullptr},
    {"dsp code generator", nullptr, querykind_dspzun, nullptr},
    {"ravlix code generator", nullptr, querykind_rvxzun, nullptr},
    {"ravlix abstractions", nullptr, querykind_ravlix, nullptr},
    {"hux abstractions", nullptr, querykind_hux, nullptr},
    {"poly abstractions", nullptr, querykind_poly, "poly_patcher"},
    {"pfft abstractions", nullptr, querykind_pfft, "pfft_patcher"},
    {"clippings", "clipping", querykind_generic, nullptr},
    {"patchers", "patcher", querykind_generic, nullptr},
    {"live", nullptr, querykind_host, nullptr},
    {"midi", nullptr, querykind_midi, nullptr},
    {"audio", nullptr, querykind_audio, nullptr},
};

// True once a build has been run, even if some section came out null, so code that walks
// s_sections still tests each entry.
bool s_built = false;
t_catlistinfo *s_sections[kSections] = {};

// Gives null only when the section's own block can't be had. If the query kind can't be made, the
// section comes back with its name and no rows, so its header still has a place. The block is
// cleared, so markedcount is 0 until a filter runs.
t_catlistinfo *buildSection(const SectionSource &src)
{
    auto *c = reinterpret_cast<t_catlistinfo *>(sysmem_newptrclear(sizeof(t_catlistinfo)));
    if (!c)
        return nullptr;
    c->name = gensym(src.name);
    c->items = linklist_new();
    t_querykind *kind = querykind_new(gensym(src.role ? src.role : src.name), gensym(src.name), src.query);
    if (!kind || !c->items)
        return c;
    // These start at zero and null, so if "execute" fills in nothing, both the loop and the
    // freeing below are skipped.
    long count = 0;
    symbol **names = nullptr, **roles = nullptr;
    object_method(kind, gensym("execute"), &count, &names, &roles);
    for (long i = 0; i < count; ++i) {
        // The table's drag role wins, then the role the query gave for this row, then the empty
        // symbol when the query gave no roles. Each row of "poly abstractions" thus gets
        // "poly_patcher", whatever the query says.
        symbol *role = src.dragrole ? gensym(src.dragrole) : roles ? roles[i] : gensym("");
        if (t_objectinfo *o = kiv::newObjectInfo(names[i], role))
            linklist_append(c->items, o);
    }
    // The arrays filled by the query are this function's to free. The rows were given the symbols
    // in them, not the arrays.
    if (count > 0) {
        sysmem_freeptr(names);
        sysmem_freeptr(roles);
    }
    object_free(kind);
    return c;
}

// While the database is off this returns with s_built still false, so the next box made tries
// again. After one build, later boxes reuse the sections until reset.
void buildSections()
{
    if (s_built || !kiv::querykind::database())
        return;
    // Set before the loop, so a call that came in during the build would return at the test above
    // and not start a second one.
    s_built = true;
    for (int i = 0; i < kSections; ++i)
        s_sections[i] = buildSection(kSources[i]);
}

kiv::QueryListComponent *shown(t_querylist *x) { return kiv::docbox::shown<kiv::QueryListComponent>(x); }

} // namespace

namespace kiv {

namespace querylist {
// Brings the state back to that before the first build, so the next box made runs the queries
// again. Any section pointer handed out earlier is dead after this.
void reset()
{
    for (t_catlistinfo *&c : s_sections) {
        if (!c)
            continue;
        if (c->items) {
            // The rows are reached through the list, so they are freed before the list is let go.
            // Nothing is taken out on the way, so the size read at the start holds.
            for (long i = 0, n = long(linklist_getsize(c->items)); i < n; ++i)
                object_free(linklist_getindex(c->items, i));
            linklist_chuck(c->items);
        }
        sysmem_freeptr(c);
        c = nullptr;
    }
    s_built = false;
}
} // namespace querylist

int QueryList::getNumSections() { return s_built ? kSections : 0; }

void *QueryList::getSectionAtIndex(int i) { return s_built && i >= 0 && i < kSections ? s_sections[i] : nullptr; }

juce::String QueryList::getSectionHeaderName(void *s)
{
    return juce::String::fromUTF8(toolboxes::textOf(sectionOf(s)->name));
}

// Here n counts rows that passed the last filter, not places in the list, so the same n can mean
// another row after the next filter.
t_objectinfo *QueryList::nthMarked(void *s, int n)
{
    t_catlistinfo *c = sectionOf(s);
    return c ? nthMarkedRow(c->items, n) : nullptr;
}

void QueryList::getSectionItem(void *s, int row, juce::Image &icon, juce::String &name, juce::String &description)
{
    t_objectinfo *o = nthMarked(s, row);
    // Only this local copy is changed to "patcher" for the look of the row. The row keeps
    // "poly_patcher" or "pfft_patcher" as its drag role.
    symbol *kind = o ? o->dragrole : nullptr;
    if (kind == gensym("pfft_patcher") || kind == gensym("poly_patcher"))
        kind = gensym("patcher");
    describeRow(o, kind, icon, name, description);
}

// Acts as if the row had been dragged and dropped: a drag with this one row as its source is sent
// to the box's observers as "fakedrag".
void QueryList::sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &)
{
    t_objectinfo *o = nthMarked(s, row);
    if (!o || !box)
        return;
    t_object *drag = jdrag_new();
    if (!drag)
        return;
    jdrag_addsource(drag, &o->ob, nullptr);
    // The observers take it as a drop there and then; it is not kept.
    object_notify(box, gensym("fakedrag"), drag);
    jdrag_release(drag);
}

void QueryList::selectedRowsChangedInSection(void *s, int row)
{
    // Set through the attribute and not by writing the field. When no row answers to the number,
    // the earlier selectedname stays.
    if (t_objectinfo *o = nthMarked(s, row); box && o)
        object_attr_setsym(box, gensym("selectedname"), o->name);
}

} // namespace kiv

namespace {

// Marks the rows first and tells the component after, since it reads the new counts. The counts
// are kept in the shared sections, while rowsChanged goes only to the component of x.
void performFilter(t_querylist *x, bool (*passes)(t_objectinfo *, const char *), symbol *text)
{
    if (s_built)
        for (t_catlistinfo *c : s_sections)
            if (c && c->items)
                c->markedcount = kiv::markRows(c->items, kiv::toolboxes::textOf(text), passes);
    if (kiv::QueryListComponent *c = shown(x))
        c->rowsChanged();
}

// One text and one test go to markRows, so the text of the "contains" filter plays no part here,
// nor this one there.
void querylist_startswith(t_querylist *x, symbol *s)
{
    performFilter(x, kiv::nameStartsWith, kiv::keepFilterText(x->startswith, s));
}

void querylist_contains(t_querylist *x, symbol *s)
{
    performFilter(x, kiv::nameContains, kiv::keepFilterText(x->contains, s));
}

// On success the caller owns the array in names and has to free it, but not the symbols. In every
// other case with a count pointer, count is 0 and names is left as it was.
void querylist_getcategories(t_querylist *, long *count, symbol ***names)
{
    if (!count)
        return;
    *count = 0;
    if (!s_built || !names)
        return;
    auto **a = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * kSections));
    if (!a)
        return;
    // A section that could not be built still gives its name from the table, so the array has no
    // holes.
    for (int i = 0; i < kSections; ++i)
        a[i] = s_sections[i] ? s_sections[i]->name : gensym(kSources[i].name);
    *count = kSections;
    *names = a;
}

void querylist_scrolltocategory(t_querylist *x, symbol *name)
{
    kiv::QueryListComponent *c = shown(x);
    if (!c || !s_built)
        return;
    // Symbols are unique for a text, so comparing pointers compares names. A name that fits no
    // section scrolls nowhere.
    for (t_catlistinfo *s : s_sections)
        if (s && s->name == name) {
            c->getList().scrollToSectionHeader(s);
            return;
        }
}

// The component is put in the view first, so that the filter run after it finds a component to
// refresh. The empty text gives every section a fresh count.
void querylist_newpatcherview(t_querylist *x, t_object *view)
{
    kiv::docbox::showIn<kiv::QueryListComponent>(x, view);
    querylist_startswith(x, gensym(""));
}

void *querylist_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_querylist>(s_querylist_class,
                                                  JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH, argc, argv, &d);
    if (!x)
        return nullptr;
    buildSections();
    // These fields need their values before attr_dictionary_process, which may overwrite the ones
    // that are attributes with what the box was saved with.
    x->component = nullptr;
    x->view = nullptr;
    x->contains = x->startswith = gensym("");
    x->selectedname = gensym("");
    x->fontname = nullptr;
    x->scrollpos = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// There is nothing more to clean up: the sections are shared and must outlive the box.
void querylist_free(t_querylist *x)
{
    kiv::docbox::freeBox<kiv::QueryListComponent>(x, [] {});
}

} // namespace

extern "C" void querylist_initclass(void)
{
    if (s_querylist_class)
        return;
    t_class *c = kiv::docbox::newClass<t_querylist>(
        "querylist", querylist_new, querylist_free, querylist_newpatcherview,
        kiv::docbox::letViewGo<kiv::QueryListComponent, t_querylist>);
    if (!c)
        return;
    // With no getter or setter given, these attributes read and write the struct's fields at the
    // given offsets.
    class_addattr(c,
                  attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_querylist, fontname)));
    class_addattr(c, attr_offset_new("selectedname", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_querylist, selectedname)));
    class_addattr(c, attr_offset_new("scrollpos", gensym("float64"), 0, nullptr, nullptr,
                                     offsetof(t_querylist, scrollpos)));
    // A_DEFSYM lets the message come without a text, which then arrives as the empty symbol. The
    // A_CANT methods below take raw pointers and can't be sent from a patcher.
    class_addmethod(c, as_method(querylist_startswith), "perform_filter_startswith", A_DEFSYM, 0);
    class_addmethod(c, as_method(querylist_contains), "perform_filter_contains", A_DEFSYM, 0);
    class_addmethod(c, as_method(querylist_getcategories), "getcategories", A_CANT, 0);
    class_addmethod(c, as_method(querylist_scrolltocategory), "scrolltocategory", A_CANT, 0);
    // Set last, so the test at the top holds only once the class is complete.
    s_querylist_class = kiv::toolboxes::registerBox(c);
}
