// The "refbar" box: reference sections from a class-information source
// stood in by the test, operator categories, what the filters mark (whole
// texts), headers, selection, double-clicks, drags, and the see-also helpers
// over a file database whose names hold quotes and percent signs.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files/pathcache_db_internal.h"
#include "jpatcherlib/documentation/refpage_internal.h"
#include "jpatcherlib/documentation/RefBar.h"
#include "jpatcherlib/documentation/querykind_internal.h"
#include "kiv/db.h"
#include "kiv/dictionary.h"
#include "kiv/docboxes.h"
#include "kiv/searchpath.h"
#include "kiv/json.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/sysmem.h"
#include "tests/core/files/watch_probe.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
namespace pc = kiv::pathcache;
using kiv::RefBar;
using kiv::RefBarComponent;
using Names = std::vector<std::string>;

// The attribute names built from this differ in their 71st character, beyond the reach of any
// shorter comparison.
const std::string kLong(70, 'm');

// name -> digest entries as a dictionary; a null digest leaves the entry
// dictionary empty.
t_dictionary *entries(const std::vector<std::pair<std::string, const char *>> &list)
{
    // Entries keep the order of the list, which the tests rely on when they address rows by
    // number. Nested dictionaries are not freed one by one; the tests free the outer one.
    t_dictionary *d = dictionary_new();
    for (const auto &[name, digest] : list) {
        t_dictionary *e = dictionary_new();
        if (digest)
            dictionary_appendsym(e, gensym("digest"), gensym(digest));
        dictionary_appenddictionary(d, gensym(name.c_str()), reinterpret_cast<t_object *>(e));
    }
    return d;
}

// Kept at file scope because the information source is a plain function and can't carry a pointer
// to the fixture.
t_dictionary *s_info = nullptr;
// Knows one object, metro in the box namespace. Null for any other name is how a test gets a box
// without class information.
t_dictionary *source(symbol *ns, symbol *name)
{
    return ns == gensym("box") && name == gensym("metro") ? s_info : nullptr;
}

class RefBarBox : public docbox::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        watchtest::setup();
        jsonreader_initclass();
        refbar_initclass();
        g_kiv_enabledatabase = 1;
        root = watchtest::makeDir("rb");
        dbfile = root + ".db3";
        ASSERT_TRUE(pc::openForTest(dbfile));
        // The connection exists once the test database is open, and the rows below go straight
        // into it instead of being harvested from files.
        t_object *db = kiv::querykind::database();
        ASSERT_NE(db, nullptr);
        // Roles come first because the object rows look up their role_id with a SELECT, which
        // would insert nothing if the role were missing. The doubled quote stores the name it's.
        // Each statement is passed through "%s", as db_query takes a format and the percent sign
        // in '100%_x' would be read as part of it.
        for (const char *sql : {"INSERT INTO roles (rolename) VALUES ('vignette')",
                                "INSERT INTO roles (rolename) VALUES ('tutorial')",
                                "INSERT INTO objects (name, role_id_ext) SELECT 'it''s', role_id FROM roles WHERE "
                                "rolename = 'vignette'",
                                "INSERT INTO objects (name, role_id_ext) SELECT '100%_x', role_id FROM roles WHERE "
                                "rolename = 'tutorial'"})
            ASSERT_EQ(db_query(db, nullptr, "%s", sql), 0) << sql;

        std::vector<std::pair<std::string, const char *>> methods;
        // Twelve messages with "stop" at index 4, the one with a digest. Later tests use both the
        // count and the index.
        for (const char *m : {"bang", "int", "float", "list", "stop", "start", "set", "clear", "dump", "reset",
                              "tick", "anything"})
            methods.push_back({m, m == std::string("stop") ? "stops metro" : nullptr});
        s_info = dictionary_new();
        dictionary_appenddictionary(s_info, gensym("methods"), reinterpret_cast<t_object *>(entries(methods)));
        // One entry has a placeholder for its name and the other for its digest: the first must
        // vanish from the section, the second must stay but lose its digest.
        dictionary_appenddictionary(
            s_info, gensym("objargs"),
            reinterpret_cast<t_object *>(entries({{"OBJARG_NAME", "x"}, {"interval", "TEXT HERE"}})));
        dictionary_appenddictionary(
            s_info, gensym("attributes"),
            reinterpret_cast<t_object *>(entries({{"active", "on or off"}, {kLong + "A", nullptr},
                                                  {kLong + "B", nullptr}})));
        // Covers the ways a see-also gets its role: by its "chapter" prefix, from the database for
        // the two odd names, and the fallback "object" for "line".
        dictionary_appenddictionary(
            s_info, gensym("seealsos"),
            reinterpret_cast<t_object *>(entries({{"chapter3", nullptr}, {"it's", nullptr}, {"100%_x", nullptr},
                                                  {"line", "TEXT_HERE"}})));
        // Installed last, when the dictionary it hands out is complete.
        refpage_setinfosource(source);
    }
    // The source is taken away before its dictionary is freed, so that no lookup can return a dead
    // pointer.
    void TearDown() override
    {
        Fixture::TearDown();
        refpage_setinfosource(nullptr);
        object_free(s_info);
        s_info = nullptr;
        pathcache_free();
        g_kiv_enabledatabase = 0;
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove(dbfile, ec);
    }
    // The attributes are pasted into the box text, so a test can pass several at once, or an empty
    // string for a box without an object name.
    t_object *make(const char *attrs = "@objectname metro")
    {
        return newobject_sprintf(p, "@kivclass refbar @patching_rect 0 0 300 600 %s", attrs);
    }
    RefBarComponent *shown(t_object *x, t_object *&view)
    {
        view = newView();
        object_method(x, gensym("newpatcherview"), view);
        auto *c = held<RefBarComponent>(view);
        if (c)
            c->setSize(300, 600);
        return c;
    }
    // Looks a section up by its key, which can differ from the title shown: the key "methods" has
    // the header "Messages". Returns null if there is none.
    static void *section(RefBarComponent *c, const char *key)
    {
        for (int i = 0; i < c->getModel().getNumSections(); ++i) {
            auto *s = static_cast<t_refcatinfo *>(c->getModel().getSectionAtIndex(i));
            if (s->name == gensym(key))
                return s;
        }
        return nullptr;
    }
    static Names marked(void *s, bool roles = false)
    {
        Names out;
        // Stops at the first null, so it lists the marked rows alone. A row without a drag role
        // shows "-" instead of failing.
        for (int i = 0; t_objectinfo *o = RefBar::nthMarked(s, i); ++i)
            out.push_back(std::string(o->name->name) +
                          (roles ? std::string(":") + (o->dragrole ? o->dragrole->name : "-") : ""));
        return out;
    }
    static void send(t_object *x, const char *msg, const std::string &text)
    {
        t_atom a;
        atom_setsym(&a, gensym(text.c_str()));
        object_method_typed(x, gensym(msg), 1, &a, nullptr);
    }
    std::string root, dbfile;
};

