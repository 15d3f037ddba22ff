// Projects: their file, their items, their folders and file lookup through
// them, on scratch copies of the fixture project in tests/projects.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/searchpathwindow.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/json.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/kivapplication.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/attr.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
namespace pj = kiv::project;

namespace {

// One-entry type list for the lookup tests: passing its address with a count of 1 lets the bare
// name "myabs" resolve to "myabs.kivpat".
constexpr t_fourcc kJSON = KIV_FOURCC('J', 'S', 'O', 'N');

// Runs the script with python3 and returns what it printed. The tests judge that text alone, not
// the exit status; 2>&1 puts a traceback into it, so a script that dies fails the caller's
// comparison. Each call overwrites the same projtest.py, so two must not run at once.
std::string runPython(const std::string &script)
{
    std::string file = kivtest::tempHome() + "/projtest.py";
    kivtest::writeFile(file, script);
    std::string out;
    if (FILE *p = popen(("python3 " + file + " 2>&1").c_str(), "r")) {
        char buf[512];
        // fgets takes at most 511 bytes a time, so a long line arrives in pieces; appending them
        // rebuilds it whole.
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// Gives each test its own copy of the project and of a global folder holding some of the same
// names, under a root named after the test. Tests can therefore rewrite the project file and add
// folders freely, as long as they do so before make() if the project is to read them.
class Project : public ::testing::Test {
protected:
    fs::path root, proj, global;
    // Path ids of proj and global. They stay 0 until SetUp has copied the folders, since an id is
    // asked for an existing folder.
    short projId = 0, globalId = 0;

    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        jsonwriter_initclass();
        project_init();
        // The last argument is the kind, in the same words that project files use in their "kind"
        // entries, such as "javascript".
        fileformat_add(gensym(".kivproj"), gensym("kPrj"), 0, gensym("Kiv Project"), gensym("project"));
        fileformat_add(gensym(".aif"), gensym("AIFF"), 0, gensym(""), gensym("audiofile"));
        fileformat_add(gensym(".js"), gensym("TEXT"), 0, gensym(""), gensym("javascript"));
        path_freelists();
        // The test's name makes the folder unique within the run; removing it first clears what an
        // interrupted run may have left, which the recursive copies below would otherwise collide
        // with.
        root = fs::path(kivtest::tempHome()) /
               ("pj_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        proj = root / "twotop";
        global = root / "global";
        fs::create_directories(root);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", proj, fs::copy_options::recursive);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/global", global, fs::copy_options::recursive);
        projId = kivtest::pathIdOf(proj.string());
        globalId = kivtest::pathIdOf(global.string());
        // This file exists in the global folder and not in the project, so LookupCases can show
        // that a project lookup falls through to the global search. It has to be written before
        // the cache is built below.
        std::ofstream(global / "onlyglobal.txt") << "g";
        path_build(path_getlist(PATHLIST_SEARCH), globalId, 0);
        path_buildcache();
    }
    void TearDown() override
    {
        // The path lists go first, while the folders they refer to are still on disk.
        path_freelists();
        fs::remove_all(root);
    }

    // Makes the project from the scratch folder, under the name its twotop.kivproj carries. The
    // caller owns the result and ends with object_free, except where closing the last patcher or
    // freeing an embedding patcher frees it instead.
    t_project *make(long noautoopen = 1) { return project_new(gensym("twotop"), projId, noautoopen); }

    // Finds an item through the out parameter of the uniqueness check, whose own answer is
    // ignored. The result is null when nothing has that name, because d starts null. The pointer
    // belongs to the project: do not free it, and do not use it after deleteDataspec has removed
    // the item.
    static t_dataspec *item(t_project *x, const char *name)
    {
        t_dataspec *d = nullptr;
        pj::itemnameIsUnique(x, name, &d);
        return d;
    }
};

// Makes x the current project for the length of a scope, by opening an event context on it that
// event_getproject and locatefile_extended then see. The destructor closes the context even when a
// fatal assertion leaves the scope early. Let it end before x is freed.
struct InProject {
    explicit InProject(t_project *x)
    {
        eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr,
                           reinterpret_cast<t_object *>(x));
    }
    ~InProject() { eventcontext_end(); }
};

TEST_F(Project, ReadsItsFileIntoCategoriesByKind)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    const char *expect[][2] = {{"main1.kivpat", "patchers"}, {"main2.kivpat", "patchers"},
                               {"myabs.kivpat", "patchers"}, {"x.aif", "media"},
                               {"tool.js", "code"},          {"notes.txt", "data"}};
    for (auto &e : expect) {
        t_dataspec *d = item(x, e[0]);
        ASSERT_NE(d, nullptr) << e[0];
        EXPECT_EQ(d->missing, 0) << e[0];
        // A kind without a category must be caught here: the index is cast to size_t two lines
        // down, where a negative one would become huge.
        int ci = pj::categoryIndex(pj::categoryForKind(d->kind));
        ASSERT_GE(ci, 0) << e[0];
        EXPECT_STREQ(pj::categories()[size_t(ci)]->name->name, e[1]) << e[0];
    }
    // Compares pointers, so both spellings must lead to the very same item and not to two alike.
    EXPECT_EQ(item(x, "MAIN1.KIVPAT"), item(x, "main1.kivpat")) << "names match without regard to case";
    EXPECT_EQ(x->viewrect[0], 10.0);
    EXPECT_EQ(x->autoorganize, 0);
    // The project folder is the first slot, recursive and enabled.
    ASSERT_FALSE(x->searchpath->empty());
    EXPECT_EQ((*x->searchpath)[0]->self, 1);
    EXPECT_EQ((*x->searchpath)[0]->pathid, projId);
    // A file written for everyone: its item wants the global copy.
    auto wants = [&] {
        // object_method returns a pointer-wide value, so the flag is read back by casting it to an
        // integer of that width.
        return reinterpret_cast<t_ptr_int>(object_method(x, gensym("filewantsglobal"), gensym("notes.txt")));
    };
    EXPECT_EQ(wants(), 0);
    // The flag is set under the upper-case name and read under the lower-case one, so this message
    // too ignores case. Wanting the global copy is the item's local field turned to 0, as checked
    // below.
    object_method(x, gensym("setfilewantsglobal"), gensym("NOTES.TXT"), reinterpret_cast<void *>(t_ptr_int(1)));
    EXPECT_EQ(wants(), 1);
    EXPECT_EQ(item(x, "notes.txt")->local, 0);
    object_free(x);
}

