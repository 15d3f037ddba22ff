// Path IDs: the table, names to IDs and back, fixed folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/pathtable_internal.h"
#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory under root and the helpers that fill it. Nothing here resets
// the path table between tests, so slots taken by one test stay taken in the next. The tests
// therefore compare IDs with one another or with the current table size, not with fixed numbers. A
// folder in slot n has the ID -n, so later folders get lower numbers.
class PathTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        obex_init();
        charset_init();
        fileformat_init();
        path_init();
    }

    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, hence a writable string and not a
        // literal.
        std::string templ = kivtest::tempHome() + "/pt-XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        // Links in the temporary path are resolved first. The tests compare whole names with what
        // the table returns, and an unresolved link in root would make equal folders differ as
        // text.
        root = fs::canonical(templ).string();
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a failed removal cannot fail a test
        // that has already passed.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string mkdir(const std::string &rel)
    {
        std::string p = root + "/" + rel;
        fs::create_directories(p);
        return p;
    }
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk when the path is returned.
    std::string touch(const std::string &rel)
    {
        std::string p = root + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    // Registers a folder if needed and gives its negative ID, or 0 when the path is missing or is
    // a file. Tests use it both to create IDs and to look them up.
    static short idOf(const std::string &p)
    {
        t_fsref ref{};
        snprintf(ref.path, sizeof ref.path, "%s", p.c_str());
        return path_fromfsref(&ref);
    }
    // Builds the volume form of a Linux path: with a boot volume named V, "/tmp/a" becomes
    // "V:/tmp/a".
    static std::string canonical(const std::string &linuxPath)
    {
        return std::string(path_bootvolume()) + ":" + linuxPath;
    }

    std::string root;
};

TEST_F(PathTable, NewFoldersTakeTheNextSlotsAndEveryRouteGivesTheSameId)
{
    std::string a = mkdir("a");
    std::string b = mkdir("b");
    short ida = idOf(a);
    ASSERT_LT(ida, 0);
    // Holds because nothing else is registered between the two calls: if a has -12, b must have
    // -13.
    EXPECT_EQ(idOf(b), ida - 1);
    fs::create_directory_symlink(a, root + "/link");
    const std::string routes[] = {a, a + "/", root + "/link", root + "/b/../a", root + "/./a"};
    for (const auto &r : routes)
        EXPECT_EQ(idOf(r), ida) << r;
    short fromName = 0;
    // The filler shows that a path naming a folder makes the call write an empty file name, rather
    // than leave the buffer as it was.
    char file[MAX_FILENAME_CHARS] = "junk";
    ASSERT_EQ(path_frompathname(canonical(a).c_str(), &fromName, file), 0);
    EXPECT_EQ(fromName, ida);
    EXPECT_STREQ(file, "");
    // A file is not a folder; a missing item has no ID.
    EXPECT_EQ(idOf(touch("f.txt")), 0);
    EXPECT_EQ(idOf(root + "/missing"), 0);

    // A known folder's path that now leads elsewhere (its parent moved, a
    // link to another folder in its place) names the other folder.
    std::string sub = mkdir("p/sub");
    // Registered while p is still a real directory. Once p is renamed and a link to q stands in
    // its place, the same text p/sub leads to q/sub, so a lookup that trusted the remembered text
    // would wrongly return idsub.
    short idsub = idOf(sub);
    std::string other = mkdir("q/sub");
    fs::rename(root + "/p", root + "/moved");
    fs::create_directory_symlink(root + "/q", root + "/p");
    EXPECT_EQ(idOf(sub), idOf(other));
    EXPECT_NE(idOf(sub), idsub);
    // Two spellings of the moved folder must agree. Whether it keeps its former ID is left open.
    EXPECT_EQ(idOf(root + "/moved/sub"), idOf(root + "/moved/sub/."));
}