TEST_F(RefBarBox, SectionsOfTheReferenceWithRolesAndDigests)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    // The test sets just the object name, so this namespace is the default, and it has to be "box"
    // for the source to answer.
    EXPECT_EQ(object_attr_getsym(x, gensym("classnamespace")), gensym("box"));
    long n = -1;
    symbol **names = nullptr;
    object_method(x, gensym("getcategories"), &n, &names);
    Names got;
    for (long i = 0; i < n; ++i)
        got.push_back(names[i]->name);
    sysmem_freeptr(names);
    // Categories are listed even when the reference has nothing for them, such as inlets, whose
    // header then stays hidden.
    EXPECT_EQ(got, (Names{"inlets", "outlets", "objargs", "methods", "attributes", "examples", "seealsos", "tags",
                          "constructors"}));
    t_object *v = nullptr;
    RefBarComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    auto &m = c->getModel();
    EXPECT_EQ(m.headerText(section(c, "methods")).toStdString(), "Messages (12)");
    EXPECT_NE(m.sectionShowsMoreOrLess(section(c, "methods")), 0);
    EXPECT_FALSE(m.isSectionHeaderVisible(section(c, "inlets")));
    // The entry named OBJARG_NAME is gone, so one argument is left of two.
    EXPECT_EQ(marked(section(c, "objargs"), true), Names{"interval:argument"});
    // The see-also roles: "chapter" without asking, the others as the
    // database lists them, quotes and percent signs bound.
    EXPECT_EQ(marked(section(c, "seealsos"), true),
              (Names{"chapter3:tutorial", "it's:vignette", "100%_x:tutorial", "line:object"}));
    juce::Image icon;
    juce::String name, digest;
    m.getSectionItem(section(c, "objargs"), 0, icon, name, digest);
    EXPECT_EQ(digest, juce::String()); // a placeholder is no digest
    // Rows count from 0 in reference order: bang, int, float, list, stop.
    m.getSectionItem(section(c, "methods"), 4, icon, name, digest);
    EXPECT_EQ(name + " " + digest, "stop stops metro");
    freeView(v);

    // Without class information, no sections.
    t_object *y = make("@objectname nothing @classnamespace nobox");
    ASSERT_NE(y, nullptr);
    // Set back to -1 so that the 0 expected below must have been written by this box and is not
    // left from the first call.
    n = -1;
    object_method(y, gensym("getcategories"), &n, &names);
    EXPECT_EQ(n, 0);
}

