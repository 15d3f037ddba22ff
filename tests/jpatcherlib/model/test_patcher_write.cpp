// Writing patchers back into dictionaries: every fixture survives a second
// load-and-write unchanged, the patcher's keys come in file order under
// their "written unless" rules, and the canonical order and box query.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;
using P = Probe<7>;

// Returns a new dictionary that the caller frees, or null when the text does not parse. A partly
// filled dictionary is freed here, so a caller never sees one.
t_dictionary *fromJson(const std::string &json)
{
    t_dictionary *d = dictionary_new();
    if (d && dictionary_deserializeblob(d, static_cast<long>(json.size()), json.c_str()) != KERNEL_ERR_NONE) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// Null for a null dictionary, a missing key or an entry that is not a dictionary, so calls can be
// nested without checks between them. The result belongs to d and must not be freed or used after
// it.
t_dictionary *sub(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, gensym(key), &o) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// The keys in the order the dictionary holds them; tests on file order depend on the ordered call.
// Gives an empty list if the keys cannot be read.
std::vector<std::string> keysOf(t_dictionary *d)
{
    std::vector<std::string> out;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) == KERNEL_ERR_NONE) {
        for (long i = 0; i < n; i++)
            out.push_back(keys[i]->name);
        // The names are already copied into strings, so the key array can go.
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

// Number of values under the key, or -1 if the dictionary is null or has no such entry. A written
// but empty array gives 0, which lets the tests tell "empty" from "not written".
long arraySize(t_dictionary *d, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!d || dictionary_getatoms(d, gensym(key), &ac, &av) != KERNEL_ERR_NONE)
        return -1;
    return ac;
}

// The element dictionaries ("box" or "patchline") of an array.
std::vector<t_dictionary *> elements(t_dictionary *pd, const char *array, const char *key)
{
    std::vector<t_dictionary *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(pd, gensym(array), &ac, &av) != KERNEL_ERR_NONE)
        return out;
    // Adds one result per array element, null where the element is not a dictionary or lacks the
    // key, so that an index here is the index in the array. Callers that may meet damaged content
    // must check for null, as loadableBoxes does.
    for (long i = 0; i < ac; i++)
        out.push_back(atom_gettype(av + i) == A_OBJ && object_classname(static_cast<t_object *>(atom_getobj(av + i))) == gensym("dictionary")
                          ? sub(reinterpret_cast<t_dictionary *>(atom_getobj(av + i)), key)
                          : nullptr);
    return out;
}

// Boxes the loader makes: elements {"box": {...}} naming a class.
long loadableBoxes(t_dictionary *pd)
{
    // Serves as the expected box count after a write. An element without a class, or whose class
    // is not a string, is left out because the loader makes no box for it.
    long n = 0;
    for (t_dictionary *b : elements(pd, "boxes", "box")) {
        t_atom a;
        if (b && dictionary_getatom(b, gensym("kivclass"), &a) == KERNEL_ERR_NONE && atom_gettype(&a) == A_SYM)
            n++;
    }
    return n;
}

// Fixture with the steps of a round trip: load() makes a patcher from a dictionary and write()
// turns it back into one. The callers free both results.
class PatcherWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        jsonwriter_initclass();
        P::registerAs("kivpw_add", "kivpw_rec");
    }

    // A patcher made from a patcher dictionary (the "patcher" entry's value).
    t_object *load(t_dictionary *patcherdict)
    {
        t_atom a;
        // The dictionary travels as the single object argument of the constructor, so the patcher
        // is created and filled in one call.
        atom_setobj(&a, patcherdict);
        return jpatcher_new(gensym("jpatcher"), 1, &a);
    }

    // Writes the patcher into a new file dictionary.
    t_dictionary *write(t_object *p)
    {
        t_dictionary *d = dictionary_new();
        // EXPECT and not ASSERT: the function returns a value, which ASSERT does not allow. The
        // dictionary is returned even if the write failed.
        EXPECT_EQ(jpatcher_appendtodictionary(p, d), 0);
        return d;
    }

    // JSON text in, written file dictionary out. The patcher and its source are freed before the
    // return, so the caller's checks see what the written dictionary holds by itself.
    t_dictionary *writeFromJson(const char *json)
    {
        t_dictionary *file = fromJson(json);
        EXPECT_NE(file, nullptr);
        t_object *p = load(sub(file, "patcher"));
        t_dictionary *out = write(p);
        object_free(p);
        object_free(file);
        return out;
    }

    kivtest::PostCapture posts; // placeholders' errors stay off the output
};