TEST_F(PathTable, FullTableGrowsBy512AndKeepsOldIds)
{
    // Registered before the table is filled, so that it can be looked up in both directions after
    // the growth.
    short first = idOf(mkdir("first"));
    long size = kiv::pathtable::tableSize();
    // Slots are counted from 0, so the last one is size - 1. With a size of 512 and a highest slot
    // of 40, 471 more folders fill the table exactly.
    long needed = size - 1 - kiv::pathtable::highestSlot();
    for (long i = 0; i < needed; ++i)
        ASSERT_NE(idOf(mkdir("fill/" + std::to_string(i))), 0);
    EXPECT_EQ(kiv::pathtable::tableSize(), size);
    // One folder too many: it takes the slot just past the old end, so an old size of 1024 gives
    // the ID -1024.
    short grown = idOf(mkdir("grown"));
    EXPECT_EQ(grown, -size);
    EXPECT_EQ(kiv::pathtable::tableSize(), size + PATH_TABLE_GROW);
    EXPECT_EQ(idOf(root + "/first"), first);
    char name[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(first, nullptr, name), 0);
    EXPECT_EQ(std::string(name), canonical(root + "/first"));
}

TEST_F(PathTable, NamesFromIdsAndBack)
{
    std::string dir = mkdir("docs");
    touch("docs/song.txt");
    short id = idOf(dir);
    char out[MAX_PATH_CHARS];

    // A nonzero check demands that the item exists; with 0 the name is built regardless. The name
    // field is compared just for rows that succeed.
    struct Case {
        const char *file;
        short check;
        short result;
        std::string name;
    };
    // A null and an empty file name both mean the folder itself. The last row fails although
    // song.txt exists there, because the file argument may not climb out of its folder.
    const Case cases[] = {
        {nullptr, 1, 0, canonical(dir)},
        {"", 1, 0, canonical(dir)},
        {"song.txt", 1, 0, canonical(dir + "/song.txt")},
        {"absent.txt", 1, -1, ""},
        {"absent.txt", 0, 0, canonical(dir + "/absent.txt")},
        {"../docs/song.txt", 1, -1, ""},
    };
    for (const Case &c : cases) {
        // Cleared so that a name left by the previous row cannot pass for this row's result.
        out[0] = 0;
        EXPECT_EQ(path_topotentialname(id, c.file, out, c.check), c.result) << (c.file ? c.file : "(null)");
        if (c.result == 0)
            EXPECT_EQ(std::string(out), c.name);
    }

    // Back again: a file gives its folder and name.
    short back = 0;
    char file[MAX_FILENAME_CHARS];
    ASSERT_EQ(path_frompathname(canonical(dir + "/song.txt").c_str(), &back, file), 0);
    EXPECT_EQ(back, id);
    EXPECT_STREQ(file, "song.txt");
    EXPECT_EQ(path_frompathname((dir + "/song.txt").c_str(), &back, file), 0) << "a plain Linux path works too";
    // In this direction the file has to exist, unlike path_topotentialname with a check of 0.
    EXPECT_NE(path_frompathname(canonical(dir + "/absent.txt").c_str(), &back, file), 0);
    EXPECT_NE(path_frompathname("", &back, file), 0);

    ASSERT_EQ(path_toabsolutesystempath(id, "song.txt", out), 0);
    // This form has no colon: the volume name becomes a directory below /Volumes.
    EXPECT_EQ(std::string(out), "/Volumes/" + std::string(path_bootvolume()) + dir + "/song.txt");
    // Cut to 512 bytes it would name another file: refused.
    EXPECT_NE(path_toabsolutesystempath(id, std::string(500, 'n').c_str(), out), 0);

    t_fsref ref;
    ASSERT_EQ(path_tofsref(id, "song.txt", &ref), 0);
    EXPECT_EQ(std::string(ref.path), dir + "/song.txt");
    EXPECT_NE(path_tofsref(id, "absent.txt", &ref), 0);
}

