// The file database through the real executable: a package's init script
// enables it, start-up builds it over the search path (which holds the
// package's fixture tree), and a second start sees a deleted file. It is
// built after the first tick, or when a search asks for it earlier.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// The eight schema texts (the engine keeps them after "CREATE TABLE").
const std::map<std::string, std::string> kSchema = {
    {"environment", "CREATE TABLE environment (\t\t\t\t\tid\t\t\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tkey\t\t\t\t\t"
                    "VARCHAR(256),\t\t\t\t\tvalue\t\t\t\tTEXT\t\t\t\t\t)"},
    {"paths", "CREATE TABLE paths (\t\t\t\t\tpath_id\t\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tpathname\t\t\t"
              "VARCHAR(256),\t\t\t\t\tfullpath\t\t\tVARCHAR(512),\t\t\t\t\tdate_modified\t\tVARCHAR(256),\t\t\t\t\t"
              "signature\t\t\tVARCHAR(256)\t\t\t\t\t)"},
    {"files", "CREATE TABLE files (\t\t\t\t\tfile_id\t\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tpath_id_ext\t\t\t"
              "INTEGER,\t\t\t\t\ttype_id_ext\t\t\tINTEGER,\t\t\t\t\tfilename\t\t\tVARCHAR(256),\t\t\t\t\tdate_created"
              "\t\tVARCHAR(256), \t\t\t\t\tdate_modified\t\tVARCHAR(256),\t\t\t\t\tsize\t\t\t\tINTEGER,\t\t\t\t\t"
              "validity\t\t\tINTEGER\t\t\t\t\t)"},
    {"objects", "CREATE TABLE objects (\t\t\t\t\tobject_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tfile_id_ext\t\t"
                "\tINTEGER,\t\t\t\t\tname\t\t\t\tVARCHAR(256),\t\t\t\t\trole_id_ext\t\t\tINTEGER,\t\t\t\t\t"
                "typed_usage_count\tINTEGER,\t\t\t\t\tflags\t\t\t\tINTEGER,\t\t\t\t\ttags\t\t\t\tTEXT,\t\t\t\t\t"
                "description\t\t\tTEXT\t\t\t\t\t)"},
    {"metadata", "CREATE TABLE metadata (\t\t\t\t\tmetadata_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\t"
                 "object_id_ext\t\tINTEGER,\t\t\t\t\tclass\t\t\t\tVARCHAR(256),\t\t\t\t\tdata\t\t\t\tTEXT,\t\t\t\t\t"
                 "object_name\t\t\tVARCHAR(256),\t\t\t\t\tobject_role_id_ext\tINTEGER\t\t\t\t\t)"},
    {"types", "CREATE TABLE types (\t\t\t\t\ttype_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tfcc\t\t\t\tCHAR(4),"
              "\t\t\t\t\tsuffix\t\t\tVARCHAR(64),\t\t\t\t\tdescription\t\tVARCHAR(256))"},
    {"roles", "CREATE TABLE roles (\t\t\t\t\trole_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\trolename\t\t"
              "VARCHAR(256),\t\t\t\t\tshow_suffix\t\tINTEGER)"},
    {"docs", "CREATE TABLE docs (\t\t\t\t\tdoc_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tobject_id_ext\tINTEGER,"
             "\t\t\t\t\tdoc_title\t\tVARCHAR(256),\t\t\t\t\tdoc_type\t\tVARCHAR(256),\t\t\t\t\tdoc_content\t\tINTEGER)"},
};

