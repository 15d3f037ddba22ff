// Query kinds over a file database harvested from fixture patchers by the
// application's own file database: every kind's rows, the generic query and
// the files a drop target takes must equal what the sqlite3 shell prints for
// the same SELECT with the value bound.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/pathcache_db_internal.h"
#include "kiv/db.h"
#include "kiv/jdrag.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/querykind.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
namespace pc = kiv::pathcache;
using Rows = std::vector<std::string>;

// The tests compare symbols by address, so expected names must go through gensym as well; a plain
// string would never equal a symbol pointer.
symbol *S(const std::string &s) { return gensym(s.c_str()); }

// Query texts as written for the database, each kind's tag spelled out; the
// generic query's role is parameter ?1.
const std::string kTag = "SELECT DISTINCT name, rolename FROM metadata JOIN objects ON metadata.object_id_ext = "
                         "objects.object_id JOIN files ON objects.file_id_ext = files.file_id JOIN roles ON "
                         "objects.role_id_ext = roles.role_id WHERE ";
// Ends in AND so that it can be dropped whole: tagged() puts it before the tag condition, or
// leaves an empty string there and the statement stays valid.
const std::string kRole = "role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'patcher') AND ";
// Builds the SELECT for one tag, or for two that a patcher must both carry. tagged(true, "midi",
// "abstraction") selects the patchers tagged midi and intersects them with the rows tagged
// abstraction. The tags hold no wildcards, but LIKE ignores ASCII case, so the fixture's
// "Bpatcher" tag also matches 'bpatcher'.
std::string tagged(bool role, const std::string &tag, const std::string &also = "")
{
    // The OR needs its own parentheses: AND binds tighter, and without them each row with flag 2
    // would pass whatever its tag.
    std::string s = kTag + "flags < 8 AND " + (role ? kRole : "") + "class = 'tag' AND data LIKE '" + tag +
                    "' AND ((validity > -1) OR flags & 2)";
    // INTERSECT compares whole name and role pairs, so the second SELECT need not repeat the
    // flags, role and validity conditions; a row failing them is already missing from the first.
    if (!also.empty())
        s += " INTERSECT " + kTag + "class = 'tag' AND data LIKE '" + also + "'";
    // Added last because in a compound SELECT the ordering belongs to the whole result. The tests
    // compare rows in order, so it can't be left out.
    return s + " ORDER BY name ASC";
}
// Needs no metadata join, so untagged files such as plain.kivpat come too.
const std::string kGeneric = "SELECT DISTINCT name, rolename FROM objects JOIN files ON objects.file_id_ext = "
                             "files.file_id JOIN roles ON objects.role_id_ext = roles.role_id WHERE flags < 8 AND "
                             "role_id_ext IN (SELECT role_id FROM roles WHERE rolename = ?1) AND ((validity > -1) OR "
                             "flags & 2) ORDER BY name ASC";