TEST_F(PathTable, PotentialNamesNeedOnlyTheFolder)
{
    std::string dir = mkdir("p");
    touch("p/file");
    short id = idOf(dir);
    struct Case {
        std::string name;
        short result;
        const char *file;
    };
    // The last component may be absent or present with the same result. What comes before it must
    // be an existing folder, so a missing folder and a plain file in that position both fail.
    const Case cases[] = {
        {canonical(dir + "/new.txt"), 0, "new.txt"},
        {canonical(dir + "/file"), 0, "file"},
        {canonical(dir + "/nofolder/new.txt"), -1, ""},
        {canonical(dir + "/file/new.txt"), -1, ""}, // the folder part is a file
    };
    for (const Case &c : cases) {
        short got = 0;
        char file[MAX_FILENAME_CHARS] = "";
        EXPECT_EQ(path_frompotentialpathname(c.name.c_str(), &got, file), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(got, id);
            EXPECT_STREQ(file, c.file);
        }
    }
}

TEST_F(PathTable, SubfoldersNamesParentsAndRoots)
{
    std::string dir = mkdir("top/sub");
    touch("top/plain");
    short top = idOf(root + "/top");
    short sub = 0;
    ASSERT_EQ(path_getpath(top, "sub", &sub), 0);
    EXPECT_EQ(sub, idOf(dir));
    // path_getpath takes the name of one direct subfolder. A file, a missing item, an empty name
    // and anything with dots are refused, even "sub/..", which would lead back to top itself.
    const char *bad[] = {"plain", "missing", "..", ".", "sub/..", ""};
    for (const char *n : bad)
        EXPECT_NE(path_getpath(top, n, &sub), 0) << n;

    char name[MAX_FILENAME_CHARS];
    short parent = 0;
    // The reverse of path_getpath: from the subfolder's ID back to its name and its parent's ID.
    ASSERT_EQ(path_getname(idOf(dir), name, &parent), 0);
    EXPECT_STREQ(name, "sub");
    EXPECT_EQ(parent, top);

    EXPECT_NE(path_isroot(idOf("/")), 0);
    EXPECT_EQ(path_isroot(top), 0);
}

TEST_F(PathTable, FoldersFromSymbols)
{
    std::string dir = mkdir("top/sub");
    touch("top/plain");
    short top = idOf(root + "/top");
    // The found rows reach this one folder by a bare name, a "./" name, a Linux path and a volume
    // path. "./../top" leads to an existing folder but is refused for climbing.
    const short want = idOf(dir);
    // Folder ids may be negative: whether a name is found is said apart.
    const struct {
        std::string name;
        bool found;
    } rows[] = {
        {"sub", true},
        {"./sub", true},
        {dir, true},
        {canonical(dir), true},
        {"plain", false},
        {root + "/top/plain", false},
        {"missing", false},
        {"..", false},
        {"./../top", false},
        {"", false},
    };
    for (const auto &r : rows) {
        // A valid folder ID is negative here, so 99 exposes a call that reports success without
        // storing an ID.
        short got = 99;
        const short err = path_makefromsymbol(top, gensym(r.name.c_str()), &got);
        if (!r.found) {
            EXPECT_NE(err, 0) << r.name;
        } else {
            EXPECT_EQ(err, 0) << r.name;
            EXPECT_EQ(got, want) << r.name;
        }
    }
    short got = 0;
    EXPECT_NE(path_makefromsymbol(top, nullptr, &got), 0);
}

TEST_F(PathTable, IdsWithoutAFolderFail)
{
    // The slot after the highest used one lies inside the table but holds no folder. The assertion
    // keeps this case apart from an ID beyond the table.
    long emptySlot = kiv::pathtable::highestSlot() + 1;
    ASSERT_LT(emptySlot, kiv::pathtable::tableSize());
    // Covers a positive number, the first collective ID, the slot just past the end, the lowest
    // short, whose negation does not fit a short, and the empty slot. With a size of 512 and a
    // highest slot of 40, the third is -512 and the last is -41.
    const short ids[] = {5, PATH_COLLECTIVE_FIRST, static_cast<short>(-kiv::pathtable::tableSize()), -32768,
                         static_cast<short>(-emptySlot)};
    char out[MAX_PATH_CHARS];
    kivtest::PostCapture capture;
    for (short id : ids) {
        EXPECT_NE(path_topotentialname(id, nullptr, out, 0), 0) << id;
        short sub = 0;
        EXPECT_NE(path_getpath(id, "x", &sub), 0) << id;
    }
    // An empty slot inside the table must also be reported, with its positive slot number: ID -41
    // is logged as 41.
    EXPECT_NE(capture.log().find("path_indexlookup: NULL pointer at " + std::to_string(emptySlot)),
              std::string::npos);
}

