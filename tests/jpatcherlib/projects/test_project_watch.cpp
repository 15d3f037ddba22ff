// Projects following the disk: item and folder watchers, implicit items from
// the patchers' dependency caches, category folders and file usage, on
// scratch copies of the fixture project with real file changes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/projects/project_internal.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dependencylist.h"
#include "kiv/fileformat.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
namespace pj = kiv::project;

namespace {

// Records the notifications a project sends.
struct Observer {
    // The object header comes first because the kernel and the test treat a pointer to this struct
    // as a t_object.
    t_object ob;
    // Points at the fixture's vector, so the record stays readable after the observer is freed. It
    // must be set before the observer is attached, as observerNotify writes through it unchecked.
    std::vector<std::pair<std::string, std::string>> *seen; // message, file name
};

// data has a different meaning from message to message. It is read as an item location for
// "modified" and "add" alone; other messages are recorded with an empty file name.
void observerNotify(Observer *x, symbol *, symbol *msg, void *, void *data)
{
    const char *file = "";
    if (data && (msg == gensym("modified") || msg == gensym("add")))
        file = static_cast<t_projectitemlocation *>(data)->filename;
    // A null filename is turned into an empty string because a std::string cannot be built from a
    // null pointer.
    x->seen->push_back({msg->name, file ? file : ""});
}

t_class *observerClass()
{
    // A function-local static registers the class once per process, however many tests open a
    // project.
    static t_class *c = [] {
        t_class *k = class_new("pjwatchobserver", nullptr, nullptr, sizeof(Observer), nullptr, A_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(observerNotify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

struct Dep {
    std::string name, type, bootpath; // an empty bootpath is left out
};

// A patcher file whose dictionary carries this dependency cache.
std::string patcherWithCache(const std::vector<Dep> &deps)
{
    // Names, types and paths are pasted in without JSON escaping, so a quote or backslash in a Dep
    // would break the file. {"y.aif", "AIFF", ""} becomes { "name" : "y.aif", "type" : "AIFF",
    // "implicit" : 1 }.
    std::string cache;
    for (const Dep &d : deps) {
        if (!cache.empty())
            cache += ", ";
        cache += R"({ "name" : ")" + d.name + R"(", "type" : ")" + d.type + R"(", "implicit" : 1)";
        if (!d.bootpath.empty())
            cache += R"(, "bootpath" : ")" + d.bootpath + R"(")";
        cache += " }";
    }
    // With no deps this still writes a dependency cache, an empty one. That is how the tests
    // withdraw what a patcher named before, as opposed to a file that carries no cache at all.
    return R"({ "patcher" : { "fileversion" : 1, "boxes" : [], "lines" : [], "dependency_cache" : [ )" + cache +
           " ] } }";
}

// Runs the script with python3 and returns what it printed. Errors are merged into the same text
// and the exit status is dropped, so a caller recognises a good run by an empty string and a
// failed one by its traceback.
std::string runPython(const std::string &script)
{
    std::string file = kivtest::tempHome() + "/pjwatch.py";
    kivtest::writeFile(file, script);
    std::string out;
    if (FILE *p = popen(("python3 " + file + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// Each test works on its own copy of the fixture project. The usual order is to write the patchers
// first, then call open(), which reads them, then change files and look at the items again.
class ProjectWatch : public ::testing::Test {
protected:
    fs::path root, proj, global, outside;
    short projId = 0;
    t_project *x = nullptr;
    Observer *observer = nullptr;
    std::vector<std::pair<std::string, std::string>> seen;

    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        watchtest::setup();
        project_init();
        // The file types are registered before a project is opened, so that the names and type
        // codes in the dependency caches can be matched to a kind such as "audiofile".
        fileformat_add(gensym(".kivproj"), gensym("kPrj"), 0, gensym("Kiv Project"), gensym("project"));
        fileformat_add(gensym(".aif"), gensym("AIFF"), 0, gensym(""), gensym("audiofile"));
        fileformat_add(gensym(".js"), gensym("TEXT"), 0, gensym(""), gensym("javascript"));
        // Called before the global folder is added to the search list below, and again in
        // TearDown, so one test's search folders do not carry over into the next.
        path_freelists();
        // The folder carries the running test's name, so tests do not share files.
        root = fs::path(kivtest::tempHome()) /
               ("pw_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Remains of an aborted run must go first: the recursive copies below do not overwrite, so
        // a file that is already there would make them throw.
        fs::remove_all(root);
        proj = root / "twotop";
        global = root / "global";
        outside = root / "outside"; // on no search path
        // This also creates root, which has to exist before the two copies can make their folders
        // inside it.
        fs::create_directories(outside);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", proj, fs::copy_options::recursive);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/global", global, fs::copy_options::recursive);
        projId = kivtest::pathIdOf(proj.string());
        // global joins the search path while outside does not. A file in outside can therefore be
        // reached through a boot folder or a folder id, but not by a plain search.
        path_build(path_getlist(PATHLIST_SEARCH), kivtest::pathIdOf(global.string()), 0);
        path_buildcache();
    }
    void TearDown() override
    {
        // The observer goes before the project it is attached to. Both pointers are still null if
        // SetUp or open() stopped early, hence the checks.
        if (observer)
            object_free(observer);
        if (x)
            object_free(x);
        path_freelists();
        fs::remove_all(root);
    }

    // Creates the file in the project's patchers folder or replaces it. Done before open(), it
    // sets what the project reads at the start; done afterwards, it is the disk change that the
    // item's watcher reports.
    void writePatcher(const char *name, const std::vector<Dep> &deps)
    {
        kivtest::writeFile((proj / "patchers" / name).string(), patcherWithCache(deps));
    }

    // Call this once the files are in place, as the project reads the dependency caches while it
    // opens.
    void open()
    {
        x = project_new(gensym("twotop"), projId, 1);
        ASSERT_NE(x, nullptr);
        observer = static_cast<Observer *>(object_alloc(observerClass()));
        // Set before attaching, so that a notification sent from then on has somewhere to go.
        observer->seen = &seen;
        object_attach_byptr(observer, x);
    }

    // Uses the uniqueness check as a lookup: the item that already holds the name comes back
    // through the out parameter, and d stays null when there is none. Tests ask again after a
    // change instead of keeping the pointer, because an update may have released the item.
    t_dataspec *item(const char *name)
    {
        t_dataspec *d = nullptr;
        pj::itemnameIsUnique(x, name, &d);
        return d;
    }

    // Gives the parents in list order, so comparisons depend on the order in which patchers were
    // recorded. The result is empty both for an unknown item and for one without a parents list; a
    // test that needs to tell these apart asks item() too.
    std::vector<std::string> parentsOf(const char *name)
    {
        std::vector<std::string> out;
        if (t_dataspec *d = item(name); d && d->parents)
            for (t_dataspec *p : *d->parents)
                out.push_back(p->name->name);
        return out;
    }

    // The record is not emptied during a test, so waiting on this works for a file whose change
    // has not been reported before.
    bool sawModified(const char *file)
    {
        for (auto &s : seen)
            if (s.first == "modified" && s.second == file)
                return true;
        return false;
    }

    // Finds a category by its name, or gives null when no category has it.
    t_projectcategory *category(const char *name)
    {
        for (t_projectcategory *c : pj::categories())
            if (std::strcmp(c->name->name, name) == 0)
                return c;
        return nullptr;
    }
};

// Saving a patcher outside the program: its item's watcher reports, the
// project re-reads the cache and observers hear "modified".
TEST_F(ProjectWatch, RewrittenDependencyCacheBringsModifiedAndTheNewImplicitItem)
{
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the project opens. The same idiom is used throughout these tests.
    std::ofstream(proj / "media" / "y.aif") << "FORM";
    open();
    t_dataspec *main1 = item("main1.kivpat");
    ASSERT_NE(main1, nullptr);
    ASSERT_NE(main1->watcher, nullptr);
    EXPECT_EQ(object_attr_getlong(main1->watcher, gensym("started")), 1);
    EXPECT_EQ(main1->needsdepupdate, 1) << "the fixture's patcher has no cache";
    // The sound file already lies in the media folder, yet being on disk does not make it an item.
    // It takes a dependency cache that names it.
    EXPECT_EQ(item("y.aif"), nullptr);
    // The patcher is loaded and saved again with the cache added, by another process, so the rest
    // of its content survives and the project has no part in the write.
    std::string out = runPython("import json\n"
                                "f = '" + (proj / "patchers" / "main1.kivpat").string() + "'\n"
                                "d = json.load(open(f))\n"
                                "d['patcher']['dependency_cache'] = [{'name': 'y.aif', 'type': 'AIFF', 'implicit': 1}]\n"
                                "json.dump(d, open(f, 'w'), indent=1)\n");
    ASSERT_EQ(out, "");
    // The change arrives as an event, so the test has to pump until the notification has been
    // recorded before it looks at the items.
    ASSERT_TRUE(watchtest::pumpUntil([&] { return sawModified("main1.kivpat"); }, 3000));
    t_dataspec *y = item("y.aif");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->isexplicit, 0);
    EXPECT_EQ(y->missing, 0);
    EXPECT_EQ(parentsOf("y.aif"), std::vector<std::string>{"main1.kivpat"});
    int ci = pj::categoryIndex(pj::categoryForKind(y->kind));
    // Guards the indexing on the next line, where a negative index would turn into a huge size_t.
    ASSERT_GE(ci, 0);
    EXPECT_STREQ(pj::categories()[size_t(ci)]->name->name, "media");
    EXPECT_NE(y->watcher, nullptr) << "a dependency that is found is watched";
}

TEST_F(ProjectWatch, FileUsedByTwoPatchersStaysUntilNeitherDoes)
{
    std::ofstream(outside / "shared.txt") << "s";
    // The folder is on no search path, so the boot folder in the cache is what leads to
    // shared.txt.
    const std::string boot = outside.string();
    writePatcher("main1.kivpat", {{"shared.txt", "TEXT", boot}});
    // Names the file twice on purpose: the parents list must still hold main2 once.
    writePatcher("main2.kivpat", {{"shared.txt", "TEXT", boot}, {"shared.txt", "TEXT", boot}});
    open();
    ASSERT_NE(item("shared.txt"), nullptr);
    EXPECT_EQ(item("shared.txt")->missing, 0) << "found through its boot folder";
    EXPECT_EQ(parentsOf("shared.txt"), (std::vector<std::string>{"main1.kivpat", "main2.kivpat"}))
        << "each patcher once, however often its cache names the file";
    // Each rewrite goes through the item's watcher.
    writePatcher("main2.kivpat", {});
    ASSERT_TRUE(watchtest::pumpUntil([&] { return sawModified("main2.kivpat"); }, 3000));
    // One of the two parents is gone, so the item stays for the other. It is released further
    // down, when main1 stops naming it and the list runs empty.
    EXPECT_EQ(parentsOf("shared.txt"), std::vector<std::string>{"main1.kivpat"});
    writePatcher("main1.kivpat", {});
    ASSERT_TRUE(watchtest::pumpUntil([&] { return sawModified("main1.kivpat"); }, 3000));
    EXPECT_EQ(item("shared.txt"), nullptr);
    EXPECT_TRUE(fs::exists(outside / "shared.txt")) << "the item goes, the file stays";
}

// What one dependency cache gives, element by element.
TEST_F(ProjectWatch, DependencyCacheEntries)
{
    std::ofstream(outside / "booted.txt") << "b";
    // This file really exists one level above the project folder, where "../escape.txt" would
    // lead. The entry is thus refused for its form and not because nothing is there.
    std::ofstream(root / "escape.txt") << "e";
    // The patcher also names itself. The table below expects main1 as its sole parent, so the
    // self-reference must leave no entry.
    writePatcher("sub.kivpat", {{"deep.txt", "TEXT", outside.string()}, {"sub.kivpat", "JSON", ""}});
    std::ofstream(outside / "deep.txt") << "d";
    // Written by hand because writePatcher cannot produce entries without a name or ones that are
    // not dictionaries. The valid x.aif comes last: it gains its parent only if reading carries on
    // past the bad entries before it.
    kivtest::writeFile((proj / "patchers" / "main1.kivpat").string(),
                       R"({ "patcher" : { "boxes" : [], "dependency_cache" : [
                             { "name" : "booted.txt", "type" : "TEXT", "bootpath" : ")" +
                           outside.string() + R"(" },
                             { "name" : "nowhere.txt", "type" : "TEXT" },
                             { "name" : "sub.kivpat", "type" : "JSON" },
                             { "name" : "main1.kivpat", "type" : "JSON" },
                             { "name" : "../escape.txt", "type" : "TEXT" },
                             { "name" : "media/x.aif", "type" : "AIFF" },
                             { "name" : "", "type" : "TEXT" },
                             { "type" : "TEXT" },
                             "notadictionary", 7,
                             { "name" : "x.aif", "type" : "AIFF" } ] } })");
    kivtest::writeFile((proj / "patchers" / "main2.kivpat").string(), R"({ "nopatcher" : 1 })");
    open();
    struct Case {
        const char *name;
        bool present;
        // Compared for items that are present; in rows with present set to false these values are
        // placeholders.
        long missing, isexplicit;
        std::vector<std::string> parents;
    } cases[] = {
        {"booted.txt", true, 0, 0, {"main1.kivpat"}},   // found in its boot folder
        {"nowhere.txt", true, 1, 0, {"main1.kivpat"}},  // listed though missing
        {"sub.kivpat", true, 0, 0, {"main1.kivpat"}},   // an implicit patcher ...
        {"deep.txt", true, 0, 0, {"sub.kivpat"}},       // ... whose own cache is read
        {"x.aif", true, 0, 1, {"main1.kivpat"}},        // an explicit item gains a parent
        {"main1.kivpat", true, 0, 1, {}},               // naming itself adds nothing
        {"escape.txt", false, 0, 0, {}},                // paths are never item names
        {"../escape.txt", false, 0, 0, {}},
        {"media/x.aif", false, 0, 0, {}},
    };
    for (const Case &c : cases) {
        t_dataspec *d = item(c.name);
        ASSERT_EQ(d != nullptr, c.present) << c.name;
        // An item that is rightly absent has no fields to compare.
        if (!d)
            continue;
        EXPECT_EQ(d->missing, c.missing) << c.name;
        EXPECT_EQ(d->isexplicit, c.isexplicit) << c.name;
        EXPECT_EQ(parentsOf(c.name), c.parents) << c.name;
    }
    // A file without a "patcher" dictionary leaves the flag at 0, whereas a patcher that merely
    // lacks a cache sets it to 1, as the first test shows for main1.kivpat.
    EXPECT_EQ(item("main2.kivpat")->needsdepupdate, 0) << "no patcher dictionary: left as it was";
    EXPECT_EQ(item("main1.kivpat")->needsdepupdate, 0);
    EXPECT_EQ(item("nowhere.txt")->watcher, nullptr) << "a missing file is not watched";
}

// Implicit patchers that only need each other go once no explicit item
// leads to them.
TEST_F(ProjectWatch, UpdateDropsChainsAndCyclesNothingNeeds)
{
    std::ofstream(outside / "leaf.txt") << "l";
    // The graph is main1 to a, a to b and leaf.txt, and b back to a. Once main1 lets go, a and b
    // still have each other as parents, so counting parents would keep both; what matters is
    // whether an explicit item leads to them.
    writePatcher("a.kivpat", {{"b.kivpat", "JSON", ""}, {"leaf.txt", "TEXT", outside.string()}});
    writePatcher("b.kivpat", {{"a.kivpat", "JSON", ""}});
    writePatcher("main1.kivpat", {{"a.kivpat", "JSON", ""}});
    open();
    ASSERT_NE(item("a.kivpat"), nullptr);
    ASSERT_NE(item("b.kivpat"), nullptr);
    ASSERT_NE(item("leaf.txt"), nullptr);
    // main1 is listed first because its cache brought a in; b was added when its own cache was
    // read after that.
    EXPECT_EQ(parentsOf("a.kivpat"), (std::vector<std::string>{"main1.kivpat", "b.kivpat"}));
    writePatcher("main1.kivpat", {});
    // The update is called directly instead of waiting for the watcher, so its result can be
    // checked as soon as it returns.
    project_update_dependencies_forspec(x, item("main1.kivpat"));
    EXPECT_EQ(item("a.kivpat"), nullptr);
    EXPECT_EQ(item("b.kivpat"), nullptr);
    EXPECT_EQ(item("leaf.txt"), nullptr);
    EXPECT_NE(item("x.aif"), nullptr) << "explicit items stay";
}

// Whatever releases an item, no parents list keeps it.
TEST_F(ProjectWatch, ReleasedItemsLeaveNoParentsEntry)
{
    std::ofstream(outside / "leaf.txt") << "l";
    writePatcher("a.kivpat", {{"leaf.txt", "TEXT", outside.string()}});
    writePatcher("main1.kivpat", {{"a.kivpat", "JSON", ""}});
    open();
    ASSERT_EQ(parentsOf("leaf.txt"), std::vector<std::string>{"a.kivpat"});
    // Serves as an address to compare with inside the callback. After the iteration the item is
    // gone and the pointer must not be followed.
    t_dataspec *a = item("a.kivpat");
    // The callback answers 1 for the chosen item and 0 for the others; an item answered with 1 is
    // released during the walk.
    pj::iterateSpecs(
        x, [](t_project *, t_dataspec *d, t_projectcategory *, void *target) -> long { return d == target ? 1 : 0; },
        a);
    EXPECT_EQ(item("a.kivpat"), nullptr);
    EXPECT_EQ(item("leaf.txt"), nullptr) << "left without parents, it goes too";
    EXPECT_NE(item("x.aif"), nullptr);
    // Removing the patcher that needs the others takes its whole chain. The
    // abstraction is written after the project opened: its folder's watcher
    // has not reported it yet.
    writePatcher("main2.kivpat", {{"b.kivpat", "JSON", ""}});
    // This test creates no c.txt. Its item comes from b's cache alone, as the second link of the
    // chain from main2.
    writePatcher("b.kivpat", {{"c.txt", "TEXT", ""}});
    project_update_dependencies_forspec(x, item("main2.kivpat"));
    ASSERT_NE(item("b.kivpat"), nullptr);
    EXPECT_EQ(item("b.kivpat")->missing, 0);
    ASSERT_NE(item("c.txt"), nullptr);
    // b loses its sole parent with main2, and c.txt then loses b, so one deletion has to work its
    // way down two levels.
    pj::deleteDataspec(x, item("main2.kivpat"), 1);
    EXPECT_EQ(item("b.kivpat"), nullptr);
    EXPECT_EQ(item("c.txt"), nullptr);
}

TEST_F(ProjectWatch, ShowDependenciesOffDropsImplicitItemsAndOnRebuildsThem)
{
    // One name becomes an implicit item, the other belongs to an explicit item that is merely
    // given a parent. Switching off removes the first and strips the second.
    writePatcher("main1.kivpat", {{"nowhere.txt", "TEXT", ""}, {"x.aif", "AIFF", ""}});
    open();
    ASSERT_NE(item("nowhere.txt"), nullptr);
    // Set through the attribute and not by writing the field, because the change itself has to
    // drop or rebuild the implicit items.
    object_attr_setlong(x, gensym("showdependencies"), 0);
    EXPECT_EQ(x->showdependencies, 0);
    EXPECT_EQ(item("nowhere.txt"), nullptr);
    ASSERT_NE(item("x.aif"), nullptr);
    // The whole list is gone, not just emptied, so code that walks parents has to check for null
    // first, as parentsOf does.
    EXPECT_EQ(item("x.aif")->parents, nullptr) << "no dependency lists while off";
    project_update_dependencies_forspec(x, item("main1.kivpat"));
    EXPECT_EQ(item("nowhere.txt"), nullptr) << "nothing is read while off";
    object_attr_setlong(x, gensym("showdependencies"), 1);
    ASSERT_NE(item("nowhere.txt"), nullptr);
    EXPECT_EQ(parentsOf("x.aif"), std::vector<std::string>{"main1.kivpat"}) << "listed once after the round trip";
    object_attr_setlong(x, gensym("showdependencies"), 1); // already on: nothing changes
    EXPECT_EQ(parentsOf("nowhere.txt"), std::vector<std::string>{"main1.kivpat"});
}

TEST_F(ProjectWatch, FolderWatchersFollowAutoorganizeAndExistingFolders)
{
    open();
    ASSERT_EQ(x->autoorganize, 0);
    // Starting with organizing off is allowed and leaves the six slots null.
    project_filewatchers_start(x);
    for (t_object *w : x->folderwatchers)
        EXPECT_EQ(w, nullptr) << "nothing is watched with organizing off";
    // Writing the field has no effect on the watchers by itself, so they are started again right
    // after.
    x->autoorganize = 1;
    project_filewatchers_start(x);
    // The fixture has no "other" folder: no watcher until it exists.
    const bool expected[6] = {true, true, true, true, true, false};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(x->folderwatchers[i] != nullptr, expected[i]) << i;
        if (x->folderwatchers[i])
            EXPECT_EQ(object_attr_getlong(x->folderwatchers[i], gensym("started")), 1) << i;
    }
    EXPECT_EQ(object_attr_getlong(x->folderwatchers[2], gensym("path")), kivtest::pathIdOf((proj / "media").string()));
    // Asking for the path of a category creates its folder if needed and restarts the watchers,
    // which fills slot 5. A null category answers 0 and names no folder.
    const short other = project_getpathforcategory(x, category("other"));
    ASSERT_NE(other, 0);
    EXPECT_TRUE(fs::is_directory(proj / "other"));
    ASSERT_NE(x->folderwatchers[5], nullptr) << "watched from the restart after making it";
    EXPECT_EQ(object_attr_getlong(x->folderwatchers[5], gensym("path")), other);
    EXPECT_EQ(project_getpathforcategory(x, nullptr), 0);
    // Stopping keeps the watcher objects and just clears their started state; releaseresources
    // further down is what sets the slots to null. By now the six slots are filled, so the loop
    // may read the attribute from each.
    project_filewatchers_stop(x);
    for (t_object *w : x->folderwatchers)
        EXPECT_EQ(object_attr_getlong(w, gensym("started")), 0);
    object_method(x, gensym("releaseresources"));
    for (t_object *w : x->folderwatchers)
        EXPECT_EQ(w, nullptr);
    // Releasing resources covers the watchers of single items as well as those of the folders.
    EXPECT_EQ(item("main1.kivpat")->watcher, nullptr);
}

// A folder change re-locates: an item whose file appears is found.
TEST_F(ProjectWatch, FolderChangeRelocatesItems)
{
    // Replaces the fixture's project file before opening, so that late.txt is an explicit item
    // from the start although its file does not exist yet.
    kivtest::writeFile((proj / "twotop.kivproj").string(),
                       R"({ "name" : "twotop", "autoorganize" : 1, "contents" : {
                             "data" : { "late.txt" : { "kind" : "textfile", "local" : 1 } } } })");
    open();
    x->autoorganize = 1;
    project_filewatchers_start(x);
    ASSERT_NE(item("late.txt"), nullptr);
    ASSERT_EQ(item("late.txt")->missing, 1);
    // A missing item has no watcher of its own, so the news below can only come from the watcher
    // on the data folder.
    EXPECT_EQ(item("late.txt")->watcher, nullptr);
    std::ofstream(proj / "data" / "late.txt") << "now";
    // The item is looked up afresh on each poll, since a re-locate may replace what an earlier
    // pointer referred to.
    ASSERT_TRUE(watchtest::pumpUntil([&] { return item("late.txt")->missing == 0; }, 4000));
    EXPECT_NE(item("late.txt")->watcher, nullptr);
}

// File usage reported to the project: copied into the category folder only
// when needed and only under a plain name.
TEST_F(ProjectWatch, FileUsageCopiesIntoTheCategoryFolder)
{
    std::ofstream(outside / "used.aif") << "FORM";
    // Has the same name as the project's own sound file but different content, so an overwrite
    // would show in the first bytes.
    std::ofstream(outside / "x.aif") << "other";
    std::ofstream(outside / "flagged.aif") << "FORM";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "sub" / "nested.aif") << "FORM";
    open();
    const short out = kivtest::pathIdOf(outside.string());
    struct Case {
        const char *msg;
        long flags;
        const char *name;
        const char *lands; // relative to the project folder, or null: nothing new
    } cases[] = {
        {"addfile", 0, "used.aif", "media/used.aif"},
        {"addfile", 1, "flagged.aif", nullptr},             // bit 0: nothing copied
        {"addfiletype", 0, "x.aif", nullptr},               // already in media: kept as it was
        {"addfile", 0, "../outside/used.aif", nullptr},     // not a plain name
        {"addfile", 0, "sub/nested.aif", nullptr},
    };
    for (const Case &c : cases) {
        // Counts files and folders in the whole project, so a copy that lands in an unexpected
        // place is noticed too. A successful copy must add exactly one entry.
        const auto before = std::distance(fs::recursive_directory_iterator(proj), fs::recursive_directory_iterator());
        t_atom a[4];
        // The arguments are flags, name, folder id and type code. "addfiletype" takes the four of
        // them; "addfile" is sent the first three.
        atom_setlong(a, c.flags);
        atom_setsym(a + 1, gensym(c.name));
        atom_setlong(a + 2, out);
        atom_setsym(a + 3, gensym("AIFF"));
        object_method_typed(x, gensym(c.msg), std::strcmp(c.msg, "addfiletype") == 0 ? 4 : 3, a, nullptr);
        const auto after = std::distance(fs::recursive_directory_iterator(proj), fs::recursive_directory_iterator());
        if (c.lands) {
            EXPECT_TRUE(fs::exists(proj / c.lands)) << c.name;
            EXPECT_EQ(after, before + 1) << c.name;
        } else {
            EXPECT_EQ(after, before) << c.name;
        }
    }
    // The fixture sound file holds NULs: its first bytes tell it apart.
    EXPECT_EQ(kivtest::readFile((proj / "media" / "x.aif").string()).substr(0, 4), "FORM")
        << "the project's copy is not replaced";
    EXPECT_TRUE(fs::exists(outside / "used.aif")) << "copied, not moved";
    // Found through the project from then on.
    char name[MAX_PATH_CHARS] = "used.aif";
    short found = 0;
    t_fourcc type = 0;
    long scope = 1;
    ASSERT_EQ(project_locatefile_flags(&x->ob, name, &found, &type, nullptr, 0, &scope, 0), 0);
    EXPECT_EQ(found, kivtest::pathIdOf((proj / "media").string()));
    // A name only: looked up through the project, then copied.
    std::ofstream(global / "byname.txt") << "n";
    // The file was added after SetUp built the search cache, so the cache has to be rebuilt before
    // the name can be found.
    path_buildcache();
    t_atom a[2];
    atom_setlong(a, 0);
    atom_setsym(a + 1, gensym("byname.txt"));
    // This message carries no folder, so the project has to find the file itself, here in the
    // global folder, before it copies it.
    object_method_typed(x, gensym("addfilename"), 2, a, nullptr);
    EXPECT_TRUE(fs::exists(proj / "data" / "byname.txt"));
    // Direct copies and moves refuse names that would leave the folder.
    short outpath = 99;
    EXPECT_EQ(project_copylocalfile(x, category("media"), "..", out, &outpath), -1);
    EXPECT_EQ(outpath, 0);
    EXPECT_EQ(project_movelocalfile(x, category("media"), "../x.aif", out, &outpath), -1);
    EXPECT_TRUE(fs::exists(outside / "x.aif"));
    // flagged.aif is still in the outside folder because its usage message was refused a copy
    // above. The move also has to make the "other" folder, which the fixture lacks.
    ASSERT_EQ(project_movelocalfile(x, category("other"), "flagged.aif", out, &outpath), 0);
    EXPECT_EQ(outpath, kivtest::pathIdOf((proj / "other").string()));
    EXPECT_FALSE(fs::exists(outside / "flagged.aif"));
}

