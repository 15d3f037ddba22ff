// The object catalogue over module-wide tables. Entries are dictionaries of
// the merged catalogue file; categories and filter sections list them in
// case-insensitive order of their names, equal names in arrival order. Lists
// built in one go (loading, filtering) are sorted once at the end with a
// stable sort, which gives the same order as inserting one by one.
#include "kiv/objdata.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "core/kernel/posting_internal.h"

namespace {

// The exact name in the interfaces folder, but only a part of the name in packages: mergeFolder
// takes each file whose name contains it.
constexpr const char *kFile = "obj-qlookup.json";

t_class *s_categoryclass = nullptr;
// Owns the entry dictionaries. The categories, the records and the interned texts all point into
// it, so it is freed last.
t_dictionary *s_objlist = nullptr;
// Owns the category records that s_cathash finds by name.
t_linklist *s_categories = nullptr;
t_hashtab *s_cathash = nullptr;
t_linklist *s_palettecategories = nullptr;
t_hashtab *s_palettehash = nullptr;
// Made by the first objdata_setcategorybadge and not touched by unload, so badges survive a reload
// of the catalogue.
t_hashtab *s_badges = nullptr;
symbol *ps_palette = nullptr;
symbol *ps_Basic = nullptr;

// What a filter reads of each entry, taken once at load: none of it changes
// later (a palette's category array grows in place), and a filter of
// thousands of entries then touches no dictionary.
struct Record {
    // Borrowed from s_objlist, like the array below.
    t_dictionary *entry;
    symbol *name;
    symbol *digest;
    t_atom_long flags;
    t_atomarray *categories;   // the array, when the categories are one
    std::vector<t_atom> single; // else the value itself, when there is one
    // The categories as symbols (null for an element that is no text or is
    // empty), remade when the array has grown since.
    std::vector<symbol *> symbols;
    // The number of categories when symbols was last made. No size equals -1, so the first filter
    // always makes it. Only a change of size is noticed: replacing an element in place would leave
    // the old symbol in use.
    t_atom_long seen = -1;
};
// In name order once initCategories is done; filters rely on that.
std::vector<Record> s_records;
// Category texts interned, by the address of the catalogue's own text: the
// texts live as long as the catalogue, and interning searches a table.
std::unordered_map<const char *, symbol *> s_interned;

// Equal texts at different addresses take an entry each but get the same symbol. A text must not
// be freed while its address is a key here, or another text at that address would be given the
// wrong symbol.
symbol *internCategory(const char *text)
{
    auto [it, fresh] = s_interned.try_emplace(text, nullptr);
    if (fresh)
        it->second = gensym(text);
    return it->second;
}

template <typename F> method asMethod(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

symbol *S(const char *s) { return gensym(s); }

// Keys read for every entry, interned once: interning is a table search.
struct Keys {
    symbol *category = gensym("category"), *digest = gensym("digest"), *flags = gensym("flags"),
           *name = gensym("name"), *pic = gensym("pic"), *action = gensym("action"), *caption = gensym("caption"),
           *palette_action = gensym("palette_action"), *palette_caption = gensym("palette_caption"),
           *rolename = gensym("rolename"), *string = gensym("string"), *dictionary = gensym("dictionary");
};
// Built on first use instead of at static initialisation, so gensym isn't called before the
// program is running.
const Keys &K()
{
    static const Keys keys;
    return keys;
}

// The test that the public functions make before they touch the catalogue.
bool loaded() { return s_objlist && s_categories && s_cathash; }

// Frees the list; whether the entries go with it depends on the flag newCategory gave that list.
void categoryFree(t_objcategory *x)
{
    if (x->entries)
        object_free(x->entries);
    x->entries = nullptr;
}

// If the class can't be made the pointer stays null, newCategory answers null, and the next call
// tries again.
void initCategoryClass()
{
    if (s_categoryclass)
        return;
    t_class *c = class_new("objcategory", nullptr, asMethod(categoryFree), sizeof(t_objcategory), nullptr, 0, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    s_categoryclass = c;
}

// The text of a string or symbol atom, else null.
const char *textOf(const t_atom *a)
{
    if (!a)
        return nullptr;
    if (a->a_type == A_SYM)
        return a->a_w.w_sym ? a->a_w.w_sym->name : nullptr;
    // The pointer leads into the string object and is good only as long as that object lives.
    if (a->a_type == A_OBJ && a->a_w.w_obj && object_classname(a->a_w.w_obj) == K().string)
        return string_getptr(a->a_w.w_obj);
    return nullptr;
}

// An absent key, a value that is no dictionary and a null d all give null, so callers needn't test
// them one by one.
t_dictionary *subdictionary(t_dictionary *d, symbol *key)
{
    t_object *o = nullptr;
    if (!d || !dictionary_hasentry(d, key) || dictionary_getdictionary(d, key, &o) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// The atoms of an entry's category array (none when absent).
void categoryAtoms(t_dictionary *d, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    if (!d || !dictionary_hasentry(d, K().category) || dictionary_getatoms(d, K().category, ac, av) != 0) {
        *ac = 0;
        *av = nullptr;
    }
}

// Finds the categories in one of two forms. An array is kept by pointer, so atoms appended to it
// later are seen by the next filter; anything else is copied into single. With no category at all
// both stay empty and the entry falls into no section.
void captureCategories(t_dictionary *d, Record &r)
{
    r.categories = nullptr;
    r.single.clear();
    if (!d || !dictionary_hasentry(d, K().category))
        return;
    t_object *array = nullptr;
    if (dictionary_entryisatomarray(d, K().category) &&
        dictionary_getatomarray(d, K().category, &array) == KERNEL_ERR_NONE && array) {
        r.categories = reinterpret_cast<t_atomarray *>(array);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, K().category, &ac, &av) == KERNEL_ERR_NONE && av)
        r.single.assign(av, av + ac);
}

// Every (key, entry dictionary) of the catalogue in the order the entries
// came, walking its own list: a lookup per key would cost the table's
// chain length each time.
template <typename F> void forEachEntry(t_dictionary *d, F &&f)
{
    if (!d || !d->d_linklist)
        return;
    linklist_funall(
        d->d_linklist,
        reinterpret_cast<method>(+[](t_dictionary_entry *e, F *fn) -> void * {
            // Values that aren't dictionaries, such as a stray number or text at the top level,
            // are passed over.
            if (e && e->de_key && e->de_value.a_type == A_OBJ && e->de_value.a_w.w_obj &&
                object_classname(e->de_value.a_w.w_obj) == K().dictionary)
                (*fn)(e->de_key, reinterpret_cast<t_dictionary *>(e->de_value.a_w.w_obj));
            return nullptr;
        }),
        &f);
}

// Never null: an entry without a name gives the empty symbol, so callers can read its text
// directly.
symbol *entryName(t_dictionary *e)
{
    symbol *name = nullptr;
    if (dictionary_getsym(e, K().name, &name) != KERNEL_ERR_NONE || !name)
        return S("");
    return name;
}

// Entries with their names, in the order they came.
using Named = std::vector<std::pair<const char *, t_dictionary *>>;

// The sort is stable, so names that differ only in case stay in arrival order. It appends, so the
// list comes out sorted only if it was empty before.
void sortEntries(t_linklist *list, Named &named)
{
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &a, const auto &b) { return strcasecmp(a.first, b.first) < 0; });
    for (auto &p : named)
        linklist_append(list, p.second);
}

// Inserts before the first item whose name compares greater.
void insertByName(t_linklist *list, void *item, const char *(*nameOf)(void *))
{
    const char *name = nameOf(item);
    // Only a strictly greater name stops the walk, so equals go after those already there: into
    // "abs", "Bang", "metro" a new "bang" goes between "Bang" and "metro". That is the order the
    // stable sort gives.
    for (t_llelem *e = list->head; e; e = e->next)
        if (strcasecmp(nameOf(e->thing), name) > 0) {
            linklist_insertbeforeobjptr(list, item, e->thing);
            return;
        }
    linklist_append(list, item);
}

const char *entryNameOf(void *e) { return entryName(static_cast<t_dictionary *>(e))->name; }

// owns tells whether freeing the category also frees its entries. It is true for query rows, which
// are made for one filter, and false for entries that belong to the catalogue. The result is null
// without a class or memory.
t_objcategory *newCategory(symbol *name, bool owns)
{
    initCategoryClass();
    auto *x = s_categoryclass ? static_cast<t_objcategory *>(object_alloc(s_categoryclass)) : nullptr;
    if (!x)
        return nullptr;
    x->name = name;
    x->entries = linklist_new();
    x->ownsentries = owns ? 1 : 0;
    // OBJ_FLAG_OBJ makes the list free its items; OBJ_FLAG_REF leaves them alone.
    if (x->entries)
        linklist_flags(x->entries, owns ? OBJ_FLAG_OBJ : OBJ_FLAG_REF);
    return x;
}

// Gathers the whole load before anything is ordered: pending holds each category with its entries
// as they arrive, and index gives a name's place in pending. Positions are used rather than
// pointers because the vector moves its elements as it grows.
struct Loading {
    std::vector<std::pair<t_objcategory *, Named>> pending;
    std::unordered_map<symbol *, size_t> index;

    // Finds the category or makes it. The pointer put in entries is good only until the next new
    // category, which may move pending, so it has to be used at once.
    t_objcategory *category(symbol *name, Named **entries)
    {
        if (auto it = index.find(name); it != index.end()) {
            *entries = &pending[it->second].second;
            return pending[it->second].first;
        }
        t_objcategory *c = newCategory(name, false);
        if (!c)
            return nullptr;
        // Findable from here on, but the table only refers to the record; it gets its owner when
        // finish appends it to s_categories.
        hashtab_store(s_cathash, name, &c->ob);
        index[name] = pending.size();
        pending.emplace_back(c, Named{});
        *entries = &pending.back().second;
        return c;
    }

    // The entry joins its categories in order, up to the first holding
    // "Unlisted"; answers the flags those categories add.
    t_atom_long addToCategories(t_dictionary *entry, symbol *name, long ac, t_atom *av)
    {
        t_atom_long flags = 0;
        for (long i = 0; i < ac; ++i) {
            const char *text = textOf(av + i);
            if (!text || !*text) {
                // An empty or non-text category is reported and skipped, and the ones after it
                // still count.
                kiv::posting::cpostWarning("%s has an empty category\n", name->name);
                continue;
            }
            // The flags are taken before the "Unlisted" test, so the category that ends the loop
            // can still add one. For "Audio", "Unlisted", "Math" the entry joins "Audio", gets the
            // audio flag and never reaches "Math".
            if (strstr(text, "Hux") || strstr(text, "Audio"))
                flags |= OBJDATA_FLAG_AUDIO;
            if (strstr(text, "Ravlix"))
                flags |= OBJDATA_FLAG_RAVLIX;
            if (strstr(text, "Unlisted"))
                break;
            // Filled only when a category was found or made; otherwise the entry is left out of
            // that category alone.
            Named *entries = nullptr;
            if (category(internCategory(text), &entries))
                entries->emplace_back(name->name, entry);
        }
        return flags;
    }

    // Categories in case-insensitive order of their names, equal names in
    // the order they came; each one's entries likewise.
    void finish()
    {
        std::vector<t_objcategory *> cats;
        for (auto &p : pending) {
            sortEntries(p.first->entries, p.second);
            cats.push_back(p.first);
        }
        std::stable_sort(cats.begin(), cats.end(), [](t_objcategory *a, t_objcategory *b) {
            return strcasecmp(a->name->name, b->name->name) < 0;
        });
        for (t_objcategory *c : cats)
            linklist_append(s_categories, c);
    }
};

// One pass over the merged catalogue that completes each entry, files it under its categories and
// makes its record. ps_palette must be set before.
void initCategories()
{
    Loading loading;
    forEachEntry(s_objlist, [&](symbol *key, t_dictionary *entry) {
        // The name exists only as the catalogue's key, so it is written into the entry, where
        // entryName and the rows of a box look for it.
        dictionary_appendsym(entry, K().name, key);
        t_atom_long flags = 0;
        long ac = 0;
        t_atom *av = nullptr;
        // An entry with a "palette" dictionary is filed by the palette's categories and not by its
        // own. The palette's action, caption and pic are copied up into the entry.
        if (t_dictionary *palette = subdictionary(entry, ps_palette)) {
            flags = OBJDATA_FLAG_PALETTE;
            categoryAtoms(palette, &ac, &av);
            symbol *s = nullptr;
            if (dictionary_hasentry(palette, K().action) && dictionary_getsym(palette, K().action, &s) == 0 && s)
                dictionary_appendsym(entry, K().palette_action, s);
            s = nullptr;
            // Without a usable caption the object's name stands in, so a palette entry always has
            // a palette_caption.
            if (!dictionary_hasentry(palette, K().caption) || dictionary_getsym(palette, K().caption, &s) != 0 ||
                !s)
                s = key;
            dictionary_appendsym(entry, K().palette_caption, s);
            s = nullptr;
            if (dictionary_hasentry(palette, K().pic) && dictionary_getsym(palette, K().pic, &s) == 0 && s)
                dictionary_appendsym(entry, K().pic, s);
        } else {
            categoryAtoms(entry, &ac, &av);
        }
        // The atoms belong to the entry; appending "flags" below leaves them.
        flags |= loading.addToCategories(entry, key, ac, av);
        dictionary_appendlong(entry, K().flags, flags);
        Record r{entry, key, nullptr, flags, nullptr, {}};
        symbol *digest = nullptr;
        if (dictionary_hasentry(entry, K().digest) && dictionary_getsym(entry, K().digest, &digest) == 0)
            r.digest = digest;
        // Must read the same dictionary as the categories above, or the filter's sections would
        // differ from the catalogue's.
        captureCategories((flags & OBJDATA_FLAG_PALETTE) ? subdictionary(entry, ps_palette) : entry, r);
        s_records.push_back(std::move(r));
    });
    loading.finish();
    // Filters walk the entries in name order, so each section they fill is
    // in order as it grows, equal names still in the order they came.
    std::stable_sort(s_records.begin(), s_records.end(),
                     [](const Record &a, const Record &b) { return strcasecmp(a.name->name, b.name->name) < 0; });
}

// Stores the two functions in the thing field of symbols named after them, so other code can reach
// them by name without linking to them. They aren't objects despite the cast, so a user must cast
// back before calling.
void publishHooks()
{
    S("objdata_ismemberofcategory")->thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(&objdata_ismemberofcategory));
    S("objdata_getcategorybadge")->thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(&objdata_getcategorybadge));
}

