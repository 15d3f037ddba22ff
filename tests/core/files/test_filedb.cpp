// The file database in process: a fixture tree with awkward names harvested
// folder by folder, unchanged folders, deleted files, filters, rebuilds of
// damaged or old files, reset, metadata, virtual objects and searches.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/files/filekind_internal.h"
#include "core/files/fileops_internal.h"
#include "core/files/pathcache_db_internal.h"
#include "kiv/fileops.h"
#include "kiv/atom.h"
#include "kiv/db.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/files/filedb_probe.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
namespace pc = kiv::pathcache;
using kiv::sqlitedb::Rows;

// The harvest's cached date texts equal the time service's, across zone
// changes and in zones with quarter-hour offsets.
TEST(FileDbDates, CachedDateTextsEqualTheTimeService)
{
    // The text is copied at once because setenv below may invalidate the pointer from getenv. The
    // pointer itself is later only tested for null.
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char *zone : {"Europe/Berlin", "Asia/Kathmandu", "America/St_Johns", "UTC"}) {
        setenv("TZ", zone, 1);
        tzset();
        // A new thread for each zone starts with fresh thread-local state. It is joined before the
        // next setenv, because TZ belongs to the whole process. A failing ASSERT leaves only the
        // lambda, so the old zone is still restored.
        std::thread([zone] {
            // 2026-03-29 00:00 .. 04:00 around Berlin's change, then spread over decades.
            std::vector<t_ptr_uint> times;
            // Five hours in steps of 61 seconds give 296 times. As the step is not a whole minute,
            // the seconds move on by one each time and minute and hour borders are crossed at
            // different points.
            for (t_ptr_uint t = 3857846400u; t < 3857846400u + 5 * 3600; t += 61)
                times.push_back(t);
            // The step is 90 days plus 29 minutes and 37 seconds, so the samples move through the
            // seasons and the time of day together.
            for (t_ptr_uint t = 2000000000u; t < 3900000000u; t += 7777777)
                times.push_back(t);
            // Zero is tried as well, as the lowest value of the unsigned time.
            times.push_back(0);
            for (t_ptr_uint t : times) {
                char ref[32];
                pathcache_datetostring(t, ref);
                ASSERT_EQ(kiv::pathcache::dateText(t), ref) << zone << " " << t;
            }
        }).join();
    }
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // not there is removed again instead of being set to "".
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The harvest takes folder-ness, kind, dates and size from the listing
// (the entry's kind as the directory reports it, one stat for the dates);
// links and dangling links must come out as the file system calls gave them.
TEST(FileDbListing, EntriesAgreeWithTheFileSystemCalls)
{
    watchtest::setup();
    const std::string dir = watchtest::makeDir("listing");
    fs::create_directories(dir + "/folder");
    watchtest::writeFile(dir + "/plain.txt", "12345");
    watchtest::writeFile(dir + "/tune.kivpat", "{}");
    fs::create_symlink(dir + "/plain.txt", dir + "/filelink.txt");
    fs::create_symlink(dir + "/folder", dir + "/folderlink");
    // The target does not exist, so following this link fails while the directory still lists it.
    fs::create_symlink(dir + "/nowhere", dir + "/dangling.txt");
    const short path = watchtest::folderId(dir);
    t_pathfolder *f = path_openfolder(path);
    ASSERT_NE(f, nullptr);
    char name[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    std::map<std::string, bool> seen;
    // The folder_last functions answer for the entry this call has just returned, so they must be
    // used before the loop moves on.
    while (path_foldernextfile(f, &type, name, 0)) {
        const bool folder = kiv::fileops::folder_lastisfolder(f);
        seen[name] = folder;
        EXPECT_EQ(folder, path_namesfolder(path, name, 0) != 0) << name;
        EXPECT_EQ(type == KIV_FOURCC('f', 'o', 'l', 'd'), folder) << name;
        symbol *listed = nullptr, *asked = nullptr;
        kiv::filekind::getname_listed(name, path, folder, &listed);
        filekind_getname(name, path, &asked);
        // Symbols are interned, one per text, so comparing the pointers compares the names.
        EXPECT_EQ(listed, asked) << name;
        // Both sets start with different values where it matters, so the date comparisons pass
        // only if both calls write their outputs. This holds for the dangling link too, where the
        // values are compared although the calls may report an error.
        t_atom_ulong c1 = 1, m1 = 1, c2 = 2, m2 = 2;
        t_ptr_size s1 = 1, s2 = 2;
        const short e1 = kiv::fileops::folder_lastdatesandsize(f, &c1, &m1, &s1);
        const short e2 = path_getfiledatesandsize(name, path, &c2, &m2, nullptr, &s2);
        EXPECT_EQ(e1 == 0, e2 == 0) << name;
        EXPECT_EQ(c1, c2) << name;
        EXPECT_EQ(m1, m2) << name;
        EXPECT_EQ(s1, s2) << name;
    }
    path_closefolder(f);
    // The loop checks only what was listed; comparing the whole map also catches entries that are
    // absent or unexpected. A link to a folder counts as a folder, and a dangling link does not.
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"dangling.txt", false},
                                                 {"filelink.txt", false},
                                                 {"folder", true},
                                                 {"folderlink", true},
                                                 {"plain.txt", false},
                                                 {"tune.kivpat", false}}));
}

