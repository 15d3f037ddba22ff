// Search path lists: recursive builds, removal by root and by parent, the
// skip list, folder-change rescans, the kiv object's path messages, and
// readers on other threads while the main thread edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/files/searchpath_internal.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "watch_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Checks how search path lists are built, trimmed, rescanned, copied and printed, using real
// folders on disk. Each test makes folders under its own root with mkdir and touch, turns them
// into path ids with id, edits a list through the path functions and compares the nodes that come
// back. The lists are shared by the whole process, so they are emptied before and after each test,
// and the root is wiped both times. The last test adds reader threads to the same list while the
// main thread edits it.
class SearchPath : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        obex_init();
        // The format table tells packages (never entered) from folders.
        fileformat_init();
        path_freelists();
        // The folder carries the running test's name, so two tests of this suite do not share
        // files.
        root = fs::path(kivtest::tempHome()) /
               ("sp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override
    {
        path_freelists();
        fs::remove_all(root);
    }

    fs::path mkdir(const std::string &rel)
    {
        fs::create_directories(root / rel);
        return root / rel;
    }
    // Parent folders are made first, since an output stream creates a file but no folders.
    void touch(const std::string &rel)
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "x";
    }
    // The empty file part shows that the whole path was taken as a folder. Had the last component
    // been split off as a file name, the id would stand for the parent.
    short id(const fs::path &p)
    {
        short i = 0;
        char file[MAX_FILENAME_CHARS] = "";
        EXPECT_EQ(path_frompathname(p.string().c_str(), &i, file), 0) << p;
        EXPECT_STREQ(file, "") << p;
        return i;
    }
    // The buffer has four slots more than the count, so an empty list still passes a real buffer.
    // The returned number then trims it: 4 nodes are read into 8 slots and come back as 4.
    std::vector<t_pathnode_info> nodes(t_pathlist *list)
    {
        std::vector<t_pathnode_info> out(size_t(path_listcount(list)) + 4);
        out.resize(size_t(path_getnodes(list, out.data(), long(out.size()))));
        return out;
    }
    // A set hides order and repeats, so tests that care about those use nodes or path_listcount as
    // well.
    std::set<short> ids(t_pathlist *list)
    {
        std::set<short> s;
        for (auto &n : nodes(list))
            s.insert(n.id);
        return s;
    }
    t_pathlist *search() { return path_getlist(PATHLIST_SEARCH); }
};

// Seven folders lie below top, but a, a1 and b alone join it: the hidden folder and the package
// are left out together with what they contain.
TEST_F(SearchPath, RecursiveBuildWalksSubfoldersDepthFirstOnce)
{
    mkdir("top/a/a1");
    mkdir("top/b");
    mkdir("top/.hidden/inner");
    mkdir("top/thing.app/Contents"); // a package: never entered
    touch("top/file.txt");
    short top = id(root / "top"), a = id(root / "top/a"), a1 = id(root / "top/a/a1"), b = id(root / "top/b");

    path_build(search(), top, 1);
    auto n = nodes(search());
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0].id, top);
    EXPECT_EQ(n[0].parentid, 0);
    EXPECT_EQ(n[0].rootid, top);
    EXPECT_EQ(ids(search()), (std::set<short>{top, a, a1, b}));
    // The order of a and b is left open, because a directory walk may return siblings in either
    // order. Both top, a, a1, b and top, b, a, a1 pass.
    for (size_t i = 1; i < n.size(); ++i) {
        EXPECT_EQ(n[i].rootid, top);
        EXPECT_EQ(n[i].recursive, 1);
        if (n[i].id == a1) {
            EXPECT_EQ(n[i - 1].id, a) << "a subfolder follows its parent (depth first)";
            EXPECT_EQ(n[i].parentid, a);
        }
    }

    path_build(search(), top, 1);
    // a is already there through the recursive build of top, so adding it by itself must change
    // nothing either.
    path_build(search(), a, 0);
    EXPECT_EQ(path_listcount(search()), 4) << "a list never holds a folder twice";
}