TEST_F(PathTable, IdZeroIsTheDefaultPath)
{
    // The default path is shared by the whole process, so it is saved here and put back at the end
    // for later tests.
    short saved = path_getdefault();
    short savedRecursive = path_getdefaultrecursive();
    short here = idOf(mkdir("here"));
    touch("here/x.txt");
    path_setdefault(here, 0);
    EXPECT_EQ(path_getdefault(), here);
    char out[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(0, "x.txt", out), 0);
    EXPECT_EQ(std::string(out), canonical(root + "/here/x.txt"));
    // Only table IDs are taken.
    path_setdefault(7, 0);
    EXPECT_EQ(path_getdefault(), here);
    // An empty default list: ID 0 names nothing.
    path_freelist(path_getlist(PATHLIST_DEFAULT));
    EXPECT_EQ(path_getdefault(), 0);
    EXPECT_NE(path_topathname(0, nullptr, out), 0);
    // With no earlier default there is nothing to restore, as the list was emptied above.
    if (saved)
        path_setdefault(saved, savedRecursive);
}

TEST_F(PathTable, RelativeAndDesktopNamesUseTheirFolders)
{
    short saved = path_getdefault();
    short savedRecursive = path_getdefaultrecursive();
    // A name in the default path must not be found by "./".
    std::string decoy = "pt-relative-" + std::to_string(getpid());
    touch("def/" + decoy);
    path_setdefault(idOf(root + "/def"), 0);
    short id = 0;
    char file[MAX_FILENAME_CHARS];
    EXPECT_NE(path_frompathname(("./" + decoy).c_str(), &id, file), 0);

    char appName[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(path_getapppath(), nullptr, appName), 0);
    char sys[MAX_PATH_CHARS];
    // Turns the volume form into a path that the standard file streams can open.
    ASSERT_EQ(path_tosystempath(appName, sys), 0);
    std::string inApp = std::string(sys) + "/" + decoy;
    std::ofstream(inApp) << "x";
    EXPECT_EQ(path_frompathname(("./" + decoy).c_str(), &id, file), 0);
    EXPECT_EQ(id, path_getapppath());
    EXPECT_STREQ(file, decoy.c_str());
    // The application folder lies outside root, so TearDown would not remove this file.
    fs::remove(inApp);

    fs::create_directories(kivtest::tempHome() + "/Desktop");
    std::ofstream(kivtest::tempHome() + "/Desktop/notes.txt") << "x";
    const char *names[] = {"Desktop:/notes.txt", "desktop:/notes.txt"};
    for (const char *n : names) {
        // Reset so that the second spelling cannot pass on the ID found for the first.
        id = 0;
        ASSERT_EQ(path_frompathname(n, &id, file), 0) << n;
        EXPECT_EQ(id, path_desktopfolder());
        EXPECT_STREQ(file, "notes.txt");
    }
    if (saved)
        path_setdefault(saved, savedRecursive);
}