TEST_F(Project, CategoryOfEachKind)
{
    // A null second entry marks a kind that belongs to no category. Such a row stops at the null
    // check, since the later lines read the category's name.
    const char *cases[][2] = {{"patcher", "patchers"}, {"clipping", "patchers"}, {"textfile", "data"},
                              {"file", "other"},       {"folder", "other"},      {"object", "externals"},
                              {"lua", "code"},         {"collective", nullptr}};
    for (auto &c : cases) {
        t_projectcategory *cat = pj::categoryForKind(gensym(c[0]));
        if (!c[1]) {
            EXPECT_EQ(cat, nullptr) << c[0];
            continue;
        }
        ASSERT_NE(cat, nullptr) << c[0];
        EXPECT_STREQ(cat->name->name, c[1]) << c[0];
    }
}

// Lookups through locatefile_extended while the project is current.
TEST_F(Project, LookupCases)
{
    // The scratch files and the new project file come before make(), which reads them. X.TXT and
    // the second x.aif lie at the top of the project folder; tool.js is left out of the contents,
    // so its row can succeed only through the folder search and not through an item.
    std::ofstream(proj / "X.TXT") << "x";
    std::ofstream(proj / "x.aif") << "FORM";
    kivtest::writeFile((proj / "twotop.kivproj").string(),
                       R"({ "name" : "twotop", "contents" : { "data" : { "X.TXT" : { "kind" : "textfile", "local" : 1 } },
                         "patchers" : { "myabs.kivpat" : { "kind" : "patcher", "local" : 1 } } } })");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    const short media = kivtest::pathIdOf((proj / "media").string());
    const short patchers = kivtest::pathIdOf((proj / "patchers").string());
    // One lookup and its result. A scope of -1 passes a null pointer instead of a scope, and a
    // scopeOut of -1 leaves the returned scope unchecked.
    struct Case {
        const char *name;
        const t_fourcc *types;
        short count;
        int scope; // -1 none, 0 global first, 1 project first
        short path;
        const char *out;
        long scopeOut;
    } cases[] = {
        {"x.txt", nullptr, 0, 1, projId, "X.TXT", 1},
        {"x.txt", nullptr, 0, 0, projId, "X.TXT", 1}, // the local item is passed over, the folder finds it
        {"media/x.aif", nullptr, 0, -1, projId, "x.aif", -1}, // the project folder's copy comes first
        {"myabs", &kJSON, 1, -1, patchers, "myabs.kivpat", -1},
        {"tool.js", nullptr, 0, 1, kivtest::pathIdOf((proj / "code").string()), "tool.js", 1},
    };
    (void)media;
    for (const Case &c : cases) {
        // The name is both input and output: the lookup replaces it with the spelling on disk and
        // drops any folder part, so "x.txt" comes back as "X.TXT" and "media/x.aif" as "x.aif".
        // Each round therefore starts from a fresh copy.
        char name[MAX_PATH_CHARS];
        std::strcpy(name, c.name);
        short path = 0;
        t_fourcc type = 0;
        long scope = c.scope;
        short r = project_locatefile_flags(reinterpret_cast<t_object *>(x), name, &path, &type, c.types, c.count,
                                           c.scope < 0 ? nullptr : &scope, 0);
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
        EXPECT_STREQ(name, c.out) << c.name;
        if (c.scopeOut >= 0)
            EXPECT_EQ(scope, c.scopeOut) << c.name;
    }
    {
        // Through the path system: the project's copy of the abstraction.
        InProject in(x);
        // The buffer is written to by the lookup, so it needs the full MAX_PATH_CHARS although the
        // name is short, and it is refilled before the next call.
        char name[MAX_PATH_CHARS] = "myabs";
        short path = 0;
        t_fourcc type = 0;
        EXPECT_EQ(locatefile_extended(name, &path, &type, &kJSON, 1), 0);
        EXPECT_EQ(path, patchers);
        // A file only on the global search path is still found.
        std::strcpy(name, "onlyglobal.txt");
        EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
        EXPECT_EQ(path, globalId);
    }
    // No current project: exactly the global search.
    EXPECT_EQ(event_getproject(), nullptr);
    // The same name as in the block above, now that InProject has ended: there it gave the
    // project's patchers folder, here it must give the global folder.
    char name[MAX_PATH_CHARS] = "myabs";
    short path = 0;
    t_fourcc type = 0;
    EXPECT_EQ(locatefile_extended(name, &path, &type, &kJSON, 1), 0);
    EXPECT_EQ(path, globalId);
    object_free(x);
}