// The walk of top stops at a because a is already listed, so a1 is not reached, although the same
// build on an empty list would add it.
TEST_F(SearchPath, FolderAlreadyPresentIsNotWalkedAgain)
{
    mkdir("top/a/a1");
    short top = id(root / "top"), a = id(root / "top/a");
    path_build(search(), a, 0);
    path_build(search(), top, 1);
    EXPECT_EQ(ids(search()), (std::set<short>{a, top}));
    path_build(search(), 0, 1);
    EXPECT_EQ(path_listcount(search()), 2) << "ID 0 adds nothing";
}

TEST_F(SearchPath, RootFolderWithSubfoldersIsRefused)
{
    kivtest::PostCapture cap;
    path_build(search(), id("/"), 1);
    EXPECT_EQ(path_listcount(search()), 0);
    ASSERT_FALSE(cap.texts().empty());
    EXPECT_NE(cap.texts().back().find("cannot build search path from root directory"), std::string::npos);
}

// The five nodes are one, x, y, two and z. Naming one takes x and y along, since they were added
// under that root; an unknown folder gives an error and leaves the list as it was.
TEST_F(SearchPath, RemovingByNameRemovesOnlyThatRootsFolders)
{
    mkdir("one/x/y");
    mkdir("two/z");
    short one = id(root / "one"), two = id(root / "two"), z = id(root / "two/z");
    path_build(search(), one, 1);
    path_build(search(), two, 1);
    ASSERT_EQ(path_listcount(search()), 5);
    EXPECT_EQ(path_removenamed(PATHLIST_SEARCH, (root / "one").c_str()), 0);
    EXPECT_EQ(ids(search()), (std::set<short>{two, z}));
    EXPECT_NE(path_removenamed(PATHLIST_SEARCH, (root / "missing").c_str()), 0);
    EXPECT_EQ(path_listcount(search()), 2);
}

// With flag 0 the node goes alone: a2 stays although its parent a1 has left. With flag 1
// everything below goes too, so removing a also takes a1 and a2.
TEST_F(SearchPath, RemoveByParentWithAndWithoutFlag)
{
    mkdir("top/a/a1/a2");
    mkdir("top/b");
    short top = id(root / "top"), a = id(root / "top/a"), a1 = id(root / "top/a/a1"),
          a2 = id(root / "top/a/a1/a2"), b = id(root / "top/b");
    path_build(search(), top, 1);
    path_remove(search(), a1, 0);
    EXPECT_EQ(ids(search()), (std::set<short>{top, a, a2, b}));
    // The list must be emptied before the second build: top would still be listed, and a folder
    // already present is not walked again.
    path_freelist(search());
    path_build(search(), top, 1);
    path_remove(search(), a, 1);
    EXPECT_EQ(ids(search()), (std::set<short>{top, b}));
}

TEST_F(SearchPath, SkipListAppliesOnlyToTheSupportBuild)
{
    mkdir("support/docs/inner");
    mkdir("support/lib/examples");
    mkdir("support/lib/code");
    mkdir("support/translations");
    mkdir("user/docs/inner");
    short support = id(root / "support"), lib = id(root / "support/lib"), code = id(root / "support/lib/code");
    // docs, examples and translations are left out with their contents, whether directly in the
    // support folder or deeper, as examples is under lib.
    kiv::searchpath::buildSkipping(search(), support);
    EXPECT_EQ(ids(search()), (std::set<short>{support, lib, code}));

    // The message takes a slot number and a folder name as atoms; the label that the next test
    // adds as a third atom may be left out.
    t_atom a[2];
    a[0].a_type = A_LONG;
    a[0].a_w.w_long = 3;
    a[1].a_type = A_SYM;
    a[1].a_w.w_sym = gensym((root / "user/docs").c_str());
    path_msg_setsearchpath(2, a);
    EXPECT_TRUE(ids(search()).count(id(root / "user/docs/inner"))) << "a docs folder added by the user is walked";
}

