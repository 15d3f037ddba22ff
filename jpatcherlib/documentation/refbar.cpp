// The "refbar" box: the reference of one class as sections of entries
// (inlets, outlets, arguments, messages, ...), or a dictionary of operator
// categories, filtered by the start of a name or by any part of a name or
// description. Also the see-also helpers over rows.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "kiv/refpage.h"
#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "jpatcherlib/documentation/RefBar.h"
#include "jpatcherlib/documentation/querykind_internal.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/atomtext.h"
#include "kiv/attrattr.h"
#include "kiv/db.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/docboxes.h"
#include "kiv/filekind.h"
#include "kiv/jbox.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "kiv/xmltree.h"

using kiv::objsys::as_method;

namespace {

// The t_jbox must stay first, since refbarOf casts a plain box pointer to this struct. Unlike the
// query list, each box here owns its sections and rows.
struct t_refbar {
    t_jbox b;
    // The component of the view made last, until that view lets go of it.
    juce::Component::SafePointer<kiv::RefBarComponent> *component;
    t_object *view;
    // The filter texts, whole.
    symbol *contains;
    symbol *startswith;
    symbol *selectedname;
    symbol *fontname;
    double scrollpos;
    // Read once, when the box is made, to build the sections. Setting the attribute later changes
    // the field but builds nothing.
    symbol *objectname;
    symbol *classnamespace;
    // Holds count filled pointers from the start, without nulls between them. The block may have
    // spare slots at its end when a section could not be made, so loops go by count and not by the
    // size of the block.
    t_refcatinfo **sections;
    t_atom_long count;
    // The section's key and then the entry's name, such as "methods" and "bang".
    symbol *selecteditem[2];
};

t_class *s_refbar_class = nullptr;

t_refcatinfo *sectionOf(void *s) { return static_cast<t_refcatinfo *>(s); }
t_refbar *refbarOf(t_object *box) { return reinterpret_cast<t_refbar *>(box); }
kiv::RefBarComponent *shown(t_refbar *x) { return kiv::docbox::shown<kiv::RefBarComponent>(x); }

// The digest of an entry of d, or null; the placeholder texts count as none.
symbol *digestOf(t_dictionary *d, symbol *key, bool *placeholder = nullptr)
{
    // An entry that is no dictionary, or has no digest, returns before placeholder is written, so
    // the caller must give that flag a value first.
    t_object *value = nullptr;
    symbol *digest = nullptr;
    if (dictionary_getdictionary(d, key, &value) != KERNEL_ERR_NONE || !value ||
        dictionary_getsym(reinterpret_cast<t_dictionary *>(value), gensym("digest"), &digest) != KERNEL_ERR_NONE ||
        !digest)
        return nullptr;
    // Both spellings are compared whole and with case, so a real description that merely contains
    // the words is kept.
    const bool none = !std::strcmp(digest->name, "TEXT HERE") || !std::strcmp(digest->name, "TEXT_HERE");
    if (placeholder)
        *placeholder = none;
    return none ? nullptr : digest;
}

// Works from the inside out: rows, list, section, and at last the array. It leaves the box with no
// sections and a count of 0, so it can be filled again or freed once more.
void freeSections(t_refbar *x)
{
    for (t_atom_long i = 0; x->sections && i < x->count; ++i) {
        t_refcatinfo *c = x->sections[i];
        if (!c)
            continue;
        if (c->items) {
            for (long j = 0, n = long(linklist_getsize(c->items)); j < n; ++j)
                object_free(linklist_getindex(c->items, j));
            linklist_chuck(c->items);
        }
        sysmem_freeptr(c);
    }
    sysmem_freeptr(x->sections);
    x->sections = nullptr;
    x->count = 0;
}

// Turns one sub-dictionary of source into a section, one row for each key in order. A key that
// source lacks still gives a section, just without rows; null comes back only when its block can't
// be had. The key becomes the name other code matches on, the label is what the header shows.
t_refcatinfo *buildSection(t_refbar *x, t_dictionary *source, symbol *key, symbol *label)
{
    auto *c = reinterpret_cast<t_refcatinfo *>(sysmem_newptrclear(sizeof(t_refcatinfo)));
    if (!c)
        return nullptr;
    c->name = key;
    c->label = label;
    c->items = linklist_new();
    c->open = 1;
    t_object *entries = nullptr;
    if (!c->items || dictionary_getdictionary(source, key, &entries) != KERNEL_ERR_NONE || !entries)
        return c;
    auto *d = reinterpret_cast<t_dictionary *>(entries);
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE)
        return c;
    for (long i = 0; i < n; ++i) {
        // An entry under this key gets no row.
        if (!std::strcmp(keys[i]->name, "OBJARG_NAME"))
            continue;
        t_objectinfo *o = kiv::newObjectInfo(keys[i], nullptr);
        if (!o)
            continue;
        o->classnamespace = x->classnamespace;
        // Must come before the see-also step below, which looks for a document title only when the
        // row has no digest yet.
        o->digest = digestOf(d, keys[i]);
        // The section decides the drag role: an entry under "methods" becomes a "message", one
        // under "objargs" an "argument". Sections not named here, such as "inlets", keep what
        // newObjectInfo set.
        if (key == gensym("attributes"))
            o->dragrole = gensym("attribute");
        else if (key == gensym("methods"))
            o->dragrole = gensym("message");
        else if (key == gensym("objargs"))
            o->dragrole = gensym("argument");
        else if (key == gensym("seealsos"))
            objectinfo_getseealso_docinfo(o);
        linklist_append(c->items, o);
    }
    // Frees the array of keys. The rows were given the symbols themselves, so they do not depend
    // on it.
    dictionary_freekeys(d, n, keys);
    return c;
}