TEST_F(Project, LongNamesFailWithAnError)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    kivtest::PostCapture cap;
    short path = 0;
    t_fourcc type = 0;
    // Callers' buffers hold 512 bytes: a longer name fails whole.
    std::string longname(600, 'a');
    // The lookup takes a writable buffer, so the name is copied into a vector with its own
    // terminator. That also lets the test see that a refused name comes back unchanged.
    std::vector<char> buf(longname.begin(), longname.end());
    buf.push_back(0);
    EXPECT_EQ(project_locatefile_flags(reinterpret_cast<t_object *>(x), buf.data(), &path, &type, nullptr, 0, nullptr,
                                       0),
              -1);
    EXPECT_EQ(std::string(buf.data()), longname) << "the name is left whole";
    // A name that fits, whose suffixed forms would not, never writes past the buffer.
    struct {
        // The canary directly follows the name, as char arrays need no padding between them, so
        // even one byte written past the name would change it.
        char name[MAX_FILENAME_CHARS];
        char canary[16];
    } room;
    // With its terminator the name takes 507 bytes and fits in 512. With ".kivpat" added it would
    // be 513 characters plus the terminator, which no longer fits, so the suffixed form has to be
    // given up rather than written.
    std::memset(room.name, 'b', 506);
    room.name[506] = 0;
    std::memset(room.canary, 'c', sizeof room.canary);
    EXPECT_EQ(project_locatefile_flags(reinterpret_cast<t_object *>(x), room.name, &path, &type, &kJSON, 1, nullptr, 0),
              -1);
    EXPECT_EQ(std::string(room.canary, sizeof room.canary), std::string(sizeof room.canary, 'c'));
    EXPECT_EQ(std::strlen(room.name), 506u);
    std::string longpath(MAX_PATH_CHARS + 100, 'p');
    EXPECT_LT(project_searchpath_doadd(x, gensym(longpath.c_str()), 0, -1, 1, nullptr), 0);
    int reported = 0;
    for (const std::string &t : cap.texts())
        reported += t.find("too long") != std::string::npos;
    // Three calls were refused above, but two messages are expected: one of the refusals stays
    // silent.
    EXPECT_EQ(reported, 2);
    object_free(x);
}

// Lookups on another thread while the main thread edits items and rebuilds
// the cache: they share the project's lock, so neither sees a half edit.
TEST_F(Project, LookupsRunBesideEdits)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // Both counters are shared between the threads, hence atomic. The reader keeps its name
    // buffer, path and type to itself, since the lookup writes to them.
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::thread reader([&] {
        while (!stop.load()) {
            char name[MAX_PATH_CHARS] = "notes.txt";
            short path = 0;
            t_fourcc type = 0;
            if (project_locatefile_flags(reinterpret_cast<t_object *>(x), name, &path, &type, nullptr, 0, nullptr, 0) ==
                0)
                ++found;
        }
    });
    // Even items stay and odd ones are deleted again, so 100 of the 200 remain. The rebuild runs
    // ten times, at 0, 20 and so on up to 180, so the reader meets additions, removals and a
    // changing cache.
    for (int i = 0; i < 200; ++i) {
        std::string n = "extra" + std::to_string(i) + ".txt";
        t_dataspec *d = pj::createDataspec(x, gensym(n.c_str()), gensym("textfile"), 1, 1, 0, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(pj::addDataspec(x, d), 0);
        if (i % 20 == 0)
            project_searchpath_rebuild(x);
        if (i % 2)
            pj::deleteDataspec(x, d, 1);
    }
    // The reader uses x until it sees the flag, so it must be joined before x is freed. A count
    // above zero shows that lookups really succeeded during the run.
    stop = true;
    reader.join();
    EXPECT_GT(found.load(), 0);
    object_free(x);
}

TEST_F(Project, ReleasedItemLeavesEveryParentsList)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    t_dataspec *a = item(x, "main1.kivpat"), *b = item(x, "main2.kivpat");
    // The first number after the kind makes the item explicit (1) or implicit (0). Implicit items
    // are there because a parent needs them, which is why these can vanish along with their
    // parents.
    t_dataspec *onlyA = pj::createDataspec(x, gensym("dep1.txt"), gensym("textfile"), 0, 1, 0, 0);
    t_dataspec *both = pj::createDataspec(x, gensym("dep2.txt"), gensym("textfile"), 0, 1, 0, 0);
    ASSERT_EQ(pj::addDataspec(x, onlyA), 0);
    ASSERT_EQ(pj::addDataspec(x, both), 0);
    // dep3.txt is needed by dep1.txt alone: it goes with it.
    t_dataspec *deeper = pj::createDataspec(x, gensym("dep3.txt"), gensym("textfile"), 0, 1, 0, 0);
    ASSERT_EQ(pj::addDataspec(x, deeper), 0);
    // The test allocates each parents list and hands it to the item, so it never deletes one. The
    // links are set after all items are added: dep1 needs main1, dep2 needs main1 and main2, dep3
    // needs dep1.
    onlyA->parents = new std::vector<t_dataspec *>{a};
    both->parents = new std::vector<t_dataspec *>{a, b};
    deeper->parents = new std::vector<t_dataspec *>{onlyA};
    // Deleting main1 empties dep1's list, so dep1 goes, which in turn empties dep3's. dep2 still
    // has main2 and stays. From here on a, onlyA and deeper point to deleted items, so the checks
    // look them up by name.
    pj::deleteDataspec(x, a, 1);
    EXPECT_EQ(item(x, "main1.kivpat"), nullptr);
    EXPECT_EQ(item(x, "dep1.txt"), nullptr) << "an implicit item left without parents goes";
    EXPECT_EQ(item(x, "dep3.txt"), nullptr) << "and what only it needed, down the chain";
    ASSERT_EQ(item(x, "dep2.txt"), both);
    ASSERT_NE(both->parents, nullptr);
    EXPECT_EQ(*both->parents, std::vector<t_dataspec *>{b});
    // Removing, not forced, an item others need keeps it as implicit.
    t_dataspec *needed = pj::createDataspec(x, gensym("needed.txt"), gensym("textfile"), 1, 1, 0, 0);
    ASSERT_EQ(pj::addDataspec(x, needed), 0);
    needed->parents = new std::vector<t_dataspec *>{b};
    // The last argument is 0, so the removal is not forced. As main2 still needs the item, it
    // survives and merely turns from explicit to implicit.
    pj::deleteDataspec(x, needed, 0);
    ASSERT_EQ(item(x, "needed.txt"), needed);
    EXPECT_EQ(needed->isexplicit, 0);
    object_free(x);
}