// Catalogue files of one package folder, in name order.
void mergeFolder(t_dictionary *into, short path)
{
    t_pathfolder *f = path_openfolder(path);
    if (!f)
        return;
    std::vector<std::string> names;
    char name[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    // The folder gives names in its own order; they are collected and sorted first, so the merge
    // comes out the same on every system.
    while (path_foldernextfile(f, &type, name, 0))
        if (std::strstr(name, kFile))
            names.emplace_back(name);
    path_closefolder(f);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        t_dictionary *d = nullptr;
        // Only keys the target lacks are copied, so for an object described twice the first file
        // merged wins.
        if (dictionary_read(n.c_str(), path, &d) == 0 && d)
            dictionary_copyunique(into, d);
        if (d)
            object_free(d);
    }
}

} // namespace

namespace kiv::objdata {

// Replaces the catalogue, returning 0 on success and -1 on failure. The old one is dropped first,
// so a failure leaves none loaded. The interfaces file is required, while packages only add to it:
// since the merge keeps existing keys, that file wins over packages and an earlier package over a
// later one.
long load(short interfaces, const std::vector<short> &packages)
{
    unload();
    t_dictionary *d = nullptr;
    if (dictionary_read(kFile, interfaces, &d) != 0 || !d) {
        if (d)
            object_free(d);
        kiv::posting::cpostError("no obj-qlookup.json in your interfaces folder\n");
        return -1;
    }
    // The merge has to be complete before initCategories, which passes over the entries only once.
    for (short p : packages)
        mergeFolder(d, p);
    ps_palette = S("palette");
    ps_Basic = S("Basic");
    s_objlist = d;
    s_categories = linklist_new();
    s_cathash = hashtab_new(0);
    s_palettecategories = linklist_new();
    s_palettehash = hashtab_new(0);
    if (!s_categories || !s_cathash || !s_palettecategories || !s_palettehash) {
        // Lets go of whichever of the containers were made, and of the dictionary.
        unload();
        return -1;
    }
    // The lists own the records; the tables only find them.
    hashtab_flags(s_cathash, OBJ_FLAG_REF);
    hashtab_flags(s_palettehash, OBJ_FLAG_REF);
    initCategories();
    publishHooks();
    return 0;
}

// Works from the borrowers to the owner: records and interned texts point into the catalogue, the
// tables refer to records owned by the lists, and the lists refer to entries of s_objlist. It can
// be called with nothing loaded or after a load that failed halfway.
void unload()
{
    s_records.clear();
    // The keys are addresses of texts that are about to be freed. A later catalogue could have
    // another text at the same address and would be given the old symbol.
    s_interned.clear();
    for (t_hashtab **h : {&s_cathash, &s_palettehash})
        if (*h) {
            object_free(*h);
            *h = nullptr;
        }
    for (t_linklist **l : {&s_categories, &s_palettecategories})
        if (*l) {
            object_free(*l);
            *l = nullptr;
        }
    if (s_objlist) {
        object_free(s_objlist);
        s_objlist = nullptr;
    }
}

void clearBadges()
{
    if (s_badges) {
        object_free(s_badges);
        s_badges = nullptr;
    }
}

// Frees the rows up to filled, then each row array, then the sections. count must be the one that
// fillSections gave for this array.
void freeSections(t_catinfo *sections, t_atom_long count)
{
    if (!sections)
        return;
    for (t_atom_long i = 0; i < count; ++i) {
        for (t_atom_long r = 0; r < sections[i].filled; ++r)
            object_free(sections[i].items[r]);
        sysmem_freeptr(sections[i].items);
    }
    sysmem_freeptr(sections);
}

namespace {

// What fillSection needs on each call, passed through the table walk as one pointer. index is the
// next section to write and ends as the number written.
struct Fill {
    t_catinfo *sections;
    t_atom_long index;
    t_objectinfo *(*makeRow)(t_dictionary *);
    const t_catinfo *previous;
    t_atom_long previousCount;
};

void *fillSection(t_hashtab_entry *e, Fill *f)
{
    auto *cat = reinterpret_cast<t_objcategory *>(e->value);
    // The table is walked in sorted order, so the position in the array is also the position on
    // screen.
    t_catinfo &s = f->sections[f->index++];
    s.name = e->key;
    // A category not seen before starts open and showing all its rows; one that was in the
    // previous sections takes over both states.
    s.open = s.showsall = 1;
    for (t_atom_long i = 0; i < f->previousCount; ++i)
        if (f->previous[i].name == s.name) {
            s.open = f->previous[i].open;
            s.showsall = f->previous[i].showsall;
            break;
        }
    s.count = cat && cat->entries ? linklist_getsize(cat->entries) : 0;
    s.filled = 0;
    s.items = s.count > 0 ? reinterpret_cast<t_objectinfo **>(
                                sysmem_newptrclear(sizeof(t_objectinfo *) * size_t(s.count)))
                          : nullptr;
    // A row that can't be made is dropped and the next takes its place, so the items have no gaps.
    for (t_atom_long i = 0; s.items && i < s.count; ++i) {
        auto *entry = static_cast<t_dictionary *>(linklist_getindex(cat->entries, long(i)));
        if (t_objectinfo *o = entry ? f->makeRow(entry) : nullptr)
            s.items[s.filled++] = o;
    }
    // Lowered to the rows really made: 10 entries of which 2 gave no row end with count and filled
    // both at 8. Header texts take their total from count.
    s.count = s.filled;
    return nullptr;
}

} // namespace

// Makes one section per category of a filter result. An empty or null result, or no memory, gives
// null with a count of 0. previous is only read and stays the caller's to free; the new array goes
// to freeSections when it is done with.
t_catinfo *fillSections(t_hashtab *result, t_objectinfo *(*makeRow)(t_dictionary *), const t_catinfo *previous,
                        t_atom_long previousCount, t_atom_long &count)
{
    Fill f{nullptr, 0, makeRow, previous, previousCount};
    const long n = result ? long(hashtab_getsize(result)) : 0;
    if (n > 0) {
        f.sections = reinterpret_cast<t_catinfo *>(sysmem_newptrclear(sizeof(t_catinfo) * size_t(n)));
        if (f.sections)
            hashtab_funall_sorted(result, asMethod(fillSection), &f, objdata_categoryname_sort);
    }
    // Written at the very end, so the caller may pass the variable that held the previous count.
    count = f.sections ? f.index : 0;
    return f.sections;
}

// Compares symbols by address, so the case of the name counts. Null sections give null.
t_catinfo *findSection(t_catinfo *sections, t_atom_long count, symbol *name)
{
    for (t_atom_long i = 0; sections && i < count; ++i)
        if (sections[i].name == name)
            return sections + i;
    return nullptr;
}

// The array of names comes from sysmem_newptr and passes to the caller. When there are no
// sections, or no memory, count is 0 and names is left unwritten.
void sectionNames(const t_catinfo *sections, t_atom_long n, long *count, symbol ***names)
{
    if (!count)
        return;
    *count = 0;
    if (n <= 0 || !names)
        return;
    auto **a = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * size_t(n)));
    if (!a)
        return;
    for (t_atom_long i = 0; i < n; ++i)
        a[i] = sections[i].name;
    *count = long(n);
    *names = a;
}

