// The documentation search: 10,000 indexed documents, 1,000 of them holding
// the search text, searched and written as a result page (files found on
// the search path, excerpts, escaping), against the same four statements
// run bare through the sqlite3 C API, rows read and dropped. Goal: within
// 1.5x; the run fails when the ratio of the two means is above it.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/files/pathcache_db_internal.h"
#include "jpatcherlib/documentation/docsearch_internal.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathcache_db.h"
#include "kiv/pathname.h"
#include "kiv/searchpath.h"

namespace fs = std::filesystem;
namespace ds = kiv::docsearch;

namespace {

// Both benchmarks share one Corpus, built on first use: a temporary home folder, a database filled
// through a separate sqlite3 connection, and small files on the search path. One benchmark steps
// through the four role statements itself, while the other passes the application's own database
// handle to the query, page and write calls. Reporter keeps their times under the benchmark names,
// and main divides one by the other to set the exit status.
constexpr int kDocs = 10000;
constexpr int kHitEvery = 10;
const char *const kRoles[] = {"vignette", "tutorial", "reffile", "helpfile"};
const char *const kText = "metronome";

// Role indexes kRoles, so it must be 0 to 3. Role 3 leaves out doc_content, so its rows have two
// columns and the others three. The caller binds the pattern to ?1, with '#' as the escape
// character inside it.
std::string statement(int role)
{
    return std::string("SELECT DISTINCT name, filename") + (role == 3 ? "" : ", doc_content") +
           " FROM docs JOIN objects ON docs.object_id_ext = objects.object_id JOIN files ON objects.file_id_ext = "
           "files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' AND role_id_ext IN (SELECT role_id FROM roles WHERE "
           "rolename = '" +
           kRoles[role] + "') AND validity = 1";
}

// The order of construction matters: environment, class setup, schema, rows, then the search path.
struct Corpus {
    fs::path root;
    std::string db;
    long number = 0;

    Corpus()
    {
        char tmpl[] = "/tmp/kivbench_docsearch_XXXXXX";
        root = mkdtemp(tmpl);
        // These are set before any init call, so that code reading them lands in the temporary
        // folder and not in the user's real home.
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);
        obex_init();
        fileformat_init();
        // The document kinds, as the application's start-up scripts name them.
        fileformat_add(gensym(".xml"), gensym("TEXT"), 0, gensym("XML"), gensym("xmlfile"));
        fileformat_add(gensym(".kivref.xml"), gensym("TEXT"), 0, gensym("Reference"), gensym("reffile"));
        jsonreader_initclass();
        jsonwriter_initclass();
        g_kiv_enabledatabase = 1;
        db = (root / "docs.db3").string();
        // The tables filled below are not created in this constructor's own SQL, so this open has
        // to leave them in the file. It is closed again before the plain connection writes.
        kiv::pathcache::openForTest(db);
        pathcache_free();

