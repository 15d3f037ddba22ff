// The object catalogue over a fixture interfaces folder and two package
// folders: loading (categories, flags, merging), later additions, badges,
// filters with and without query sections, and the state before a load.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The same text gives the same symbol, so the tests can compare symbols by pointer.
symbol *S(const std::string &s) { return gensym(s.c_str()); }

// Each object tries one loading rule. For instance, pal_both names a category both inside and
// outside its palette, unl has "Unlisted" between two others, and empty mixes an empty string and
// a number with one usable name.
const char *const kInterfaces = R"({
  "pal_nocat": {"palette": {"caption": "Pal"}},
  "pal_both": {"palette": {"category": ["Palette Cat"], "action": "act", "pic": "p.svg"}, "category": ["Own Cat"]},
  "pal_plain": {"palette": {"category": ["Palette Cat"]}, "digest": "plain palette"},
  "unl": {"category": ["Basic", "Unlisted", "Math"], "digest": "stops at Unlisted"},
  "unl2": {"category": ["Unlisted Extra", "Math"]},
  "hux": {"category": ["Some Hux Stuff"]},
  "aud": {"category": ["Audio"]},
  "rav": {"category": ["xRavlixy", "Audio Too"]},
  "low": {"category": ["hux audio ravlix"]},
  "empty": {"category": ["", 5, "Math"]},
  "Zeta": {"category": ["Basic"]},
  "alpha": {"category": ["basic", "Basic"]},
  "Beta": {"category": ["Basic"]},
  "shared": {"category": ["Core"]},
  "mid": {"category": ["MIDI", "Patchers", "audio", "Abstractions"]}
})";
// Merged in name order: the first file naming an object wins.
const char *const kPackage1 = R"({"shared": {"category": ["Pkg"]}, "dup": {"category": ["FromPkg1"]}})";
// It names dup as pkg1 does, so FromPkg2 must not come into being, while p2 from the same file is
// still taken.
const char *const kPackage2a = R"({"dup": {"category": ["FromPkg2"]}, "p2": {"category": ["Pkg2"]}})";
const char *const kPackage2b = R"({"p2b": {"category": ["Pkg2"]}})";

// Writes an interfaces folder and two package folders for each test and starts without a catalogue
// or badges. The static helpers turn categories, entries and filter results into lists of names,
// so a test can compare them with plain strings.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        jsonreader_initclass();
        // Catalogue and badges are both shared by the process and are cleared separately, since
        // badges exist without a loaded catalogue.
        kiv::objdata::unload();
        kiv::objdata::clearBadges();
        char tmpl[] = "/tmp/kivcatalogueXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", kInterfaces);
        kivtest::writeFile(root + "/pkg1/obj-qlookup.json", kPackage1);
        kivtest::writeFile(root + "/pkg2/a-obj-qlookup.json", kPackage2a);
        kivtest::writeFile(root + "/pkg2/obj-qlookup.json.b", kPackage2b);
        kivtest::writeFile(root + "/pkg2/other.json", R"({"other": {"category": ["Pkg2"]}})");
    }
    void TearDown() override
    {
        kiv::objdata::unload();
        kiv::objdata::clearBadges();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Not part of SetUp, so a test can start a capture or change the files first. Answers 0, or -1
    // when the interfaces folder has no catalogue.
    long load()
    {
        return kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"),
                                  {kivtest::pathIdOf(root + "/pkg1"), kivtest::pathIdOf(root + "/pkg2")});
    }
    // Keeps the list's own order and repeats, so the expectations check sorting and double entries
    // too. A null category gives no names, and an entry without a name shows as "?".
    static Names names(t_objcategory *c)
    {
        Names out;
        for (t_atom_long i = 0, n = c ? linklist_getsize(c->entries) : 0; i < n; ++i) {
            symbol *s = nullptr;
            dictionary_getsym(static_cast<t_dictionary *>(linklist_getindex(c->entries, i)), S("name"), &s);
            out.push_back(s ? s->name : "?");
        }
        return out;
    }
    static Names category(const char *name)
    {
        t_objcategory *c = nullptr;
        return objdata_lookupcategory(S(name), &c) == 0 ? names(c) : Names{"<none>"};
    }
    // Null when the lookup finds nothing. The dictionary stays the catalogue's own and is not
    // freed by the tests.
    static t_dictionary *entry(const char *category, const char *object)
    {
        t_dictionary *d = nullptr;
        objdata_getobjectbynameincategory(S(category), S(object), &d);
        return d;
    }
    static t_atom_long flagsOf(t_dictionary *d)
    {
        // -1 stays if the entry has no flags key, which keeps that apart from flags of 0.
        t_atom_long f = -1;
        dictionary_getlong(d, S("flags"), &f);
        return f;
    }
    // The section names in the order objdata_categoryname_sort gives. The callback returns null
    // after each entry so the walk goes on.
    static Names sections(t_hashtab *result)
    {
        Names out;
        hashtab_funall_sorted(
            result,
            reinterpret_cast<method>(+[](t_hashtab_entry *e, Names *o) {
                o->push_back(e->key->name);
                return static_cast<void *>(nullptr);
            }),
            &out, objdata_categoryname_sort);
        return out;
    }
    // The result table stores its categories as t_object pointers, hence the cast back. Missing
    // sections answer as in category().
    static Names section(t_hashtab *result, const char *name)
    {
        t_object *o = nullptr;
        return hashtab_lookup(result, S(name), &o) == 0 ? names(reinterpret_cast<t_objcategory *>(o))
                                                         : Names{"<none>"};
    }
    std::string root;
};