// A read-only look at the database for the length of a scope. The tests keep it in an inner block
// so that the connection is closed before the application runs again or the package is removed.
struct Db {
    sqlite3 *db = nullptr;
    // Read-only mode also means that a missing file is an error and is not created by the check
    // itself.
    explicit Db(const std::string &file) { sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr); }
    // sqlite3_close refuses while a statement is still open, which is why rows() finalizes its own
    // before returning.
    ~Db() { sqlite3_close(db); }
    // Returns each value as text, with NULL as an empty string. A statement that can't be prepared
    // gives no rows, the same as a query that matches nothing.
    std::vector<std::vector<std::string>> rows(const std::string &sql, const std::string &bind = "")
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return out;
        // Binding keeps a name full of quotes or SQL as plain data. SQLITE_TRANSIENT makes SQLite
        // take its own copy of the text.
        if (sqlite3_bind_parameter_count(st) > 0)
            sqlite3_bind_text(st, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
        // An error ends the loop just as the last row does, so the caller gets the rows read so
        // far.
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto &r = out.emplace_back();
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *t = sqlite3_column_text(st, i);
                // The column's pointer holds only until the next step or finalize, so the text is
                // copied here.
                r.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
            }
        }
        sqlite3_finalize(st);
        return out;
    }
    // Reads the first column of the first row. -999 stands for no row at all, apart from the 0 and
    // -1 that checks expect as real answers; a NULL reads as 0.
    long long number(const std::string &sql, const std::string &bind = "")
    {
        auto r = rows(sql, bind);
        return r.empty() || r[0].empty() ? -999 : std::atoll(r[0][0].c_str());
    }
};

// The sqlite3 tool's ".schema" of the file (argv, no shell); empty when the
// tool is missing.
std::string cliSchema(const std::string &file)
{
    if (access("/usr/bin/sqlite3", X_OK) != 0)
        return std::string();
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end, its copy of the read end is
    // closed, and its input is /dev/null so that the tool can't wait for typing.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn wants writable argument strings, hence the named copies. The path stays one
    // argument whatever characters it holds.
    std::string a0 = "sqlite3", a1 = "-readonly", a2 = file, a3 = ".schema";
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/usr/bin/sqlite3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its own write end, or the read loop below would never see the end of
    // the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waiting for the child: a schema larger than the pipe's buffer
    // would otherwise block the child while the parent waits for it. When the spawn failed there
    // is no child, and both steps are skipped.
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    return out;
}

// Takes the first .db3 file in the application's configuration folder. Directory order is not
// fixed, so this counts on there being just one. A missing folder only sets ec and gives an empty
// string.
std::string databaseFile()
{
    const char *cfg = std::getenv("XDG_CONFIG_HOME");
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fs::path(cfg ? cfg : "") / "Orvanel", ec))
        if (e.path().extension() == ".db3")
            return e.path().string();
    return std::string();
}

// Runs the application until its file database update is complete: the
// database file, or empty when the run failed.
std::string runUntilIndexed()
{
    auto r = kivtest::runKiv({"-nogui", "-time=4000"}, 60000);
    // Both conditions matter: a run can end with status 0 before the update has finished, and its
    // database would then be incomplete.
    const bool done = r.status == 0 && r.err.find("Kiv: db update complete") != std::string::npos;
    EXPECT_TRUE(done) << "status " << r.status << "\n" << r.err;
    return done ? databaseFile() : std::string();
}

// A package of the test home whose init script turns the database on, with
// no database left by an earlier test.
fs::path enablingPackage(const std::string &name)
{
    std::error_code ec;
    // The tests share one configuration folder, so without this a database from an earlier test
    // could pass for a new one.
    if (const std::string old = databaseFile(); !old.empty())
        fs::remove(old, ec);
    const fs::path pkg = fs::path(kivtest::tempHome()) / "Documents/Kiv/Packages" / name;
    kivtest::writeFile((pkg / "init/db.txt").string(), "kiv db.enable 1;\n");
    return pkg;
}