// Takes the value as a symbol first and then as a string, which it interns, so the caller needn't
// know which form the dictionary holds. Null when it is neither or is absent.
symbol *entrySymbol(t_dictionary *d, const char *key)
{
    symbol *s = nullptr;
    if (dictionary_getsym(d, gensym(key), &s) == KERNEL_ERR_NONE && s)
        return s;
    const char *text = nullptr;
    if (dictionary_getstring(d, gensym(key), &text) == KERNEL_ERR_NONE && text)
        return gensym(text);
    return nullptr;
}

} // namespace kiv::objdata

extern "C" {

// Finds the interfaces folder by the catalogue file in it, and -1 when the file isn't found; the
// catalogue already loaded, if any, then stays.
long objdata_init(void)
{
    short path = 0;
    if (translation_getinterfacepath(kFile, &path) != 0)
        return -1;
    std::vector<short> packages;
    if (t_linklist *list = packages_createsubpathlist("interfaces", 0)) {
        // The list's items aren't pointers but path numbers stored in their place, hence the cast
        // by way of an integer.
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i)
            packages.push_back(short(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
        object_free(list);
    }
    return kiv::objdata::load(path, packages);
}

// Hands out the module's own list: the caller must not free it or use it after the next load or
// unload.
long objdata_getcategories(t_linklist **list)
{
    if (!loaded() || !list)
        return -1;
    *list = s_categories;
    return 0;
}

long objdata_getpalettecategories(t_linklist **list)
{
    if (!loaded() || !list)
        return -1;
    *list = s_palettecategories;
    return 0;
}

// A name that isn't found gives -1 and a null cat, but without a catalogue cat isn't written at
// all, so callers should go by the result.
static long lookupIn(t_hashtab *table, symbol *name, t_objcategory **cat)
{
    if (!loaded() || !cat)
        return -1;
    *cat = nullptr;
    t_object *o = nullptr;
    if (!name || hashtab_lookup(table, name, &o) != KERNEL_ERR_NONE || !o)
        return -1;
    *cat = reinterpret_cast<t_objcategory *>(o);
    return 0;
}

long objdata_lookupcategory(symbol *name, t_objcategory **cat) { return lookupIn(s_cathash, name, cat); }

long objdata_lookuppalettecategory(symbol *name, t_objcategory **cat) { return lookupIn(s_palettehash, name, cat); }

// Walks the category's entries and compares names as symbols, so case counts although the list is
// sorted without regard to it. entry may be null when only the membership matters, and it is
// written only on success.
long objdata_getobjectbynameincategory(symbol *category, symbol *objectname, t_dictionary **entry)
{
    t_objcategory *c = nullptr;
    if (!objectname || objdata_lookupcategory(category, &c) != 0 || !c || !c->entries)
        return -1;
    for (t_llelem *l = c->entries->head; l; l = l->next) {
        auto *e = static_cast<t_dictionary *>(l->thing);
        if (e && entryName(e) == objectname) {
            if (entry)
                *entry = e;
            return 0;
        }
    }
    return -1;
}

long objdata_ismemberofcategory(symbol *objectname, symbol *category)
{
    t_dictionary *e = nullptr;
    return objdata_getobjectbynameincategory(category, objectname, &e) == 0 ? 1 : 0;
}

long objdata_setcategorybadge(symbol *category, symbol *badge)
{
    if (!category)
        return KERNEL_ERR_GENERIC;
    if (!s_badges) {
        s_badges = hashtab_new(0);
        if (!s_badges)
            return KERNEL_ERR_GENERIC;
        // The values are symbols, which the table must not free.
        hashtab_flags(s_badges, OBJ_FLAG_DATA);
    }
    return hashtab_storesym(s_badges, category, badge);
}

symbol *objdata_getcategorybadge(symbol *category)
{
    symbol *badge = nullptr;
    if (!s_badges || !category || hashtab_lookupsym(s_badges, category, &badge) != KERNEL_ERR_NONE)
        return nullptr;
    return badge;
}

// Asks for each badged category whether the class is in it and stops at the first that has a
// badge. For a class in several such categories the order of the table's keys decides.
symbol *objdata_classcategorybadge(symbol *classname)
{
    if (!s_badges || !classname)
        return nullptr;
    long n = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(s_badges, &n, &keys) != KERNEL_ERR_NONE)
        return nullptr;
    symbol *found = nullptr;
    for (long i = 0; i < n && !found; ++i)
        if (objdata_ismemberofcategory(classname, keys[i]))
            found = objdata_getcategorybadge(keys[i]);
    // hashtab_getkeys leaves the key array to the caller; the symbols in it aren't freed.
    sysmem_freeptr(keys);
    return found;
}

// Both the object and the category must already be in the catalogue; nothing is created, and
// otherwise the call does nothing. The entry goes into the category's list at its sorted place,
// and the category's name into the palette's array when there is one.
void objdata_addobjecttocategory(symbol *objectname, symbol *category)
{
    if (!loaded() || !objectname || !category)
        return;
    t_dictionary *entry = subdictionary(s_objlist, objectname);
    t_objcategory *c = nullptr;
    if (!entry || objdata_lookupcategory(category, &c) != 0 || !c)
        return;
    insertByName(c->entries, entry, entryNameOf);
    t_dictionary *palette = subdictionary(entry, ps_palette);
    t_object *array = nullptr;
    if (palette && dictionary_entryisatomarray(palette, K().category) &&
        dictionary_getatomarray(palette, K().category, &array) == KERNEL_ERR_NONE && array) {
        // This is how filters learn of the addition: the record holds the same array, so when it
        // grows from 2 to 3 the size no longer equals seen and the symbols are made again.
        t_atom a;
        atom_setobj(&a, string_new(category->name));
        if (a.a_w.w_obj)
            atomarray_appendatom(reinterpret_cast<t_atomarray *>(array), &a);
    }
}

// Builds a table from category name to a new category holding the entries fn accepts. fn gets the
// name, digest, flags and role, and nonzero keeps the entry; a null fn accepts nothing. The
// catalogue's entries are only referred to, so the result must be given up before an unload.
// Without a catalogue the answer is null. The caller frees it with objdata_freefilterresult.
t_hashtab *objdata_performfilter(t_objdata_filterfn fn, void *data, t_atom_long flags, long numkinds,
                                 t_object **kinds)
{
    if (!loaded())
        return nullptr;
    t_hashtab *result = hashtab_new(0);
    if (!result)
        return nullptr;
    std::vector<std::pair<t_objcategory *, Named>> sections;
    std::unordered_map<symbol *, size_t> index;
    // Finds or makes a section of this result. The pointer is good only until the next new
    // section, so the loop below appends through it right away.
    auto section = [&](symbol *name) -> Named * {
        if (auto it = index.find(name); it != index.end())
            return &sections[it->second].second;
        t_objcategory *c = newCategory(name, false);
        if (!c)
            return nullptr;
        hashtab_store(result, name, &c->ob);
        index[name] = sections.size();
        sections.emplace_back(c, Named{});
        return &sections.back().second;
    };
    symbol *object = S("object"), *unlisted = S("Unlisted");
    for (Record &rec : s_records) {
        if (!fn || !fn(data, rec.name, rec.digest, rec.flags, object))
            continue;
        const t_atom_long count = rec.categories ? atomarray_getsize(rec.categories) : t_atom_long(rec.single.size());
        // The symbols are remade only when the number of categories has changed since the last
        // filter; otherwise the entry's dictionaries aren't touched.
        if (count != rec.seen) {
            long ac = 0;
            t_atom *av = nullptr;
            if (rec.categories)
                atomarray_getatoms(rec.categories, &ac, &av);
            else
                ac = long(rec.single.size()), av = rec.single.data();
            rec.symbols.clear();
            for (long i = 0; i < ac; ++i) {
                const char *text = textOf(av + i);
                rec.symbols.push_back(text && *text ? internCategory(text) : nullptr);
            }
            rec.seen = count;
        }
        // An accepted entry goes into each of its categories, not just the first. Here only the
        // exact name "Unlisted" is passed over, and the categories after it still count.
        for (symbol *name : rec.symbols)
            if (name && name != unlisted)
                if (auto *list = section(name))
                    list->emplace_back(rec.name->name, rec.entry);
    }
    for (auto &p : sections)
        for (auto &named : p.second)
            linklist_append(p.first->entries, named.second);

    // Each kind is an object that is asked for its names, their roles and a label; the names that
    // pass fn become a section under that label.
    if ((flags & OBJDATA_FILTER_QUERIES) && kinds) {
        for (long k = 0; k < numkinds; ++k) {
            if (!kinds[k])
                continue;
            long count = 0;
            symbol **names = nullptr, **roles = nullptr, *label = nullptr;
            object_method(kinds[k], S("execute"), &count, &names, &roles);
            object_method(kinds[k], S("getlabel"), &label);
            t_objcategory *record = nullptr;
            Named rows;
            for (long i = 0; i < count && names && label; ++i) {
                // Without roles the role is the empty symbol, so fn and the row never get a null
                // one.
                symbol *role = roles ? roles[i] : S("");
                if (!fn || !fn(data, names[i], nullptr, OBJDATA_FLAG_QUERY, role))
                    continue;
                // Made with the first row that passes, so a query without matches leaves no empty
                // section behind. This category owns its rows.
                if (!record && !(record = newCategory(label, true)))
                    break;
                t_dictionary *row = dictionary_new();
                if (!row)
                    break;
                // Uses the same keys as a catalogue entry, so a row maker can read both alike; the
                // query flag tells it that this dictionary won't last.
                dictionary_appendsym(row, K().name, names[i]);
                dictionary_appendlong(row, K().flags, OBJDATA_FLAG_QUERY);
                dictionary_appendsym(row, K().rolename, role);
                rows.emplace_back(names[i]->name, row);
            }
            if (record) {
                // A query's names come in any order, so they are sorted here, unlike the records,
                // which are in order already.
                sortEntries(record->entries, rows);
                hashtab_store(result, label, &record->ob);
            }
            // The arrays passed to this function with the answer, but not the symbols in them,
            // which the rows still use.
            if (count > 0) {
                sysmem_freeptr(names);
                sysmem_freeptr(roles);
            }
        }
    }
    return result;
}

void objdata_freefilterresult(t_hashtab *result)
{
    if (result)
        object_free(result);
}

// Nonzero means that a may stand before b. "Basic" goes ahead of everything, and the rest follow
// strcmp, where capitals come first: "Zeta" stands before "alpha", unlike in the catalogue's own
// lists.
long objdata_categoryname_sort(void *a, void *b)
{
    auto *ea = static_cast<t_hashtab_entry *>(a);
    auto *eb = static_cast<t_hashtab_entry *>(b);
    if (!ea || !eb || !ea->key || !eb->key)
        return 1;
    // ps_Basic is set only by a load, so the symbol is looked up when there has been none.
    symbol *basic = ps_Basic ? ps_Basic : S("Basic");
    if (ea->key == basic)
        return 1;
    if (eb->key == basic)
        return 0;
    return std::strcmp(ea->key->name, eb->key->name) <= 0 ? 1 : 0;
}

// "slider" becomes "slider (U/I)"; a null name is treated as empty and gives the suffix alone.
symbol *objdata_appenduitoname(symbol *name)
{
    std::string s = name ? name->name : "";
    s += " (U/I)";
    return S(s.c_str());
}

// The new category only refers to the entries put into it, so freeing it leaves them alone.
t_objcategory *objcategory_new(symbol *name) { return newCategory(name, false); }

} // extern "C"