// Needs classnamespace and objectname to be set. A class without reference info leaves the box
// with no sections.
void buildReference(t_refbar *x)
{
    t_dictionary *info = object_refpage_get_class_info_fromclassname_ex(x->classnamespace, x->objectname);
    if (!info)
        return;
    // Each pair is the key in the reference info and the header text before translation, in the
    // order shown. The size 9 is repeated in the allocation below and must grow with the table.
    static const char *const keys[9][2] = {{"inlets", "Inlets"},         {"outlets", "Outlets"},
                                           {"objargs", "Arguments"},     {"methods", "Messages"},
                                           {"attributes", "Attributes"}, {"examples", "Examples"},
                                           {"seealsos", "See Also"},     {"tags", "Tags"},
                                           {"constructors", "Constructors"}};
    x->sections = reinterpret_cast<t_refcatinfo **>(sysmem_newptrclear(sizeof(t_refcatinfo *) * 9));
    if (!x->sections)
        return;
    // The count moves on only when a section was made, so a failed one leaves no gap. The filter
    // and getcategories rely on this and use each section without a test.
    for (const auto &k : keys)
        if (t_refcatinfo *c = buildSection(x, info, gensym(k[0]), gensym(str_tr(k[1]))))
            x->sections[x->count++] = c;
}

// Sets two attributes, as the name alone can be unclear: one name may stand in several sections.
// Picking "bang" under Messages sets selectedname to "bang" and selecteditem to "methods" "bang",
// with the section's key and not its label.
void selectEntry(t_object *box, void *s, t_objectinfo *o)
{
    if (!box || !o)
        return;
    object_attr_setsym(box, gensym("selectedname"), o->name);
    t_atom av[2];
    atom_setsym(av, sectionOf(s)->name);
    atom_setsym(av + 1, o->name);
    object_attr_setvalueof(box, gensym("selecteditem"), 2, av);
}

} // namespace