// Builds the database over awkward file names, checks schema and contents, then deletes one file
// and checks that a second run updates the same database.
TEST(FileDbApp, InitScriptBuildsTheFixturesDatabase)
{
    const fs::path pkg = fs::path(kivtest::tempHome()) / "Documents/Kiv/Packages/fxdb";
    const fs::path tree = pkg / "patchers";
    kivtest::writeFile((pkg / "init/db.txt").string(),
                       "kiv db.enable 1;\nkiv definekind patcher @showextension 0;\n"
                       "kiv definekind textfile @showextension 1;\n");
    // The names hold quotes, the LIKE wildcards % and _, a blank, a UTF-8 letter and a piece of
    // SQL, so a name pasted into a statement unescaped would show up as a lost row or a broken
    // table.
    const std::vector<std::string> names = {"it's \"q\".txt", "100%.txt", "a_b.txt", "with blank.txt",
                                            "h\xc3\xa9llo.txt", "x'); DROP TABLE files;--.txt"};
    for (const auto &n : names)
        kivtest::writeFile((tree / n).string(), n);
    // Two ways to be hidden: a dot file, and an ordinary name inside a dot folder. Neither may be
    // indexed.
    kivtest::writeFile((tree / ".hidden").string(), "x");
    kivtest::writeFile((tree / ".dot/inner.txt").string(), "x");
    kivtest::writeFile((tree / "sub/one.txt").string(), "1");
    // The noteout box gives this patcher the text and the tag that the docs and objects queries
    // below look for.
    kivtest::writeFile((tree / "sub/tune.kivpat").string(),
                       "{\"patcher\":{\"boxes\":[{\"box\":{\"kivclass\":\"newobj\",\"text\":\"noteout\"}}]}}");

    const std::string file = runUntilIndexed();
    ASSERT_FALSE(file.empty());
    {
        Db db(file);
        EXPECT_EQ(db.rows("PRAGMA integrity_check")[0][0], "ok");
        auto schema = db.rows("SELECT name, sql FROM sqlite_master ORDER BY name");
        // sqlite_master also lists indexes, so equal sizes mean eight tables and nothing else.
        ASSERT_EQ(schema.size(), kSchema.size());
        for (auto &row : schema)
            EXPECT_EQ(row[1], kSchema.at(row[0])) << row[0];
        if (const std::string cli = cliSchema(file); !cli.empty()) {
            std::string expected;
            // The order is spelled out because kSchema is a sorted map, while the tool's output is
            // expected in this order.
            for (const char *t : {"environment", "paths", "files", "objects", "metadata", "types", "roles", "docs"})
                expected += kSchema.at(t) + ";\n";
            EXPECT_EQ(cli, expected);
        }
        // Every fixture entry but the dot names, each with one object.
        const std::string under = "SELECT count(*) FROM files f JOIN paths p ON f.path_id_ext = p.path_id WHERE "
                                  "p.fullpath LIKE '%/fxdb/patchers%' AND f.validity = 1";
        // Six names plus three: one.txt and tune.kivpat in sub, and the sub folder itself, nine in
        // all.
        EXPECT_EQ(db.number(under), static_cast<long long>(names.size()) + 3);
        EXPECT_EQ(db.number("SELECT count(*) FROM files WHERE filename LIKE '.%' OR filename = 'inner.txt'"), 0);
        // A file without an object lowers the joined count, and a second object for a file raises
        // it.
        EXPECT_EQ(db.number("SELECT count(*) FROM files f JOIN objects o ON o.file_id_ext = f.file_id"),
                  db.number("SELECT count(*) FROM files"));
        for (const auto &n : names)
            EXPECT_EQ(db.number("SELECT count(*) FROM files WHERE filename = ?", n), 1) << n;
        // The name has no extension because the init script defines patcher with showextension 0.
        EXPECT_EQ(db.number("SELECT count(*) FROM objects WHERE name = 'tune'"), 1);
        // The blank after noteout is part of the stored text and of the match. The column is
        // declared INTEGER, but SQLite keeps text that isn't a number as text.
        EXPECT_EQ(db.number("SELECT count(*) FROM docs WHERE doc_content = 'noteout '"), 1);
        EXPECT_EQ(db.number("SELECT count(*) FROM objects WHERE tags = 'midi'"), 1);
        EXPECT_EQ(db.number("SELECT count(*) FROM files WHERE validity <> 1"), 0);
    }

    fs::remove(tree / "a_b.txt");
    // The same path must come back, so the second run updated the database where it was. A failed
    // run returns an empty string and fails here too.
    ASSERT_EQ(runUntilIndexed(), file);
    {
        Db db(file);
        // The deleted file's row stays and is marked -1; had the row been removed, number() would
        // give -999.
        EXPECT_EQ(db.number("SELECT validity FROM files WHERE filename = 'a_b.txt'"), -1);
        EXPECT_EQ(db.number("SELECT count(*) FROM files WHERE validity = 1 AND filename = '100%.txt'"), 1);
        // The second scan must not add a duplicate row for an unchanged file.
        EXPECT_EQ(db.number("SELECT count(*) FROM files WHERE filename = 'one.txt'"), 1);
    }
    fs::remove_all(pkg);
}

