// The "sqlite" classes and the db_ functions: shared connections, bound
// values kept literally, each thread's own insert id, nesting transactions,
// statements of any length, results exported and imported as strict JSON.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "core/files/sqlitedb_internal.h"
#include "kiv/atom.h"
#include "kiv/db.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/files/filedb_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks the SQL layer against real database files through one fixture, which gives each test its
// own file, its own database name and an empty table t. Statements go out through db_query as
// printf-style text, or through db_query_bound with atoms standing for the question marks, and
// rows come back in result objects that the test frees. The transaction tests open a second, plain
// sqlite3 connection on the same file, because uncommitted rows are visible to the writing
// connection and commits can be judged only from outside it.
class SqliteDb : public ::testing::Test {
protected:
    // The classes are set up before db_open needs them, and the table before the test body runs. A
    // failed ASSERT here makes gtest skip the body, so the tests can rely on db and t.
    void SetUp() override
    {
        obex_init();
        sqlite_initclasses();
        // The counter rises here and is read again for the name below, so file and symbol carry
        // the same number: the first test in the process gets sq1.db3 and sqtest1.
        file = kivtest::tempHome() + "/sq" + std::to_string(++serial) + ".db3";
        name = gensym(("sqtest" + std::to_string(serial)).c_str());
        ASSERT_EQ(db_open(name, file.c_str(), &db), 0);
        ASSERT_NE(db, nullptr);
        // SQLite then hands its pages to the system without waiting for the disk. Other
        // connections still see a commit, which the tests with a second connection depend on.
        db_query(db, nullptr, "PRAGMA synchronous = OFF");
        ASSERT_EQ(db_query(db, nullptr, "CREATE TABLE t (t_id INTEGER PRIMARY KEY NOT NULL, v TEXT)"), 0);
    }
    void TearDown() override { db_close(&db); }
    // The rows of t as another connection sees them.
    static int rowsSeenBy(sqlite3 *peek)
    {
        sqlite3_stmt *st = nullptr;
        // If preparing fails, st stays null, the step gives an error code instead of a row, and
        // the answer is -1, which matches no expected count.
        sqlite3_prepare_v2(peek, "SELECT count(*) FROM t", -1, &st, nullptr);
        int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        // Ending the statement also ends its read lock. Left open, it would make the next COMMIT
        // of the tested connection fail, as ACommitThatFailedIsDoneByTheNextFlush does on purpose.
        sqlite3_finalize(st);
        return n;
    }
    static inline int serial = 0;
    std::string file;
    symbol *name = nullptr;
    t_object *db = nullptr;
};

TEST_F(SqliteDb, ObjectsOfOneNameShareTheDatabase)
{
    t_object *other = nullptr;
    // No file is given: the name alone leads to the database that SetUp opened, so the row
    // inserted through this object must show up in a query through the first.
    ASSERT_EQ(db_open(name, nullptr, &other), 0);
    t_atom v;
    atom_setsym(&v, gensym("shared"));
    ASSERT_EQ(db_query_bound(other, nullptr, "INSERT INTO t (v) VALUES (?)", 1, &v), 0);
    t_object *r = nullptr;
    ASSERT_EQ(db_query(db, &r, "SELECT v FROM t"), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(db_result_numrecords(r), 1);
    EXPECT_STREQ(db_result_string(r, 0, 0), "shared");
    object_free(r);
    db_close(&other);
    // The first object still reaches it after the second is gone.
    EXPECT_EQ(db_query(db, nullptr, "INSERT INTO t (v) VALUES ('x')"), 0);
}

TEST_F(SqliteDb, BoundValuesAreKeptAndFoundLiterally)
{
    // Each text would change or break a statement if it were pasted in or treated as a pattern:
    // quotes end a literal, % and _ are wildcards of LIKE, and the sixth would drop the table.
    const char *texts[] = {"it's", "say \"hi\"", "100%", "a_b", "back\\slash\\\\", "x'); DROP TABLE t;--",
                           "h\xc3\xa9llo", ""};
    for (const char *t : texts) {
        t_atom v;
        atom_setsym(&v, gensym(t));
        ASSERT_EQ(db_query_bound(db, nullptr, "INSERT INTO t (v) VALUES (?)", 1, &v), 0) << t;
    }
    for (const char *t : texts) {
        t_atom v;
        atom_setsym(&v, gensym(t));
        t_object *r = nullptr;
        // A match by "=" that finds exactly one row shows that the stored text and the bound text
        // are the same. With wildcards in force, "a_b" or "100%" could match more.
        ASSERT_EQ(db_query_bound(db, &r, "SELECT v FROM t WHERE v = ?", 1, &v), 0) << t;
        ASSERT_NE(r, nullptr) << t;
        EXPECT_EQ(db_result_numrecords(r), 1) << t;
        EXPECT_STREQ(db_result_string(r, 0, 0), t);
        object_free(r);
    }
    t_object *r = nullptr;
    ASSERT_EQ(db_query(db, &r, "SELECT count(*) FROM t"), 0);
    // The count covers the whole table: eight inserts gave eight rows, and t still exists.
    EXPECT_EQ(db_result_long(r, 0, 0), long(std::size(texts)));
    object_free(r);
}

TEST_F(SqliteDb, EachThreadGetsItsOwnInsertId)
{
    constexpr int kRounds = 300;
    // The outer vector has its four lists before a thread starts and each thread appends to its
    // own list, so no lock is needed. The main thread reads them after the joins.
    std::vector<std::vector<std::pair<long, long>>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                t_atom v;
                // Since i stays below 300, the tags of two threads cannot meet: thread 2 in round
                // 5 writes 200005.
                long tag = t * 100000 + i;
                atom_setsym(&v, gensym(std::to_string(tag).c_str()));
                db_query_bound(db, nullptr, "INSERT INTO t (v) VALUES (?)", 1, &v);
                long id = 0;
                // The insert and this call are separate, so another thread can insert between
                // them. An id kept per connection instead of per thread would then name the other
                // thread's row.
                db_query_getlastinsertid(db, &id);
                seen[size_t(t)].emplace_back(tag, id);
            }
        });
    for (auto &th : threads)
        th.join();
    for (auto &list : seen)
        for (auto &p : list) {
            t_atom v;
            atom_setlong(&v, p.second);
            t_object *r = nullptr;
            ASSERT_EQ(db_query_bound(db, &r, "SELECT v FROM t WHERE t_id = ?", 1, &v), 0);
            ASSERT_NE(r, nullptr);
            // The row found by the id must hold the tag that this thread wrote just before it
            // asked for the id.
            EXPECT_EQ(std::to_string(p.first), db_result_string(r, 0, 0));
            object_free(r);
        }
}