// Names a statement built by printf would break on.
const char *const kAwkward[] = {"it's \"quoted\".txt", "100%.txt", "a_b.txt", "with blank.txt",
                                "h\xc3\xa9llo.txt", "back\\slash.txt", "x'); DROP TABLE files;--.txt"};

// Gives each test a new tree and an open, empty database. Folders are harvested one at a time, so
// a test chooses which ones enter the tables and in which order. The row counts in the tests
// depend on the exact files created here.
class FileDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        watchtest::setup();
        jsonreader_initclass();
        jsonwriter_initclass();
        g_kiv_enabledatabase = 1;
        root = watchtest::makeDir("fdb");
        fs::create_directories(root + "/sub/deeper");
        fs::create_directories(root + "/.dotfolder");
        // Each file holds its own name as content, which also makes the sizes differ with the
        // names.
        for (const char *n : kAwkward)
            watchtest::writeFile(root + "/" + n, n);
        watchtest::writeFile(root + "/.hidden", "x");
        watchtest::writeFile(root + "/.dotfolder/inside.txt", "x");
        watchtest::writeFile(root + "/sub/one.txt", "1");
        watchtest::writeFile(root + "/sub/deeper/two.txt", "2");
        watchtest::writeFile(root + "/sub/tune.kivpat", patcher("in~ 1", "noteout"));
        // The database lies beside the tree and not in it, so a harvest of root does not list it.
        // The serial gives each test its own file.
        dbfile = root + "/../fdb" + std::to_string(++serial) + ".db3";
        ASSERT_TRUE(pc::openForTest(dbfile));
        // The second argument says whether object names keep their suffix: a patcher tune.kivpat
        // is stored as "tune", a text file a_b.txt under its full name.
        pathcache_role_define(gensym("patcher"), 0);
        pathcache_role_define(gensym("textfile"), 1);
    }
    void TearDown() override
    {
        pathcache_free();
        g_kiv_enabledatabase = 0;
    }

    // Builds a small patcher with two object boxes. The digest contains escaped quotes, so reading
    // it must undo the JSON escapes.
    static std::string patcher(const char *a, const char *b)
    {
        return std::string("{\"patcher\":{\"digest\":\"a \\\"tune\\\"\",\"tags\":\"x y\",\"boxes\":[") +
               "{\"box\":{\"kivclass\":\"newobj\",\"text\":\"" + a + "\"}}," +
               "{\"box\":{\"kivclass\":\"newobj\",\"text\":\"" + b + "\"}}]}}";
    }

    short id(const std::string &dir) { return watchtest::folderId(dir); }
    // Harvests one folder without descending into its subfolders. The signature stands for the
    // folder's state: the same text again means unchanged, and a different one forces the folder
    // to be read again. The test supplies it, so changes on disk go unnoticed until sig changes.
    long harvest(const std::string &dir, const char *sig = "sig1")
    {
        long done = 0;
        return pathcache_addfolder_do(id(dir), 0, 1, &done, sig);
    }
    // Runs a statement with bound values. A failure is recorded with its SQL text but does not
    // stop the test, and the caller then gets whatever rows were filled in.
    Rows q(const std::string &sql, const std::vector<kiv::sqlitedb::Value> &v = {})
    {
        Rows r;
        EXPECT_EQ(kiv::sqlitedb::exec(pathcache_getdb(), sql, v, &r), 0) << sql;
        return r;
    }
    // For statements that yield a single number: returns the first column of the first row.
    int64_t count(const std::string &sql, const std::vector<kiv::sqlitedb::Value> &v = {})
    {
        return q(sql, v).integer(0, 0);
    }

    static inline int serial = 0;
    std::string root, dbfile;
};