// Writes each fixture, loads that output again, writes it a second time and compares the two
// outputs. The first output is compared, not the fixture itself, because a fixture may leave out
// keys that writing adds.
TEST_F(PatcherWrite, EveryFixtureWritesTheSameAfterASecondLoad)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(fixtureDir().c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string n = e->d_name;
            // The extension is seven characters long, and the size test keeps the position from
            // going below zero. A file called just ".kivpat" is not taken.
            if (n.size() > 7 && n.compare(n.size() - 7, 7, ".kivpat") == 0)
                names.push_back(n);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes runs go through the fixtures alike.
    std::sort(names.begin(), names.end());
    // Without this, a directory that is missing or holds no fixtures would pass with nothing
    // tested.
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        t_dictionary *file = fromJson(readFixture(name.c_str()));
        ASSERT_NE(file, nullptr);
        // Borrowed from file, which therefore stays alive until the end of the loop body.
        t_dictionary *source = sub(file, "patcher");
        ASSERT_NE(source, nullptr);

        t_object *p1 = load(source);
        ASSERT_NE(p1, nullptr);
        t_dictionary *d1 = write(p1);
        object_free(p1);
        // Every box is written back, placeholders for unknown classes included.
        EXPECT_EQ(arraySize(sub(d1, "patcher"), "boxes"), loadableBoxes(source));

        // Loading adds keys to the dictionary it reads: the second load reads a copy.
        t_dictionary *copy = dictionary_clone(d1);
        t_object *p2 = load(sub(copy, "patcher"));
        ASSERT_NE(p2, nullptr);
        t_dictionary *d2 = write(p2);
        object_free(p2);

        // Both outputs are put in canonical order so that the text comparison ignores differences
        // in key and cord order. The copy was taken before this, so the second load read the order
        // in which the first write left things.
        EXPECT_EQ(jpatcher_sortdictionary(d1), 0);
        EXPECT_EQ(jpatcher_sortdictionary(d2), 0);
        EXPECT_EQ(dictToJson(d1), dictToJson(d2));
        object_free(d2);
        object_free(copy);
        object_free(d1);
        object_free(file);
    }
}

TEST_F(PatcherWrite, PatcherKeysComeInFileOrder)
{
    // Gives few keys on purpose: most of the expected ones below come from the patcher's own
    // defaults.
    t_dictionary *d = writeFromJson(R"({"patcher":{"fileversion":1,"rect":[1,2,300,200],
        "boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"kivpw_add 1"}}]}})");
    t_dictionary *pd = sub(d, "patcher");
    ASSERT_NE(pd, nullptr);
    // The complete list in order, so a key that is added, dropped or moved fails here. Keys with a
    // condition, such as title or openrect, are missing because nothing in this patcher sets them.
    const std::vector<std::string> expected = {
        "fileversion", "appversion", "rect", "bglocked", "openinpresentation", "default_fontsize",
        "default_fontface", "default_fontname", "gridonopen", "gridsize", "gridsnaponopen", "statusbarvisible",
        "toolbarvisible", "boxanimatetime", "imprint", "enablehscroll", "enablevscroll", "devicewidth",
        "description", "digest", "tags", "boxes", "lines", "dependency_cache"};
    EXPECT_EQ(keysOf(pd), expected);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(pd, gensym("fileversion"), &v), KERNEL_ERR_NONE);
    EXPECT_EQ(v, 1);
    t_dictionary *app = sub(pd, "appversion");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(keysOf(app), (std::vector<std::string>{"major", "minor", "revision", "architecture"}));
    double r[4] = {};
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(pd, gensym("rect"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 4);
    for (int i = 0; i < 4; i++)
        r[i] = atom_getfloat(av + i);
    // The rectangle read from the file comes back unchanged, not replaced by the default size.
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{1, 2, 300, 200}));
    // With no cords and no dependencies both arrays are still written, empty: 0 and not -1.
    EXPECT_EQ(arraySize(pd, "lines"), 0);
    EXPECT_EQ(arraySize(pd, "dependency_cache"), 0);
    object_free(d);
}

