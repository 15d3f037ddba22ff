// Organizing a project folder, consolidating it and back, snapshots and
// unpacking them, on scratch copies of the fixture project in tests/projects.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/dialogfolders_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/fileops.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/kivzlib.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
namespace pj = kiv::project;

namespace {

// Runs project-folder operations on a scratch copy of a fixture project and checks what they leave
// on disk, in the project's item list and on the console. SetUp builds two folders per test: proj,
// which the project is made on, and global, which is put on the search path so that a file can be
// found outside the project. A test usually arranges files, calls make(), starts a PostCapture if
// it cares about messages, runs one operation and compares. Path lists and kiv object types are
// process-wide, so SetUp has to prepare them before a project is created.
class ProjectOrganize : public ::testing::Test {
protected:
    // proj and global lie inside root, so deleting root clears both.
    fs::path root, proj, global;
    short projId = 0, globalId = 0;

    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, possibly with root
        // still empty.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        jsonwriter_initclass();
        kivzlib_initclass();
        project_init();
        fileformat_add(gensym(".kivproj"), gensym("kPrj"), 0, gensym("Kiv Project"), gensym("project"));
        fileformat_add(gensym(".kivzip"), gensym("kZip"), 0, gensym("Kiv Zipped Project"), gensym("project"));
        // The .aif entry carries the same word, audiofile, that TurningAutoOrganizeOnOrganizes
        // passes to createDataspec for y.aif.
        fileformat_add(gensym(".aif"), gensym("AIFF"), 0, gensym(""), gensym("audiofile"));
        fileformat_add(gensym(".js"), gensym("TEXT"), 0, gensym(""), gensym("javascript"));
        // The lists are emptied before new path ids are taken, since folders used by an earlier
        // test have been deleted by its TearDown.
        path_freelists();
        // Naming the folder after the running test keeps tests apart in the shared temporary home.
        // The remove_all that follows clears what an interrupted run may have left.
        root = fs::path(kivtest::tempHome()) /
               ("po_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        proj = root / "twotop";
        global = root / "global";
        fs::create_directories(root);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", proj, fs::copy_options::recursive);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/global", global, fs::copy_options::recursive);
        // Written into the scratch copy, so the fixture folder in the source tree is not changed.
        // Tests use this file as one the project can reach through the search path but does not
        // hold.
        kivtest::writeFile((global / "onlyglobal.txt").string(), "g");
        projId = kivtest::pathIdOf(proj.string());
        globalId = kivtest::pathIdOf(global.string());
        // The global folder is listed first and the cache built afterwards, when the files in both
        // folders are already in place.
        path_build(path_getlist(PATHLIST_SEARCH), globalId, 0);
        path_buildcache();
    }
    void TearDown() override
    {
        path_freelists();
        fs::remove_all(root);
    }

    // The returned project already lists the fixture's items: tests look up main1.kivpat straight
    // after this call. The caller releases it with object_free.
    t_project *make() { return project_new(gensym("twotop"), projId, 1); }