TEST_F(RefBarBox, FiltersMarkNamesAndDigestsByWholeTexts)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    RefBarComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *message;
        std::string text;
        Names methods, attributes;
    };
    // "met" finds stop through its digest "stops metro", and "on or" finds active the same way,
    // while "Stop" finds nothing because case counts. A prefix must begin the text, so "st" leaves
    // out list. The fifth text has 71 m's before the A, one more than the name.
    const Case cases[] = {
        {"perform_filter_contains", "met", {"stop"}, {}},
        {"perform_filter_contains", "Stop", {}, {}},
        {"perform_filter_startswith", "st", {"stop", "start"}, {}},
        {"perform_filter_startswith", kLong + "B", {}, {kLong + "B"}},
        {"perform_filter_contains", "m" + kLong + "A", {}, {}},
        {"perform_filter_contains", "on or", {}, {"active"}},
    };
    // Unlike sorted sets, these lists are compared in order: marked rows keep their place in the
    // reference, with stop before start.
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.message) + " " + k.text);
        send(x, k.message, k.text);
        EXPECT_EQ(marked(section(c, "methods")), k.methods);
        EXPECT_EQ(marked(section(c, "attributes")), k.attributes);
        // A section without marks hides its header.
        EXPECT_EQ(c->getModel().isSectionHeaderVisible(section(c, "methods")), !k.methods.empty());
    }
    freeView(v);
}

TEST_F(RefBarBox, SelectionDoubleClicksAndDrags)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    // Has to come before the first selection, since the notifications are compared as a complete
    // list.
    observe(x);
    t_object *v = nullptr;
    RefBarComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    void *methods = section(c, "methods");
    auto &list = c->getList();
    int row = 0;
    list.sectionAndRowToRow(methods, 0, row);
    list.selectRow(row);
    // One selection sends two notifications in this order: the bare name, then the section
    // together with the name.
    EXPECT_EQ(heard, (Names{"attr selectedname bang", "attr selecteditem methods bang"}));
    heard.clear();
    // A click passed to the model sends the same pair, here for row 1, "int", without going
    // through selectRow.
    c->getModel().sectionItemClicked(methods, 1, docbox::mouseAt(&list, 50, 5));
    EXPECT_EQ(heard, (Names{"attr selectedname int", "attr selecteditem methods int"}));

    juce::SparseSet<int> rows;
    // With no rows chosen there is nothing to drag, and the description must be empty; the header
    // row -1 alone gives the same.
    EXPECT_EQ(c->getModel().getSectionDragSourceDescription(methods, rows), juce::String());
    rows.addRange({-1, 0});
    EXPECT_EQ(c->getModel().getSectionDragSourceDescription(methods, rows), juce::String());
    rows.clear();
    // The end is left out, so this is row 4, "stop". The description is then parsed back to check
    // that the drag role survives as text.
    rows.addRange({4, 5});
    t_object *drag = jdrag_fromstring(c->getModel().getSectionDragSourceDescription(methods, rows).toRawUTF8());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(object_attr_getsym(jdrag_getobject(drag, 0), gensym("dragrole")), gensym("message"));
    docbox::pump();

    // A view letting go: its component no longer reaches the box.
    object_method(x, gensym("freepatcherview"), v);
    // An empty text would mark every entry if the component were still attached; zero rows show
    // that the box is no longer reachable from it.
    send(x, "perform_filter_contains", "");
    EXPECT_EQ(list.getNumRows(), 0);
    freeView(v);
}

TEST_F(RefBarBox, OperatorCategoriesReplaceTheSections)
{
    // Made without an object name, so its sections come from the dictionaries sent below.
    t_object *x = make("");
    ASSERT_NE(x, nullptr);
    t_dictionary *first = dictionary_new();
    dictionary_appenddictionary(first, gensym("Math"), reinterpret_cast<t_object *>(entries({{"+", "adds"}})));
    t_dictionary *second = dictionary_new();
    dictionary_appenddictionary(second, gensym("Logic"),
                                reinterpret_cast<t_object *>(entries({{"&&", "and"}, {"||", "or"}})));
    dictionary_appenddictionary(second, gensym("Bits"), reinterpret_cast<t_object *>(entries({{"<<", nullptr}})));
    // The second dictionary must replace the first, not add to it: two categories are expected,
    // where merging would give three with Math.
    object_method(x, gensym("dictionary_categories"), first);
    object_method(x, gensym("dictionary_categories"), second);
    long n = -1;
    symbol **names = nullptr;
    object_method(x, gensym("getcategories"), &n, &names);
    // Stops the test on another count because the next line reads names[0] and names[1].
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Names({names[0]->name, names[1]->name}), (Names{"Logic", "Bits"}));
    sysmem_freeptr(names);
    t_object *v = nullptr;
    RefBarComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(marked(section(c, "Logic"), true), (Names{"&&:object", "||:object"}));
    // "<<" has no digest and still counts as a row.
    EXPECT_EQ(c->getModel().headerText(section(c, "Bits")).toStdString(), "Bits (1)");
    freeView(v);
    // The box doesn't take over dictionaries sent this way, so the sender frees them.
    object_free(first);
    object_free(second);
}