TEST_F(PatcherWrite, AppVersionComesFromTheVersionWord)
{
    // The version word is a global that other tests read too, so its value is kept and put back
    // before the results are looked at.
    short saved = g_kiv_version;
    g_kiv_version = 0x4875; // standalone bit, 8.7.5
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendappversiontodictionary(d), 0);
    g_kiv_version = saved;
    t_dictionary *v = sub(d, "appversion");
    ASSERT_NE(v, nullptr);
    // The digits 8, 7 and 5 of 0x4875 become the three numbers. If the 4 in front were not masked
    // off, major would read 0x48, that is 72.
    const std::pair<const char *, t_atom_long> expected[] = {{"major", 8}, {"minor", 7}, {"revision", 5}};
    for (const auto &e : expected) {
        t_atom_long n = -1;
        EXPECT_EQ(dictionary_getlong(v, gensym(e.first), &n), KERNEL_ERR_NONE);
        EXPECT_EQ(n, e.second) << e.first;
    }
    symbol *arch = nullptr;
    EXPECT_EQ(dictionary_getsym(v, gensym("architecture"), &arch), KERNEL_ERR_NONE);
    EXPECT_STREQ(arch->name, "x64");
    // Both writers refuse a null argument with -1: the first a missing dictionary, the second a
    // missing patcher.
    EXPECT_EQ(jpatcher_appendappversiontodictionary(nullptr), -1);
    EXPECT_EQ(jpatcher_appendtodictionary(nullptr, d), -1);
    object_free(d);
}