namespace kiv {

int RefBar::getNumSections() { return box ? int(refbarOf(box)->count) : 0; }

void *RefBar::getSectionAtIndex(int i)
{
    return box && i >= 0 && i < refbarOf(box)->count ? refbarOf(box)->sections[i] : nullptr;
}

juce::String RefBar::getSectionHeaderName(void *s)
{
    return juce::String::fromUTF8(toolboxes::textOf(sectionOf(s)->label));
}

// The number counts rows that passed the last filter, so it fits the list on screen and not the
// full list of the section.
t_objectinfo *RefBar::nthMarked(void *s, int n)
{
    t_refcatinfo *c = sectionOf(s);
    return c ? nthMarkedRow(c->items, n) : nullptr;
}

// The results are emptied first, so a row number without an entry shows as blank and not with what
// an earlier call left there.
void RefBar::getSectionItem(void *s, int row, juce::Image &icon, juce::String &name, juce::String &description)
{
    icon = {};
    name = {};
    description = {};
    t_objectinfo *o = nthMarked(s, row);
    if (!o)
        return;
    // Object rows without a description get it from their reference page when they are first
    // shown, not when the section is built. A digest that is found stays in the row, so later
    // calls skip the lookup.
    if (!o->digest && o->dragrole == gensym("object")) {
        // A row with no namespace, or an empty one, is looked up under "box".
        symbol *ns = o->classnamespace && o->classnamespace != gensym("") ? o->classnamespace : gensym("box");
        if (t_dictionary *info = object_refpage_get_class_info_fromclassname_ex(ns, o->name)) {
            symbol *d = nullptr;
            if (dictionary_getsym(info, gensym("digest"), &d) == KERNEL_ERR_NONE && d)
                o->digest = d;
            o->info = info;
        }
    }
    name = juce::String::fromUTF8(toolboxes::textOf(o->name));
    if (o->digest)
        description = juce::String::fromUTF8(o->digest->name);
    symbol *kind = o->dragrole ? o->dragrole : gensym("");
    // The two special patcher roles share the icon of "patcher". Only the local copy changes, not
    // the row's drag role.
    if (kind == gensym("pfft_patcher") || kind == gensym("poly_patcher"))
        kind = gensym("patcher");
    if (void *surface = filekind_nametoicon(kind))
        icon = jgraphics_image_from_surface(static_cast<t_jsurface *>(surface));
}

// Passes the click on as a selection, so a click on the row that is already selected sets the
// attributes again.
void RefBar::sectionItemClicked(void *s, int row, const juce::MouseEvent &) { selectedRowsChangedInSection(s, row); }

void RefBar::sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &)
{
    t_objectinfo *o = nthMarked(s, row);
    // Only entries of the "box" namespace, or of none, are opened. For those, objectinfo_open
    // decides by the drag role what to show.
    if (o && (!o->classnamespace || o->classnamespace == gensym("") || o->classnamespace == gensym("box")))
        objectinfo_open(o);
}

// A null box or a row without an entry is caught in selectEntry, and the last selection then
// stays.
void RefBar::selectedRowsChangedInSection(void *s, int row) { selectEntry(box, s, nthMarked(s, row)); }

} // namespace kiv

namespace {

// The name or the description holds the text.
bool describedBy(t_objectinfo *o, const char *text)
{
    // The description is searched with strstr, so case counts there: "Signal" is not found in
    // "signal rate". A row without a digest can pass by its name alone.
    return kiv::nameContains(o, text) || (o->digest && std::strstr(o->digest->name, text));
}

// Sets the count of each section before the component is told, as it reads those counts to lay out
// its rows. Each run uses a single test and text, so the two filters do not add up.
void performFilter(t_refbar *x, bool (*passes)(t_objectinfo *, const char *), symbol *text)
{
    for (t_atom_long i = 0; x->sections && i < x->count; ++i)
        x->sections[i]->markedcount = kiv::markRows(x->sections[i]->items, kiv::toolboxes::textOf(text), passes);
    if (kiv::RefBarComponent *c = shown(x))
        c->rowsChanged();
}

void refbar_startswith(t_refbar *x, symbol *s)
{
    performFilter(x, kiv::nameStartsWith, kiv::keepFilterText(x->startswith, s));
}

void refbar_contains(t_refbar *x, symbol *s)
{
    // This is the filter that also looks at descriptions; the one by the start of a name does not.
    performFilter(x, describedBy, kiv::keepFilterText(x->contains, s));
}

// Each key of d is a category, and its value a dictionary of the entries in it. The old sections
// go first, so a null or unreadable d empties the bar. The new sections have a markedcount of 0
// until a filter is run over them.
void refbar_dictionary_categories(t_refbar *x, t_dictionary *d)
{
    freeSections(x);
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE)
        return;
    // One slot for each key, the most that can be needed. With no keys, sections stays null and
    // the loop does not run.
    if (n > 0)
        x->sections = reinterpret_cast<t_refcatinfo **>(sysmem_newptrclear(sizeof(t_refcatinfo *) * size_t(n)));
    for (long i = 0; x->sections && i < n; ++i)
        if (t_refcatinfo *c = buildSection(x, d, keys[i], gensym(str_tr(keys[i]->name)))) {
            // Replaces any role buildSection gave. As "object", a row without a digest has it
            // looked up in getSectionItem, under the namespace of the box.
            for (long j = 0, m = long(linklist_getsize(c->items)); j < m; ++j)
                static_cast<t_objectinfo *>(linklist_getindex(c->items, j))->dragrole = gensym("object");
            x->sections[x->count++] = c;
        }
    dictionary_freekeys(d, n, keys);
}