TEST_F(Project, SerializedKeysInOrderAndReadBack)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    fs::create_directories(root / "extra");
    // Arguments for addsearchpath: the folder, then 1 for recursive, which shows up as "recursive"
    // 1 in the written entry.
    t_atom a[2];
    atom_setsym(a, gensym((root / "extra").c_str()));
    atom_setlong(a + 1, 1);
    t_atom rv;
    EXPECT_EQ(object_method_typed(x, gensym("addsearchpath"), 2, a, &rv), KERNEL_ERR_NONE);
    // Set by hand so that the file has a value to carry: it must appear as the last key and be 1
    // again in the project read back.
    x->detailsvisible = 1;
    t_dictionary *d = project_serialize(x);
    ASSERT_NE(d, nullptr);
    const std::string out = (root / "out.json").string();
    ASSERT_EQ(dictionary_write(d, "out.json", kivtest::pathIdOf(root.string())), 0);
    object_free(d);
    // The first project is gone before its file is replaced, so the second is built from the file
    // alone.
    object_free(x);
    // Read back as the project's own file: the same dictionary again.
    fs::copy_file(out, proj / "twotop.kivproj", fs::copy_options::overwrite_existing);
    t_project *y = make();
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->detailsvisible, 1);
    t_dictionary *d2 = project_serialize(y);
    ASSERT_EQ(dictionary_write(d2, "again.json", kivtest::pathIdOf(root.string())), 0);
    object_free(d2);
    object_free(y);
    // Python's json keeps the order of keys when loading, but == between dictionaries ignores it.
    // The order is therefore checked by printing the key lists, and equality separately on the
    // last line.
    std::string r = runPython("import json\n"
                              "a = json.load(open('" + out + "'))\n"
                              "b = json.load(open('" + (root / "again.json").string() + "'))\n"
                              "print(list(a.keys()))\n"
                              "print(list(a['contents'].keys()))\n"
                              "print(list(a['contents']['patchers'].keys()), a['contents']['patchers']['main1.kivpat'])\n"
                              "e = a['searchpath']['0']\n"
                              "print(list(e.keys()), e['projectrelativepath'], e['recursive'], e['enabled'])\n"
                              "print(a == b)\n");
    // Categories without items, such as "externals" and "other", are not written. Entry '0' of the
    // search path is the added folder, given as ../extra from the project folder; the project
    // folder's own slot is not that entry.
    EXPECT_EQ(r, "['name', 'version', 'creationdate', 'modificationdate', 'viewrect', 'autoorganize', "
                 "'hideprojectwindow', 'showdependencies', 'autolocalize', 'contents', 'layout', 'searchpath', "
                 "'detailsvisible']\n"
                 "['patchers', 'media', 'code', 'data']\n"
                 "['main1.kivpat', 'main2.kivpat', 'myabs.kivpat'] {'kind': 'patcher', 'local': 1, 'toplevel': 1}\n"
                 "['bootpath', 'projectrelativepath', 'label', 'recursive', 'enabled'] ../extra 1 1\n"
                 "True\n");
}

TEST_F(Project, DecomposedNamesMatchComposedItems)
{
    // "café.txt" on disk composed; the file names it decomposed.
    std::ofstream(proj / "caf\xC3\xA9.txt") << "c";
    std::string r = runPython("import json, unicodedata\n"
                              "name = unicodedata.normalize('NFD', 'caf\\u00e9.txt')\n"
                              "assert name != unicodedata.normalize('NFC', name)\n"
                              "d = {'name': 'twotop', 'contents': {'data': {name: {'kind': 'textfile', 'local': 1}}}}\n"
                              "open('" + (proj / "twotop.kivproj").string() +
                              "', 'w', encoding='utf-8').write(json.dumps(d, ensure_ascii=False))\n"
                              "print('ok')\n");
    ASSERT_EQ(r, "ok\n");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    t_dataspec *d = item(x, "caf\xC3\xA9.txt");
    ASSERT_NE(d, nullptr);
    // The item keeps the composed name, whatever form the project file used, and with that name
    // the file on disk is found.
    EXPECT_STREQ(d->name->name, "caf\xC3\xA9.txt");
    EXPECT_EQ(d->missing, 0);
    object_free(x);
}