// Another connection sees rows only once the outermost level commits.
TEST_F(SqliteDb, TransactionsNestAndFlushCommits)
{
    sqlite3 *peek = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &peek), SQLITE_OK);
    auto count = [&] { return rowsSeenBy(peek); };
    db_transaction_start(db);
    db_transaction_start(db);
    db_query(db, nullptr, "INSERT INTO t (v) VALUES ('a')");
    // This closes the inner level; one is still open, so nothing is committed yet.
    db_transaction_end(db);
    EXPECT_EQ(count(), 0);
    db_transaction_end(db);
    EXPECT_EQ(count(), 1);
    db_transaction_start(db);
    db_transaction_start(db);
    db_query(db, nullptr, "INSERT INTO t (v) VALUES ('b')");
    // Two levels are open, and the flush commits through both at once: the row is visible without
    // a db_transaction_end.
    db_transaction_flush(db);
    EXPECT_EQ(count(), 2);
    db_transaction_end(db); // nothing open any more: harmless
    sqlite3_close(peek);
}

// A COMMIT refused while another connection reads leaves the transaction
// open and counted: the next flush commits it instead of answering success
// with the rows never written (and lost when the database closes).
TEST_F(SqliteDb, ACommitThatFailedIsDoneByTheNextFlush)
{
    // The reader below needs a row to stop on. On an empty table its first step would finish the
    // statement and release the lock.
    ASSERT_EQ(db_query(db, nullptr, "INSERT INTO t (v) VALUES ('before')"), 0);
    sqlite3 *peek = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &peek), SQLITE_OK);
    auto count = [&] { return rowsSeenBy(peek); };
    ASSERT_EQ(db_transaction_start(db), 0);
    ASSERT_EQ(db_query(db, nullptr, "INSERT INTO t (v) VALUES ('kept')"), 0);
    // A reader in the middle of a statement holds the file.
    sqlite3_stmt *reading = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(peek, "SELECT v FROM t", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
    EXPECT_NE(db_transaction_end(db), 0);
    // The lock has to go before the flush, or the second COMMIT would be refused like the first.
    sqlite3_finalize(reading);
    EXPECT_EQ(db_transaction_flush(db), 0);
    EXPECT_EQ(count(), 2);
    sqlite3_close(peek);
}

TEST_F(SqliteDb, StatementsOfAnyLengthRun)
{
    std::string big(20000, 'x');
    // db_query formats its text like printf, so the finished statement is over 20000 characters
    // long, past what a fixed buffer of a few thousand would hold.
    EXPECT_EQ(db_query(db, nullptr, "INSERT INTO t (v) VALUES ('%s')", big.c_str()), 0);
    t_object *r = nullptr;
    ASSERT_EQ(db_query(db, &r, "SELECT length(v) FROM t"), 0);
    EXPECT_EQ(db_result_long(r, 0, 0), 20000);
    object_free(r);
    // A failure is the engine's code, not success.
    EXPECT_NE(db_query(db, nullptr, "INSERT INTO nosuchtable VALUES (1)"), 0);
    // Without a database nothing is run and the answer is 0, unlike the failed statement above.
    EXPECT_EQ(db_query(nullptr, nullptr, "anything"), 0);
}