TEST_F(FileDb, SchemaTextsAndFixedRows)
{
    Rows r = q("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    // Eight tables are expected; the later tests compare with the same number to show that no name
    // or search text dropped one.
    ASSERT_EQ(r.rows.size(), 8u);
    std::map<std::string, std::string> sql;
    for (size_t i = 0; i < r.rows.size(); ++i)
        sql[r.text(i, 0)] = r.text(i, 1);
    // The engine keeps the text after "CREATE TABLE" byte for byte.
    EXPECT_EQ(sql["roles"], "CREATE TABLE roles (\t\t\t\t\trole_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\t"
                            "rolename\t\tVARCHAR(256),\t\t\t\t\tshow_suffix\t\tINTEGER)");
    EXPECT_EQ(q("SELECT value FROM environment WHERE key = 'version'").text(0, 0), "6.1.0");
    Rows types = q("SELECT type_id, fcc, suffix, description FROM types ORDER BY type_id LIMIT 4");
    ASSERT_EQ(types.rows.size(), 4u);
    EXPECT_EQ(types.text(0, 1), "fold");
    // The third type row has a code of four blanks, which must be kept as it is and not trimmed.
    EXPECT_EQ(types.text(2, 1), "    ");
    EXPECT_EQ(types.text(3, 3), "Internal Object");
    // Role 3 is fixed as "object"; the test for virtual objects relies on this number.
    EXPECT_EQ(q("SELECT rolename FROM roles WHERE role_id = 3").text(0, 0), "object");
    EXPECT_EQ(count("PRAGMA page_size"), 65536);
}

TEST_F(FileDb, AwkwardNamesAreHarvestedAndFoundLiterally)
{
    // Only root is read: seven awkward files and the entry for "sub" make eight rows. The files
    // inside "sub" do not count.
    ASSERT_EQ(harvest(root), 0);
    // Dot files and dot folders are never harvested; "sub" is a folder entry.
    EXPECT_EQ(count("SELECT count(*) FROM files"), int64_t(std::size(kAwkward)) + 1);
    for (const char *n : kAwkward) {
        // The name is bound and compared with =, so % and _ are plain characters. The join must
        // give exactly one object for the file.
        Rows r = q("SELECT f.validity, o.name, o.flags FROM files f JOIN objects o ON o.file_id_ext = f.file_id "
                   "WHERE f.filename = ?",
                   {std::string_view(n)});
        ASSERT_EQ(r.rows.size(), 1u) << n;
        EXPECT_EQ(r.integer(0, 0), 1);
        EXPECT_EQ(r.text(0, 1), n); // textfile shows its suffix
        EXPECT_EQ(r.integer(0, 2), 1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE filename LIKE '.%'"), 0);
    // The folder row: its full path name and name, matched exactly later.
    char full[MAX_PATH_CHARS];
    path_topathname(id(root), "", full);
    EXPECT_EQ(count("SELECT count(*) FROM paths WHERE fullpath = ?", {std::string_view(full)}), 1);
}

TEST_F(FileDb, FoldersAreMatchedExactlyNotAsPatterns)
{
    // With LIKE, "f_1" would also match "fx1" (and "F_1" by case).
    for (const char *d : {"f_1", "fx1", "F_1"}) {
        fs::create_directories(root + "/" + d);
        watchtest::writeFile(root + "/" + d + "/in_" + d + ".txt", d);
    }
    // All three folders exist before the first is harvested, so each lookup could confuse a folder
    // with a similar one already stored.
    for (const char *d : {"f_1", "fx1", "F_1"})
        ASSERT_EQ(harvest(root + "/" + d), 0);
    // One path row per harvested folder. Root was not harvested and therefore has none.
    EXPECT_EQ(count("SELECT count(*) FROM paths"), 3);
    for (const char *d : {"f_1", "fx1", "F_1"}) {
        Rows r = q("SELECT p.pathname FROM files f JOIN paths p ON f.path_id_ext = p.path_id WHERE f.filename = ?",
                   {"in_" + std::string(d) + ".txt"});
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.text(0, 0), d);
    }
}

TEST_F(FileDb, UnchangedFolderCostsThreeStatementsDeletedFilesGoMissing)
{
    ASSERT_EQ(harvest(root), 0);
    pathcache_finalize(); // the first update ends: later passes look rows up
    const int64_t files = count("SELECT count(*) FROM files");
    // An update: the unchanged folder costs three statements and rewrites
    // none of its file rows (only its signature).
    pc::beginUpdate();
    // Order matters: this query is itself a statement, so it runs before the statement counter is
    // read. In the same way the counter is checked after the harvest before the next query runs.
    // total_changes() counts the rows changed on this connection, and the one change is the
    // signature.
    const int64_t changes = count("SELECT total_changes()");
    uint64_t before = kiv::sqlitedb::statementCount(pathcache_getdb());
    ASSERT_EQ(harvest(root), 0);
    EXPECT_EQ(kiv::sqlitedb::statementCount(pathcache_getdb()) - before, 3u);
    EXPECT_EQ(count("SELECT total_changes()") - changes, 1);
    pathcache_finalize();
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity = 1"), files);

    // A changed signature rereads the folder: the deleted file goes missing,
    // the others keep their rows.
    ASSERT_EQ(::unlink((root + "/a_b.txt").c_str()), 0);
    pc::beginUpdate();
    ASSERT_EQ(harvest(root, "sig2"), 0);
    // The deleted file keeps its row and is only marked with validity -1, so the total stays the
    // same while the valid rows drop by one.
    EXPECT_EQ(count("SELECT count(*) FROM files"), files);
    EXPECT_EQ(count("SELECT validity FROM files WHERE filename = 'a_b.txt'"), -1);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity = 1"), files - 1);
    pathcache_finalize();
    EXPECT_EQ(count("SELECT validity FROM files WHERE filename = 'a_b.txt'"), -1);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity = 1"), files - 1);
    // There is one object per file row, the missing file's object included.
    EXPECT_EQ(count("SELECT count(*) FROM objects"), files);
    // Orphans go with their objects.
    pathcache_flushorphans();
    // Only now does the row with validity -1 disappear, and its object with it: both tables shrink
    // by one.
    EXPECT_EQ(count("SELECT count(*) FROM files"), files - 1);
    EXPECT_EQ(count("SELECT count(*) FROM objects"), files - 1);
}

// A pass works out kinds, roles, suffixes and types once per combination of
// an entry's last two suffixes, type and folder-ness: entries sharing a
// last suffix but not the one before, or a folder named like a file, must
// still come out as each alone would.
TEST_F(FileDb, EntriesSharingSuffixesKeepTheirOwnKindsAndNames)
{
    // ".xml" documents are told apart by the suffix before it.
    fileformat_add(gensym(".xml"), gensym("TEXT"), 0, gensym("XML"), gensym("xmlfile"));
    // A name such as a.kivref.xml ends in both registered suffixes, so a result remembered for
    // ".xml" alone would give it the wrong kind.
    fileformat_add(gensym(".kivref.xml"), gensym("TEXT"), 1, gensym("Reference"), gensym("reffile"));
    pathcache_role_define(gensym("xmlfile"), 0);
    pathcache_role_define(gensym("reffile"), 0);
    const std::string dir = root + "/mixed";
    // A folder whose name looks like a text file, so the suffix alone must not decide its kind.
    fs::create_directories(dir + "/looks.txt");
    for (const char *n : {"a.kivref.xml", "b.xml", "c.kivref.xml", "d.b.txt", "e.txt", "plain", "tune.kivpat",
                          "two.kivpat", "x.y.kivpat"})
        watchtest::writeFile(dir + "/" + n, "x");
    ASSERT_EQ(harvest(dir), 0);
    const short path = id(dir);
    Rows r = q("SELECT f.filename, o.name, o.role_id_ext, t.suffix FROM files f JOIN objects o ON o.file_id_ext = "
               "f.file_id JOIN types t ON t.type_id = f.type_id_ext JOIN paths p ON p.path_id = f.path_id_ext "
               "WHERE p.pathname = 'mixed'");
    // Nine files and the folder looks.txt.
    ASSERT_EQ(r.rows.size(), 10u);
    // Works out the expected kind, role, name and suffix for each entry by separate calls and
    // compares them with the row the pass wrote. The pass may share results between entries, these
    // calls take one name at a time.
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const std::string name = r.text(i, 0);
        symbol *kind = nullptr;
        filekind_getname(name.c_str(), path, &kind);
        t_fourcc type = 0;
        fileformat_filetype(name.c_str(), path, &type, nullptr, 0, 0);
        // Two copies are needed because both strip functions change their text in place: one
        // serves to find the suffix, the other is the expected object name.
        char stripped[MAX_FILENAME_CHARS], base[MAX_FILENAME_CHARS];
        std::snprintf(stripped, sizeof stripped, "%s", name.c_str());
        std::snprintf(base, sizeof base, "%s", name.c_str());
        fileformat_stripsuffixnosub(stripped, &type, 1, 1);
        fileformat_stripsuffix(base, &type, 1);
        pc::Role role;
        // Set before the lookup, so that a role which roleOf leaves untouched counts as id 0 with
        // its suffix shown.
        role.id = 0;
        role.showSuffix = 1;
        pc::roleOf(kind ? kind->name : "file", role);
        EXPECT_EQ(r.integer(i, 2), role.id) << name;
        EXPECT_EQ(r.text(i, 1), role.showSuffix ? name : std::string(base)) << name;
        const char *suffix = pathcache_getsuffix(name.c_str(), stripped);
        // A suffix without a type row of its own shares its type's row.
        if (suffix && count("SELECT count(*) FROM types WHERE suffix = ?", {std::string_view(suffix)}))
            EXPECT_EQ(r.text(i, 3), suffix) << name;
    }
    // Text files keep their suffix as well, so the name alone would not reveal a mix-up; the role
    // number does.
    EXPECT_EQ(count("SELECT count(*) FROM objects WHERE name = 'looks.txt' AND role_id_ext = 2"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM objects o JOIN roles r ON r.role_id = o.role_id_ext "
                    "WHERE r.rolename = 'reffile' AND o.name IN ('a.kivref.xml', 'c.kivref.xml')"),
              2);
    // The role hides the suffix, so b.xml is stored as "b", while the two reference pages above
    // are expected under their full names.
    EXPECT_EQ(count("SELECT count(*) FROM objects o JOIN roles r ON r.role_id = o.role_id_ext "
                    "WHERE r.rolename = 'xmlfile' AND o.name = 'b'"),
              1);
}

// Rows are unconfirmed only in folders listed again, so a folder an update
// does not reach is settled at finalisation: missing, and listed (not just
// confirmed) when a later update reaches it with the same signature. Rows
// left unconfirmed by an earlier process are confirmed by an unchanged pass.
TEST_F(FileDb, FoldersAnUpdateDoesNotReachGoMissingAndComeBack)
{
    ASSERT_EQ(harvest(root), 0);
    ASSERT_EQ(harvest(root + "/sub"), 0);
    pathcache_finalize();
    // Counts root's own entries. The row for the folder "sub" is one of them, because it is an
    // entry of root and not of "sub" itself.
    const int64_t inRoot = count("SELECT count(*) FROM files f JOIN paths p ON f.path_id_ext = p.path_id "
                                 "WHERE p.pathname <> 'sub'");
    const int64_t inSub = count("SELECT count(*) FROM files f JOIN paths p ON f.path_id_ext = p.path_id "
                                "WHERE p.pathname = 'sub'");
    ASSERT_GT(inRoot, 0);
    // The three entries are one.txt, tune.kivpat and the folder "deeper".
    ASSERT_EQ(inSub, 3);
    pc::beginUpdate();
    ASSERT_EQ(harvest(root), 0); // sub left out of this update
    // Finalising settles the folders that were not visited: the three rows of "sub" change to -1
    // and root's rows stay at 1.
    pathcache_finalize();
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity = -1"), inSub);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity = 1"), inRoot);
    // Still left out: nothing changes.
    pc::beginUpdate();
    ASSERT_EQ(harvest(root), 0);
    pathcache_finalize();
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity = -1"), inSub);
    // Back, unchanged: present again, without duplicates.
    pc::beginUpdate();
    ASSERT_EQ(harvest(root), 0);
    // The signature is still "sig1", so a matching signature must not be enough to skip a folder
    // whose rows were marked missing.
    ASSERT_EQ(harvest(root + "/sub"), 0);
    pathcache_finalize();
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity <> 1"), 0);
    // The total shows that the old rows were revived and that no second set was added.
    EXPECT_EQ(count("SELECT count(*) FROM files"), inRoot + inSub);

    // A new process on the same file: rows an interrupted update left at 0
    // are confirmed by the unchanged folder's pass.
    pathcache_free();
    ASSERT_TRUE(pc::openForTest(dbfile));
    // Puts the rows into the state of an update that was cut off: neither confirmed nor missing.
    q("UPDATE files SET validity = 0");
    ASSERT_EQ(harvest(root), 0);
    ASSERT_EQ(harvest(root + "/sub"), 0);
    pathcache_finalize();
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity <> 1"), 0);
}