TEST_F(PathTable, BundlesAndLinksResolveToTheirTargets)
{
    std::string dir = mkdir("ext");
    mkdir("ext/thing.app/Contents");
    touch("other/target.txt");
    mkdir("other/folder");
    fs::create_symlink(root + "/other/target.txt", dir + "/alias.txt");
    fs::create_directory_symlink(root + "/other/folder", dir + "/folderalias");

    short id = 0;
    char file[MAX_FILENAME_CHARS];
    // A bundle is a directory on disk but is treated like a file: the result is the parent's ID
    // plus the name "thing.app". A plain folder would give its own ID and an empty name.
    ASSERT_EQ(path_frompathname((dir + "/thing.app").c_str(), &id, file), 0);
    EXPECT_EQ(id, idOf(dir));
    EXPECT_STREQ(file, "thing.app");

    // The buffer is both input and output: the link's name goes in, the target's name comes out,
    // and id receives the target's folder.
    char name[MAX_FILENAME_CHARS] = "alias.txt";
    ASSERT_EQ(path_resolvefile(name, idOf(dir), &id), 0);
    EXPECT_EQ(id, idOf(root + "/other"));
    EXPECT_STREQ(name, "target.txt");
    // A link to a folder ends at that folder's own ID, with the name emptied.
    std::strcpy(name, "folderalias");
    ASSERT_EQ(path_resolvefile(name, idOf(dir), &id), 0);
    EXPECT_EQ(id, idOf(root + "/other/folder"));
    EXPECT_STREQ(name, "");
}

TEST_F(PathTable, UnicodeNamesRoundTrip)
{
    std::string dir = mkdir("caf\xc3\xa9");
    touch("caf\xc3\xa9/\xe6\x97\xa5.txt");
    short id = idOf(dir);
    // The call allocates this buffer and hands it over; it is released with sysmem_freeptr at the
    // end.
    uint16_t *u = nullptr;
    long n = 0;
    ASSERT_EQ(path_topotentialunicodename(id, "\xe6\x97\xa5.txt", &u, &n), 0);
    ASSERT_NE(u, nullptr);
    // The three UTF-8 bytes e6 97 a5 become the single unit 0x65e5. With ".txt" after it, that
    // unit is fifth from the end, which also shows that n does not count a terminator.
    EXPECT_EQ(u[n - 5], 0x65e5);
    short back = 0;
    char file[MAX_FILENAME_CHARS];
    EXPECT_EQ(path_fromunicodepathname(u, &back, file, 1), 0);
    EXPECT_EQ(back, id);
    EXPECT_STREQ(file, "\xe6\x97\xa5.txt");
    sysmem_freeptr(u);
}

TEST_F(PathTable, ThreadsRegisteringTheSameFoldersAgreeOnIds)
{
    std::vector<std::string> dirs;
    for (int i = 0; i < 50; ++i)
        dirs.push_back(mkdir("t/" + std::to_string(i)));
    // Sized before the threads start and never resized. Each thread writes to its own row, so the
    // results need no lock.
    std::vector<std::vector<short>> seen(8, std::vector<short>(dirs.size()));
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop changes it while earlier threads are
    // running.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < dirs.size(); ++k) {
                // Shifts each thread's starting point: thread 0 begins at folder 0, thread 3 at
                // 21, thread 7 at 49, and all wrap round to cover the 50 folders. Different
                // threads thus race to be first with different folders.
                size_t i = (k + t * 7) % dirs.size();
                seen[t][i] = idOf(dirs[i]);
            }
        });
    for (auto &th : threads)
        th.join();
    for (size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_LT(seen[0][i], 0);
        for (size_t t = 1; t < seen.size(); ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]) << dirs[i];
    }
}