// Gives the keys, such as "methods", not the translated labels. The caller owns the array and
// frees it; when count comes back as 0, names has not been written.
void refbar_getcategories(t_refbar *x, long *count, symbol ***names)
{
    if (!count)
        return;
    *count = 0;
    if (x->count <= 0 || !names)
        return;
    auto **a = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * size_t(x->count)));
    if (!a)
        return;
    for (t_atom_long i = 0; i < x->count; ++i)
        a[i] = x->sections[i]->name;
    *count = long(x->count);
    *names = a;
}

// Takes a key as getcategories gives it: "methods" is found, the label "Messages" is not. Without
// a component, or with an unknown name, nothing happens.
void refbar_scrolltocategory(t_refbar *x, symbol *name)
{
    kiv::RefBarComponent *c = shown(x);
    for (t_atom_long i = 0; c && i < x->count; ++i)
        if (x->sections[i]->name == name) {
            c->getList().scrollToSectionHeader(x->sections[i]);
            return;
        }
}

// The component has to be in place before the filter runs, since performFilter refreshes the one
// it finds. The empty text gives the sections their first counts.
void refbar_newpatcherview(t_refbar *x, t_object *view)
{
    kiv::docbox::showIn<kiv::RefBarComponent>(x, view);
    refbar_startswith(x, gensym(""));
}

void *refbar_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_refbar>(s_refbar_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH,
                                               argc, argv, &d);
    if (!x)
        return nullptr;
    // Everything is given a value before the attributes are read, since these may overwrite some
    // fields, and since the sections must be empty before buildReference fills them.
    x->component = nullptr;
    x->view = nullptr;
    x->contains = x->startswith = gensym("");
    x->selectedname = gensym("");
    x->selecteditem[0] = x->selecteditem[1] = gensym("");
    x->fontname = nullptr;
    x->scrollpos = 0;
    x->objectname = nullptr;
    x->classnamespace = nullptr;
    x->sections = nullptr;
    x->count = 0;
    attr_dictionary_process(x, d);
    // The namespace is settled after the attributes and before the build, which uses it for the
    // lookup and copies it into each row.
    if (!x->classnamespace || x->classnamespace == gensym(""))
        x->classnamespace = gensym("box");
    // A box without an objectname starts with no sections and can be given them later through
    // "dictionary_categories".
    if (x->objectname)
        buildReference(x);
    jbox_ready(&x->b);
    return x;
}

void refbar_free(t_refbar *x)
{
    // The sections belong to this box, so their release is handed to freeBox as part of taking the
    // box down.
    kiv::docbox::freeBox<kiv::RefBarComponent>(x, [x] { freeSections(x); });
}

} // namespace