TEST_F(FileDb, RemovedFolderMarksItsFilesMissing)
{
    ASSERT_EQ(harvest(root + "/sub"), 0);
    pathcache_finalize();
    // Takes effect at once: the rows are -1 without another finalise.
    pathcache_removefolder(id(root + "/sub"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity <> -1"), 0);
    // Back in the search path with the same content: its files are present again.
    ASSERT_EQ(harvest(root + "/sub"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE validity <> 1"), 0);
    // The same three rows as before the removal, so bringing the folder back adds no duplicates.
    EXPECT_EQ(count("SELECT count(*) FROM files"), 3);
}

TEST_F(FileDb, FiltersIncludeAndIgnoreBelow)
{
    char conf[MAX_PATH_CHARS];
    // The filter is given the folder as a full path name in the form that path_topathname
    // produces, the same form the folder rows use.
    path_topathname(id(root + "/sub"), "", conf);
    // A filter takes three atoms: the action, the folder and the role it applies to.
    t_atom av[3];
    atom_setsym(av, gensym("include"));
    atom_setsym(av + 1, gensym(conf));
    atom_setsym(av + 2, gensym("patcher"));
    pathcache_db_filter(nullptr, nullptr, 3, av);
    atom_setsym(av, gensym("ignore"));
    atom_setsym(av + 1, gensym((std::string(conf) + "/*").c_str()));
    atom_setsym(av + 2, gensym("textfile"));
    pathcache_db_filter(nullptr, nullptr, 3, av);
    // The filters are set before the harvests they should affect. one.txt fails the include rule
    // for "sub", two.txt is a text file below it and is ignored, and a_b.txt in root matches
    // neither filter.
    ASSERT_EQ(harvest(root + "/sub"), 0);
    ASSERT_EQ(harvest(root + "/sub/deeper"), 0);
    ASSERT_EQ(harvest(root), 0);
    // sub: only its patcher; deeper (below sub): no text files; root untouched.
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE filename = 'tune.kivpat'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE filename = 'one.txt'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE filename = 'two.txt'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE filename = 'a_b.txt'"), 1);
    // The filters live in state shared by the process, so they are removed here to keep them from
    // shaping the harvests of later tests.
    kiv::pathcache::state().filters.clear();
}

TEST_F(FileDb, PatchersGiveTextTagsAndDescriptions)
{
    ASSERT_EQ(harvest(root + "/sub"), 0);
    {
        // The type is known straight after the harvest; text, tags and description are checked
        // only after the finalise below.
        Rows f = q("SELECT t.fcc, t.suffix FROM files f JOIN types t ON f.type_id_ext = t.type_id WHERE filename = 'tune.kivpat'");
        ASSERT_EQ(f.rows.size(), 1u);
        EXPECT_EQ(f.text(0, 0), "JSON");
        EXPECT_EQ(f.text(0, 1), ".kivpat");
    }
    pathcache_finalize();
    // The patcher role hides the suffix.
    Rows o = q("SELECT object_id, tags, description FROM objects WHERE name = 'tune'");
    ASSERT_EQ(o.rows.size(), 1u);
    // The file's tags "x y" are split and joined with commas. "poly" and "midi" do not occur in
    // its tag text and come from the two object boxes.
    EXPECT_EQ(o.text(0, 1), "x, y, poly, midi");
    EXPECT_EQ(o.text(0, 2), "a \"tune\"");
    // The content is the text of each box followed by a blank, which explains the blank at the
    // end.
    EXPECT_EQ(q("SELECT doc_content FROM docs WHERE doc_title = 'tune'").text(0, 0), "in~ 1 noteout ");
    // Metadata rows must point to a real object; an id of 0 would mean that they were written
    // without one.
    EXPECT_EQ(count("SELECT count(*) FROM metadata WHERE object_id_ext = 0"), 0);
    EXPECT_TRUE(kiv::pathcache::state().ready.load());
}

TEST_F(FileDb, ReferencePagesGiveTitleDescriptionAndMetadata)
{
    pathcache_role_define(gensym("reffile"), 1);
    ASSERT_EQ(harvest(root), 0);
    const std::string page = "<?xml version=\"1.0\"?>\n<ov9object name=\"foo\" kind=\"object\">"
                             "<digest>\n\tDoes \"foo\" things </digest><description>Long <b>text</b></description>"
                             "<metadatalist><metadata name=\"tag\">Sound</metadata><metadata/></metadatalist>"
                             "</ov9object>";
    // Written after the harvest of root, so the pages are not among its rows and the docs come
    // from the two direct calls below.
    watchtest::writeFile(root + "/foo.kivref.xml", page);
    watchtest::writeFile(root + "/priv.kivref.xml", "<ov9object name=\"p\" private=\"1\"><digest>x</digest></ov9object>");
    // The object id 77 is given directly; no harvested object is needed for the call.
    pathcache_harvest_xml("foo.kivref.xml", id(root), 77, "foo", gensym("reffile"));
    pathcache_harvest_xml("priv.kivref.xml", id(root), 78, "p", gensym("reffile"));
    Rows d = q("SELECT doc_title, doc_type, doc_content FROM docs");
    // Two pages were read but only one document exists: the page marked private="1" leaves none.
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.text(0, 0), "foo Reference");
    // Digest, description and metadata text are joined with blanks. The line break and tab before
    // "Does" are trimmed, and the inner b tags vanish while their text stays.
    EXPECT_EQ(d.text(0, 2), "Does \"foo\" things Long text Sound");
    EXPECT_EQ(q("SELECT data FROM metadata WHERE class = 'description' AND object_name = 'foo'").text(0, 0),
              "Does \"foo\" things");
    EXPECT_EQ(q("SELECT data FROM metadata WHERE object_name = 'foo.kivref.xml'").text(0, 0), "foo reference");
    // The empty metadata element has neither name nor text and is stored with these two
    // substitutes.
    EXPECT_EQ(count("SELECT count(*) FROM metadata WHERE class = 'bogus' AND data = 'no value'"), 1);
}

TEST_F(FileDb, MetadataExportImportRoundTrip)
{
    ASSERT_EQ(harvest(root), 0);
    for (const char *n : kAwkward) {
        t_atom av[4];
        atom_setsym(av, gensym(n));
        atom_setsym(av + 1, gensym("textfile"));
        atom_setsym(av + 2, gensym("tag"));
        // The awkward name is part of the value too, so quotes, backslashes and % pass through the
        // export file both as name and as data.
        atom_setsym(av + 3, gensym((std::string("t:") + n).c_str()));
        pathcache_addmetadata(nullptr, nullptr, 4, av);
    }
    const std::string before = "SELECT object_id_ext, class, data, object_name, object_role_id_ext FROM metadata "
                               "ORDER BY object_id_ext";
    Rows original = q(before);
    ASSERT_EQ(original.rows.size(), std::size(kAwkward));
    // Adding metadata of class "tag" also updates the tags column of the object.
    EXPECT_EQ(q("SELECT tags FROM objects WHERE name = '100%.txt'").text(0, 0), "t:100%.txt");
    const std::string file = root + "/../meta" + std::to_string(serial) + ".json";
    t_atom f;
    atom_setsym(&f, gensym(file.c_str()));
    pathcache_exportmetadata(nullptr, nullptr, 1, &f);
    EXPECT_TRUE(filedbtest::strictJson(file)) << kivtest::readFile(file);
    // Empties the table so that the rows compared below can only come from the exported file. The
    // objects stay, so the imported rows can get the same object ids as before.
    q("DELETE FROM metadata");
    pathcache_importmetadata(nullptr, nullptr, 1, &f);
    Rows back = q(before);
    EXPECT_EQ(back.rows, original.rows);
    // Every table is still there.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
}

TEST_F(FileDb, VirtualObjectsAreAddedOnceAndMatchedLiterally)
{
    // Five names but four objects, since "foo" is given twice. If names were compared as patterns,
    // "a%b" would match "aXb" and "a_b", and one of them could be taken as already present.
    for (const char *n : {"a%b", "aXb", "a_b", "foo", "foo"}) {
        t_atom av[2];
        atom_setsym(av, gensym("internal"));
        atom_setsym(av + 1, gensym(n));
        pathcache_addvirtual(nullptr, nullptr, 2, av);
    }
    pathcache_object_addvirtual_qfn();
    EXPECT_EQ(count("SELECT count(*) FROM objects WHERE flags = 2 AND role_id_ext = 3"), 4);
    for (const char *n : {"a%b", "aXb", "a_b", "foo"})
        EXPECT_EQ(count("SELECT count(*) FROM objects WHERE name = ?", {std::string_view(n)}), 1) << n;
}

TEST_F(FileDb, SearchFilesAreStrictJsonAndFindTextLiterally)
{
    pathcache_role_define(gensym("reffile"), 1);
    ASSERT_EQ(harvest(root), 0);
    int64_t obj = count("SELECT object_id FROM objects WHERE name = 'a_b.txt'");
    // a_b.txt was harvested as a text file. Renaming its role lets a search for "reffile" find it
    // without a real reference page.
    q("UPDATE roles SET rolename = 'reffile' WHERE rolename = 'textfile'");
    // Long text whose cut falls inside a two-byte character.
    std::string longText = "needle \"q\" back\\\\slash 100% ";
    while (longText.size() < 6000)
        longText += "\xc3\xa9";
    pathcache_addcontent("T \"1\"", "reffile", obj, longText.c_str());
    const std::string out = root + "/../search" + std::to_string(serial) + ".json";
    struct {
        const char *text;
        size_t hits;
    } cases[] = {{"needle", 1}, {"100%", 1}, {"10_%", 0}, {"back\\\\slash", 1}, {"'); DROP", 0}, {"nothing", 0}};
    // Each case runs both searches. "10_%" would match "100%" as a pattern but does not occur
    // literally, so it must find nothing. The output file is deleted before each search, so an old
    // result cannot pass for a new one.
    for (auto &c : cases) {
        t_atom av[3];
        atom_setsym(av, gensym(out.c_str()));
        atom_setsym(av + 1, gensym("reffile"));
        atom_setsym(av + 2, gensym(c.text));
        ::unlink(out.c_str());
        pathcache_db_search(nullptr, nullptr, 3, av);
        const std::string text = kivtest::readFile(out);
        EXPECT_TRUE(filedbtest::strictJson(out)) << c.text << "\n" << text;
        EXPECT_EQ(text.find("a_b.txt") != std::string::npos, c.hits > 0) << c.text << "\n" << text;
        t_atom sv[2];
        atom_setsym(sv, gensym(out.c_str()));
        // The simple search gets its text wrapped in double quotes, unlike the search above.
        atom_setsym(sv + 1, gensym((std::string("\"") + c.text + "\"").c_str()));
        ::unlink(out.c_str());
        pathcache_db_simpledocsearch(nullptr, nullptr, 2, sv);
        EXPECT_TRUE(filedbtest::strictJson(out)) << c.text << "\n" << kivtest::readFile(out);
        EXPECT_EQ(kivtest::readFile(out).find("a_b.txt") != std::string::npos, c.hits > 0) << c.text;
        if (c.hits == 0) {
            // With no hits the two searches still write complete JSON, but in different shapes: an
            // empty array here and an empty object for the simple search.
            EXPECT_EQ(text, "{\n\t\"results\" : [\n\t]\n}\n");
            EXPECT_EQ(kivtest::readFile(out), "{\n\t\"results\" : {\n\t}\n}\n");
        }
    }
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
}

TEST_F(FileDb, SearchWithoutDatabaseReportsAnError)
{
    // Closes the database early. TearDown calls the same function once more, so it must tolerate
    // being called with nothing open.
    pathcache_free();
    // Must exist before the search, as it collects the lines posted while it is alive.
    kivtest::PostCapture cap;
    const std::string out = root + "/../nodb.json";
    t_atom av[3];
    atom_setsym(av, gensym(out.c_str()));
    atom_setsym(av + 1, gensym("reffile"));
    atom_setsym(av + 2, gensym("x"));
    pathcache_db_search(nullptr, nullptr, 3, av);
    EXPECT_FALSE(fs::exists(out));
    bool reported = false;
    for (auto &l : cap.lines())
        reported = reported || (l.kind == 1 && l.text.find("file database is off") != std::string::npos);
    EXPECT_TRUE(reported);
}

TEST_F(FileDb, DumpWritesSevenTablesAsJson)
{
    ASSERT_EQ(harvest(root), 0);
    const std::string dir = root + "/../dump" + std::to_string(serial);
    fs::create_directories(dir);
    t_atom a;
    // The last part, "mydb", is not a folder but the prefix of each file name: prefix, table name,
    // suffix.
    atom_setsym(&a, gensym((dir + "/mydb").c_str()));
    pathcache_dump(nullptr, nullptr, 1, &a);
    std::vector<std::string> written;
    for (auto &e : fs::directory_iterator(dir))
        written.push_back(e.path().filename().string());
    // The order of a directory listing is unspecified, so it is sorted before the comparison.
    std::sort(written.begin(), written.end());
    // Seven tables (the empty metadata table too), never docs.
    const std::vector<std::string> expected = {"mydb.environment.kivdbtable", "mydb.files.kivdbtable",
                                               "mydb.metadata.kivdbtable",    "mydb.objects.kivdbtable",
                                               "mydb.paths.kivdbtable",       "mydb.roles.kivdbtable",
                                               "mydb.types.kivdbtable"};
    EXPECT_EQ(written, expected);
    // Even without rows the metadata file names its columns.
    EXPECT_NE(kivtest::readFile(dir + "/mydb.metadata.kivdbtable").find("\"object_role_id_ext\""), std::string::npos);
    for (auto &f : written)
        EXPECT_TRUE(filedbtest::strictJson(dir + "/" + f)) << f;
}

TEST_F(FileDb, ResetRebuildsTheTables)
{
    ASSERT_EQ(harvest(root), 0);
    ASSERT_GT(count("SELECT count(*) FROM files"), 0);
    pathcache_reset();
    // The rebuild may still be running when pathcache_reset returns, so the test waits for it. A
    // timeout ends the test here, before any query meets half-built tables.
    ASSERT_TRUE(pc::waitIdle(20000));
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
    // The harvested row is gone, while the version and the role defined in SetUp must be there
    // again, the role exactly once.
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE filename = 'a_b.txt'"), 0);
    EXPECT_EQ(q("SELECT value FROM environment WHERE key = 'version'").text(0, 0), "6.1.0");
    EXPECT_EQ(count("SELECT count(*) FROM roles WHERE rolename = 'patcher'"), 1);
}

// A damaged file or an old version is kept as ".old" and replaced.
TEST_F(FileDb, DamagedOrOldDatabasesAreRebuiltKeepingOld)
{
    // Puts rows into the file first, so that the later count of 0 shows that a new database took
    // its place.
    ASSERT_EQ(harvest(root), 0);
    pathcache_free();
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        // Removes the copy left by the previous pass, so finding the file below proves that this
        // pass made it.
        fs::remove(dbfile + ".old");
        if (kind == 0) {
            // Garbage over the header and the first pages.
            FILE *f = std::fopen(dbfile.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            // With pages of 65536 bytes, 200000 bytes cover the first three pages and part of the
            // fourth. Opening with "r+b" overwrites in place and does not truncate the file.
            std::string junk(200000, 'J');
            std::fwrite(junk.data(), 1, junk.size(), f);
            std::fclose(f);
        } else {
            sqlite3 *raw = nullptr;
            ASSERT_EQ(sqlite3_open(dbfile.c_str(), &raw), SQLITE_OK);
            // Changes the version through a separate plain connection while the module has the
            // file closed. The database itself stays intact, so the version alone must cause the
            // rebuild.
            sqlite3_exec(raw, "UPDATE environment SET value = '5.0.0' WHERE key = 'version'", nullptr, nullptr,
                         nullptr);
            sqlite3_close(raw);
        }
        ASSERT_TRUE(pc::openForTest(dbfile));
        EXPECT_TRUE(fs::exists(dbfile + ".old"));
        EXPECT_EQ(q("PRAGMA integrity_check").text(0, 0), "ok");
        EXPECT_EQ(count("SELECT count(*) FROM files"), 0);
        EXPECT_EQ(q("SELECT value FROM environment WHERE key = 'version'").text(0, 0), "6.1.0");
        EXPECT_TRUE(kiv::pathcache::state().initialBuild.load());
        // Shows that the new database can be filled, and gives the next pass a file with rows in
        // it. It is closed again before that pass changes the file from outside.
        ASSERT_EQ(harvest(root), 0);
        pathcache_free();
    }
    // The file left by the last pass must open again normally, and TearDown then has an open
    // database to close.
    ASSERT_TRUE(pc::openForTest(dbfile));
}

} // namespace

} // namespace KIV_TEST_UNIT