        const fs::path docs = root / "docs";
        fs::create_directories(docs);
        sqlite3 *s = nullptr;
        sqlite3_open(db.c_str(), &s);
        // One transaction covers all 30,000 row inserts; otherwise each insert would commit on its
        // own and setup would be far slower.
        sqlite3_exec(s, "BEGIN", nullptr, nullptr, nullptr);
        for (const char *r : kRoles) {
            const std::string q = std::string("INSERT INTO roles (rolename, show_suffix) SELECT '") + r +
                                  "', 1 WHERE NOT EXISTS (SELECT 1 FROM roles WHERE rolename = '" + r + "')";
            sqlite3_exec(s, q.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_stmt *file = nullptr, *object = nullptr, *doc = nullptr;
        sqlite3_prepare_v2(s, "INSERT INTO files (filename, path_id_ext, type_id_ext, validity) VALUES (?, 1, 1, 1)",
                           -1, &file, nullptr);
        sqlite3_prepare_v2(s,
                           "INSERT INTO objects (name, file_id_ext, role_id_ext) VALUES (?, ?, (SELECT role_id FROM "
                           "roles WHERE rolename = ?))",
                           -1, &object, nullptr);
        sqlite3_prepare_v2(s, "INSERT INTO docs (object_id_ext, doc_title, doc_type, doc_content) VALUES (?, ?, ?, ?)",
                           -1, &doc, nullptr);
        const std::string filler = "Every box in a patcher sends messages along its cords; a scheduler runs "
                                   "timed events and the interface thread draws what changed. ";
        for (int i = 0; i < kDocs; ++i) {
            const int role = i % 4;
            // Dividing by 4 first gives every role the same share: documents 40 to 43 all hit (10
            // % 10 is 0), 44 to 47 do not. That makes 250 hits per role. Testing i % 10 alone
            // would only pick even numbers, so roles 1 and 3 would get none.
            const bool hit = (i / 4) % kHitEvery == 0;
            const std::string name = "doc" + std::to_string(i) + (role == 3 ? ".kivhelp" : ".kivref.xml");
            std::string content = filler + filler;
            // The text sits between fillers, so an excerpt has to be cut from the middle, and the
            // tag and ampersand give the page something to escape.
            if (hit)
                content += "The " + std::string(kText) + " object <b>ticks</b> & counts. ";
            content += filler;
            if (hit && role != 3)
                std::ofstream(docs / name) << "x";
            sqlite3_bind_text(file, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(file);
            sqlite3_reset(file);
            // Read before the next insert, because the objects row replaces the connection's last
            // row id.
            const sqlite3_int64 fileId = sqlite3_last_insert_rowid(s);
            sqlite3_bind_text(object, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(object, 2, fileId);
            // The role names are literals that outlive the statement, so SQLite need not copy
            // them; the name and content strings die with each pass and are bound as copies.
            sqlite3_bind_text(object, 3, kRoles[role], -1, SQLITE_STATIC);
            sqlite3_step(object);
            sqlite3_reset(object);
            sqlite3_bind_int64(doc, 1, sqlite3_last_insert_rowid(s));
            sqlite3_bind_text(doc, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(doc, 3, kRoles[role], -1, SQLITE_STATIC);
            sqlite3_bind_text(doc, 4, content.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(doc);
            sqlite3_reset(doc);
        }
        // Statements are finalized before the close, since sqlite3_close refuses a connection that
        // still has some.
        sqlite3_finalize(file);
        sqlite3_finalize(object);
        sqlite3_finalize(doc);
        sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(s);

        kiv::pathcache::openForTest(db);
        short id = 0;
        char rest[MAX_FILENAME_CHARS];
        path_frompathname((docs.string() + "/").c_str(), &id, rest);
        // The folder joins the search path before the cache is built, and its 750 files (hits of
        // the first three roles) already exist by then.
        path_addpath(id, 0, 0);
        path_buildcache();
    }
    ~Corpus()
    {
        // The database is let go before its folder is deleted. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        pathcache_free();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The static is built once, by whichever benchmark asks first, and destroyed at normal exit. Both
// call it ahead of their timed loop, so setup is not measured.
Corpus &corpus()
{
    static Corpus c;
    return c;
}

void BM_FourStatementsBare(benchmark::State &state)
{
    Corpus &c = corpus();
    sqlite3 *s = nullptr;
    sqlite3_open_v2(c.db.c_str(), &s, SQLITE_OPEN_READONLY, nullptr);
    // The leading % rules out an index lookup on the content, so the text itself has to be
    // scanned.
    const std::string pattern = "%" + ds::likeLiteral(kText) + "%";
    size_t rows = 0;
    for (auto _ : state) {
        // Reset on every pass, so the counter shows the rows of one pass and not a running total.
        rows = 0;
        for (int role = 0; role < 4; ++role) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(s, statement(role).c_str(), -1, &st, nullptr);
            sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Fetching each column as text makes SQLite deliver the content, as a real reader
                // would need.
                for (int k = 0; k < sqlite3_column_count(st); ++k)
                    benchmark::DoNotOptimize(sqlite3_column_text(st, k));
                ++rows;
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(s);
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FourStatementsBare)->Unit(benchmark::kMillisecond);

void BM_SearchWithPage(benchmark::State &state)
{
    Corpus &c = corpus();
    // Valid only after corpus() has opened the database, hence the order of these two lines.
    object *db = kiv::pathcache::state().db.load();
    size_t bytes = 0;
    for (auto _ : state) {
        ds::Results results;
        ds::query(db, kText, results);
        const std::string html = ds::page(results, kText, ds::searchPathLocator());
        std::string path;
        // The number lives in the corpus, so it keeps rising when the library calls this function
        // again with more iterations, and no page reuses an earlier number.
        ds::writePage(html, ++c.number, path);
        bytes = html.size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SearchWithPage)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's mean time per iteration for the ratio.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Times are in each benchmark's own unit. Both are registered in milliseconds, so they can be
    // divided directly; a later run of the same name replaces the earlier value.
    std::map<std::string, double> mean;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.iterations > 0)
                mean[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto bare = reporter.mean.find("BM_FourStatementsBare");
    const auto page = reporter.mean.find("BM_SearchWithPage");
    // A filter may leave out either benchmark. There is then no ratio to judge, and the run counts
    // as passed.
    if (bare == reporter.mean.end() || page == reporter.mean.end() || bare->second <= 0)
        return 0;
    const double ratio = page->second / bare->second;
    std::printf("search with page / bare statements: %.2f (goal <= 1.5)\n", ratio);
    // The unrounded ratio decides: 1.504 prints as 1.50 but still returns 1.
    return ratio <= 1.5 ? 0 : 1;
}