extern "C" void refbar_initclass(void)
{
    if (s_refbar_class)
        return;
    t_class *c = kiv::docbox::newClass<t_refbar>(
        "refbar", refbar_new, refbar_free, refbar_newpatcherview,
        kiv::docbox::letViewGo<kiv::RefBarComponent, t_refbar>);
    if (!c)
        return;
    // Adds a symbol attribute that is read and written right at its offset in the struct, with no
    // getter or setter of its own.
    auto sym = [c](const char *name, size_t offset) {
        class_addattr(c, attr_offset_new(name, gensym("symbol"), 0, nullptr, nullptr, long(offset)));
    };
    sym("fontname", offsetof(t_refbar, fontname));
    sym("selectedname", offsetof(t_refbar, selectedname));
    // The size 2 must match the selecteditem field, as the attribute covers both of its symbols.
    class_addattr(c, attr_offset_array_new("selecteditem", gensym("symbol"), 2, 0, nullptr, nullptr, 0,
                                           offsetof(t_refbar, selecteditem)));
    class_addattr(c, attr_offset_new("scrollpos", gensym("float64"), 0, nullptr, nullptr, offsetof(t_refbar, scrollpos)));
    sym("objectname", offsetof(t_refbar, objectname));
    sym("classnamespace", offsetof(t_refbar, classnamespace));
    // Declared A_CANT because it takes a raw dictionary pointer, which a message from a patcher
    // can't supply. The two filters use A_DEFSYM, so without an argument they get the empty
    // symbol.
    class_addmethod(c, as_method(refbar_dictionary_categories), "dictionary_categories", A_CANT, 0);
    class_addmethod(c, as_method(refbar_contains), "perform_filter_contains", A_DEFSYM, 0);
    class_addmethod(c, as_method(refbar_startswith), "perform_filter_startswith", A_DEFSYM, 0);
    class_addmethod(c, as_method(refbar_getcategories), "getcategories", A_CANT, 0);
    class_addmethod(c, as_method(refbar_scrolltocategory), "scrolltocategory", A_CANT, 0);
    s_refbar_class = kiv::toolboxes::registerBox(c);
}

// ---- see-also entries ----

namespace {

// 1 when the database lists the name under the role; the name is bound.
bool hasRole(t_object *db, symbol *name, const char *role)
{
    t_object *result = nullptr;
    t_atom av[2];
    atom_setsym(av, name);
    atom_setsym(av + 1, gensym(role));
    // The first atom fills ?1 and the second ?2. The inner query turns the role's name into its
    // id, which is then compared with the object's role.
    const t_atom_long err = db_query_bound(db, &result,
                                           "SELECT object_id FROM objects WHERE name = ?1 AND role_id_ext IN "
                                           "(SELECT role_id FROM roles WHERE rolename = ?2)",
                                           2, av);
    // A query that fails counts the same as one with no records: the name does not have the role.
    const bool found = err == 0 && result && db_result_numrecords(result) > 0;
    if (result)
        object_free(result);
    return found;
}

} // namespace

namespace {

// A tutorial's or vignette's title: the "name" attribute of the first
// "chapter" or "vignette" element of NAME.kivtut.xml or NAME.kivvig.xml on
// the search path; null when the file, element or attribute is missing.
symbol *documentTitle(symbol *name, bool tutorial)
{
    char file[2048];
    // For the name "intro" this gives "intro.kivtut.xml" or "intro.kivvig.xml". snprintf returns
    // the length the whole text needs, so 2048 or more means it was cut short, and the title is
    // given up before a wrong file name is tried.
    const int n = std::snprintf(file, sizeof file, "%s.%s.xml", name->name, tutorial ? "kivtut" : "kivvig");
    if (n < 0 || n >= int(sizeof file))
        return nullptr;
    t_xmltree_document *doc = xmltree_document_new();
    if (!doc)
        return nullptr;
    symbol *title = nullptr;
    t_atom a;
    atom_setsym(&a, gensym(file));
    if (xmltree_document_read(doc, nullptr, 1, &a) == 0) {
        // The list refers to the document's elements: freeing it frees none.
        if (t_linklist *l = xmltree_document_getelementsbytagname(doc, gensym(tutorial ? "chapter" : "vignette"))) {
            // Only the first matching element is looked at. If it has no usable "name", later ones
            // are not tried.
            if (auto *e = static_cast<t_xmltree_element *>(linklist_getindex(l, 0))) {
                long ac = 0;
                t_atom *av = nullptr;
                if (xmltree_element_getattribute(e, gensym("name"), &ac, &av) == 0 && ac > 0 && av) {
                    long size = 0;
                    char *text = nullptr;
                    // The text is turned into a symbol before its buffer is freed, so the title
                    // outlives both the buffer and the document.
                    if (atom_gettext(ac, av, &size, &text, 0) == 0 && text)
                        title = gensym(text);
                    sysmem_freeptr(text);
                }
                sysmem_freeptr(av);
            }
            object_free(l);
        }
    }
    object_free(doc);
    return title;
}

} // namespace