TEST_F(PathTable, TempFolderIsThisProcesssOwnAndKeptUntilDeleted)
{
    const char *oldTmp = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string savedTmp = oldTmp ? oldTmp : "";
    // Drops a temporary folder made earlier in the process; otherwise path_tempfolder would go on
    // returning it and ignore the new TMPDIR.
    path_deletetempfiles();
    std::string tmp = mkdir("tmp");
    setenv("TMPDIR", tmp.c_str(), 1);
    // Other running instances' folders, of any naming.
    std::string other = mkdir("tmp/temp64-Zembrorific-other");
    touch("tmp/temp64-Zembrorific-other/keep.txt");
    std::string fixed = mkdir("tmp/temp64-Zembrorific");
    touch("tmp/temp64-Zembrorific/keep.txt");

    short id = path_tempfolder();
    ASSERT_LT(id, 0);
    t_fsref ref;
    ASSERT_EQ(path_tofsref(id, nullptr, &ref), 0);
    std::string mine = ref.path;
    EXPECT_EQ(fs::path(mine).parent_path().string(), tmp);
    EXPECT_NE(mine, other);
    EXPECT_NE(mine, fixed);
    EXPECT_TRUE(fs::is_empty(mine));
    std::ofstream(mine + "/scratch") << "x";
    // A second call must return the same folder without emptying it, so the scratch file has to
    // survive.
    EXPECT_EQ(path_tempfolder(), id);
    EXPECT_TRUE(fs::exists(mine + "/scratch"));

    path_deletetempfiles();
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other + "/keep.txt"));
    EXPECT_TRUE(fs::exists(fixed + "/keep.txt"));
    // After deletion the next call must make a usable, empty folder again. Its ID may or may not
    // equal the old one.
    short again = path_tempfolder();
    ASSERT_LT(again, 0);
    ASSERT_EQ(path_tofsref(again, nullptr, &ref), 0);
    EXPECT_TRUE(fs::is_empty(ref.path));
    // Done while TMPDIR still points into this test's directory, so later tests do not inherit a
    // folder that TearDown removes.
    path_deletetempfiles();
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(PathTable, UserFoldersFollowTheHomeFolder)
{
    const std::string home = kivtest::tempHome();
    fs::remove_all(home + "/Documents");
    {
        // A documents "folder" that is a file cannot hold the Kiv folder.
        std::ofstream(home + "/Documents") << "x";
        kivtest::PostCapture capture;
        EXPECT_EQ(path_userkivfolder(), 0);
        bool posted = false;
        for (const auto &t : capture.texts())
            posted |= t.find("could not create 'Kiv' folder in the documents folder (-120)") != std::string::npos;
        EXPECT_TRUE(posted);
        fs::remove(home + "/Documents");
    }
    // A fresh account without a documents folder gets one, silently.
    kivtest::PostCapture quiet;
    // Creates both Documents and Kiv. The first capture has gone out of scope by now, so quiet
    // sees just the messages of this call.
    short kiv = path_userkivfolder();
    EXPECT_TRUE(quiet.texts().empty());
    ASSERT_LT(kiv, 0);
    EXPECT_TRUE(fs::is_directory(home + "/Documents/Kiv"));
    EXPECT_EQ(path_userkivfolder(), kiv);
    EXPECT_EQ(path_userdocfolder(), idOf(home + "/Documents"));
    EXPECT_EQ(path_userfolder(), idOf(home));

    // The XDG user-dirs file moves the desktop.
    mkdir("elsewhere");
    const char *cfg = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(cfg, nullptr);
    fs::create_directories(cfg);
    std::ofstream(std::string(cfg) + "/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"" << root
                                                        << "/elsewhere\"\n";
    // No reset comes between writing the file and this call, so the lookup has to notice the new
    // setting by itself.
    EXPECT_EQ(path_desktopfolder(), idOf(root + "/elsewhere"));
    // Removed so that later desktop lookups do not lead into this test's deleted directory.
    fs::remove(std::string(cfg) + "/user-dirs.dirs");
}

TEST_F(PathTable, ApplicationFolderIsKnown)
{
    short app = path_getapppath();
    ASSERT_LT(app, 0);
    t_fsref ref;
    ASSERT_EQ(path_tofsref(app, nullptr, &ref), 0);
    // readlink adds no terminator. The zeroed array and the size reduced by one guarantee that the
    // text ends.
    char exe[MAX_PATH_CHARS] = "";
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // Searching backwards from position 0 tests for a prefix. The added slash stops "/opt/app"
    // from matching "/opt/app2/bin", and the program may lie deeper than directly in the folder.
    EXPECT_EQ(std::string(exe).rfind(std::string(ref.path) + "/", 0), 0u) << ref.path << " holds " << exe;
}

} // namespace

} // namespace KIV_TEST_UNIT