TEST_F(Project, WrongCategoryWarnsOnceEachAndWrongNameStops)
{
    // One category that does not exist, and two items filed under "media" whose kinds belong
    // elsewhere. The items must be kept in each case: the unknown category costs a warning, not
    // its contents.
    kivtest::writeFile((proj / "twotop.kivproj").string(),
                       R"({ "name" : "twotop", "contents" : {
                            "bogus" : { "notes.txt" : { "kind" : "textfile", "local" : 1 } },
                            "media" : { "tool.js" : { "kind" : "javascript", "local" : 1 },
                                        "main1.kivpat" : { "kind" : "patcher", "local" : 1 } } } })");
    {
        kivtest::PostCapture cap;
        t_project *x = make();
        ASSERT_NE(x, nullptr);
        int warnings = 0;
        for (const std::string &t : cap.texts())
            warnings += t.find("invalid category bogus in project twotop") != std::string::npos;
        EXPECT_EQ(warnings, 1);
        t_dataspec *notes = item(x, "notes.txt"), *tool = item(x, "tool.js");
        ASSERT_NE(notes, nullptr);
        ASSERT_NE(tool, nullptr);
        // An item's category comes from its kind and not from the heading it was filed under, so
        // tool.js counts as code although the file lists it as media.
        EXPECT_STREQ(pj::categoryForKind(tool->kind)->name->name, "code");
        EXPECT_STREQ(pj::categoryForKind(item(x, "main1.kivpat")->kind)->name->name, "patchers");
        object_free(x);
    }
    // The name inside the file no longer matches the project's. The project is still created, but
    // reading stops with a message before any contents are taken, so notes.txt does not become an
    // item.
    kivtest::writeFile((proj / "twotop.kivproj").string(),
                       R"({ "name" : "other", "contents" : { "data" : { "notes.txt" : { "kind" : "textfile" } } } })");
    kivtest::PostCapture cap;
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(item(x, "notes.txt"), nullptr);
    bool said = false;
    for (const std::string &t : cap.texts())
        said |= t.find("wrong name") != std::string::npos;
    EXPECT_TRUE(said);
    object_free(x);
}

TEST_F(Project, FolderChecksAtCreation)
{
    fs::create_directories(root / "Desktop");
    kivtest::PostCapture cap;
    // Refused because of where the folder is: a desktop, and then the user's own folder. The third
    // call has a good folder and fails for its empty name.
    EXPECT_EQ(project_new(gensym("p"), kivtest::pathIdOf((root / "Desktop").string()), 1), nullptr);
    EXPECT_EQ(project_new(gensym("p"), path_userfolder(), 1), nullptr);
    EXPECT_EQ(project_new(gensym(""), projId, 1), nullptr);
    // The XDG desktop folder, named otherwise.
    kivtest::writeFile(kivtest::tempHome() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    fs::create_directories(fs::path(kivtest::tempHome()) / "Bureau");
    // Without this check a desktop folder that was not found would give 0, and the refusal below
    // would then say nothing about the desktop. "Bureau" shows that the setting counts and not the
    // word "Desktop".
    ASSERT_NE(path_desktopfolder(), 0);
    EXPECT_EQ(project_new(gensym("p"), path_desktopfolder(), 1), nullptr);
    // The temporary home outlives this test, so the setting is taken away again before others run.
    fs::remove(fs::path(kivtest::tempHome()) / ".config/user-dirs.dirs");
    std::string all;
    for (const std::string &t : cap.texts())
        all += t + "\n";
    EXPECT_NE(all.find("appears to have been moved to an inappropriate location"), std::string::npos);
    EXPECT_NE(all.find("a project without a name is like a day without sunshine"), std::string::npos);
}

TEST_F(Project, RelativePathsFromTheProjectFolder)
{
    fs::create_directories(root / "shared");
    std::ofstream(root / "shared/y.txt") << "y";
    // A path that leads to a file gives the file's name and the id of its folder; one that leads
    // to a folder gives an empty name and that folder's own id. From root/twotop,
    // "../shared/y.txt" climbs to root and yields "y.txt" in root/shared.
    struct Case {
        const char *rel;
        short ret;
        const char *file;
        fs::path folder;
    } cases[] = {
        {"./media/x.aif", 0, "x.aif", proj / "media"},
        {"../shared/y.txt", 0, "y.txt", root / "shared"},
        {"..", 0, "", root},
        {".", 0, "", proj},
        {"media", 0, "", proj / "media"},
        {"a:b", -1, nullptr, {}},
    };
    for (const Case &c : cases) {
        // Both results start with values no successful row expects, so a call that returns 0
        // without filling them is noticed. On failure the name must still be "unchanged".
        char file[MAX_FILENAME_CHARS] = "unchanged";
        short id = -5;
        short r = path_fromrelativepath(projId, c.rel, file, &id);
        if (c.ret != 0) {
            EXPECT_NE(r, 0) << c.rel;
            EXPECT_STREQ(file, "unchanged") << c.rel;
            continue;
        }
        EXPECT_EQ(r, 0) << c.rel;
        EXPECT_STREQ(file, c.file) << c.rel;
        EXPECT_EQ(id, kivtest::pathIdOf(c.folder.string())) << c.rel;
    }
}

TEST_F(Project, MovedFoldersAreFoundRelativeToTheProject)
{
    fs::create_directories(root / "extra");
    fs::create_directories(proj / "own");
    std::ofstream(proj / "own/solo.txt") << "s";
    // Both bootpaths point to folders that do not exist, so the item's folder and the search path
    // entry can be found only by their projectrelativepath.
    kivtest::writeFile((proj / "twotop.kivproj").string(),
                       R"({ "name" : "twotop", "contents" : { "data" : { "solo.txt" : { "kind" : "textfile", "local" : 1,
                              "singleton" : { "bootpath" : "/gone/own", "projectrelativepath" : "./own" } } } },
                            "searchpath" : { "0" : { "bootpath" : "/gone/extra", "projectrelativepath" : "../extra",
                              "label" : "x", "recursive" : 0, "enabled" : 1 } } })");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // The project folder's own slot comes first, although the file does not list it; entry "0" of
    // the file is therefore at index 1.
    ASSERT_EQ(x->searchpath->size(), 2u);
    EXPECT_EQ((*x->searchpath)[1]->pathid, kivtest::pathIdOf((root / "extra").string()));
    t_dataspec *solo = item(x, "solo.txt");
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(solo->missing, 0);
    object_free(x);
}