// Settles the drag role of a see-also row from its name and the database, then finds a title for
// documents. A name that contains "chapter" is a tutorial without asking the database. For other
// names "vignette" is tried before "tutorial", so a name listed as both is a vignette, and one
// listed as neither is an object. With the database off the role is empty.
extern "C" void objectinfo_getseealso_docinfo(t_objectinfo *o)
{
    if (!o || !o->name)
        return;
    t_object *db = nullptr;
    if (std::strstr(o->name->name, "chapter"))
        o->dragrole = gensym("tutorial");
    else if (!(db = kiv::querykind::database()))
        o->dragrole = gensym("");
    else if (hasRole(db, o->name, "vignette"))
        o->dragrole = gensym("vignette");
    else if (hasRole(db, o->name, "tutorial"))
        o->dragrole = gensym("tutorial");
    else
        o->dragrole = gensym("object");
    const bool tutorial = o->dragrole == gensym("tutorial");
    // An empty digest counts as missing here, so a title can replace it. A digest with text is
    // kept, and if no title is found the digest stays as it was.
    if ((tutorial || o->dragrole == gensym("vignette")) && (!o->digest || !o->digest->name[0]))
        if (symbol *title = documentTitle(o->name, tutorial))
            o->digest = title;
}

// Returns one cleared block of n plain records, which the caller frees as a whole and not record
// by record. The same pointer goes into records when that is given. Without entries the result is
// null, count is 0 and records is not written.
extern "C" t_objectinfo *objectinfo_getseealsos(t_dictionary *seealsos, t_atom_long *count, t_objectinfo **records)
{
    long n = 0;
    symbol **keys = nullptr;
    if (count)
        *count = 0;
    // Keys may have been handed over even when there is nothing to list, so they are freed on this
    // way out too.
    if (!seealsos || dictionary_getkeys_ordered(seealsos, &n, &keys) != KERNEL_ERR_NONE || n <= 0) {
        if (keys)
            dictionary_freekeys(seealsos, n, keys);
        return nullptr;
    }
    auto *a = reinterpret_cast<t_objectinfo *>(sysmem_newptrclear(sizeof(t_objectinfo) * size_t(n)));
    for (long i = 0; a && i < n; ++i) {
        t_objectinfo &o = a[i];
        o.name = keys[i];
        bool placeholder = false;
        o.digest = digestOf(seealsos, keys[i], &placeholder);
        // An empty digest is not the same as none. A document can still get its title in the next
        // call, but an object keeps the empty text, as the reference lookup below wants a null
        // digest.
        if (placeholder)
            o.digest = gensym("");
        objectinfo_getseealso_docinfo(&o);
        // This has to follow the call above, which sets the role tested here.
        if (o.dragrole == gensym("object") && !o.digest)
            if (t_dictionary *info = object_refpage_get_class_info_fromclassname(o.name)) {
                symbol *d = nullptr;
                if (dictionary_getsym(info, gensym("digest"), &d) == KERNEL_ERR_NONE && d)
                    o.digest = d;
            }
    }
    dictionary_freekeys(seealsos, n, keys);
    // The count is set only when the block exists, so a caller never sees a count with a null
    // array.
    if (a && count)
        *count = n;
    if (records)
        *records = a;
    return a;
}

// Opens what the row stands for, by its role: a tutorial or vignette as a document, an object
// through its help. Other roles, such as "message" or the empty one, open nothing.
extern "C" void objectinfo_open(t_objectinfo *o)
{
    if (!o || !o->name || !o->dragrole)
        return;
    const char *suffix = o->dragrole == gensym("tutorial") ? ".kivtut.xml"
                         : o->dragrole == gensym("vignette") ? ".kivvig.xml"
                                                            : nullptr;
    if (suffix) {
        // The document is shown by the object bound to the symbol "kiv". While none is bound,
        // nothing is opened.
        t_object *kiv = gensym("kiv")->thing;
        if (!kiv)
            return;
        t_atom a;
        // The file name is the entry's name with the suffix, so the vignette "intro" asks for
        // "intro.kivvig.xml". The symbol keeps its own copy of the text, so the temporary string
        // may go.
        atom_setsym(&a, gensym((std::string(o->name->name) + suffix).c_str()));
        object_method_typed(kiv, gensym("showdoc"), 1, &a, nullptr);
    } else if (o->dragrole == gensym("object")) {
        classname_openhelp(o->name->name);
    }
}