// A tutorial or vignette without a digest takes its document's title; a
// document without the element, or none at all, leaves it without.
TEST_F(RefBarBox, SeeAlsoDocumentsGiveTheirTitles)
{
    std::string dir = watchtest::makeDir("rbdocs");
    // The element must fit the role. The first file has its chapter inside the root; in the second
    // the vignette is the root, and the chapter within it must be passed over; the third is a
    // tutorial holding just a vignette element, so it gives no title.
    const std::pair<const char *, const char *> files[] = {
        {"chapter9.kivtut.xml", "<?xml version=\"1.0\"?><doc><chapter name=\"Getting started\"/></doc>"},
        {"it's.kivvig.xml", "<vignette name=\"Two words\"><chapter name=\"not this\"/></vignette>"},
        {"100%_x.kivtut.xml", "<doc><vignette name=\"wrong element\"/></doc>"},
    };
    for (const auto &f : files) {
        std::ofstream out(dir + "/" + f.first);
        out << f.second;
    }
    // The folder joins the search path before the cache is built, or the documents could not be
    // found by name.
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    path_buildcache();
    // "chapter2" has no document at all, and "chapter3" brings its own digest, which must be kept.
    // The roles of the two odd names come from the rows that SetUp inserted.
    t_dictionary *d = entries({{"chapter9", nullptr}, {"it's", nullptr}, {"100%_x", nullptr}, {"chapter2", nullptr},
                               {"chapter3", "Kept"}});
    t_atom_long count = -1;
    t_objectinfo *records = nullptr;
    t_objectinfo *a = objectinfo_getseealsos(d, &count, &records);
    ASSERT_EQ(count, 5);
    Names got;
    // A null digest and an empty one both print as "-", since either means that no title was
    // found.
    for (t_atom_long i = 0; i < count; ++i)
        got.push_back(std::string(a[i].name->name) + ":" + a[i].dragrole->name + ":" +
                      (a[i].digest && a[i].digest->name[0] ? a[i].digest->name : "-"));
    EXPECT_EQ(got, (Names{"chapter9:tutorial:Getting started", "it's:vignette:Two words", "100%_x:tutorial:-",
                          "chapter2:tutorial:-", "chapter3:tutorial:Kept"}));
    sysmem_freeptr(a);
    object_free(d);
    // The search path outlives the fixture, so the folder is taken out again to keep later tests
    // from finding these documents.
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
}

TEST_F(RefBarBox, SeeAlsoRecordsFromADictionary)
{
    // No documents are set up in this test, so "it's" stays without a title.
    t_dictionary *d = entries({{"chapter1", "Intro"}, {"it's", nullptr}, {"line", "TEXT HERE"}, {"plain", nullptr}});
    t_atom_long count = -1;
    t_objectinfo *records = nullptr;
    t_objectinfo *a = objectinfo_getseealsos(d, &count, &records);
    ASSERT_EQ(count, 4);
    // The return value and the output parameter are the same array, so it is freed once.
    ASSERT_EQ(a, records);
    Names got;
    for (t_atom_long i = 0; i < count; ++i)
        got.push_back(std::string(a[i].name->name) + ":" + a[i].dragrole->name + ":" +
                      (a[i].digest ? a[i].digest->name : "-"));
    // Here the two kinds of missing digest are told apart: the placeholder of "line" becomes an
    // empty symbol, while "plain" never had a digest and keeps a null one, printed as "-".
    EXPECT_EQ(got, (Names{"chapter1:tutorial:Intro", "it's:vignette:-", "line:object:", "plain:object:-"}));
    sysmem_freeptr(a);
    t_dictionary *empty = dictionary_new();
    // Set to -1 again, so the zero for an empty dictionary must really be written; no array is
    // made, and nothing has to be freed.
    count = -1;
    EXPECT_EQ(objectinfo_getseealsos(empty, &count, &records), nullptr);
    EXPECT_EQ(count, 0);
    object_free(empty);
    object_free(d);
}

} // namespace

} // namespace KIV_TEST_UNIT
