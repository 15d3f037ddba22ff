#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/pathcache.h"
#include "kiv/sysmem.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

const t_fourcc JSON = KIV_FOURCC('J', 'S', 'O', 'N');
const t_fourcc TEXT = KIV_FOURCC('T', 'E', 'X', 'T');

// Two folders: A is cached first, B second; both hold song.kivpat.
class PathCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        watchtest::setup();
        a = watchtest::makeDir("pcA");
        b = watchtest::makeDir("pcB");
        for (const char *f : {"song.kivpat", "Mixed.kivpat", "tune.txt", "tune.kivpat", ".hidden"})
            watchtest::writeFile(a + "/" + f, f);
        for (const char *f : {"song.kivpat", "solo.kivpat"})
            watchtest::writeFile(b + "/" + f, f);
        ida = watchtest::folderId(a);
        idb = watchtest::folderId(b);
        ASSERT_LT(ida, 0);
        ASSERT_LT(idb, 0);
        c = pathcache_fast_new();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(pathcache_fast_addfolder(c, ida), 0);
        ASSERT_EQ(pathcache_fast_addfolder(c, idb), 0);
    }
    void TearDown() override
    {
        if (c)
            pathcache_fast_free(c);
    }

    struct Found {
        long result;
        std::string name;
        short path;
        t_fourcc type;
    };
    Found find(const char *name, std::vector<t_fourcc> types = {})
    {
        char buf[512];
        snprintf(buf, sizeof buf, "%s", name);
        short path = 0;
        t_fourcc type = 0;
        long r = pathcache_fast_locatefile(c, buf, &path, &type, types.empty() ? nullptr : types.data(),
                                           long(types.size()));
        return {r, r == 0 ? buf : "", path, type};
    }
    std::string signature(short path)
    {
        char *t = nullptr;
        if (pathcache_fast_getfoldersignature(c, path, &t) != 0) {
            EXPECT_EQ(t, nullptr);
            return "";
        }
        std::string s = t;
        sysmem_freeptr(t);
        return s;
    }

    t_pathcache_fast *c = nullptr;
    std::string a, b;
    short ida = 0, idb = 0;
};

TEST_F(PathCache, LookupCases)
{
    kivtest::PostCapture cap;
    const struct {
        const char *name;
        std::vector<t_fourcc> types;
        long result;
        const char *found;
        bool inB;
        t_fourcc type;
    } cases[] = {
        {"solo.kivpat", {}, 0, "solo.kivpat", true, JSON},
        {"MIXED.KIVPAT", {}, 0, "Mixed.kivpat", false, JSON},  // letter case ignored, disk name returned
        {"mixed", {JSON}, 0, "Mixed.kivpat", false, JSON},     // through the base name
        {"solo", {JSON}, 0, "solo.kivpat", true, JSON},
        {"tune", {JSON, TEXT}, 0, "tune.kivpat", false, JSON}, // rank follows the type list
        {"tune", {TEXT, JSON}, 0, "tune.txt", false, TEXT},
        {"tune", {}, -1, "", false, 0},                         // no types: the full name only
        {"tune.txt", {TEXT}, 0, "tune.txt", false, TEXT},       // a suffix of the types: full name
        {"tune.txt", {JSON}, -1, "", false, 0},                 // other suffixes are part of the base name
        {"solo", {TEXT}, -1, "", false, 0},                     // no candidate of the types
        {"nothing.kivpat", {}, -1, "", false, 0},
        {".hidden", {}, -1, "", false, 0},                      // dot files are never cached
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        Found f = find(k.name, k.types);
        ASSERT_EQ(f.result, k.result);
        if (k.result == 0) {
            EXPECT_EQ(f.name, k.found);
            EXPECT_EQ(f.path, k.inB ? idb : ida);
            EXPECT_EQ(f.type, k.type);
        }
    }
    EXPECT_TRUE(cap.texts().empty());
    EXPECT_EQ(pathcache_fast_getsize(c), 5); // song, mixed, tune.txt, tune.kivpat, solo
}