TEST_F(PatcherWrite, KeysAreWrittenUnlessTheirRuleSaysOtherwise)
{
    // One rule: set changes a new patcher, then present and absent name the keys that its written
    // dictionary must and must not have.
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(t_jpatcher *);
        std::vector<const char *> present, absent;
    };
    // The first row changes nothing and is the baseline. Against it, an openrect with a position
    // replaces rect, while one with only a size is written beside rect. bgcolor stays out while it
    // is the default, but imprint forces it in even then. Saving a default drops the content
    // arrays and keeps the settings.
    const Case cases[] = {
        {"openrect 0 0 0 0", [](t_jpatcher *) {}, {"rect"}, {"openrect", "bgcolor", "title", "showrootpatcherontab"}},
        {"openrect placed",
         [](t_jpatcher *x) { x->openrect[0] = 50, x->openrect[1] = 60, x->openrect[2] = 400, x->openrect[3] = 300; },
         {"openrect"}, {"rect"}},
        {"openrect sized only",
         [](t_jpatcher *x) { x->openrect[2] = 400, x->openrect[3] = 300; }, {"rect", "openrect"}, {}},
        {"imprint writes the default colour", [](t_jpatcher *x) { x->imprint = 1; }, {"bgcolor"}, {}},
        {"a colour of its own", [](t_jpatcher *x) { x->bgcolor = t_jrgba{1, 0, 0, 1}; }, {"bgcolor"}, {}},
        {"not on the root tab", [](t_jpatcher *x) { x->showrootpatcherontab = 0; }, {"showrootpatcherontab"}, {}},
        {"names when set",
         [](t_jpatcher *x) {
             x->title = gensym("T");
             x->globalpatchername = gensym("G");
             x->defaultfocusbox = gensym("F");
         },
         {"title", "globalpatchername", "defaultfocusbox"}, {}},
        {"saving a default", [](t_jpatcher *x) { x->savingdefault = 1; }, {"fileversion"},
         {"boxes", "lines", "dependency_cache", "parameters"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new patcher for each row, so no setting carries over from the row before.
        t_object *p = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(p, nullptr);
        // The row writes straight into the struct, so the attribute setters and their limits play
        // no part.
        c.set(reinterpret_cast<t_jpatcher *>(p));
        t_dictionary *d = write(p);
        t_dictionary *pd = sub(d, "patcher");
        ASSERT_NE(pd, nullptr);
        for (const char *k : c.present)
            EXPECT_TRUE(dictionary_hasentry(pd, gensym(k))) << k;
        for (const char *k : c.absent)
            EXPECT_FALSE(dictionary_hasentry(pd, gensym(k))) << k;
        object_free(d);
        object_free(p);
    }
}

TEST_F(PatcherWrite, BoxesOldestFirstCordsNewestFirstSubpatchersWithoutCache)
{
    // The old and the new prefix are both six characters long, and the new one does not contain
    // the old, so the replace loop below ends.
    std::string nested = readFixture("nested.kivpat");
    // Rename the fixture's classes to this test's own.
    for (size_t at; (at = nested.find("kivft_")) != std::string::npos;)
        nested.replace(at, 6, "kivpw_");
    t_dictionary *d = writeFromJson(nested.c_str());
    t_dictionary *pd = sub(d, "patcher");
    ASSERT_NE(pd, nullptr);
    std::vector<std::string> ids;
    for (t_dictionary *b : elements(pd, "boxes", "box")) {
        symbol *id = nullptr;
        ASSERT_EQ(dictionary_getsym(b, gensym("id"), &id), KERNEL_ERR_NONE);
        ids.push_back(id->name);
    }
    // Boxes come out in the order they were made, which is also their order in the fixture.
    EXPECT_EQ(ids, (std::vector<std::string>{"obj-1", "obj-2", "obj-3"}));
    std::vector<t_dictionary *> lines = elements(pd, "lines", "patchline");
    ASSERT_EQ(lines.size(), 2u);
    long ac = 0;
    t_atom *av = nullptr;
    // A cord's source is a pair, box id first and outlet second, so the first atom names the box.
    ASSERT_EQ(dictionary_getatoms(lines[0], gensym("source"), &ac, &av), KERNEL_ERR_NONE);
    EXPECT_STREQ(atom_getsym(av)->name, "obj-2"); // made last
    // Index 1 is obj-2, as the id check above has shown; its entry holds the nested patcher under
    // the same key as a file does.
    t_dictionary *inner = sub(elements(pd, "boxes", "box")[1], "patcher");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(arraySize(inner, "boxes"), 4);
    // The dependency cache belongs to the outermost patcher alone: the nested one must lack it,
    // while the check on pd below expects it.
    EXPECT_FALSE(dictionary_hasentry(inner, gensym("dependency_cache")));
    EXPECT_FALSE(dictionary_hasentry(inner, gensym("visible")));
    EXPECT_TRUE(dictionary_hasentry(pd, gensym("dependency_cache")));
    object_free(d);
}

TEST_F(PatcherWrite, ChosenBoxesAndCordsOnly)
{
    t_dictionary *file = fromJson(R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivpw_add 1"}},
        {"box":{"kivclass":"newobj","id":"obj-2","text":"kivpw_add 2"}},
        {"box":{"kivclass":"newobj","id":"obj-3","text":"kivpw_rec r"}}],
        "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}},
                 {"patchline":{"source":["obj-2",0],"destination":["obj-3",0]}}]}})");
    t_object *p = load(sub(file, "patcher"));
    ASSERT_NE(p, nullptr);
    t_atom picks[2];
    // Picked in reverse and with obj-2 left out, to show that the picks choose the boxes but do
    // not order them.
    atom_setobj(picks, boxWithId(p, "obj-3"));
    atom_setobj(picks + 1, boxWithId(p, "obj-1"));
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendboxestodictionary(p, d, 2, picks), 0);
    std::vector<std::string> ids;
    for (t_dictionary *b : elements(d, "boxes", "box")) {
        symbol *id = nullptr;
        ASSERT_EQ(dictionary_getsym(b, gensym("id"), &id), KERNEL_ERR_NONE);
        ids.push_back(id->name);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"obj-1", "obj-3"})); // patcher order, not the pick order

    auto *x = reinterpret_cast<t_jpatcher *>(p);
    ASSERT_EQ(linklist_getsize(x->linelist), 2);
    // One real cord between two things that are not cords, to see how each is answered.
    t_atom cords[3];
    atom_setobj(cords, linklist_getindex(x->linelist, 1));
    atom_setsym(cords + 1, gensym("nothing"));
    atom_setobj(cords + 2, boxWithId(p, "obj-1")); // a box is not a cord
    t_atom *result = nullptr;
    // The result has one atom per input in the same places: a dictionary for the cord, a null
    // object for the symbol and for the box. Bad entries do not make the call fail.
    ASSERT_EQ(jpatcher_linestodictionaries(p, 3, cords, &result), 0);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(atom_getobj(result), nullptr);
    t_dictionary *line = sub(reinterpret_cast<t_dictionary *>(atom_getobj(result)), "patchline");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(dictionary_hasentry(line, gensym("source")));
    EXPECT_EQ(atom_getobj(result + 1), nullptr);
    EXPECT_EQ(atom_getobj(result + 2), nullptr);
    // The caller owns both the dictionary and the array. The dictionary goes first, since the
    // array holds the pointer to it.
    object_free(atom_getobj(result));
    sysmem_freeptr(result);
    // With nowhere to put the result, the call fails with -1.
    EXPECT_EQ(jpatcher_linestodictionaries(p, 3, cords, nullptr), -1);

    // A cord named by its moniker counts as the cord.
    t_dictionary *moniker = jpatcher_monikerforobject(p, static_cast<t_object *>(linklist_getindex(x->linelist, 0)));
    ASSERT_NE(moniker, nullptr);
    // Takes the place of the symbol, so the array now names both cords: one directly, one by its
    // moniker.
    atom_setobj(cords + 1, moniker);
    t_dictionary *ld = dictionary_new();
    ASSERT_EQ(jpatcher_appendlinestodictionary(p, ld, 3, cords), 0);
    // Three inputs give two lines: here the box is left out, where the call above answered it with
    // a null object.
    EXPECT_EQ(arraySize(ld, "lines"), 2);
    object_free(ld);
    // The moniker is a dictionary made for the caller and is freed here, after the last call that
    // reads it.
    object_free(moniker);
    object_free(d);
    object_free(p);
    object_free(file);
}