TEST_F(Project, DefaultProjectsFolderFromAPathName)
{
    for (const char *f : {"U/Music", "U/Projects2/Projects"})
        fs::create_directories(root / f);
    // An existing folder gets "Projects" added inside it, one already named Projects is taken as
    // it is, and in a path whose last part does not exist, that part is replaced: U/Stuff becomes
    // U/Projects. "Projects2" shows that a name merely beginning that way is not mistaken for the
    // folder.
    struct Case {
        fs::path given;
        fs::path parent; // where the recorded folder is
        const char *name;
    } cases[] = {
        {root / "U/Music", root / "U/Music", "Projects"},
        {root / "U/Projects2/Projects", root / "U/Projects2", "Projects"},
        {root / "U/Stuff", root / "U", "Projects"},
    };
    for (const Case &c : cases) {
        char buf[MAX_PATH_CHARS];
        std::snprintf(buf, sizeof buf, "%s", c.given.c_str());
        // The buffer is rewritten in place to the path that was recorded, which is why the path
        // read back is compared with buf and not with the given one.
        project_setdefaultpotentialpath(buf, 0);
        char got[MAX_PATH_CHARS] = "";
        project_getdefaultpotentialpath(got, 0);
        EXPECT_STREQ(got, buf) << c.given;
        short id = 0;
        char file[MAX_FILENAME_CHARS] = "";
        ASSERT_EQ(path_frompotentialpathname(got, &id, file), 0) << got;
        // The path splits in one of two ways: into the parent's id and the name, or, with an empty
        // name, into the id of the folder itself. Both describe the same place, so either is
        // accepted.
        if (file[0]) {
            EXPECT_EQ(id, kivtest::pathIdOf(c.parent.string())) << c.given;
            EXPECT_STREQ(file, c.name) << c.given;
        } else {
            EXPECT_EQ(id, kivtest::pathIdOf((c.parent / c.name).string())) << c.given;
        }
    }
    // Made when first needed; a project in it has a folder but no project folder.
    const short def = project_get_defaultpath(nullptr);
    ASSERT_NE(def, 0);
    EXPECT_TRUE(fs::is_directory(root / "U/Projects"));
    t_project *x = project_new(gensym("indefault"), def, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(project_has_path(x), 1);
    EXPECT_EQ(project_getprojectfolder(x), 0);
    object_free(x);
    project_clean_defaultpath(0);
    EXPECT_FALSE(fs::exists(root / "U/Projects")) << "an empty default folder goes";
}

TEST_F(Project, SearchPathEditsAndWindowProtocol)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    for (const char *f : {"a", "b", "b/sub"})
        fs::create_directories(root / f);
    // Returns the index where the folder ended up, or a negative number on failure. An index of -1
    // adds at the end.
    auto add = [&](const fs::path &p, long recursive, long index) {
        return project_searchpath_doadd(x, gensym(p.c_str()), recursive, index, 1, nullptr);
    };
    EXPECT_EQ(add(root / "a", 0, -1), 1);
    EXPECT_EQ(add(root / "b", 1, -1), 2);
    // Before this call the slots are the project folder, a and b. Taking a out moves b down to 1,
    // and a then lands at 2, so the count stays at three.
    EXPECT_EQ(add(root / "a", 1, -1), 2) << "a folder listed again moves, one slot";
    EXPECT_EQ(x->searchpath->size(), 3u);
    EXPECT_LT(add(root / "missing", 0, -1), 0);
    EXPECT_EQ(add(proj, 0, 2), 0) << "the project folder always goes first";
    // Index 0 edits leave the project folder's slot as it is.
    object_method(x, gensym("removesearchpath"), 0L);
    t_atom av[2];
    // Slot 0 with the value 0: asks to switch the project folder off and to make it non-recursive,
    // both of which must be ignored.
    atom_setlong(av, 0);
    atom_setlong(av + 1, 0);
    t_atom rv;
    object_method_typed(x, gensym("enablesearchpath"), 2, av, &rv);
    object_method_typed(x, gensym("recursivesearchpath"), 2, av, &rv);
    EXPECT_EQ((*x->searchpath)[0]->self, 1);
    EXPECT_EQ((*x->searchpath)[0]->enabled, 1);
    EXPECT_EQ((*x->searchpath)[0]->recursive, 1);

    // The window's slots count from 1; slot 1 is the project folder. Asked
    // the way the window asks its owner.
    auto *owner = reinterpret_cast<t_object *>(x);
    EXPECT_EQ(pathslot_getprefsize(owner), 3);
    symbol *s = nullptr;
    pathslot_getname(owner, 1, &s);
    EXPECT_STREQ(s->name, "project default");
    pathslot_getname(owner, 3, &s);
    // The default label uses the index counted from 0, so the window's slot 3 is called
    // project_searchpath_2.
    EXPECT_STREQ(s->name, "project_searchpath_2");
    pathslot_setname(owner, 3, gensym("mine"));
    pathslot_getname(owner, 3, &s);
    EXPECT_STREQ(s->name, "mine");
    // There is no slot 9. The answer must be an empty symbol, replacing the "mine" that s still
    // holds from the call before.
    pathslot_getpath(owner, 9, &s);
    EXPECT_STREQ(s->name, "");
    EXPECT_EQ(pathslot_isreadonly(owner, 1), 1);
    EXPECT_EQ(pathslot_isreadonly(owner, 2), 0);
    pathslot_removeslot(owner, 1);
    EXPECT_EQ(x->searchpath->size(), 3u) << "the project folder's slot stays";
    // Cleared first, so that the 1 checked below can only come from setting the flags.
    x->searchpathdirty = 0;
    pathslot_setflags(owner, 2, 1);
    EXPECT_EQ(x->searchpathdirty, 1);
    long flags = -1;
    pathslot_getflags(owner, 2, &flags);
    EXPECT_EQ(flags, 1);
    pathslot_addslot(owner, 4, nullptr, 1, nullptr, 0); // the window's new empty row
    EXPECT_EQ(pathslot_getprefsize(owner), 4);
    pathslot_getpath(owner, 4, &s);
    EXPECT_STREQ(s->name, "<none>");
    char **h = pathslot_listpaths(owner);
    ASSERT_NE(h, nullptr);
    // The text is copied out before the handle is freed, because the checks and their messages
    // still use it. Each folder ends with a newline, so searching for the path with "\n" does not
    // match a longer path that merely begins with it.
    std::string listed = *h;
    sysmem_freehandle(h);
    EXPECT_NE(listed.find((root / "b/sub").string() + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find((proj / "media").string() + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("<none>"), std::string::npos) << listed;

    // getsearchpath: every folder once, items' folders first.
    long count = 0;
    short *ids = nullptr;
    project_getsearchpath(reinterpret_cast<t_object *>(x), &count, &ids);
    ASSERT_GT(count, 0);
    // The caller owns the returned array, so the ids are copied and the array freed at once.
    // Sorting brings equal ids together, which lets adjacent_find show that no folder is listed
    // twice.
    std::vector<short> v(ids, ids + count);
    sysmem_freeptr(ids);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
    object_free(x);
}

TEST_F(Project, SearchFoldersListEveryFolderOnceWhenThereAreHundreds)
{
    // The folders are made before the project, so that it finds them through its recursive first
    // slot without being told of any change.
    for (int i = 0; i < 300; ++i)
        fs::create_directories(proj / "many" / ("d" + std::to_string(i)));
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    long count = 0;
    short *ids = nullptr;
    project_getsearchpath(reinterpret_cast<t_object *>(x), &count, &ids);
    std::vector<short> v(ids, ids + count);
    sysmem_freeptr(ids);
    EXPECT_GE(count, 300);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
    object_free(x);
}

TEST_F(Project, SameFileOpenedTwiceGivesOneProject)
{
    // Counted relative to this value, since other projects may already be loaded.
    const long before = project_loadedcount();
    t_project *a = project_load("twotop.kivproj", projId);
    ASSERT_NE(a, nullptr);
    // The second load returns the same project and adds no reference: the single object_free(a)
    // below brings the count back to where it was.
    EXPECT_EQ(project_load("twotop.kivproj", projId), a);
    EXPECT_EQ(project_loadedcount(), before + 1);
    // A name holding the suffix twice names the project before the first.
    kivtest::writeFile((proj / "twice.kivproj").string(), R"({ "name" : "twice" })");
    t_project *b = project_load("twice.kivproj.kivproj", projId);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name->name, "twice");
    object_free(b);
    object_free(a);
    EXPECT_EQ(project_loadedcount(), before);
}

TEST_F(Project, ClosingItsLastPatcherFreesTheProject)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // Kept aside because x may be freed while the test still asks about it. isLive takes the
    // pointer together with this number, so x itself need not be read.
    const uint64_t serial = x->serial;
    t_dataspec *one = item(x, "main1.kivpat"), *two = item(x, "main2.kivpat");
    ASSERT_EQ(pj::openDataspec(x, one), 1);
    ASSERT_EQ(pj::openDataspec(x, two), 1);
    ASSERT_NE(one->openpatcher, nullptr);
    EXPECT_EQ(object_attr_getobj(one->openpatcher, gensym("project")), x);
    EXPECT_EQ(pj::openDataspec(x, one), 1) << "brought to the front, nothing new";
    EXPECT_EQ(x->opencount, 2);
    object_free(one->openpatcher);
    // The project handles a closed patcher in deferred work, so the queue is run well past that
    // point before checking that the project is still there.
    for (int i = 0; i < 100; ++i)
        sched_dequeue();
    ASSERT_TRUE(pj::isLive(x, serial)) << "one patcher still open";
    EXPECT_EQ(one->openpatcher, nullptr);
    EXPECT_EQ(x->opencount, 1);
    object_free(two->openpatcher);
    // Deferred work of earlier tests' projects may be queued before it.
    for (int i = 0; i < 100 && pj::isLive(x, serial); ++i)
        sched_dequeue();
    EXPECT_FALSE(pj::isLive(x, serial));
}

