// File lookup: the order of the sources (name as a path, collectives, the
// project, the default path, the fast cache, the search and support lists),
// suffix retries, restricted mode, weak collective entries and aliases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kiv/collective.h"
#include "kiv/fileformat.h"
#include "kiv/options.h"
#include "kiv/locatefile.h"
#include "kiv/eventcontext.h"
#include "kiv/obj.h"
#include "kiv/project.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "tests/core/app/test_collective_util.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

constexpr t_fourcc kJSON = KIV_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kTEXT = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kKivb = KIV_FOURCC('k', 'i', 'v', 'b');

// A collective holding "collected.txt" (a normal entry) and "weak.txt" (a
// low-priority entry), opened without loading.
t_xpcoll *openTestCollective(const fs::path &file)
{
    namespace c = kivtest::coll;
    c::writeFile(file.string(), c::build({{"collected.txt", "TEXT", 0, "c"}, {"weak.txt", "TEXT", 32, "w"}}));
    char folder[MAX_FILENAME_CHARS] = "";
    short id = 0;
    if (path_frompathname(file.c_str(), &id, folder) != 0)
        return nullptr;
    return xpcoll_open(folder, id, XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
}

class Locate : public ::testing::Test {
protected:
    fs::path root;
    short def = 0, s1 = 0, s2 = 0, sup = 0, tgt = 0;

    void SetUp() override
    {
        obex_init();
        fileformat_init();
        path_freelists();
        g_collective_exclusive = 0;
        g_kiv_use_slow_but_complete_searching = 0;
        root = fs::path(kivtest::tempHome()) /
               ("lf_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        for (const char *f : {"def", "s1", "s2", "sup", "tgt", "def/sub"})
            fs::create_directories(root / f);
        for (const char *f : {"def/both.txt", "s1/both.txt", "s1/foo.kivpat", "def/pat1.kivpat",
                              "def/h1.kivhelp", "def/z.txt.kivpat", "def/foo.txt", "s1/only.txt",
                              "s2/abs.txt", "s2/weak.txt", "sup/supp.txt", "tgt/real.txt", "s1/pb.kvb",
                              "s1/pt.txt", "s2/inproject.txt", "s1/caf\xC3\xA9.txt", "s1/Mixed.kivpat"})
            std::ofstream(root / f) << "x";
        fs::create_symlink(root / "tgt/real.txt", root / "def/deflink.txt");
        def = id("def");
        s1 = id("s1");
        s2 = id("s2");
        sup = id("sup");
        tgt = id("tgt");
        path_setdefault(def, 0);
        path_build(path_getlist(PATHLIST_SEARCH), s1, 0);
        path_build(path_getlist(PATHLIST_SEARCH), s2, 0);
        path_build(path_getlist(PATHLIST_SUPPORT), sup, 0);
        path_buildcache();
    }
    void TearDown() override
    {
        g_collective_exclusive = 0;
        g_kiv_use_slow_but_complete_searching = 0;
        path_freelists();
        fs::remove_all(root);
    }
    short id(const std::string &rel)
    {
        short i = 0;
        char file[MAX_FILENAME_CHARS] = "";
        EXPECT_EQ(path_frompathname((root / rel).c_str(), &i, file), 0) << rel;
        return i;
    }
};

TEST_F(Locate, ExtendedLookupTable)
{
    const t_fourcc patchers[] = {kJSON, kTEXT};
    const t_fourcc json[] = {kJSON};
    const t_fourcc text[] = {kTEXT};
    struct Case {
        std::string name;
        const t_fourcc *types;
        short count;
        short result;
        const char *wantFolder; // "" when not found
        std::string wantName;
    } cases[] = {
        // the default path wins over the search path
        {"both.txt", nullptr, 0, 0, "def", "both.txt"},
        // the fast cache answers for the search path
        {"only.txt", nullptr, 0, 0, "s1", "only.txt"},
        {"abs.txt", text, 1, 0, "s2", "abs.txt"},
        // suffix retries over the default path, type by type
        {"pat1", patchers, 2, 0, "def", "pat1.kivpat"},
        // the cache finds a patcher by its base name
        {"foo", json, 1, 0, "s1", "foo.kivpat"},
        // a help suffix is never appended
        {"h1", json, 1, 1, "", "h1"},
        // a name with a suffix of a wanted type is never retried
        {"z.txt", patchers, 2, 1, "", "z.txt"},
        // wrong type
        {"only.txt", json, 1, 1, "", "only.txt"},
        // letter case differs: the name as stored comes back
        {"MIXED.KIVPAT", nullptr, 0, 0, "s1", "Mixed.kivpat"},
        // a name given as a path
        {(root / "s2/abs.txt").string(), nullptr, 0, 0, "s2", "abs.txt"},
        {(root / "s2").string(), nullptr, 0, 0, "s2", ""},
        // a relative path is reduced to its last name for collectives only
        {"sub/foo.txt", nullptr, 0, 1, "", "sub/foo.txt"},
        // an alias in the default path is followed
        {"deflink.txt", nullptr, 0, 0, "tgt", "real.txt"},
        // decomposed text finds the composed name
        {"cafe\xCC\x81.txt", nullptr, 0, 0, "s1", "caf\xC3\xA9.txt"},
        {"nowhere.txt", nullptr, 0, 1, "", "nowhere.txt"},
        {"supp.txt", nullptr, 0, 1, "", "supp.txt"},
    };
    for (const Case &c : cases) {
        char name[MAX_PATH_CHARS];
        std::strcpy(name, c.name.c_str());
        short path = 99;
        t_fourcc type = 0;
        short r = locatefile_extended(name, &path, &type, c.types, c.count);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(std::string(name), c.wantName) << c.name;
        if (r == 0 && c.result == 0)
            EXPECT_EQ(path, id(c.wantFolder)) << c.name;
    }
}

TEST_F(Locate, SlowSearchingAndNoCache)
{
    path_freelists();
    path_setdefault(def, 0);
    path_build(path_getlist(PATHLIST_SEARCH), s1, 0);
    char name[MAX_PATH_CHARS] = "only.txt";
    short path = 0;
    t_fourcc type = 0;
    EXPECT_NE(locatefile_extended(name, &path, &type, nullptr, 0), 0) << "without the cache the list is skipped";
    g_kiv_use_slow_but_complete_searching = 1;
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, s1);
    const t_fourcc json[] = {kJSON};
    std::strcpy(name, "foo");
    EXPECT_EQ(locatefile_extended(name, &path, &type, json, 1), 0);
    EXPECT_STREQ(name, "foo.kivpat");
}

TEST_F(Locate, RestrictedModeSearchesCollectivesAndSupportOnly)
{
    g_collective_exclusive = 1;
    kivtest::PostCapture cap;
    char name[MAX_PATH_CHARS] = "only.txt";
    short path = 0;
    t_fourcc type = 0;
    EXPECT_NE(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_STREQ(name, "only.txt");
    ASSERT_FALSE(cap.texts().empty());
    EXPECT_NE(cap.texts().back().find("only.txt: no such file in collective"), std::string::npos);

    std::strcpy(name, "supp.txt");
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, sup);

    g_collective_exclusive = 0;
    std::strcpy(name, "only.txt");
    EXPECT_NE(locatefile_extended_flags(name, &path, &type, nullptr, 0, LOCATEFILE_RESTRICTED), 0);
    EXPECT_EQ(locatefile_extended_flags(name, &path, &type, nullptr, 0, 0), 0);
}

TEST_F(Locate, CollectivesProjectsAndWeakEntries)
{
    t_xpcoll *coll = openTestCollective(root / "tgt/test.kvf");
    ASSERT_NE(coll, nullptr);
    const short vol = coll->volume;
    char name[MAX_PATH_CHARS] = "collected.txt";
    short path = 0;
    t_fourcc type = 0;
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, vol);
    // a weak entry loses to the disk, and is the answer when the disk has nothing
    std::strcpy(name, "weak.txt");
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, s2);
    fs::remove(root / "s2/weak.txt");
    path_buildcache();
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, vol);
    // flag 1 leaves the collectives out
    std::strcpy(name, "collected.txt");
    EXPECT_NE(locatefile_extended_flags(name, &path, &type, nullptr, 0, LOCATEFILE_NOCOLLECTIVES), 0);

    // inside a project, its own copy wins over the search path's, and files
    // only on the search path are still found
    fs::create_directories(root / "proj");
    std::ofstream(root / "proj/inproject.txt") << "p";
    t_project *project = project_new(gensym("proj"), id("proj"), 1);
    ASSERT_NE(project, nullptr);
    eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, reinterpret_cast<t_object *>(project));
    EXPECT_EQ(event_getproject(), reinterpret_cast<t_object *>(project));
    std::strcpy(name, "only.txt");
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, s1);
    std::strcpy(name, "inproject.txt");
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, id("proj"));
    eventcontext_end();
    object_free(project);
    EXPECT_EQ(event_getproject(), nullptr);
    xpcoll_free(coll);
}