TEST_F(SqliteDb, TableHelpersAndDates)
{
    // The key is the table's name without a final "s", plus "_id": "news" gives new_id, while
    // "data" has no "s" to lose.
    struct {
        const char *table, *key;
    } cases[] = {{"paths", "path_id"}, {"news", "new_id"}, {"data", "data_id"}};
    for (auto &c : cases) {
        ASSERT_EQ(db_query_table_new(db, c.table), 0);
        t_object *r = nullptr;
        db_query(db, &r, "SELECT name FROM pragma_table_info('%s')", c.table);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(db_result_string(r, 0, 0), c.key);
        object_free(r);
    }
    EXPECT_EQ(db_query_table_addcolumn(db, "news", "title", "TEXT", nullptr), 0);
    EXPECT_EQ(db_query_table_addcolumn(db, "news", "n", "INTEGER", "DEFAULT 0"), 0);
    char text[32];
    db_util_datetostring(0, text);
    // Starting from 99 shows that the 0 is really written by the conversion.
    t_ptr_uint s = 99;
    db_util_stringtodate(text, &s);
    EXPECT_EQ(s, 0u);
    // This is above 2147483647, so the round trip would fail if the seconds passed through a
    // signed 32-bit number.
    db_util_datetostring(3000000000u, text);
    db_util_stringtodate(text, &s);
    EXPECT_EQ(s, 3000000000u);
    // Missing numbers count as 0.
    t_ptr_uint partial = 1, full = 0;
    // The first day of 1904 reads as 0, so the count of seconds starts there at midnight.
    db_util_stringtodate("1904-01-01", &partial);
    EXPECT_EQ(partial, 0u);
    db_util_stringtodate("2001-02-03", &partial);
    db_util_stringtodate("2001-02-03 00:00:00", &full);
    EXPECT_EQ(partial, full);
}

TEST_F(SqliteDb, ResultsExportAndImportAsStrictJson)
{
    // JSON does not allow a raw tab or line break inside a string, and quotes and backslashes need
    // a backslash, so the export has to escape these.
    const char *texts[] = {"tab\there", "quote \" and \\", "h\xc3\xa9llo", "line\nbreak"};
    for (const char *t : texts) {
        t_atom v;
        atom_setsym(&v, gensym(t));
        db_query_bound(db, nullptr, "INSERT INTO t (v) VALUES (?)", 1, &v);
    }
    db_query(db, nullptr, "INSERT INTO t (v) VALUES (NULL)");
    t_object *r = nullptr;
    ASSERT_EQ(db_query(db, &r, "SELECT t_id, v FROM t ORDER BY t_id"), 0);
    const std::string out = kivtest::tempHome() + "/export.json";
    // object_method answers with a pointer-sized value; here it carries the error code, where 0 is
    // success.
    ASSERT_EQ(reinterpret_cast<t_ptr_int>(object_method(r, gensym("export"), gensym(out.c_str()))), 0);
    object_free(r);
    EXPECT_TRUE(filedbtest::strictJson(out)) << kivtest::readFile(out);

    auto *in = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("sqlite_result")));
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(reinterpret_cast<t_ptr_int>(object_method(in, gensym("import"), gensym(out.c_str()))), 0);
    ASSERT_EQ(db_result_numfields(in), 2);
    EXPECT_STREQ(db_result_fieldname(in, 1), "v");
    ASSERT_EQ(db_result_numrecords(in), 5);
    for (long i = 0; i < 4; ++i)
        EXPECT_STREQ(db_result_string(in, i, 1), texts[i]);
    // The SQL NULL comes back as a null pointer and not as a text such as "null".
    EXPECT_EQ(db_result_string(in, 4, 1), nullptr);
    // The reads by index above did not move the record cursor: the first call still gives the
    // first record, whose t_id is the text "1".
    char **rec = db_result_nextrecord(in);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec[0], "1");
    object_free(in);
}

TEST_F(SqliteDb, ViewsRunTheirQuery)
{
    db_query(db, nullptr, "INSERT INTO t (v) VALUES ('a'), ('b')");
    t_object *view = nullptr;
    ASSERT_EQ(db_view_create(db, "SELECT v FROM t ORDER BY v", &view), 0);
    t_object *r = nullptr;
    ASSERT_EQ(db_view_getresult(view, &r), 0);
    EXPECT_EQ(db_result_numrecords(r), 2);
    object_free(r);
    // The view keeps its query, and the next db_view_getresult runs the new one. Each call hands
    // out a result that the caller frees.
    db_view_setquery(view, gensym("SELECT v FROM t WHERE v = 'b'"));
    db_view_getresult(view, &r);
    EXPECT_EQ(db_result_numrecords(r), 1);
    object_free(r);
    db_view_remove(db, &view);
    EXPECT_EQ(view, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