TEST_F(Project, APatcherCarriesItsEmbeddedProject)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    t_object *patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(patcher, nullptr);
    // From here the patcher owns the project, so the test must not free x itself.
    jpatcher_embedproject(patcher, reinterpret_cast<t_object *>(x));
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(patcher, d), 0);
    t_object *pd = nullptr, *proj = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), &pd), KERNEL_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(pd), gensym("project"), &proj),
              KERNEL_ERR_NONE);
    t_object *contents = nullptr;
    EXPECT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(proj), gensym("contents"), &contents),
              KERNEL_ERR_NONE);
    // pd, proj and contents were looked up inside d, so d is the one dictionary to free.
    object_free(d);
    object_free(patcher); // frees the project it embeds
}

// A patcher made while a project is current belongs to it.
TEST_F(Project, PatchersMadeInAProjectTakeIt)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    t_object *inside = nullptr;
    {
        InProject in(x);
        inside = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    }
    // Made after the InProject scope has closed, so this patcher must have no project.
    t_object *outside = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(object_attr_getobj(inside, gensym("project")), x);
    EXPECT_EQ(object_attr_getobj(outside, gensym("project")), nullptr);
    {
        // Events in its patcher lead back to the project.
        eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, inside);
        EXPECT_EQ(event_getproject(), reinterpret_cast<t_object *>(x));
        eventcontext_end();
    }
    // The project goes first on purpose: the patcher outlives it and must then report no project
    // instead of a dangling pointer.
    object_free(x);
    EXPECT_EQ(object_attr_getobj(inside, gensym("project")), nullptr) << "the patcher forgets a freed project";
    object_free(inside);
    object_free(outside);
}