TEST_F(Locate, PlainListLookups)
{
    char name[MAX_PATH_CHARS] = "pb.kvb";
    short path = 0, bin = -1;
    t_fourcc type = 0;
    EXPECT_EQ(locatefile(name, &path, &bin), 0);
    EXPECT_EQ(path, s1);
    EXPECT_EQ(bin, 1);
    std::strcpy(name, "pt.txt");
    EXPECT_EQ(locatefile(name, &path, &bin), 0);
    EXPECT_EQ(bin, 0);
    std::strcpy(name, "foo.kivpat");
    EXPECT_NE(locatefile(name, &path, &bin), 0) << "not a kivb or TEXT file";

    // aliases are refused by the plain list lookups
    std::strcpy(name, "deflink.txt");
    EXPECT_NE(locatefilelist(name, &path, &type, nullptr, 0), 0);
    EXPECT_NE(locatefiletype(name, &path, 0, 0), 0);
    EXPECT_STREQ(name, "deflink.txt");

    std::strcpy(name, "pt.txt");
    EXPECT_EQ(locatefiletype(name, &path, kTEXT, 0), 0);
    EXPECT_EQ(path, s1);
    EXPECT_NE(locatefiletype(name, &path, kKivb, 0), 0);

    std::strcpy(name, "supp.txt");
    EXPECT_EQ(locatefile_pathlist(path_getlist(PATHLIST_SUPPORT), name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, sup);
    std::strcpy(name, "only.txt");
    EXPECT_NE(locatefile_pathlist(path_getlist(PATHLIST_SUPPORT), name, &path, &type, nullptr, 0), 0);
}

TEST_F(Locate, FileAddedToASearchFolderIsFoundAfterTheChange)
{
    char name[MAX_PATH_CHARS] = "late.txt";
    short path = 0;
    t_fourcc type = 0;
    EXPECT_NE(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    std::ofstream(root / "s2/late.txt") << "x";
    path_folderchanged(nullptr, s2);
    EXPECT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, s2);
}

// Lookups on other threads while the main thread rebuilds the cache and
// refreshes folders: every lookup finds the file, none touches a freed cache.
TEST_F(Locate, LookupsOnOtherThreadsWhileTheCacheIsRebuilt)
{
    std::atomic<bool> stop{false};
    std::atomic<long> missed{0}, done{0};
    auto reader = [&] {
        while (!stop) {
            char name[MAX_PATH_CHARS] = "only.txt";
            short path = 0;
            t_fourcc type = 0;
            if (locatefile_extended(name, &path, &type, nullptr, 0) != 0 || path != s1)
                ++missed;
            ++done;
        }
    };
    std::thread r1(reader), r2(reader);
    // The rebuilds start once the readers are looking: a quick loop could
    // otherwise be over before either thread ran.
    while (done < 2)
        std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
        path_buildcache();
        path_folderchanged(nullptr, s1);
    }
    stop = true;
    r1.join();
    r2.join();
    EXPECT_GT(done, 0);
    EXPECT_EQ(missed, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