long keepAll(void *, symbol *, symbol *, t_atom_long, symbol *) { return 1; }

TEST_F(Catalogue, LoadingSortsEntriesIntoTheirCategories)
{
    // In place before the load, which is when the message about the empty category is posted.
    kivtest::PostCapture cap;
    ASSERT_EQ(load(), 0);
    EXPECT_NE(cap.log().find("empty has an empty category\n"), std::string::npos) << cap.log();
    // For example, unl lists Basic, Unlisted, Math: it joins Basic, stops at Unlisted and never
    // reaches Math, which is left with "empty" alone. Names that differ in case are separate
    // categories, so alpha is in both basic and Basic.
    const struct {
        const char *category;
        Names names;
    } cases[] = {
        // Case-insensitive order; "Unlisted" anywhere in a name stops the entry's list.
        {"Basic", {"alpha", "Beta", "unl", "Zeta"}},
        {"basic", {"alpha"}},
        {"Math", {"empty"}},
        {"Unlisted", {"<none>"}},
        {"Unlisted Extra", {"<none>"}},
        // Palette entries join only the palette's categories.
        {"Palette Cat", {"pal_both", "pal_plain"}},
        {"Own Cat", {"<none>"}},
        // The interfaces folder's entry is never replaced; the first package file wins.
        {"Core", {"shared"}},
        {"Pkg", {"<none>"}},
        {"FromPkg1", {"dup"}},
        {"FromPkg2", {"<none>"}},
        // Any file whose name holds the catalogue's name is merged, no other.
        {"Pkg2", {"p2", "p2b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(category(c.category), c.names) << c.category;

    t_linklist *list = nullptr;
    ASSERT_EQ(objdata_getcategories(&list), 0);
    Names order;
    // Case is ignored in this order, which puts Math before MIDI; Audio and audio tie, and the one
    // from aud stands before the one from mid.
    for (t_atom_long i = 0; i < linklist_getsize(list); ++i)
        order.push_back(static_cast<t_objcategory *>(linklist_getindex(list, i))->name->name);
    // Names equal but for case keep the order they came in.
    EXPECT_EQ(order, (Names{"Abstractions", "Audio", "audio", "Audio Too", "Basic", "basic", "Core", "FromPkg1",
                            "hux audio ravlix", "Math", "MIDI", "Palette Cat", "Patchers", "Pkg2",
                            "Some Hux Stuff", "xRavlixy"}));
}

TEST_F(Catalogue, EntriesCarryFlagsAndPaletteKeys)
{
    ASSERT_EQ(load(), 0);
    // Audio or Hux within a category name gives 8. The object rav, with xRavlixy and Audio Too,
    // has 24, which is 8 + 16. The match heeds case, so the lower-case name of low gives 0, and a
    // palette entry has 1.
    const struct {
        const char *category, *object;
        t_atom_long flags;
    } cases[] = {
        {"Some Hux Stuff", "hux", 8}, {"Audio", "aud", 8},  {"xRavlixy", "rav", 24},
        {"hux audio ravlix", "low", 0}, {"Palette Cat", "pal_both", 1}, {"Basic", "Zeta", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flagsOf(entry(c.category, c.object)), c.flags) << c.object;
    t_dictionary *both = entry("Palette Cat", "pal_both");
    ASSERT_NE(both, nullptr);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(both, S("palette_caption"), &s), 0);
    EXPECT_EQ(s, S("pal_both")); // no caption: the object's own name
    EXPECT_EQ(dictionary_getsym(both, S("palette_action"), &s), 0);
    EXPECT_EQ(s, S("act"));
    EXPECT_EQ(dictionary_getsym(both, S("pic"), &s), 0);
    EXPECT_EQ(s, S("p.svg"));
    // Without a picture the key is absent, not there with an empty value.
    EXPECT_FALSE(dictionary_hasentry(entry("Palette Cat", "pal_plain"), S("pic")));
}

TEST_F(Catalogue, FilterListsSectionsInOrderAndSkipsOnlyExactUnlisted)
{
    ASSERT_EQ(load(), 0);
    struct Seen {
        std::vector<std::string> calls;
    } seen;
    // The function captures nothing, as it has to be a plain function pointer; what it sees goes
    // out through data.
    auto fn = [](void *data, symbol *name, symbol *digest, t_atom_long flags, symbol *role) -> long {
        auto *s = static_cast<Seen *>(data);
        if (std::string(name->name) == "unl")
            s->calls.push_back(std::string(digest ? digest->name : "null") + " " + std::to_string(flags) + " " +
                               role->name);
        return std::string(name->name) != "Beta";
    };
    t_hashtab *r = objdata_performfilter(fn, &seen, 0, 0, nullptr);
    ASSERT_NE(r, nullptr);
    // One call, though unl ends up in both Basic and Math: the filter is asked once for the
    // object, not once for each category.
    EXPECT_EQ(seen.calls, (Names{"stops at Unlisted 0 object"}));
    // Basic leads, and the rest follow with case counted: capitals before small letters, and MIDI
    // before Math because "I" sorts before "a". This differs from the order of
    // objdata_getcategories.
    EXPECT_EQ(sections(r), (Names{"Basic", "Abstractions", "Audio", "Audio Too", "Core", "FromPkg1", "MIDI", "Math",
                                  "Palette Cat", "Patchers", "Pkg2", "Some Hux Stuff", "Unlisted Extra", "audio",
                                  "basic", "hux audio ravlix", "xRavlixy"}));
    const struct {
        const char *section;
        Names names;
    } cases[] = {
        {"Basic", {"alpha", "unl", "Zeta"}}, // Beta refused by the filter
        {"Math", {"empty", "unl", "unl2"}},  // both past their "Unlisted"
        {"Unlisted Extra", {"unl2"}},
        {"Palette Cat", {"pal_both", "pal_plain"}},
        {"Own Cat", {"<none>"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(section(r, c.section), c.names) << c.section;
    // The result is the caller's and needs this call of its own.
    objdata_freefilterresult(r);
}

// A stand-in query kind: fixed rows and a label.
struct FakeKind {
    t_object ob;
    symbol *label;
    // A pointer, because the struct comes from object_alloc and not from new, so no constructor
    // would run for a vector held here. The vector must outlive the object.
    std::vector<std::pair<const char *, const char *>> *rows;
};
t_class *fakeKindClass()
{
    // Built on the first call and kept, so the class is registered once for the three objects and
    // for later tests.
    static t_class *c = [] {
        t_class *k = class_new("catalogue_fakekind", nullptr, nullptr, sizeof(FakeKind), nullptr, 0, 0);
        class_addmethod(k, reinterpret_cast<method>(+[](FakeKind *x, long *count, symbol ***names, symbol ***roles) {
                            *count = long(x->rows->size());
                            // With no rows the two arrays are left unset, so the caller has to go
                            // by the count.
                            if (!*count)
                                return;
                            *names = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * x->rows->size()));
                            *roles = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * x->rows->size()));
                            for (size_t i = 0; i < x->rows->size(); ++i) {
                                (*names)[i] = gensym((*x->rows)[i].first);
                                (*roles)[i] = gensym((*x->rows)[i].second);
                            }
                        }),
                        "execute", A_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(+[](FakeKind *x, symbol **label) { *label = x->label; }),
                        "getlabel", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(Catalogue, QueryKindsAddSectionsOfKeptRowsReplacingSameNamedOnes)
{
    ASSERT_EQ(load(), 0);
    // Each set tries one outcome: two rows kept and one refused, all rows refused, and no rows at
    // all. The last two must leave no section behind.
    std::vector<std::pair<const char *, const char *>> rowsA = {{"zz.kivpat", "patcher"}, {"Ab", "patcher"},
                                                                 {"drop", "patcher"}},
                                                       rowsB = {{"drop", "x"}}, rowsC = {};
    auto *a = static_cast<FakeKind *>(object_alloc(fakeKindClass()));
    auto *b = static_cast<FakeKind *>(object_alloc(fakeKindClass()));
    auto *c = static_cast<FakeKind *>(object_alloc(fakeKindClass()));
    a->label = S("Math"), a->rows = &rowsA; // replaces the catalogue's section
    b->label = S("Dropped"), b->rows = &rowsB;
    c->label = S("Empty"), c->rows = &rowsC;
    t_object *kinds[] = {&a->ob, &b->ob, &c->ob};
    // Query rows that carry a digest or have an empty role are refused, so the rows found in Math
    // below also prove that the digest is null and the role is set.
    auto fn = [](void *, symbol *name, symbol *digest, t_atom_long flags, symbol *role) -> long {
        if (flags == OBJDATA_FLAG_QUERY && (digest || role == gensym("")))
            return 0;
        return std::string(name->name) != "drop";
    };
    t_hashtab *r = objdata_performfilter(fn, nullptr, OBJDATA_FILTER_QUERIES, 3, kinds);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(section(r, "Math"), (Names{"Ab", "zz.kivpat"}));
    EXPECT_EQ(section(r, "Dropped"), (Names{"<none>"}));
    EXPECT_EQ(section(r, "Empty"), (Names{"<none>"}));
    t_object *o = nullptr;
    ASSERT_EQ(hashtab_lookup(r, S("Math"), &o), 0);
    // Entry 0 is "Ab", second in rowsA but first by name.
    auto *row = static_cast<t_dictionary *>(linklist_getindex(reinterpret_cast<t_objcategory *>(o)->entries, 0));
    EXPECT_EQ(flagsOf(row), 2);
    symbol *role = nullptr;
    dictionary_getsym(row, S("rolename"), &role);
    EXPECT_EQ(role, S("patcher"));
    objdata_freefilterresult(r);
    // Without the flag the kinds are not asked.
    r = objdata_performfilter(fn, nullptr, 0, 3, kinds);
    // The catalogue's own Math is back, so the query section had replaced it in that one result
    // and not in the catalogue.
    EXPECT_EQ(section(r, "Math"), (Names{"empty", "unl", "unl2"}));
    objdata_freefilterresult(r);
    // Freed after the last filter that was handed them.
    for (FakeKind *k : {a, b, c})
        object_free(k);
}

TEST_F(Catalogue, AddingToCategoriesLaterAndBadges)
{
    ASSERT_EQ(load(), 0);
    // Known object and category: listed (twice when added twice).
    objdata_addobjecttocategory(S("Beta"), S("Math"));
    objdata_addobjecttocategory(S("Beta"), S("Math"));
    EXPECT_EQ(category("Math"), (Names{"Beta", "Beta", "empty"}));
    EXPECT_EQ(objdata_ismemberofcategory(S("Beta"), S("Math")), 1);
    // Unknown category or object: nothing changes.
    objdata_addobjecttocategory(S("Beta"), S("New Category"));
    // Neither call creates anything: a category comes from loading, not from being named here.
    objdata_addobjecttocategory(S("nobody"), S("Math"));
    EXPECT_EQ(objdata_ismemberofcategory(S("Beta"), S("New Category")), 0);
    EXPECT_EQ(category("New Category"), (Names{"<none>"}));
    EXPECT_EQ(category("Math"), (Names{"Beta", "Beta", "empty"}));
    // A palette entry's own array gains the category, so filters list it there.
    objdata_addobjecttocategory(S("pal_plain"), S("Math"));
    // Beta is missing from this Math although the category lists it twice: the filter goes by the
    // arrays of the entries, and Beta's own still says just Basic.
    t_hashtab *r = objdata_performfilter(keepAll, nullptr, 0, 0, nullptr);
    EXPECT_EQ(section(r, "Math"), (Names{"empty", "pal_plain", "unl", "unl2"}));
    objdata_freefilterresult(r);

    EXPECT_EQ(objdata_classcategorybadge(S("Zeta")), nullptr);
    // The second badge replaces the first. A class gets the badge of a category it belongs to, so
    // Zeta answers B2 through Basic, while hux, whose category has none, answers null.
    objdata_setcategorybadge(S("Basic"), S("B1"));
    objdata_setcategorybadge(S("Basic"), S("B2"));
    objdata_setcategorybadge(S("Core"), S("C"));
    EXPECT_EQ(objdata_getcategorybadge(S("Basic")), S("B2"));
    EXPECT_EQ(objdata_classcategorybadge(S("Zeta")), S("B2"));
    EXPECT_EQ(objdata_classcategorybadge(S("shared")), S("C"));
    EXPECT_EQ(objdata_classcategorybadge(S("hux")), nullptr);
    EXPECT_EQ(objdata_appenduitoname(S("dict.view")), S("dict.view (U/I)"));
}

TEST_F(Catalogue, BeforeALoadEverythingAnswersNotLoadedButBadgesWork)
{
    kivtest::PostCapture cap;
    // With the interfaces file gone the load fails as a whole, even though both packages still
    // have catalogues to offer.
    fs::remove(root + "/interfaces/obj-qlookup.json");
    EXPECT_EQ(load(), -1);
    EXPECT_NE(cap.log().find("no obj-qlookup.json in your interfaces folder\n"), std::string::npos);
    t_linklist *list = nullptr;
    t_objcategory *c = nullptr;
    EXPECT_EQ(objdata_getcategories(&list), -1);
    EXPECT_EQ(objdata_lookupcategory(S("Basic"), &c), -1);
    EXPECT_EQ(objdata_performfilter(keepAll, nullptr, 0, 0, nullptr), nullptr);
    // Adding without a catalogue has to do nothing, and the membership question then answers 0,
    // not an error.
    objdata_addobjecttocategory(S("Zeta"), S("Basic"));
    EXPECT_EQ(objdata_ismemberofcategory(S("Zeta"), S("Basic")), 0);
    // A badge is kept under the category's name, so it can be set while no such category exists.
    objdata_setcategorybadge(S("Basic"), S("B"));
    EXPECT_EQ(objdata_getcategorybadge(S("Basic")), S("B"));
    // A file that is not a catalogue (entries that are not objects, a
    // category that is no array) gives no entries; the packages' still come.
    kivtest::writeFile(root + "/interfaces/obj-qlookup.json", R"({"a": 1, "b": [1, {"c": 2}], "d": {"category": 7}})");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(objdata_getcategories(&list), 0);
    Names order;
    for (t_atom_long i = 0; i < linklist_getsize(list); ++i)
        order.push_back(static_cast<t_objcategory *>(linklist_getindex(list, i))->name->name);
    // Pkg appears this time: the interfaces file no longer names "shared", so the entry from pkg1
    // is taken. Of a, b and d nothing is left, not even a category.
    EXPECT_EQ(order, (Names{"FromPkg1", "Pkg", "Pkg2"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