TEST_F(PathCache, DuplicateNameWarnsOnceAndTheFirstFolderWins)
{
    kivtest::PostCapture cap;
    for (int i = 0; i < 2; i++) {
        Found f = find("song.kivpat");
        ASSERT_EQ(f.result, 0);
        EXPECT_EQ(f.path, ida);
    }
    char full[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(ida, "song.kivpat", full), 0);
    std::vector<std::string> want = {"Warning: you have multiple files in your search path with the name song.kivpat",
                                     std::string("  using this file: ") + full};
    std::vector<std::string> got;
    for (auto &l : cap.lines())
        got.push_back(l.text);
    EXPECT_EQ(got, want);
}

// Removing a folder takes out only its own files' name mappings.
TEST_F(PathCache, RemovingAFolderKeepsTheOtherFoldersMappings)
{
    kivtest::PostCapture cap;
    ASSERT_EQ(pathcache_fast_removefolder(c, idb), 0);
    EXPECT_EQ(pathcache_fast_getfolderentry(c, idb), nullptr);
    Found f = find("song.kivpat");
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.path, ida);
    EXPECT_EQ(find("solo.kivpat").result, -1);
    EXPECT_EQ(pathcache_fast_getsize(c), 4);

    // The other way round: the name left the table with A's entry, and B's
    // file is reached through its base name until B is cached again.
    ASSERT_EQ(pathcache_fast_addfolder(c, idb), 0);
    ASSERT_EQ(pathcache_fast_removefolder(c, ida), 0);
    EXPECT_EQ(find("song.kivpat").result, -1);
    f = find("song", {JSON});
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.path, idb);
    EXPECT_NE(pathcache_fast_removefolder(c, ida), 0);
}

TEST_F(PathCache, FilesDeletedFromDiskAreDropped)
{
    ASSERT_EQ(remove((a + "/Mixed.kivpat").c_str()), 0);
    EXPECT_EQ(find("mixed.kivpat").result, -1);
    EXPECT_EQ(pathcache_fast_getsize(c), 4);
    EXPECT_EQ(find("mixed", {JSON}).result, -1); // the stale entry goes from the base-name list too

    ASSERT_EQ(remove((b + "/solo.kivpat").c_str()), 0);
    std::string before = signature(idb);
    EXPECT_EQ(find("solo", {JSON}).result, -1);
    EXPECT_NE(signature(idb), before); // freed: no longer part of B
    EXPECT_EQ(pathcache_fast_getsize(c), 3);
}

TEST_F(PathCache, SignatureIsTheDigestOfNamesDatesAndSizes)
{
    // The expected text, from the disk in the folder's listing order.
    std::string text;
    t_pathfolder *dir = path_openfolder(idb);
    ASSERT_NE(dir, nullptr);
    char name[512];
    t_fourcc type;
    t_ptr_uint latest = 0;
    while (path_foldernextfile(dir, &type, name, 0)) {
        t_atom_ulong cr, mod, acc;
        t_ptr_size size;
        ASSERT_EQ(path_getfiledatesandsize(name, idb, &cr, &mod, &acc, &size), 0);
        text += name + std::to_string(mod) + std::to_string(size);
        text += '\0';
        latest = std::max<t_ptr_uint>(latest, mod);
    }
    path_closefolder(dir);
    EXPECT_EQ(signature(idb), juce::MD5(text.data(), text.size()).toHexString().toStdString());
    t_ptr_uint got = 0;
    EXPECT_EQ(pathcache_fast_getfolderlatestmoddate(c, idb, &got), 0);
    EXPECT_EQ(got, latest);
    EXPECT_EQ(pathcache_fast_getfolderlatestmoddate(c, idb, nullptr), -1);

    // An empty folder and an uncached one have none.
    short empty = watchtest::folderId(watchtest::makeDir("pcE"));
    ASSERT_EQ(pathcache_fast_addfolder(c, empty), 0);
    EXPECT_EQ(signature(empty), "");
    pathcache_fast_removefolder(c, empty);
    EXPECT_EQ(signature(empty), "");
    EXPECT_EQ(pathcache_fast_getfolderlatestmoddate(c, empty, &got), -1);
}