TEST_F(PatcherWrite, CanonicalOrderSortsKeysAndCords)
{
    // The keys and cords are shuffled on purpose, and one cord has no source, so that an untouched
    // dictionary could not pass.
    t_dictionary *d = fromJson(R"({"patcher":{
        "boxes":[{"box":{"text":"t","kivclass":"newobj","Zed":1,"id":"obj-9","ab":2,"a":3}}],
        "lines":[
          {"patchline":{"source":["obj-2",0],"destination":["obj-1",0]}},
          {"patchline":{"source":["obj-1",0],"destination":["obj-3",1]}},
          {"patchline":{"source":["obj-1",1],"destination":["obj-3",0]}},
          {"patchline":{"destination":["obj-0",0]}},
          {"patchline":{"source":["obj-1",0],"destination":["obj-3",2]}},
          {"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(jpatcher_sortdictionary(d), 0);
    t_dictionary *pd = sub(d, "patcher");
    // Keys sort by character code: capitals come before small letters, so "Zed" leads, and "a"
    // comes before the longer "ab".
    EXPECT_EQ(keysOf(elements(pd, "boxes", "box")[0]),
              (std::vector<std::string>{"Zed", "a", "ab", "id", "kivclass", "text"}));
    std::vector<std::string> order;
    for (t_dictionary *l : elements(pd, "lines", "patchline")) {
        long ac = 0, dc = 0;
        t_atom *av = nullptr, *dv = nullptr;
        // Each cord becomes text such as "obj-1:0>obj-2:0", source box and outlet, then
        // destination box and inlet. "-" stands for a missing source.
        std::string s = dictionary_getatoms(l, gensym("source"), &ac, &av) == KERNEL_ERR_NONE
                            ? std::string(atom_getsym(av)->name) + ":" + std::to_string(atom_getlong(av + 1))
                            : "-";
        dictionary_getatoms(l, gensym("destination"), &dc, &dv);
        order.push_back(s + ">" + atom_getsym(dv)->name + ":" + std::to_string(atom_getlong(dv + 1)));
    }
    // Source id decides first, then destination id, both rising. For equal boxes the higher outlet
    // comes first, then the higher inlet: from obj-1 to obj-3 that gives 1 to 0, 0 to 2, 0 to 1.
    // The cord without a source is last, although its destination obj-0 would sort first.
    EXPECT_EQ(order, (std::vector<std::string>{"obj-1:0>obj-2:0", "obj-1:1>obj-3:0", "obj-1:0>obj-3:2",
                                               "obj-1:0>obj-3:1", "obj-2:0>obj-1:0", "->obj-0:0"}));
    // The patcher has no entry called "cords", and sorting by a name that is not there is reported
    // as -1.
    EXPECT_EQ(jpatcher_sortnameddictionary(pd, gensym("cords")), -1);
    object_free(d);
}

TEST_F(PatcherWrite, QueryCollectsBoxesHoldingEveryKey)
{
    t_dictionary *d = fromJson(R"({"patcher":{"boxes":[
        {"box":{"kivclass":"a","id":"obj-1","varname":"v1","hint":"h"}},
        {"box":{"kivclass":"b","id":"obj-2"}},
        {"box":{"kivclass":"c","id":"obj-3","instance_attributes":{"varname":"v3"}}}]}})");
    ASSERT_NE(d, nullptr);
    // Both key lists end with a null pointer, which takes the place of a count.
    symbol *keys[] = {gensym("varname"), nullptr};
    symbol *optional[] = {gensym("hint"), gensym("missing"), nullptr};
    long n = 0;
    t_atom *found = nullptr;
    ASSERT_EQ(jpatcher_dictionary_query(d, nullptr, keys, optional, &n, &found), 0);
    // obj-1 and obj-3 match; obj-2 has no varname. obj-3 keeps its varname inside
    // instance_attributes, so the search must look there too.
    ASSERT_EQ(n, 2);
    auto *first = reinterpret_cast<t_dictionary *>(atom_getobj(found));
    auto *second = reinterpret_cast<t_dictionary *>(atom_getobj(found + 1));
    // A result holds just the keys asked for, not id or kivclass. An optional key that is not
    // found, such as "missing", is left out and does not rule out the box.
    EXPECT_EQ(keysOf(first), (std::vector<std::string>{"varname", "hint"}));
    EXPECT_EQ(keysOf(second), (std::vector<std::string>{"varname"}));
    // The caller owns the dictionaries as well as the array holding them, and must free them
    // before the array.
    for (long i = 0; i < n; i++)
        object_free(atom_getobj(found + i));
    sysmem_freeptr(found);
    t_dictionary *none = dictionary_new();
    // A dictionary without any patcher content is an error, not a query with zero results.
    EXPECT_EQ(jpatcher_dictionary_query(none, nullptr, keys, optional, &n, &found), -1);
    object_free(none);
    object_free(d);
}

} // namespace

} // namespace KIV_TEST_UNIT