    // Uses the uniqueness check as a lookup: its verdict is ignored and the item it hands back
    // through the pointer is returned. The result is null when no item has that name.
    static t_dataspec *item(t_project *x, const char *name)
    {
        t_dataspec *d = nullptr;
        pj::itemnameIsUnique(x, name, &d);
        return d;
    }
    // Gives files and folders alike, as paths relative to dir, so an empty folder such as
    // Externals shows up too. The result is sorted because directory iteration has no defined
    // order, which lets two listings be compared with ==.
    static std::vector<std::string> listing(const fs::path &dir)
    {
        std::vector<std::string> names;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
            names.push_back(fs::relative(it->path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Matches part of a line, so a message that also holds a path or a date can be recognized by
    // its fixed words.
    static bool anyLine(const kivtest::PostCapture &cap, const std::string &part)
    {
        for (const std::string &t : cap.texts())
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ProjectOrganize, OrganizeCases)
{
    // Read before the loop starts replacing proj. One row reuses these bytes for an identical
    // copy, another only their count for a different file of equal size.
    const std::string aif = kivtest::readFile((proj / "media/x.aif").string());
    struct File {
        const char *path;
        std::string text; // the sound file holds NULs
    };
    // One row of the table: what to put into a fresh project, how to call project_organize, and
    // what must hold afterwards.
    struct Case {
        const char *what;
        std::vector<File> add;
        std::vector<const char *> made; // folders made empty
        // Passed on to project_organize. With 0 a top-level y.aif that is not an item stays where
        // it is; with 1 the same file moves to media.
        long allfiles;
        // Paths relative to proj that must exist, or must not, once organizing is done.
        std::vector<const char *> present, absent;
        std::vector<std::pair<const char *, std::string>> contents;
        const char *message; // a console line holding this, or null for none
    } cases[] = {
        {"a sound file at the top goes to media", {{"y.aif", "Y"}}, {}, 1, {"media/y.aif"}, {"y.aif"}, {}, nullptr},
        {"a file not an item stays unless all files are asked for",
         {{"y.aif", "Y"}}, {}, 0, {"y.aif"}, {"media/y.aif"}, {}, nullptr},
        {"a file in a subfolder of its category moves up",
         {{"media/loops/y.aif", "Y"}}, {}, 1, {"media/y.aif", "media/loops"}, {"media/loops/y.aif"}, {}, nullptr},
        {"a file already in place is not touched", {}, {}, 1, {"media/x.aif", "patchers/main1.kivpat"}, {}, {},
         nullptr},
        {"an emptied category-named folder goes, another stays",
         {}, {"Externals", "Empty"}, 1, {"Empty"}, {"Externals"}, {}, nullptr},
        {"identical copies merge", {{"x.aif", aif}}, {}, 1, {"media/x.aif"}, {"x.aif"}, {},
         "Multiple identical files named x.aif were found in the project folder. Merged to media."},
        // Same size, other bytes: never merged over the copy in place.
        {"a different copy at the top is set aside",
         {{"x.aif", std::string(aif.size(), 'Z')}}, {}, 1, {"media/x.aif"}, {"x.aif"},
         {{"media/x.aif", aif}}, "The copy in the root was disabled to duplicates_"},
        {"a different copy in a subfolder stays and is reported",
         {{"data/sub/x.aif", "other"}}, {}, 1, {"media/x.aif", "data/sub/x.aif"}, {}, {{"media/x.aif", aif}},
         "Please remove or rename any unused copies."},
        {"dot files, open actions and the project file stay at the top",
         {{".hidden.aif", "h"}}, {}, 1, {".hidden.aif", "openactions.txt", "twotop.kivproj"}, {"media/.hidden.aif"},
         {}, nullptr},
    };
    // Rows do not build on one another: proj is deleted and copied again at the same path, so
    // projId from SetUp still names it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(proj);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", proj, fs::copy_options::recursive);
        for (const File &f : c.add)
            kivtest::writeFile((proj / f.path).string(), f.text);
        for (const char *d : c.made)
            fs::create_directories(proj / d);
        // Equal dates, so only the contents can tell the copies apart.
        for (const File &f : c.add)
            if (fs::exists(proj / "media/x.aif"))
                fs::last_write_time(proj / f.path, fs::last_write_time(proj / "media/x.aif"));
        // The project is made after the row's files are in place, and the capture starts after
        // that, so messages from loading do not count against rows that expect a silent console.
        t_project *x = make();
        ASSERT_NE(x, nullptr);
        kivtest::PostCapture cap;
        project_organize(x, c.allfiles);
        for (const char *p : c.present)
            EXPECT_TRUE(fs::exists(proj / p)) << p;
        for (const char *p : c.absent)
            EXPECT_FALSE(fs::exists(proj / p)) << p;
        for (const auto &[p, text] : c.contents)
            EXPECT_EQ(kivtest::readFile((proj / p).string()), text) << p;
        if (c.message)
            EXPECT_TRUE(anyLine(cap, c.message)) << c.message;
        else
            EXPECT_TRUE(cap.lines().empty()) << cap.lines().front().text;
        // Picks the row by the words in its description. Rewording that description would skip
        // this check without any failure.
        if (std::string(c.what).find("set aside") != std::string::npos) {
            // The folder name holds the time of the run, for example
            // duplicates_2024-01-31_09-05-00, so it is searched for by pattern. The copy inside
            // must still be the row's Z bytes, which shows it was moved aside and not lost.
            bool found = false;
            for (const auto &e : fs::directory_iterator(proj / "duplicates"))
                found |= std::regex_match(e.path().filename().string(),
                                          std::regex("duplicates_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}")) &&
                         kivtest::readFile((e.path() / "x.aif").string()) == std::string(aif.size(), 'Z');
            EXPECT_TRUE(found);
        }
        object_free(x);
    }
}

// A project file keeping its folder organized rearranges only a folder of
// its own (named like it), never home's Downloads or another user folder it
// was saved into, nor a folder named otherwise: that one loads unorganized.
TEST_F(ProjectOrganize, AProjectFileOrganizesOnlyItsOwnFolder)
{
    // Some rows use folders directly in the test home, outside root. TearDown does not reach
    // those, so the loop removes its folder itself.
    const fs::path home = kivtest::tempHome(), xdg = home / ".config/user-dirs.dirs";
    struct Case {
        // name serves both as the project file's stem and as the name written inside it; whether
        // it equals the folder's last part is what several rows vary.
        const char *what, *name;
        fs::path folder;
        const char *userDirs; // the user-dirs file, or null for none
        const char *refusal;  // the console line's words when left alone
    } cases[] = {
        {"a folder named like the project", "own", root / "own", nullptr, nullptr},
        {"home's Downloads", "fetched", home / "Downloads", nullptr, "is a folder of the user's own"},
        {"a Downloads folder renamed in user-dirs", "fetched", home / "Telechargements",
         "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n", "is a folder of the user's own"},
        {"Music named like the project", "Music", home / "Music", nullptr, "is a folder of the user's own"},
        {"a folder named otherwise", "own", root / "elsewhere", nullptr, "is not the project's own folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row without a user-dirs file, so the renamed Downloads of the third row does
        // not carry over to the Music row.
        fs::remove(xdg);
        if (c.userDirs)
            kivtest::writeFile(xdg.string(), c.userDirs);
        const std::string file = std::string(c.name) + ".kivproj";
        // Nothing has created c.folder for rows such as root / "own", so this relies on writeFile
        // making parent folders.
        kivtest::writeFile((c.folder / file).string(), "{ \"name\" : \"" + std::string(c.name) +
                                                           "\", \"version\" : 1, \"autoorganize\" : 1 }\n");
        // Two things organizing would visibly change: y.aif would go to media, and the empty
        // Externals folder would be removed.
        kivtest::writeFile((c.folder / "y.aif").string(), "Y");
        fs::create_directories(c.folder / "Externals");
        // Opened before loading, because the refusal is printed while project_load runs.
        kivtest::PostCapture cap;
        t_project *x = project_load(file.c_str(), kivtest::pathIdOf(c.folder.string()));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->autoorganize, 1) << "the file's setting is kept";
        if (c.refusal) {
            // The expected list must follow listing()'s byte order: Externals comes first, then
            // the project file, whether it starts with M or f or o, then y.aif.
            EXPECT_EQ(listing(c.folder), (std::vector<std::string>{"Externals", file, "y.aif"}));
            // The folder's path must be printed as well as the reason, so the user can tell which
            // folder was left alone.
            EXPECT_TRUE(anyLine(cap, c.refusal) && anyLine(cap, c.folder.string())) << c.refusal;
        } else {
            EXPECT_TRUE(fs::exists(c.folder / "media/y.aif"));
            EXPECT_FALSE(fs::exists(c.folder / "Externals"));
        }
        // A project from project_load is released with project_unload, unlike those from make(),
        // which go to object_free.
        project_unload(x);
        fs::remove_all(c.folder);
    }
    fs::remove(xdg);
}

TEST_F(ProjectOrganize, NamesTooLongFailWithAnErrorAndStay)
{
    // Eleven nested names of 200 characters, a to k, add 2,211 characters with their separators. A
    // single name stays within the usual 255-byte limit, so the file can be created, yet the whole
    // path is too long for project_organize.
    fs::path deep = proj;
    for (int i = 0; i < 11; ++i)
        deep /= std::string(200, char('a' + i));
    kivtest::writeFile((deep / "y.aif").string(), "Y");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    kivtest::PostCapture cap;
    project_organize(x, 1);
    EXPECT_TRUE(anyLine(cap, "name too long"));
    // The failed move must leave the file where it was, and no partial result in media.
    EXPECT_TRUE(fs::exists(deep / "y.aif"));
    EXPECT_FALSE(fs::exists(proj / "media/y.aif"));
    object_free(x);
}

TEST_F(ProjectOrganize, TurningAutoOrganizeOnOrganizes)
{
    kivtest::writeFile((proj / "y.aif").string(), "Y");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // y.aif is made an item first, since a file that is not one can be left alone by organizing,
    // as the table in OrganizeCases shows. createDataspec only builds the entry; addDataspec puts
    // it into the project.
    t_dataspec *d = pj::createDataspec(x, gensym("y.aif"), gensym("audiofile"), 1, 1, 0, 0);
    ASSERT_NE(d, nullptr);
    pj::addDataspec(x, d);
    // Set through the attribute, not the field, because organizing happens as an effect of the
    // setter. No call to project_organize follows.
    object_attr_setlong(x, gensym("autoorganize"), 1);
    EXPECT_TRUE(fs::exists(proj / "media/y.aif"));
    EXPECT_FALSE(fs::exists(proj / "y.aif"));
    // The project finds it there.
    char name[MAX_PATH_CHARS] = "y.aif";
    short path = 0;
    long local = 1;
    // A result of 0 means found. path starts at 0, so the id of media compared next must have been
    // filled in by this call.
    EXPECT_EQ(pj::locateDataspec(x, item(x, "y.aif"), name, &path, &local), 0);
    EXPECT_EQ(path, kivtest::pathIdOf((proj / "media").string()));
    object_free(x);
}

TEST_F(ProjectOrganize, ConsolidateCopiesAGlobalOnlyFileAndLeavesTheOriginal)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // The item names a file that lies in global and not in proj.
    t_dataspec *d = pj::createDataspec(x, gensym("onlyglobal.txt"), gensym("textfile"), 1, 0, 0, 0);
    ASSERT_NE(d, nullptr);
    pj::addDataspec(x, d);
    const auto before = listing(proj);
    // The second argument gives the direction: 1 copies outside files in, 0 gives up local copies
    // that can be found elsewhere. The third is 1 when a snapshot is wanted.
    EXPECT_EQ(project_consolidate(x, 1, 0), 0);
    EXPECT_EQ(kivtest::readFile((proj / "data/onlyglobal.txt").string()), "g");
    EXPECT_EQ(kivtest::readFile((global / "onlyglobal.txt").string()), "g");
    EXPECT_EQ(item(x, "onlyglobal.txt")->local, 1);
    // Takes out the one expected addition and compares the rest. Only the file's own entry is
    // erased, so a stray folder or a file left in another place fails the comparison.
    auto after = listing(proj);
    after.erase(std::remove(after.begin(), after.end(), "data/onlyglobal.txt"), after.end());
    EXPECT_EQ(after, before) << "everything else is back where it was";
    // The working folder inside the project must be gone once its contents are back.
    EXPECT_FALSE(fs::exists(proj / pj::kConsolidateTemp));
    object_free(x);
}

// A patcher rewritten since its dependencies were read: consolidation reads
// them again first, so what it names now is listed and copied in.
TEST_F(ProjectOrganize, ConsolidateReadsDependenciesAgainBeforeCopying)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // Without this check the later lookup would prove nothing, as the item could have been there
    // from the start.
    ASSERT_EQ(item(x, "onlyglobal.txt"), nullptr);
    // Rewritten on disk after make(), so the project still holds what it read from the old text.
    kivtest::writeFile((proj / "patchers/main1.kivpat").string(),
                       R"({ "patcher" : { "boxes" : [], "dependency_cache" : [ )"
                       R"({ "name" : "onlyglobal.txt", "type" : "TEXT", "implicit" : 1 } ] } })");
    EXPECT_EQ(project_consolidate(x, 1, 0), 0);
    t_dataspec *d = item(x, "onlyglobal.txt");
    ASSERT_NE(d, nullptr);
    // The file entered the list through a patcher, not by being added itself, and main1.kivpat
    // must be its single parent.
    EXPECT_EQ(d->isexplicit, 0);
    ASSERT_NE(d->parents, nullptr);
    ASSERT_EQ(d->parents->size(), 1u);
    EXPECT_EQ(d->parents->front(), item(x, "main1.kivpat"));
    EXPECT_EQ(d->local, 1);
    // The name starts empty, so the file has to be located from the item itself.
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = 1;
    EXPECT_EQ(pj::locateDataspec(x, d, name, &path, &local), 0);
    // A file of this name exists in global too, so the folder id is what tells which copy was
    // found.
    EXPECT_EQ(path, kivtest::pathIdOf((proj / "data").string())) << "found as the project's copy";
    EXPECT_EQ(kivtest::readFile((proj / "data/onlyglobal.txt").string()), "g");
    EXPECT_EQ(kivtest::readFile((global / "onlyglobal.txt").string()), "g");
    object_free(x);
}

// A patcher that will not close stops consolidation before anything moves,
// and every item stays watched.
TEST_F(ProjectOrganize, APatcherThatWillNotCloseStopsConsolidation)
{
    // Its wclose method does nothing, so an object of this class survives a request to close. The
    // static local registers the class once, even if the test is repeated in one process.
    static t_class *refuser = [] {
        t_class *c = class_new("porefuser", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(+[](t_object *) {}), "wclose", 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    auto *patcher = static_cast<t_object *>(object_alloc(refuser));
    ASSERT_NE(patcher, nullptr);
    t_dataspec *main1 = item(x, "main1.kivpat");
    // Set by hand, so the project takes main1.kivpat for open and has to ask this object to close.
    main1->openpatcher = patcher;
    const auto before = listing(proj);
    // The result is 0 even though consolidation stopped, so only the unchanged listing shows that
    // nothing moved.
    EXPECT_EQ(project_consolidate(x, 1, 0), 0);
    EXPECT_EQ(listing(proj), before);
    EXPECT_EQ(main1->openpatcher, patcher);
    for (const char *n : {"main1.kivpat", "main2.kivpat", "myabs.kivpat", "x.aif", "tool.js", "notes.txt"})
        EXPECT_NE(item(x, n)->watcher, nullptr) << n;
    // The pointer is cleared before the patcher is freed, or the project would be left pointing at
    // a dead object when it is freed itself.
    main1->openpatcher = nullptr;
    object_free(patcher);
    object_free(x);
}

TEST_F(ProjectOrganize, DeconsolidateSendsTheLocalCopyToDeletedItemsUnderAFreeName)
{
    // An earlier run left a file of that name there.
    kivtest::writeFile((proj / "_DeletedItems/patchers/myabs.kivpat").string(), "earlier");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    // The copy has to count as local beforehand, so that the 0 checked afterwards is a real
    // change.
    ASSERT_EQ(item(x, "myabs.kivpat")->local, 1);
    EXPECT_EQ(project_consolidate(x, 0, 0), 0);
    EXPECT_EQ(item(x, "myabs.kivpat")->local, 0);
    // main1.kivpat has no second copy to fall back on, so it keeps its local mark and its place,
    // while myabs.kivpat loses both.
    EXPECT_EQ(item(x, "main1.kivpat")->local, 1);
    EXPECT_FALSE(fs::exists(proj / "patchers/myabs.kivpat"));
    EXPECT_TRUE(fs::exists(proj / "patchers/main1.kivpat")) << "found nowhere else: copied back";
    // The earlier file keeps its name and contents. The new arrival gets a number before its
    // extension, myabs 2.kivpat, and is compared with the fixture source because the project's own
    // copy is gone.
    EXPECT_EQ(kivtest::readFile((proj / "_DeletedItems/patchers/myabs.kivpat").string()), "earlier");
    EXPECT_EQ(kivtest::readFile((proj / "_DeletedItems/patchers/myabs 2.kivpat").string()),
              kivtest::readFile((fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop/patchers/myabs.kivpat").string()));
    EXPECT_FALSE(fs::exists(proj / pj::kConsolidateTemp));
    object_free(x);
}

TEST_F(ProjectOrganize, TheTemporaryFolderStaysWhileItHoldsAnything)
{
    // Links are never moved, so a link inside the project keeps the
    // temporary folder, and says so, instead of being deleted with it.
    fs::create_symlink("x.aif", proj / "media/link.aif");
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    kivtest::PostCapture cap;
    project_consolidate(x, 0, 0);
    // is_symlink looks at the link itself. exists would follow it to an x.aif beside it, which may
    // already be back in proj/media.
    EXPECT_TRUE(fs::is_symlink(proj / pj::kConsolidateTemp / "media/link.aif"));
    EXPECT_TRUE(anyLine(cap, "its contents are kept"));
    EXPECT_TRUE(fs::exists(proj / "media/x.aif"));
    object_free(x);
}

// The save dialog answering with its proposed name in a chosen folder.
short g_saveFolder = 0;
// Kept at file scope because the dialog callback is a plain function pointer and cannot capture
// the test's variables.
std::string g_proposed;
// Leaves name untouched, so the archive lands under the proposed name only if the caller's buffer
// already holds it.
short answerSave(char *name, short *path, t_fourcc *, t_fourcc *, short, short, const char *proposed, const char *,
                 const char *, short)
{
    g_proposed = proposed ? proposed : "";
    *path = g_saveFolder;
    // 0 accepts the dialog; with no folder set the answer is 1, a cancel.
    return g_saveFolder ? 0 : 1;
}

TEST_F(ProjectOrganize, SnapshotWritesADatedArchiveThatUnpacksAndLoadsOrOnlyUnpacks)
{
    const fs::path out = root / "out", projects = root / "Projects";
    fs::create_directories(out);
    fs::create_directories(projects);
    g_saveFolder = kivtest::pathIdOf(out.string());
    // Static because setPlatform is given its address, which must stay valid while the table is
    // installed. Passing null later takes it out again.
    static const kiv::dialogs::Platform fake{nullptr, answerSave, nullptr};
    kiv::dialogs::setPlatform(&fake);
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    const auto before = listing(proj);
    EXPECT_EQ(project_consolidate(x, 1, 1), 0);
    kiv::dialogs::setPlatform(nullptr);
    // The name holds date and time, for example twotop_20240131_090500.kivzip. Cutting the
    // extension gives the base name, which is also the unpacked folder's name and that of the
    // project file in it.
    EXPECT_TRUE(std::regex_match(g_proposed, std::regex("twotop_\\d{8}_\\d{6}\\.kivzip"))) << g_proposed;
    ASSERT_TRUE(fs::exists(out / g_proposed));
    EXPECT_EQ(listing(proj), before) << "the project is not changed";
    const std::string base = g_proposed.substr(0, g_proposed.find(".kivzip"));
    EXPECT_FALSE(path_exists(path_tempfolder(), base.c_str())) << "the consolidated copy is gone";
    object_free(x);

    // Makes projects the folder that archives are unpacked into, as the paths checked below show.
    project_setdefaultpath(kivtest::pathIdOf(projects.string()), 0);
    const short outId = kivtest::pathIdOf(out.string());
    // Only unpacked.
    if (!gensym("kiv")->thing) {
        // The kiv object is shared by the whole process, so it is created only when nothing else
        // has done so. Its openkivzip attribute decides whether an unpacked project is loaded.
        kiv_initclass();
        gensym("kiv")->thing = reinterpret_cast<object *>(kiv_new());
    }
    object_attr_setlong(gensym("kiv")->thing, gensym("openkivzip"), 0);
    // Null is the expected result of a successful unpack here, since loading is switched off. The
    // files on disk show that it worked.
    EXPECT_EQ(project_unpack(g_proposed.c_str(), outId), nullptr);
    EXPECT_TRUE(fs::exists(projects / base / (base + ".kivproj")));
    EXPECT_TRUE(fs::exists(projects / base / "patchers/main1.kivpat"));
    EXPECT_TRUE(fs::exists(projects / base / "openactions.txt"));
    // Unpacked again: its folder exists, so nothing is loaded or replaced.
    object_attr_setlong(gensym("kiv")->thing, gensym("openkivzip"), 1);
    {
        kivtest::PostCapture cap;
        // openkivzip is 1 by now, so this null comes from the folder being there already and not
        // from the setting.
        EXPECT_EQ(project_unpack(g_proposed.c_str(), outId), nullptr);
        EXPECT_TRUE(anyLine(cap, g_proposed)) << "the error names the archive";
    }
    // Unpacked and loaded, its open actions not offered.
    fs::remove_all(projects / base);
    // Opened before unpacking and kept open, because the awaited line is printed later, from the
    // scheduler.
    kivtest::PostCapture cap;
    t_project *y = project_unpack(g_proposed.c_str(), outId);
    ASSERT_NE(y, nullptr);
    // The loaded project is named after the archive, date included, and not twotop.
    EXPECT_STREQ(y->name->name, base.c_str());
    EXPECT_NE(item(y, "main1.kivpat"), nullptr);
    // The open actions are looked at once the loading is over.
    for (int i = 0; i < 100 && !anyLine(cap, "not run: the project was just unpacked"); ++i)
        sched_dequeue();
    // The loop gives the scheduler up to 100 turns and ends early once the line appears. If it
    // does not, the test fails here instead of waiting forever.
    EXPECT_TRUE(anyLine(cap, "not run: the project was just unpacked"));
    project_unload(y);
}

TEST_F(ProjectOrganize, CommandsNeedAFolderAndSavecollDoesNothing)
{
    t_project *x = make();
    ASSERT_NE(x, nullptr);
    long enabled = 0;
    // object_method returns a pointer, so it is cast back to an integer before being compared with
    // 1.
    for (const char *cmd : {"consolidate", "deconsolidate", "snapshot", "showprojectfolder"})
        EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("updatecommand"), gensym(cmd), &enabled)), 1)
            << cmd;
    t_atom result;
    // Starts at 0, so the 1 read back must have been written by savecoll.
    atom_setlong(&result, 0);
    const auto before = listing(proj);
    object_method(x, gensym("savecoll"), &result);
    EXPECT_EQ(atom_getlong(&result), 1);
    // buildtohandle answers null, and the listing taken before savecoll must still match after
    // both calls.
    EXPECT_EQ(object_method(x, gensym("buildtohandle")), nullptr);
    EXPECT_EQ(listing(proj), before);
    object_free(x);
}

} // namespace

} // namespace KIV_TEST_UNIT
