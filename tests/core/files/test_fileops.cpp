// Files and folders by (path ID, name): information, iteration, opening,
// copying and replacing, folders deleted in-process, bundles.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Takes a reference to an array of exactly five chars, so only a four-letter literal with its
// terminator compiles: FC("TEXT") does, FC("TXT") does not. Being constexpr, it can fill the
// tables of expected types.
constexpr t_fourcc FC(const char (&s)[5])
{
    return KIV_FOURCC(s[0], s[1], s[2], s[3]);
}

// Looks for want anywhere inside each captured text, so a caller can give just the telling part of
// a message without fixing what is posted before or after it.
bool posted(const kivtest::PostCapture &cap, const std::string &want)
{
    for (const auto &t : cap.texts())
        if (t.find(want) != std::string::npos)
            return true;
    return false;
}

// Gives each test a new, uniquely named folder (dir) and its path ID (id). Tests can therefore use
// the same plain names, such as "a.txt", without meeting each other's files. The helpers take
// names relative to dir, while the functions under test get the ID and a name.
class FileOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        charset_init();
        fileformat_init();
        std::string t = kivtest::tempHome() + "/fo-XXXXXX";
        // mkdtemp writes the unique letters over the X's in place, so t must be a modifiable
        // string, and it holds the real name only after this call.
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        char real[PATH_MAX];
        // Resolves links in the temporary path before an ID is made from it, so that every path
        // later built with at() starts from the folder's real name.
        ASSERT_NE(realpath(t.c_str(), real), nullptr);
        dir = real;
        id = idOf(dir);
        // The tests count on folder IDs being below zero: 0 is used beside full names, and 12
        // stands for an ID that must fail.
        ASSERT_LT(id, 0);
    }
    std::string dir;
    short id = 0;

    // Tests compare its result with IDs the library hands back, so it relies on one folder giving
    // the same ID each time it is asked for.
    static short idOf(const std::string &p)
    {
        t_fsref ref;
        std::snprintf(ref.path, sizeof ref.path, "%s", p.c_str());
        return path_fromfsref(&ref);
    }
    std::string at(const std::string &rel) const { return dir + "/" + rel; }
    // Replaces any earlier contents. The stream is a temporary that closes at the end of the
    // statement, so the bytes are in the file before the next call looks at it. The parent folder
    // must exist already.
    void put(const std::string &rel, const std::string &bytes) const
    {
        std::ofstream(at(rel), std::ios::binary) << bytes;
    }
    // A file that can't be opened reads as "", the same as an empty one; use exists() where the
    // difference matters.
    std::string get(const std::string &rel) const
    {
        std::ifstream in(at(rel), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A failed ASSERT in a helper leaves only the helper: the test is marked as failed but runs
    // on.
    void mk(const std::string &rel) const { ASSERT_EQ(mkdir(at(rel).c_str(), 0777), 0) << rel; }
    // lstat looks at the item itself, so a link counts as existing even when its target is gone.
    bool exists(const std::string &rel) const
    {
        struct stat st;
        return lstat(at(rel).c_str(), &st) == 0;
    }
    // Tries a real attribute on a throwaway file, since support depends on the file system that
    // holds the folder. The file is removed again, so later listings don't see it.
    bool xattrs() const
    {
        put("probe", "");
        bool ok = setxattr(at("probe").c_str(), "user.kiv.probe", "x", 1, 0) == 0;
        unlink(at("probe").c_str());
        return ok;
    }
};

// The expected flags add up from bits: 2 for a folder, 4 more for a package (6), and 1 for an item
// reached through a link. So "linkdir" has 1 + 2 = 3 and the type of its target, while "link.txt"
// has 1 and the type TEXT.
TEST_F(FileOps, FileInfoTable)
{
    mk("plain");
    mk("ext.kvo");
    mk("Thing.app");
    put("a.txt", "hello");
    put("noext", "zz");
    ASSERT_EQ(symlink("a.txt", at("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("plain", at("linkdir").c_str()), 0);
    const struct {
        const char *name;
        t_fourcc type;
        t_uint32 flags;
    } cases[] = {
        {"plain", FC("fold"), 2}, {"ext.kvo", FC("iLaX"), 6},  {"Thing.app", FC("APPL"), 6},
        {"a.txt", FC("TEXT"), 0}, {"noext", 0, 0},             {"link.txt", FC("TEXT"), 1},
        {"linkdir", FC("fold"), 3},
    };
    for (const auto &c : cases) {
        t_pathfileinfo info;
        EXPECT_EQ(path_fileinfo(c.name, id, &info), 0) << c.name;
        EXPECT_EQ(info.type, c.type) << c.name;
        EXPECT_EQ(info.flags, c.flags) << c.name;
    }
    t_pathfileinfo info;
    EXPECT_NE(path_fileinfo("missing", id, &info), 0);
    EXPECT_NE(path_fileinfo("a.txt", 12, &info), 0); // no collective volumes here
    EXPECT_NE(path_fileinfo("../a.txt", id, &info), 0);

    EXPECT_EQ(path_namesfolder(id, "plain", 0), 1);
    EXPECT_EQ(path_namesfolder(id, "ext.kvo", 0), 1);
    // The last argument decides about packages: with 0 "ext.kvo" counts as a folder, with 1 it
    // doesn't.
    EXPECT_EQ(path_namesfolder(id, "ext.kvo", 1), 0);
    EXPECT_EQ(path_namesfolder(id, "a.txt", 0), 0);
}

TEST_F(FileOps, StoredTypeAndRequestedTypes)
{
    if (!xattrs())
        GTEST_SKIP() << "no extended attributes on this file system";
    put("a.txt", "text");
    t_pathfileinfo in = {FC("kivb"), FC("kiv2"), 0, 0};
    // The stored type disagrees with the .txt name on purpose, so the checks below can tell which
    // of the two a call went by.
    ASSERT_EQ(path_setfileinfo("a.txt", id, &in), 0);
    t_pathfileinfo info;
    ASSERT_EQ(path_fileinfo("a.txt", id, &info), 0);
    EXPECT_EQ(info.type, FC("kivb"));
    EXPECT_EQ(info.creator, FC("kiv2"));
    // A stored type the caller does not ask for gives way to the name's.
    t_fourcc want[] = {FC("TEXT")};
    ASSERT_EQ(path_extendedfileinfo("a.txt", id, &info, want, 1, 0), 0);
    EXPECT_EQ(info.type, FC("TEXT"));
    t_fourcc kind = 0;
    EXPECT_EQ(path_getkivfiletype("a.txt", id, &kind), 0);
    EXPECT_EQ(kind, FC("kivb"));
}

TEST_F(FileOps, Exists)
{
    put("a.txt", "x");
    mk("sub");
    short sub = idOf(at("sub"));
    EXPECT_EQ(path_exists(id, "a.txt"), 1);
    // The same name asked for in the subfolder must not be found by way of its parent.
    EXPECT_EQ(path_exists(sub, "a.txt"), 0);
    EXPECT_EQ(path_exists(0, at("a.txt").c_str()), 1); // a full name
    EXPECT_EQ(path_exists(0, at("nope").c_str()), 0);
    EXPECT_EQ(path_exists(id, ""), 0);
    EXPECT_EQ(path_exists(id, nullptr), 0);
}

TEST_F(FileOps, FolderIteration)
{
    put(".hidden", "h");
    put(".DS_Store", "d");
    put("a.txt", "a");
    mk("sub");
    mk("b.kvo");
    t_pathfolder *f = path_openfolder(id);
    ASSERT_NE(f, nullptr);
    std::map<std::string, t_fourcc> seen;
    char name[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    // The order of a folder's items isn't fixed, so they are gathered in a map and compared as a
    // whole. That also shows what is left out: .DS_Store is missing from want, while the other dot
    // file is reported with type 0.
    while (path_foldernextfile(f, &type, name, 0))
        seen[name] = type;
    path_closefolder(f);
    std::map<std::string, t_fourcc> want = {
        {".hidden", 0}, {"a.txt", FC("TEXT")}, {"sub", FC("fold")}, {"b.kvo", FC("iLaX")}};
    EXPECT_EQ(seen, want);

    f = path_openfolder(id);
    seen.clear();
    while (path_foldernextfile(f, &type, name, PATH_REPORTPACKAGEASFOLDER))
        seen[name] = type;
    EXPECT_EQ(path_foldernextfile(f, &type, name, 0), 0); // stays at the end
    path_closefolder(f);
    EXPECT_EQ(seen["b.kvo"], FC("fold"));
    EXPECT_EQ(path_openfolder(12), nullptr);
}

TEST_F(FileOps, OpenAndCreate)
{
    // Starts from a pointer that isn't null, so the check after the failed call proves that the
    // call itself cleared it.
    t_sysfile *f = reinterpret_cast<t_sysfile *>(1);
    EXPECT_EQ(path_opensysfile("missing", id, &f, PATH_READ_PERM), -43);
    EXPECT_EQ(f, nullptr);
    mk("sub");
    EXPECT_NE(path_opensysfile("sub", id, &f, PATH_READ_PERM), 0);
    EXPECT_EQ(f, nullptr);

    // An existing file keeps its contents until the caller cuts it.
    put("keep.txt", "0123456789");
    ASSERT_EQ(path_createsysfile("keep.txt", id, FC("TEXT"), &f), 0);
    // The count goes in by address, so it is set again before each write. Two bytes over the first
    // two of ten leave the other eight: "ab23456789".
    t_ptr_size n = 2;
    EXPECT_EQ(sysfile_write(f, &n, "ab"), 0);
    sysfile_close(f);
    EXPECT_EQ(get("keep.txt"), "ab23456789");

    // A full name chooses the folder; the file is made when missing.
    ASSERT_EQ(path_createsysfile(at("sub/new.txt").c_str(), 0, FC("TEXT"), &f), 0);
    n = 3;
    EXPECT_EQ(sysfile_write(f, &n, "new"), 0);
    // The open fork tells its name and folder.
    t_int32 fork = f->sf_fork;
    char name[MAX_FILENAME_CHARS] = "";
    short where = 0;
    EXPECT_EQ(path_infoforopensysfile(&fork, name, &where), 0);
    EXPECT_STREQ(name, "new.txt");
    EXPECT_EQ(where, idOf(at("sub")));
    sysfile_close(f);
    // A relative name with separators would depend on the working folder.
    EXPECT_NE(path_createsysfile("../escaped.txt", 0, FC("TEXT"), &f), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(get("sub/new.txt"), "new");

    ASSERT_EQ(path_opensysfile("keep.txt", id, &f, PATH_READ_PERM), 0);
    n = 1;
    EXPECT_NE(sysfile_write(f, &n, "x"), 0); // opened for reading only
    sysfile_close(f);

    // No resource forks here.
    EXPECT_EQ(path_openressysfile("keep.txt", id, &f, PATH_READ_PERM), -1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(path_createressysfile("keep.txt", id, FC("TEXT"), &f), -1);
    EXPECT_EQ(f, nullptr);
}

TEST_F(FileOps, CreatedFileTakesTheReplacedFilesType)
{
    if (!xattrs())
        GTEST_SKIP() << "no extended attributes on this file system";
    put("old.pat", "old");
    t_pathfileinfo in = {FC("kivb"), FC("abcd"), 0, 0};
    ASSERT_EQ(path_setfileinfo("old.pat", id, &in), 0);
    path_setexistingfile("old.pat", id);
    t_sysfile *f = nullptr;
    ASSERT_EQ(path_createsysfile("tmp.pat", id, FC("kivb"), &f), 0);
    sysfile_close(f);
    // Clears the remembered file, so that "other.pat" below is created without one and shows the
    // difference.
    path_setexistingfile(nullptr, 0);
    t_pathfileinfo info;
    ASSERT_EQ(path_fileinfo("tmp.pat", id, &info), 0);
    EXPECT_EQ(info.type, FC("kivb"));
    // With a file remembered, the new one gets the creator kiv2, not the abcd stored with
    // "old.pat"; without one, the creator stays 0.
    EXPECT_EQ(info.creator, FC("kiv2"));
    ASSERT_EQ(path_createsysfile("other.pat", id, FC("kivb"), &f), 0);
    sysfile_close(f);
    ASSERT_EQ(path_fileinfo("other.pat", id, &info), 0);
    EXPECT_EQ(info.creator, 0u);
}

TEST_F(FileOps, RenameMoveCopyDelete)
{
    mk("to");
    short to = idOf(at("to"));
    put("a", "A");
    put("b", "B");
    put("to/a", "old");
    // Renaming never replaces; copying and moving do.
    EXPECT_EQ(path_renamefile("a", id, "b"), -48);
    EXPECT_EQ(get("a"), "A");
    EXPECT_EQ(get("b"), "B");
    EXPECT_EQ(path_renamefile("a", id, "c"), 0);
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(get("c"), "A");

    EXPECT_EQ(path_copyfile(id, "c", to, "a"), 0);
    EXPECT_EQ(get("to/a"), "A");
    EXPECT_EQ(get("c"), "A");
    // Without a new name the copy keeps the name of its source.
    EXPECT_EQ(path_copyfile(id, "b", to, nullptr), 0);
    EXPECT_EQ(get("to/b"), "B");
    EXPECT_EQ(path_copyfile(id, "missing", to, "x"), -43);

    put("b", "B2");
    EXPECT_EQ(path_movefile(id, "b", to, "b"), 0);
    EXPECT_FALSE(exists("b"));
    EXPECT_EQ(get("to/b"), "B2");

    EXPECT_EQ(path_deletefile("c", id), 0);
    EXPECT_FALSE(exists("c"));
    EXPECT_EQ(path_deletefile("c", id), -43);
    // Nothing but the named item: no leftovers of temporary copies.
    t_pathfolder *f = path_openfolder(to);
    int count = 0;
    char name[MAX_FILENAME_CHARS];
    t_fourcc type;
    while (path_foldernextfile(f, &type, name, 0))
        ++count;
    path_closefolder(f);
    // Just "a" and "b" are left in the folder, although each was written there more than once.
    EXPECT_EQ(count, 2);
}

TEST_F(FileOps, FoldersCreatedAndDeletedInProcess)
{
    short a = 0, again = 0;
    ASSERT_EQ(path_createfolder(id, "f", &a), 0);
    EXPECT_LT(a, 0);
    put("f/x", "x");
    ASSERT_EQ(path_createfolder(id, "f", &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_TRUE(exists("f/x"));
    // Unlike path_createfolder, which takes an existing folder as it is, this call empties it, yet
    // the folder keeps its ID.
    ASSERT_EQ(path_createnewfolder(id, "f", &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_FALSE(exists("f/x"));
    put("file", "");
    EXPECT_NE(path_createfolder(id, "file", &again), 0);

    // Names that a shell would read differently are just names; links
    // inside are removed, never followed.
    mk("outside");
    put("outside/precious", "p");
    const std::string odd = "q\"$(touch pwned) `x` ;";
    mk(odd);
    mk(odd + "/deep");
    put(odd + "/deep/y", "y");
    ASSERT_EQ(symlink(at("outside").c_str(), at(odd + "/link").c_str()), 0);
    EXPECT_EQ(path_deletefolder(id, odd.c_str()), 0);
    EXPECT_FALSE(exists(odd));
    EXPECT_FALSE(exists("pwned"));
    EXPECT_EQ(get("outside/precious"), "p");

    EXPECT_EQ(path_deletefolder(id, "gone"), -43);
    EXPECT_EQ(path_deletefolder(id, "file"), -120);
    // The folder itself.
    short out = idOf(at("outside"));
    EXPECT_EQ(path_deletefolder(out, nullptr), 0);
    EXPECT_FALSE(exists("outside"));
}

TEST_F(FileOps, CopyAndMergeFolders)
{
    mk("src");
    mk("src/sub");
    mk("src/pkg.kvo");
    put("src/one", "1");
    put("src/sub/two", "2");
    put("src/pkg.kvo/three", "3");
    // The target is relative, so the copied link leads to the "one" beside it in dst, not back
    // into src.
    ASSERT_EQ(symlink("one", at("src/alias").c_str()), 0);
    short src = idOf(at("src"));
    mk("dst");
    put("dst/stale", "s");
    short dst = 0;
    ASSERT_EQ(path_copyfolder(src, id, "dst", 1, &dst), 0);
    EXPECT_EQ(dst, idOf(at("dst")));
    EXPECT_FALSE(exists("dst/stale")); // a copy replaces
    EXPECT_EQ(get("dst/one"), "1");
    EXPECT_EQ(get("dst/sub/two"), "2");
    EXPECT_EQ(get("dst/pkg.kvo/three"), "3");
    struct stat st;
    ASSERT_EQ(lstat(at("dst/alias").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // links copied as links

    put("dst/mine", "m");
    put("src/one", "1b");
    // A merge still replaces files that both folders have: "one" becomes "1b", while "mine", found
    // only in dst, stays.
    ASSERT_EQ(path_mergefolder(src, id, "dst", 1, &dst), 0);
    EXPECT_EQ(get("dst/mine"), "m"); // a merge keeps
    EXPECT_EQ(get("dst/one"), "1b");

    // Never into itself.
    EXPECT_NE(path_copyfolder(src, src, "inner", 1, &dst), 0);
    EXPECT_FALSE(exists("src/inner/inner"));
}

TEST_F(FileOps, TempCopyOverwriteDatesAndSize)
{
    put("a.txt", "contents");
    short tid = 0;
    char tname[MAX_FILENAME_CHARS] = "";
    ASSERT_EQ(path_copytotempfile(id, "a.txt", &tid, tname), 0);
    EXPECT_EQ(tid, path_tempfolder());
    std::string tn = tname;
    // Must hold before the next line, where size() - 4 would wrap around for a shorter name. It
    // also demands something before the extension.
    ASSERT_GT(tn.size(), 4u);
    EXPECT_EQ(tn.substr(tn.size() - 4), ".txt");
    t_ptr_size size = 0;
    EXPECT_EQ(path_getfilesize(tname, tid, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(path_copytotempfile(id, "none.txt", &tid, tname), -1);

    // The older text is longer than the new one, so a tail left behind by the overwrite would
    // show.
    put("target", "a much longer older text");
    EXPECT_EQ(path_overwritefile("a.txt", id, "target", FC("TEXT")), 0);
    EXPECT_EQ(get("target"), "contents");
    EXPECT_EQ(get("a.txt"), "contents");
    {
        kivtest::PostCapture cap;
        EXPECT_NE(path_overwritefile("none", id, "target", FC("TEXT")), 0);
        EXPECT_TRUE(posted(cap, "none: error -43 renaming file"));
        chmod(at("target").c_str(), 0444);
        // Root may write despite mode 0444, so the read-only case is tested only where access()
        // confirms that the mode has effect.
        if (access(at("target").c_str(), W_OK) != 0) { // not when running as root
            EXPECT_EQ(path_overwritefile("a.txt", id, "target", FC("TEXT")), -5000);
            EXPECT_TRUE(posted(cap, "target: file is read-only"));
        }
    }
    EXPECT_EQ(get("target"), "contents");

    // The date is in seconds counted from 1904, which puts this value in 2024; counted from 1970
    // it would fall in 2090. The bound of 3.7 thousand million used below lies in 2021, so times
    // taken from a current clock pass it.
    const t_atom_ulong date = 3'800'000'000ull; // 2024
    EXPECT_EQ(path_setfilemoddate("a.txt", id, date), 0);
    t_atom_ulong got = 0, created = 0, accessed = 0;
    EXPECT_EQ(path_getfilemoddate("a.txt", id, &got), 0);
    EXPECT_EQ(got, date);
    EXPECT_EQ(path_getfiledatesandsize("a.txt", id, &created, &got, &accessed, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_GT(created, 3'700'000'000ull);
    EXPECT_NE(path_getfiledatesandsize("none", id, &created, &got, &accessed, &size), 0);
    // The successful call above left values in these variables, so a sum of 0 shows that the
    // failing call cleared them all.
    EXPECT_EQ(created + got + accessed + size, 0u);
    EXPECT_EQ(path_getmoddate(id, &got), 0);
    EXPECT_GT(got, 3'700'000'000ull);
}

TEST_F(FileOps, BundleFiles)
{
    mk("Thing.kvo");
    mk("Thing.kvo/Contents");
    mk("Thing.kvo/Contents/Resources");
    mk("Thing.kvo/Contents/Resources/folder");
    mk("Thing.kvo/Contents/Linux-x86_64");
    put("Thing.kvo/Contents/Info.plist", "<plist/>");
    put("Thing.kvo/Contents/Resources/Thing.rsrc", "r");
    put("Thing.kvo/Contents/Resources/other.txt", "o");
    put("Thing.kvo/Contents/Linux-x86_64/Thing.so", "elf");
    char name[MAX_FILENAME_CHARS];
    short where = 0;
    // A bundle call answers in two parts, the file's name and the ID of the folder that holds it,
    // so both are checked each time.
    ASSERT_EQ(path_getbundleresfile("Thing.kvo", id, name, &where), 0);
    EXPECT_STREQ(name, "Thing.rsrc");
    EXPECT_EQ(where, idOf(at("Thing.kvo/Contents/Resources")));
    ASSERT_EQ(path_getbundleexecutable("Thing.kvo", id, name, &where), 0);
    EXPECT_STREQ(name, "Thing.so");
    EXPECT_EQ(where, idOf(at("Thing.kvo/Contents/Linux-x86_64")));
    ASSERT_EQ(path_getbundleplist("Thing.kvo", id, name, &where), 0);
    EXPECT_STREQ(name, "Info.plist");
    EXPECT_EQ(where, idOf(at("Thing.kvo/Contents")));
    t_symbol **names = nullptr;
    long count = 0;
    ASSERT_EQ(path_getbundlenamedresfiles("Thing.kvo", id, &names, &count, &where), 0);
    // Stops the test before names[1] is read if there are fewer entries. The subfolder "folder"
    // isn't counted, only the two files.
    ASSERT_EQ(count, 2);
    std::set<std::string> got = {names[0]->name, names[1]->name};
    EXPECT_EQ(got, (std::set<std::string>{"Thing.rsrc", "other.txt"}));
    // The caller frees the array alone; its entries are symbols and are not freed with it.
    sysmem_freeptr(names);
    EXPECT_NE(path_getbundleplist("Nothing.kvo", id, name, &where), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