// The file collector hands each usage message to its dependency list.
TEST_F(ProjectWatch, CollectorForwardsUsageToTheDependencyList)
{
    open();
    std::ofstream(outside / "c.aif") << "FORM";
    t_dependencylist *list = dependencylist_new(nullptr);
    ASSERT_NE(list, nullptr);
    // The collector is given both the project and the list at creation; it fills the list but does
    // not own it, as the test frees both.
    t_object *cx = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("project_cx"), x, list));
    ASSERT_NE(cx, nullptr);
    // The usage calls write messages into this buffer. Nothing reaches the collector until
    // binbuf_eval delivers them to the object bound to #CX.
    void *buffer = binbuf_new();
    const short out = kivtest::pathIdOf(outside.string());
    fileusage_addfile(buffer, 0, "c.aif", out);
    fileusage_addfiletype(buffer, 0, "d.txt", 0, 'TEXT');
    fileusage_addfilename(buffer, 0, "e.txt");
    fileusage_addpathname(buffer, 0, "f.txt");
    // Bit 0 is set, so this file must not enter the list.
    fileusage_addfile(buffer, 1, "skipped.aif", 0);
    // Folder messages concern no single file. They add nothing to the list, whose size stays 4,
    // and "made" does not appear in the project.
    fileusage_copyfolder(buffer, "media", 1);
    fileusage_makefolder(buffer, "made");
    symbol *bind = gensym("#CX");
    // The symbol is global, so its earlier binding is put back after the evaluation and no later
    // message can reach the freed collector.
    t_object *was = bind->thing;
    bind->thing = cx;
    binbuf_eval(buffer, 0, nullptr, nullptr);
    bind->thing = was;
    for (const char *n : {"c.aif", "d.txt", "e.txt", "f.txt"})
        EXPECT_NE(dependencylist_getnamed(list, gensym(n), nullptr, 0), nullptr) << n;
    EXPECT_EQ(dependencylist_getnamed(list, gensym("skipped.aif"), nullptr, 0), nullptr);
    EXPECT_EQ(dependencylist_getsize(list), 4);
    EXPECT_FALSE(fs::exists(proj / "made"));
    object_free(buffer);
    // The collector goes before the list it was given.
    object_free(cx);
    object_free(list);
}

} // namespace

} // namespace KIV_TEST_UNIT