TEST_F(PathCache, MissingFolderIsNotCached)
{
    std::string gone = watchtest::makeDir("pcG");
    short id = watchtest::folderId(gone);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    kivtest::PostCapture cap;
    EXPECT_EQ(pathcache_fast_addfolder(c, id), -1);
    EXPECT_EQ(pathcache_fast_getfolderentry(c, id), nullptr);
}

TEST_F(PathCache, DumpWritesTheCountsAndEachFolder)
{
    kivtest::PostCapture cap;
    pathcache_fast_dump(c);
    std::string log = cap.log();
    EXPECT_EQ(log.rfind("pathcache_fast_dump: 2 folders, 5 files, and 4 basenames\n", 0), 0u) << log;
    EXPECT_NE(log.find("'JSON'"), std::string::npos);
    EXPECT_NE(log.find("folder: " + signature(ida)), std::string::npos);
    EXPECT_NE(log.find(std::string(76, '-') + "\n"), std::string::npos);
    cap.clear();
    pathcache_fast_dumpsignatures(c);
    EXPECT_NE(cap.log().find(signature(idb) + "    "), std::string::npos);
}

// The folder's watcher reports a change; a handler that caches the folder
// again (as the path table does) makes a new file findable.
t_pathcache_fast *g_cache;
std::vector<short> g_changed;
void rebuild(void *, short path)
{
    g_changed.push_back(path);
    pathcache_fast_removefolder(g_cache, path);
    pathcache_fast_addfolder(g_cache, path);
}

TEST_F(PathCache, AFileAddedToAWatchedFolderBecomesFindable)
{
    g_cache = c;
    g_changed.clear();
    pathacache_fast_setfolderchangedcallback(c, rebuild, nullptr);
    EXPECT_EQ(find("fresh", {JSON}).result, -1);
    watchtest::writeFile(b + "/Fresh.kivpat", "{}");
    ASSERT_TRUE(watchtest::pumpUntil([] { return !g_changed.empty(); }, 5000));
    EXPECT_EQ(g_changed[0], idb);
    Found f = find("fresh", {JSON});
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.name, "Fresh.kivpat");
    EXPECT_EQ(f.path, idb);
}

} // namespace

namespace {

// Folder watches start on an idle pass after listing, and the folder is
// listed again then: a file added before the watch runs, or after, is found.
TEST_F(PathCache, AFileAddedRightAfterListingIsFoundBeforeOrAfterTheWatchStarts)
{
    g_cache = c;
    pathacache_fast_setfolderchangedcallback(c, rebuild, nullptr);
    struct Case {
        bool letWatchStart;
        const char *file;
        const char *key;
    } cases[] = {{false, "/Early.kivpat", "early"}, {true, "/Late.kivpat", "late"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        g_changed.clear();
        // Listed afresh: its watch is pending again.
        pathcache_fast_removefolder(c, idb);
        ASSERT_EQ(pathcache_fast_addfolder(c, idb), 0);
        if (k.letWatchStart) {
            watchtest::pumpFor(300);
            EXPECT_TRUE(g_changed.empty()) << "an unchanged folder is not reported when its watch starts";
        }
        EXPECT_EQ(find(k.key, {JSON}).result, -1);
        watchtest::writeFile(b + k.file, "{}");
        ASSERT_TRUE(watchtest::pumpUntil([] { return !g_changed.empty(); }, 5000));
        EXPECT_EQ(g_changed[0], idb);
        Found f = find(k.key, {JSON});
        ASSERT_EQ(f.result, 0);
        EXPECT_EQ(f.name, std::string(k.file + 1));
        EXPECT_EQ(f.path, idb);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