TEST_F(Project, CloneNamesTheNewProjectAndDropsTheFirstSearchPathEntry)
{
    fs::create_directories(root / "extra1");
    fs::create_directories(root / "extra2");
    fs::create_directories(root / "copies");
    // Two entries, extra1 and extra2, so that a dropped first entry can be told from a dropped
    // last one.
    kivtest::writeFile((proj / "twotop.kivproj").string(),
                       "{ \"name\" : \"twotop\", \"contents\" : { \"data\" : { \"notes.txt\" : { \"kind\" : \"textfile\", "
                       "\"local\" : 1 } } }, \"searchpath\" : { \"0\" : { \"path\" : \"" + (root / "extra1").string() +
                           "\", \"recursive\" : 0, \"enabled\" : 1 }, \"1\" : { \"path\" : \"" + (root / "extra2").string() +
                           "\", \"recursive\" : 0, \"enabled\" : 1 } } }");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    const short copies = kivtest::pathIdOf((root / "copies").string());
    // The clone gets its own folder, copies/copy, and its project file is renamed to match, so no
    // twotop.kivproj is left in it.
    t_project *c = project_clone(x, gensym("copy"), copies);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name->name, "copy");
    EXPECT_TRUE(fs::exists(root / "copies/copy/copy.kivproj"));
    EXPECT_FALSE(fs::exists(root / "copies/copy/twotop.kivproj"));
    EXPECT_TRUE(fs::exists(proj / "twotop.kivproj")) << "the original stays";
    // The project folder's own slot plus extra2: of the two entries in the file, extra1 is the one
    // that does not come along.
    ASSERT_EQ(c->searchpath->size(), 2u);
    EXPECT_EQ((*c->searchpath)[1]->pathid, kivtest::pathIdOf((root / "extra2").string()));
    EXPECT_NE(item(c, "notes.txt"), nullptr);
    // A second copy of that name would replace the first: refused.
    kivtest::PostCapture cap;
    EXPECT_EQ(project_clone(x, gensym("copy"), copies), nullptr);
    EXPECT_TRUE(fs::exists(root / "copies/copy/copy.kivproj"));
    object_free(c);
    object_free(x);
}

// The open actions message any bound receiver: they run only when the user
// says so, and never when there is no one to ask.
int g_openactionBangs = 0;
// The answer the next alert will get. In the table below 3 stands for Run, 1 for Don't Run and 0
// for no choice.
long g_alertAnswer = 0;
int g_alerts = 0;
long answerAlert(void *, const char *, const char *, const char *, const char *, const char *)
{
    ++g_alerts;
    return g_alertAnswer;
}

TEST_F(Project, OpenActionsRunOnlyWhenTheUserSaysSo)
{
    // Static, so that the class is registered once for the whole process even if the test is
    // repeated. The constructor becomes a plain function pointer and can capture nothing, hence
    // its lookup of the class by name.
    static t_class *recv = [] {
        t_class *c = class_new("projtest_recv", reinterpret_cast<method>(+[]() -> void * {
                                   return object_alloc(class_findbyname(CLASS_NOBOX, gensym("projtest_recv")));
                               }),
                               nullptr, long(sizeof(t_object)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(+[](t_object *) { ++g_openactionBangs; }), "bang", 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    t_object *r = static_cast<t_object *>(object_alloc(recv));
    // Binds the receiver to this name, so that messages sent to the name reach it and its bang
    // method counts them.
    gensym("projtest-openactions")->thing = r;
    struct Case {
        const char *what;
        long headless, answer;
        bool unpacked;
        int bangs, alerts;
        bool told;
    } cases[] = {
        {"Run", 0, 3, false, 1, 1, false},
        {"Don't Run", 0, 1, false, 0, 1, false},
        {"nobody chose", 0, 0, false, 0, 1, false},
        {"headless", 1, 3, false, 0, 0, true},
        {"just unpacked", 0, 3, true, 0, 0, true},
    };
    post_alert_handler saved = post_setalerthandler(answerAlert);
    for (const Case &c : cases) {
        g_openactionBangs = g_alerts = 0;
        g_alertAnswer = c.answer;
        kivapp_setheadless(c.headless);
        kivtest::PostCapture cap;
        t_project *x = nullptr;
        if (c.unpacked) {
            // The guard covers just the call to make(). The project must remember that it was
            // being unpacked, since the open actions come up later, from the queue.
            pj::LoadingUnpacked unpacking;
            x = make();
        } else {
            x = make();
        }
        ASSERT_NE(x, nullptr);
        const uint64_t serial = x->serial;
        int told = 0;
        // Runs the queue until the first sign of an outcome: an alert, a bang or the message. As
        // an alert alone ends the loop, the bang of the "Run" row has to come within the same
        // sched_dequeue call.
        for (int i = 0; i < 100 && g_alerts == 0 && g_openactionBangs == 0 && !told; ++i) {
            sched_dequeue();
            for (const std::string &t : cap.texts())
                told += t.find("openactions.txt of project twotop not run") != std::string::npos;
        }
        EXPECT_EQ(g_openactionBangs, c.bangs) << c.what;
        EXPECT_EQ(g_alerts, c.alerts) << c.what;
        EXPECT_EQ(told, c.told ? 1 : 0) << c.what;
        // Running the queue may have freed the project already, so it is freed here only if it is
        // still live.
        if (pj::isLive(x, serial))
            object_free(x);
    }
    post_setalerthandler(saved);
    kivapp_setheadless(-1);
    // The symbol outlives the test, so it is unbound before the receiver is freed; otherwise a
    // later message to that name would reach freed memory.
    gensym("projtest-openactions")->thing = nullptr;
    object_free(r);
}

} // namespace

} // namespace KIV_TEST_UNIT