class QueryKinds : public ::testing::Test {
protected:
    // The order matters: files are written before the folder is harvested, and the cache is
    // finalized and flushed before a test starts, since the sqlite3 shell is a separate process
    // and sees only committed rows.
    void SetUp() override
    {
        watchtest::setup();
        jsonreader_initclass();
        g_kiv_enabledatabase = 1;
        root = watchtest::makeDir("qk");
        // Gives each kind at least one row. Two-word tags serve the kinds that ask for two tags,
        // "it's" and "100%_x" put a quote and pattern characters into names, and "Bpatcher" tests
        // letter case.
        const struct {
            const char *file, *tags;
        } files[] = {
            {"bp.kivpat", "bpatcher"},         {"abs.kivpat", "abstraction"},     {"pf.kivpat", "pfft"},
            {"po.kivpat", "poly"},             {"mid.kivpat", "midi abstraction"}, {"hx.kivpat", "hux abstraction"},
            {"rv.kivpat", "ravlix abstraction"}, {"dz.kivpat", "dsp zun"},        {"rz.kivpat", "ravlix zun"},
            {"it's.kivpat", "bpatcher"},       {"100%_x.kivpat", "abstraction midi"}, {"plain.kivpat", ""},
            {"Bp2.kivpat", "Bpatcher"},
        };
        // The tags are pasted into the JSON unescaped, so a new entry must not use quotes or
        // backslashes in them.
        for (const auto &f : files)
            watchtest::writeFile(root + "/" + f.file,
                                 std::string("{\"patcher\":{\"tags\":\"") + f.tags +
                                     "\",\"boxes\":[{\"box\":{\"kivclass\":\"newobj\",\"text\":\"print\"}}]}}");
        watchtest::writeFile(root + "/notes.txt", "text");
        // Lies beside the harvested folder, not inside it, so the database never becomes one of
        // its own entries.
        dbfile = root + ".db3";
        ASSERT_TRUE(pc::openForTest(dbfile));
        pathcache_role_define(S("patcher"), 0);
        pathcache_role_define(S("textfile"), 1);
        long done = 0;
        ASSERT_EQ(pathcache_addfolder_do(watchtest::folderId(root), 0, 1, &done, "sig"), 0);
        pathcache_finalize();
        pc::flush();
    }
    // Closes the database before its file is deleted. The error_code overloads keep a missing file
    // from throwing out of the teardown.
    void TearDown() override
    {
        pathcache_free();
        g_kiv_enabledatabase = 0;
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove(dbfile, ec);
    }
    // What the shell prints for the statement, one "name|role" per row.
    Rows shell(const std::string &sql, const std::string &value = "")
    {
        // The SQL goes through a script file because its single quotes would clash with the
        // quoting of the command line.
        const std::string script = root + ".sql";
        std::string text;
        // Binds ?1 as an SQL text literal, doubling quotes inside it: it's becomes 'it''s'. The
        // outer double quotes keep the literal together as one argument of the dot command. An
        // empty value means that nothing is bound.
        if (!value.empty()) {
            std::string quoted;
            for (char c : value)
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            text += ".parameter set ?1 \"'" + quoted + "'\"\n";
        }
        kivtest::writeFile(script, text + sql + ";\n");
        Rows rows;
        // With 2>&1 an SQL error arrives as an extra row and shows up in the failed comparison,
        // while -bail stops at the first one. The paths stand in single quotes, so they must not
        // contain any.
        FILE *p = popen(("sqlite3 -batch -bail '" + dbfile + "' < '" + script + "' 2>&1").c_str(), "r");
        if (!p)
            return {"<no sqlite3>"};
        char line[4096];
        while (fgets(line, sizeof line, p)) {
            std::string l = line;
            if (!l.empty() && l.back() == '\n')
                l.pop_back();
            rows.push_back(l);
        }
        // A failing statement or a missing sqlite3 program ends in a non-zero status, which is
        // reported here together with the SQL.
        EXPECT_EQ(pclose(p), 0) << sql;
        return rows;
    }
    // Formats a kind's answer like the shell's output, "name|role", so both can be compared
    // directly. The two arrays run in parallel and belong to the caller, who frees the arrays but
    // not the symbols in them.
    static Rows execute(t_querykind *kind)
    {
        // Starting at -1, a count that is never written gives no rows, because the loop doesn't
        // run.
        long count = -1;
        symbol **names = nullptr, **roles = nullptr;
        object_method(kind, S("execute"), &count, &names, &roles);
        Rows rows;
        for (long i = 0; i < count; ++i)
            rows.push_back(std::string(names[i]->name) + "|" + roles[i]->name);
        sysmem_freeptr(names);
        sysmem_freeptr(roles);
        return rows;
    }
    // Reads name and role from columns 0 and 1 and leaves the result object to the caller, who
    // must still free it.
    static Rows result(t_object *r)
    {
        Rows rows;
        for (long i = 0, n = db_result_numrecords(r); i < n; ++i)
            rows.push_back(std::string(db_result_string(r, i, 0)) + "|" + db_result_string(r, i, 1));
        return rows;
    }
    std::string root, dbfile;
};