// A kind that only the file-format table names (no "definekind") is a role
// all the same: the Patchers query finds a patcher file of a scanned folder.
TEST(FileDbApp, PatchersQueryFindsAPatcherWithoutADefinedKind)
{
    std::error_code ec;
    const fs::path pkg = enablingPackage("fxroles");
    kivtest::writeFile((pkg / "patchers/found.kivpat").string(),
                       "{\"patcher\":{\"boxes\":[{\"box\":{\"kivclass\":\"newobj\",\"text\":\"print\"}}]}}");

    const std::string file = runUntilIndexed();
    ASSERT_FALSE(file.empty());
    {
        Db db(file);
        // The role name is bound to the placeholder. A row passes if its file is still valid or
        // its flags contain 2.
        const auto rows = db.rows(
            "SELECT DISTINCT name, rolename FROM objects JOIN files ON objects.file_id_ext = files.file_id JOIN roles "
            "ON objects.role_id_ext = roles.role_id WHERE flags < 8 AND role_id_ext IN (SELECT role_id FROM roles "
            "WHERE rolename = ?) AND ((validity > -1) OR flags & 2) ORDER BY name ASC",
            "patcher");
        // Other patchers on the search path may match as well, so this looks for one row among
        // them.
        EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<std::string>{"found", "patcher"}), rows.end());
        EXPECT_EQ(db.number("SELECT count(*) FROM objects WHERE role_id_ext = 0 OR role_id_ext IS NULL"), 0);
    }
    fs::remove_all(pkg, ec);
}

// A run that quits in its first tick never builds the database; a search
// asked for before that tick builds it there and then.
TEST(FileDbApp, BuiltAfterTheFirstTickOrWhenASearchAsksFirst)
{
    std::error_code ec;
    const fs::path pkg = enablingPackage("fxlater");

    // With a time of 0 the run ends in its first tick. enablingPackage() has removed any older
    // database, so finding none afterwards shows that none was built.
    auto quick = kivtest::runKiv({"-nogui", "-time=0"}, 60000);
    EXPECT_EQ(quick.status, 0) << quick.err;
    EXPECT_EQ(quick.err.find("starting db update"), std::string::npos) << quick.err;
    EXPECT_TRUE(databaseFile().empty());

    const fs::path out = fs::path(kivtest::tempHome()) / "found.json";
    const fs::path patcher = pkg / "ask.kivpat";
    // loadbang makes "t 1" send 1, so the "if" box sends db.search to kiv with the output path as
    // one word. The path goes unescaped into both the JSON and the message, so it must hold no
    // blank or quote.
    kivtest::writeFile(patcher.string(),
                       R"({"patcher":{"boxes":[)"
                       R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang"}},)"
                       R"({"box":{"kivclass":"newobj","id":"t","text":"t 1"}},)"
                       R"({"box":{"kivclass":"newobj","id":"d","text":"if $i1 then send kiv db.search )" +
                           out.string() +
                           R"( helpfile nothing"}}],)"
                       R"("lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},)"
                       R"({"patchline":{"source":["t",0],"destination":["d",0]}}]}})");
    // The time is again 0, as in the quick run, so only the search can have started the build.
    auto asked = kivtest::runKiv({"-nogui", "-time=0", patcher.string()}, 60000);
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.err.find("the file database is off"), std::string::npos) << asked.err;
    EXPECT_NE(asked.err.find("starting db update"), std::string::npos) << asked.err;
    // The result file exists once the process has ended, so the search was answered within that
    // single tick.
    EXPECT_TRUE(fs::exists(out));
    EXPECT_FALSE(databaseFile().empty());
    fs::remove_all(pkg, ec);
    fs::remove(out, ec);
}

} // namespace

} // namespace KIV_TEST_UNIT