TEST_F(SearchPath, SetSearchPathRecordsTheSlotEvenWhenTheFolderIsMissing)
{
    mkdir("mine/sub");
    struct Case {
        const char *msg;
        std::string name;
        long slot;
        long flags;
        long added;
    } cases[] = {
        {"setsearchpath", (root / "mine").string(), 4, 1, 2},
        {"setsearchpath_nonrecursive", (root / "mine").string(), 5, 0, 1},
        {"setsearchpath", (root / "nothere").string(), 6, 1, 0},
        {"setsearchpath", "<none>", 7, 1, 0},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so that the count below belongs to this case alone.
        path_freelists();
        t_atom a[3];
        a[0].a_type = A_LONG;
        a[0].a_w.w_long = c.slot;
        a[1].a_type = A_SYM;
        a[1].a_w.w_sym = gensym(c.name.c_str());
        a[2].a_type = A_SYM;
        a[2].a_w.w_sym = gensym("mylabel");
        if (std::string(c.msg) == "setsearchpath")
            path_msg_setsearchpath(3, a);
        else
            path_msg_setsearchpath_nonrecursive(3, a);
        EXPECT_EQ(path_listcount(search()), c.added) << c.msg << " " << c.name;
        t_symbol *name = nullptr, *label = nullptr;
        // No case expects -1, so a getter that leaves the variable untouched fails the comparison.
        long flags = -1;
        path_getprefstring(1, short(c.slot), &name);
        path_getpreflabel(1, short(c.slot), &label);
        path_getprefflags(1, short(c.slot), &flags);
        // Must stop the test on null, because the next lines read through both pointers.
        ASSERT_TRUE(name && label) << c.name;
        EXPECT_EQ(std::string(name->name), c.name);
        EXPECT_STREQ(label->name, "mylabel");
        EXPECT_EQ(flags, c.flags) << c.name;
    }
}

TEST_F(SearchPath, FolderChangeAppendsNewAndDropsVanishedSubfolders)
{
    mkdir("top/a/a1");
    mkdir("top/b");
    short top = id(root / "top"), a = id(root / "top/a"), a1 = id(root / "top/a/a1"), b = id(root / "top/b");
    path_build(search(), top, 1);
    // The disk changes first; the list still holds b and a1 until path_folderchanged compares the
    // two.
    fs::remove_all(root / "top/b");
    fs::remove_all(root / "top/a/a1");
    mkdir("top/c/c1");
    short c = id(root / "top/c"), c1 = id(root / "top/c/c1");
    path_folderchanged(nullptr, top);
    auto n = nodes(search());
    // a1 and b have left, c and c1 have joined, and top and a remain, which makes four nodes
    // again.
    EXPECT_EQ(ids(search()), (std::set<short>{top, a, c, c1}));
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[2].id, c) << "new folders go at the end";
    EXPECT_EQ(n[3].parentid, c);
    EXPECT_EQ(n[3].rootid, top);

    fs::remove_all(root / "top");
    path_folderchanged(nullptr, top);
    EXPECT_EQ(path_listcount(search()), 0) << "a vanished folder takes everything under it";
    (void)a1;
    (void)b;
}

// The cache's folder watches start on an idle pass after start-up: a file
// added right after the cache is built, or once the watches run, is found.
TEST_F(SearchPath, AFileAddedToASearchFolderRightAfterStartUpIsFound)
{
    mkdir("lib");
    touch("lib/old.kivpat");
    path_build(search(), id(root / "lib"), 0);
    path_buildcache();
    // Asks the cache directly. The name goes into a writable buffer of its own on each call, so a
    // lookup cannot alter the caller's literal.
    auto found = [](const char *file) {
        char name[MAX_PATH_CHARS];
        snprintf(name, sizeof name, "%s", file);
        short p = 0;
        t_fourcc t = 0;
        return kiv::searchpath::cacheLocate(name, &p, &t, nullptr, 0) == 0;
    };
    ASSERT_TRUE(found("old.kivpat"));
    touch("lib/early.kivpat"); // before any idle pass: no watch yet
    // The lookup is repeated while idle passes run, because the cache learns of the new file some
    // time after it is written.
    EXPECT_TRUE(watchtest::pumpUntil([&] { return found("early.kivpat"); }, 5000));
    touch("lib/late.kivpat"); // the watch runs by now
    EXPECT_TRUE(watchtest::pumpUntil([&] { return found("late.kivpat"); }, 5000));
    // Taking in the new files must not lose an entry that was there from the start.
    EXPECT_TRUE(found("old.kivpat"));
}

