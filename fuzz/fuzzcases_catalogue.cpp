// The object catalogue: the input is obj-qlookup.json, loaded as at start-up,
// filtered (every section's entries in case-insensitive name order, never the
// exact "Unlisted"), added to through the kiv object's path, then unloaded.
#include "fuzzcases.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace {

// Borrows the text of the entry's name symbol; the caller must not free it. An entry that yields
// no symbol reads as "", since strcasecmp must not be given a null.
const char *catalogueEntryName(void *entry)
{
    symbol *s = nullptr;
    dictionary_getsym(static_cast<t_dictionary *>(entry), gensym("name"), &s);
    return s ? s->name : "";
}

// Compares each entry with the one before it. Only a result above 0 fails, so equal names such as
// "Abs" and "abs" may stand side by side, and a list of one entry or none passes.
void catalogueCheckSorted(t_objcategory *c)
{
    if (!c || !c->entries)
        fail("a category without its list");
    for (t_atom_long i = 1, n = linklist_getsize(c->entries); i < n; ++i)
        if (strcasecmp(catalogueEntryName(linklist_getindex(c->entries, i - 1)), catalogueEntryName(linklist_getindex(c->entries, i))) > 0)
            fail("a category's entries out of order");
}

// Filter callback: answers 0 for a null name or one starting with a lower-case 'x', 1 for others,
// the empty name and "Xyz" included, so a filter can meet both answers.
long catalogueKeepSome(void *, symbol *name, symbol *, t_atom_long, symbol *) { return name && name->name[0] != 'x'; }

} // namespace

int runCatalogue(const uint8_t *data, size_t size)
{
    static const std::string folder = scratch() + "/catalogue";
    // Runs once per process. The result of mkdir is ignored because the folder may be left from an
    // earlier run; a folder that is really absent shows up as a failed path lookup.
    static short path = [] {
        ::mkdir(folder.c_str(), 0700);
        short p = 0;
        char name[MAX_PATH_CHARS];
        if (path_frompathname(folder.c_str(), &p, name) != 0)
            fail("no path for the catalogue folder");
        return p;
    }();
    writeBytes(folder + "/obj-qlookup.json", data, size);
    // A refused file is a valid outcome and ends the case; the checks below need a loaded
    // catalogue.
    if (kiv::objdata::load(path, {}) != 0)
        return 0;
    t_linklist *cats = nullptr;
    if (objdata_getcategories(&cats) != 0 || !cats)
        fail("a loaded catalogue without categories");
    symbol *firstCat = nullptr;
    for (t_atom_long i = 0, n = linklist_getsize(cats); i < n; ++i) {
        auto *c = static_cast<t_objcategory *>(linklist_getindex(cats, i));
        catalogueCheckSorted(c);
        if (!firstCat)
            firstCat = c->name;
        // The lookup must give back this very category, so two listed categories sharing one name
        // fail as well.
        t_objcategory *found = nullptr;
        if (objdata_lookupcategory(c->name, &found) != 0 || found != c)
            fail("a listed category is not found by name");
    }
    t_hashtab *r = objdata_performfilter(catalogueKeepSome, nullptr, OBJDATA_FILTER_QUERIES, 0, nullptr);
    if (!r)
        fail("no filter result from a loaded catalogue");
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(r, &n, &keys);
    for (long i = 0; i < n; ++i) {
        if (keys[i] == gensym("Unlisted") || !*keys[i]->name)
            fail("a filter section named \"Unlisted\" or empty");
        // Stays null if the lookup finds nothing, and catalogueCheckSorted then fails on it.
        t_object *o = nullptr;
        hashtab_lookup(r, keys[i], &o);
        catalogueCheckSorted(reinterpret_cast<t_objcategory *>(o));
    }
    if (keys)
        sysmem_freeptr(keys);
    objdata_freefilterresult(r);
    if (firstCat) {
        t_objcategory *c = nullptr;
        objdata_lookupcategory(firstCat, &c);
        const char *first = catalogueEntryName(linklist_getindex(c->entries, 0));
        // The name comes from the category's own first entry, so the add meets a name that is
        // already there; membership and order must both still hold afterwards.
        objdata_addobjecttocategory(gensym(first), firstCat);
        if (!objdata_ismemberofcategory(gensym(first), firstCat))
            fail("an added object is no member");
        catalogueCheckSorted(c);
    }
    // Pairs with the load above, so that the next input starts from an unloaded catalogue.
    kiv::objdata::unload();
    return 0;
}

} // namespace kivfuzz