TEST_F(QueryKinds, EveryKindGivesTheShellsRows)
{
    t_linklist *kinds = nullptr;
    querykind_init(&kinds);
    ASSERT_NE(kinds, nullptr);
    // Listed in the order of the kinds list, because the loop pairs both by index. The generic
    // query alone needs a bound value; the last two kinds pass false since they aren't limited to
    // the patcher role.
    const struct {
        const char *rolename, *label;
        std::string sql, value;
    } cases[] = {
        {"patcher", "Patchers", kGeneric, "patcher"},
        {"bpatchers", "Bpatchers", tagged(true, "bpatcher")},
        {"abstractions", "Abstractions", tagged(true, "abstraction")},
        {"pfft_abstractions", "pfft~ Abstractions", tagged(true, "pfft")},
        {"poly_abstractions", "poly~ Abstractions", tagged(true, "poly")},
        {"midi_abstractions", "MIDI Abstractions", tagged(true, "midi", "abstraction")},
        {"hux_abstractions", "Audio Abstractions", tagged(true, "hux", "abstraction")},
        {"rvx_abstractions", "Ravlix Abstractions", tagged(true, "ravlix", "abstraction")},
        {"dsp_zun", "zun~ Patchers", tagged(false, "dsp", "zun")},
        {"rvx_zun", "rvx.zun Patchers", tagged(false, "ravlix", "zun")},
    };
    // Stops the test on a different length, as the loop would otherwise index past the kinds or
    // leave some unchecked.
    ASSERT_EQ(linklist_getsize(kinds), t_atom_long(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto *kind = static_cast<t_querykind *>(linklist_getindex(kinds, t_atom_long(i)));
        EXPECT_EQ(kind->rolename, S(cases[i].rolename));
        symbol *label = nullptr;
        object_method(kind, S("getlabel"), &label);
        EXPECT_EQ(label, S(cases[i].label));
        Rows want = shell(cases[i].sql, cases[i].value);
        // Two empty lists would compare equal and prove nothing, so each kind must find something
        // in the fixture.
        EXPECT_FALSE(want.empty()) << cases[i].rolename << ": the fixture misses this kind";
        EXPECT_EQ(execute(kind), want) << cases[i].rolename;
        EXPECT_EQ(querykind_findbyname(kind, S(cases[i].rolename)), 1);
        // Through the generic entry with kinds in use, the kind's own query runs.
        t_object *r = nullptr;
        // The fixture defines no role called "bpatchers", for instance, so the generic query would
        // find nothing for it; equal rows show that the kind's query was taken.
        EXPECT_EQ(querykind_dogeneric(&r, cases[i].rolename, 1), 0);
        EXPECT_EQ(result(r), want) << cases[i].rolename;
        if (r)
            object_free(r);
    }
    // Without a role-name array only the names come.
    long count = 0;
    symbol **names = nullptr;
    // Index 1 is the bpatchers kind, hence the comparison with cases[1].
    object_method(linklist_getindex(kinds, 1), S("execute"), &count, &names, nullptr);
    EXPECT_EQ(count, long(shell(cases[1].sql).size()));
    sysmem_freeptr(names);
    object_free(kinds);
}

TEST_F(QueryKinds, RoleNamesAreBoundNeverPartOfTheStatement)
{
    // Declared before the first query so that whatever the queries post is in the log checked
    // further down.
    kivtest::PostCapture cap;
    // Names with quotes and pattern characters, one role the database knows.
    for (const char *role : {"textfile", "it's", "100%", "_", "x') OR 1=1 --", "patcher"}) {
        // The last argument 0 leaves the kinds out, so even "patcher" runs the generic query. Both
        // sides compare with =, so "100%" and "_" are plain text here, and a name without a role
        // gives no rows on either side.
        t_object *r = nullptr;
        EXPECT_EQ(querykind_dogeneric(&r, role, 0), 0) << role;
        EXPECT_EQ(result(r), shell(kGeneric, role)) << role;
        if (r)
            object_free(r);
    }
    EXPECT_EQ(cap.log().find("error"), std::string::npos) << cap.log();
    // The queries by name pattern, which no kind uses.
    const std::pair<t_querykind_query, const char *> byPattern[] = {{querykind_audio, "%~"},
                                                                    {querykind_host, "host.%"}};
    for (auto [query, pattern] : byPattern) {
        t_object *r = nullptr;
        // Passing null for the kind shows that these queries take nothing from it. Their patterns
        // match names ending in ~ and names beginning with "host.".
        EXPECT_EQ(query(nullptr, &r), 0);
        const std::string sql = "SELECT DISTINCT name, rolename FROM objects JOIN files ON objects.file_id_ext = "
                                "files.file_id JOIN roles ON objects.role_id_ext = roles.role_id WHERE flags < 8 "
                                "AND role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'object') AND name "
                                "LIKE ?1 AND ((validity > -1) OR flags & 2) ORDER BY name ASC";
        EXPECT_EQ(result(r), shell(sql, pattern));
        if (r)
            object_free(r);
    }
}

// A drop target naming the roles it takes, with their messages.
struct Target {
    // Must stay the first member: the same address is used as a t_object by the library and as a
    // Target by the method below.
    t_object ob;
    // Not owned; the vector must live until the query is done. Null makes the target give no
    // answer, which differs from an empty list.
    std::vector<std::pair<const char *, const char *>> *roles;
};
t_class *targetClass()
{
    // A function-local static, so the class is built and registered once however often a target is
    // made.
    static t_class *c = [] {
        t_class *k = class_new("querykind_droptarget", nullptr, nullptr, sizeof(Target), nullptr, 0, 0);
        // The unary plus turns the captureless lambda into a plain function pointer, which the
        // cast to method needs. A_CANT marks it as taking raw C arguments instead of atoms.
        class_addmethod(k, reinterpret_cast<method>(+[](Target *x, t_linklist **list) {
                            if (!x->roles)
                                return;
                            *list = linklist_new();
                            for (auto &[role, message] : *x->roles) {
                                auto *p = reinterpret_cast<t_jdrag_inquiry *>(sysmem_newptr(sizeof(t_jdrag_inquiry)));
                                p->role = gensym(role);
                                p->method = gensym(message);
                                linklist_append(*list, p);
                            }
                        }),
                        "getfilesquery", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(QueryKinds, DropTargetsGetEveryFileOfTheirRolesWithTheirMessages)
{
    auto *t = static_cast<Target *>(object_alloc(targetClass()));
    // Asks for one set of roles and returns "name message" rows. The count starts at 77 to tell an
    // untouched output from a written zero, and in that case the arrays are still null and need no
    // freeing.
    auto files = [&](std::vector<std::pair<const char *, const char *>> *roles) {
        t->roles = roles;
        long count = 77;
        symbol **names = nullptr, **messages = nullptr;
        EXPECT_EQ(querykind_getdragfiles(&t->ob, nullptr, &count, &names, &messages), 0);
        if (count == 77)
            return Rows{"untouched"};
        Rows rows;
        for (long i = 0; i < count; ++i)
            rows.push_back(std::string(names[i]->name) + " " + messages[i]->name);
        if (count == 0) {
            EXPECT_EQ(names, nullptr);
            EXPECT_EQ(messages, nullptr);
        }
        sysmem_freeptr(names);
        sysmem_freeptr(messages);
        return rows;
    };
    // One name is a kind and the other a plain database role, so both ways of finding files are
    // used. The files must come in the order of the roles, as the expected rows are built.
    std::vector<std::pair<const char *, const char *>> roles = {{"bpatchers", "replace"}, {"textfile", "read"}};
    Rows want;
    // Cuts the role off the shell's row and puts the message in its place: "bp|patcher" becomes
    // "bp replace".
    for (const std::string &r : shell(tagged(true, "bpatcher")))
        want.push_back(r.substr(0, r.find('|')) + " replace");
    for (const std::string &r : shell(kGeneric, "textfile"))
        want.push_back(r.substr(0, r.find('|')) + " read");
    ASSERT_GE(want.size(), 3u);
    EXPECT_EQ(files(&roles), want);
    // An unknown role is still an answer, so the count is set to 0; a target without a list leaves
    // it at 77.
    std::vector<std::pair<const char *, const char *>> none = {{"nosuchrole", "read"}};
    EXPECT_EQ(files(&none), Rows{});
    EXPECT_EQ(files(nullptr), Rows{"untouched"});
    object_free(t);
}

TEST_F(QueryKinds, WithoutTheFileDatabaseQueriesFailQuietly)
{
    // Closes the database that SetUp opened, before the kinds are made. They must still be listed,
    // and only running them gives nothing.
    pathcache_free();
    t_linklist *kinds = nullptr;
    querykind_init(&kinds);
    ASSERT_NE(kinds, nullptr);
    for (t_atom_long i = 0; i < linklist_getsize(kinds); ++i)
        EXPECT_EQ(execute(static_cast<t_querykind *>(linklist_getindex(kinds, i))), Rows{});
    object_free(kinds);
    t_object *r = nullptr;
    // The failure shows in the return value, and the result pointer stays null, so there is
    // nothing to free.
    EXPECT_EQ(querykind_dogeneric(&r, "patcher", 1), -1);
    EXPECT_EQ(r, nullptr);
    // A database made again (another file, as a rebuild does) is the one
    // asked, not the connection the earlier queries used.
    const std::string other = root + "-other.db3";
    ASSERT_TRUE(pc::openForTest(other));
    pathcache_role_define(S("patcher"), 0);
    EXPECT_EQ(querykind_dogeneric(&r, "patcher", 1), 0);
    // The new database knows the role but holds no files. Rows from the fixture folder would mean
    // that the old connection was still in use.
    EXPECT_EQ(result(r), Rows{});
    if (r)
        object_free(r);
    fs::remove(other);
}

} // namespace

} // namespace KIV_TEST_UNIT