TEST_F(SearchPath, IterationCopyNamesAndBuffer)
{
    mkdir("p/init");
    mkdir("q/init");
    short p = id(root / "p"), q = id(root / "q"), pinit = id(root / "p/init"), qinit = id(root / "q/init");
    path_build(search(), p, 1);
    path_build(search(), q, 1);

    std::vector<short> seen;
    // Starting from 0 gives the first folder; each call replaces cur with the next id, and a
    // nonzero result ends the walk.
    short cur = 0;
    while (path_getnext(search(), &cur) == 0)
        seen.push_back(cur);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front(), p);

    short found = 0;
    // Both p and q hold an init folder. path_nameinpath looks inside the folder it is given and
    // finds the one in q, while nameinpath goes through the search list and stops at the one in p,
    // which was built first.
    EXPECT_EQ(path_nameinpath("init", q, &found), 0);
    EXPECT_EQ(found, qinit);
    EXPECT_EQ(nameinpath("init", &found), 0);
    EXPECT_EQ(found, pinit);
    EXPECT_NE(nameinpath("nothing", &found), 0);

    t_pathlist *copy = nullptr;
    ASSERT_EQ(path_copylist(search(), &copy), 0);
    // Emptying the source shows that the copy keeps nodes of its own.
    path_freelist(search());
    EXPECT_EQ(path_listcount(search()), 0);
    EXPECT_EQ(path_listcount(copy), 4);

    char **h = path_tobuffer(copy);
    ASSERT_TRUE(h);
    std::string text = *h;
    char pname[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(p, nullptr, pname), 0);
    // The buffer holds one path name a line, and the last line is ended too, so four folders give
    // four newlines.
    EXPECT_EQ(text.substr(0, std::strlen(pname) + 1), std::string(pname) + "\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    sysmem_freehandle(h);
    path_freelist(copy);
}

TEST_F(SearchPath, PathsMessagePostsEachListUnderItsHeading)
{
    short s = id(mkdir("srch")), h = id(mkdir("hlp"));
    path_build(search(), s, 0);
    path_build(path_getlist(PATHLIST_HELP), h, 0);
    char sname[MAX_PATH_CHARS], hname[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(s, nullptr, sname), 0);
    ASSERT_EQ(path_topathname(h, nullptr, hname), 0);
    kivtest::PostCapture cap;
    path_msg_paths();
    std::vector<std::string> lines;
    for (auto &l : cap.lines())
        lines.push_back(l.text);
    // Entries are indented by one space. The empty startup list prints a placeholder, while the
    // action and default headings stand alone.
    std::vector<std::string> want = {"-- startup paths:",  " <no named path>",      "-- search paths:",
                                     std::string(" ") + sname, "-- help paths:",   std::string(" ") + hname,
                                     "-- action paths:",   "-- current default paths:"};
    EXPECT_EQ(lines, want);
}

// Readers on other threads walk the list while the main thread rebuilds it;
// every node they see must be one of the folders ever added.
TEST_F(SearchPath, ReadersOnOtherThreadsSeeWholeNodes)
{
    std::set<short> valid;
    // The folders are siblings and are later added without subfolders, so each node must be its
    // own root. The readers use that to spot a node whose fields do not belong together.
    for (int i = 0; i < 20; ++i)
        valid.insert(id(mkdir("f" + std::to_string(i))));
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0}, reads{0};
    auto reader = [&] {
        while (!stop) {
            short cur = 0;
            int steps = 0;
            // The list holds at most 20 folders; the limit of 100 steps ends a walk that
            // concurrent edits would otherwise keep going.
            while (path_getnext(search(), &cur) == 0 && steps++ < 100)
                if (!valid.count(cur))
                    ++bad;
            t_pathnode_info buf[32];
            long n = path_getnodes(search(), buf, 32);
            // Bounded by the buffer as well as by n, so a count above 32 could not lead the loop
            // past buf.
            for (long i = 0; i < n && i < 32; ++i)
                if (!valid.count(buf[i].id) || buf[i].rootid != buf[i].id)
                    ++bad;
            ++reads;
        }
    };
    std::thread r1(reader), r2(reader);
    // Each round fills the list to 20 folders and empties it again, so the readers meet it both
    // growing and shrinking.
    for (int round = 0; round < 300; ++round) {
        for (short v : valid)
            path_build(search(), v, 0);
        for (short v : valid)
            path_removepath(v);
    }
    // Both threads must end before the counters are judged, before the locals they use go away and
    // before the tear-down frees the lists.
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad, 0);
    // Without a completed pass, zero bad nodes would mean nothing.
    EXPECT_GT(reads, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
