// The file database's harvest: 10,000 files in 100 folders harvested into a
// new database, against a one-transaction bulk insert of the same files and
// objects rows with prepared statements (goal: within 3x); and a re-harvest
// of the unchanged folders (goal: under 5% of the bulk insert).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files/pathcache_db_internal.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathcache_db.h"
#include "kiv/symbol.h"

namespace fs = std::filesystem;

namespace {

// All benchmarks work on one shared Tree of small files, created on first use and deleted at exit,
// and each keeps its own database file inside it. The bulk insert sets the baseline with plain
// SQLite calls. The harvest benchmarks go through the path cache, which holds one open database at
// a time here, so each opens its file first and frees it at the end. Work that is not to be
// measured sits before the loop or between PauseTiming and ResumeTiming.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// The position in ids is the folder number, and names lists the files folder by folder, so name i
// belongs to folder i / kFilesPerFolder.
struct Tree {
    fs::path root;
    std::vector<short> ids;
    std::vector<std::string> names;

    Tree()
    {
        char tmpl[] = "/tmp/kivbench_filedb_XXXXXX";
        root = mkdtemp(tmpl);
        // Set before the init calls, so that anything they look up under the home folder stays in
        // the temporary one.
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        obex_init();
        fileformat_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        g_kiv_enabledatabase = 1;
        for (int d = 0; d < kFolders; ++d) {
            fs::path dir = root / "tree" / ("folder" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::string name = "file_" + std::to_string(d) + "_" + std::to_string(f) + ".txt";
                std::ofstream(dir / name) << "x";
                names.push_back(name);
            }
            short id = 0;
            char file[MAX_FILENAME_CHARS];
            // The trailing slash marks the whole string as a folder, leaving no file name to split
            // off.
            path_frompathname((dir.string() + "/").c_str(), &id, file);
            ids.push_back(id);
        }
        pathcache_role_define(gensym("textfile"), 1);
    }
    ~Tree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The tag keeps the benchmarks apart: "bulk" becomes bulk.db3 under the root, and is deleted
    // with it.
    std::string db(const char *tag) const { return (root / (std::string(tag) + ".db3")).string(); }
};

Tree &tree()
{
    static Tree t;
    return t;
}

// Also removes the neighbours with .backup and .old added to the name, so a new build cannot start
// from leftovers. A file that does not exist is no error here, as the result is ignored.
void removeDb(const std::string &f)
{
    for (const char *s : {"", ".backup", ".old"})
        std::remove((f + s).c_str());
}

// The signature depends only on the folder's position, so folder 7 is passed "sig7" on every call.
// Repeated calls therefore present the folders as unchanged.
void harvestAll(const Tree &t)
{
    for (size_t i = 0; i < t.ids.size(); ++i)
        pathcache_addfolder_do(t.ids[i], 0, 1, nullptr, ("sig" + std::to_string(i)).c_str());
}

// The unchanged folders again (a function of its own for profiles).
[[gnu::noinline]] void reharvestAll(const Tree &t)
{
    harvestAll(t);
}

// Timed from BEGIN to COMMIT, including the preparation of both statements. Creating the tables
// and closing the file are left out.
void BM_BulkInsertRows(benchmark::State &state)
{
    Tree &t = tree();
    const std::string file = t.db("bulk");
    for (auto _ : state) {
        state.PauseTiming();
        removeDb(file);
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The page size has to be set before the first table exists, since it is fixed once the
        // database has content. Switching off syncing and the journal gives up crash recovery,
        // which a throwaway file does not need, and keeps the baseline fast.
        sqlite3_exec(db,
                     "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; PRAGMA page_size = 65536; "
                     "CREATE TABLE files (file_id INTEGER PRIMARY KEY NOT NULL, path_id_ext INTEGER, type_id_ext "
                     "INTEGER, filename VARCHAR(256), date_created VARCHAR(256), date_modified VARCHAR(256), size "
                     "INTEGER, validity INTEGER);"
                     "CREATE TABLE objects (object_id INTEGER PRIMARY KEY NOT NULL, file_id_ext INTEGER, name "
                     "VARCHAR(256), role_id_ext INTEGER, typed_usage_count INTEGER, flags INTEGER, tags TEXT, "
                     "description TEXT)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *f = nullptr, *o = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO files (filename, path_id_ext, type_id_ext, date_modified, date_created, size, "
                           "validity) VALUES (?, ?, 7, '2026-01-01 00:00:00', '2026-01-01 00:00:00', 1, 1)",
                           -1, &f, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO objects (name, file_id_ext, typed_usage_count, flags, tags, role_id_ext, "
                           "description) VALUES (?, ?, 0, 1, '', 5, '')",
                           -1, &o, nullptr);
        for (size_t i = 0; i < t.names.size(); ++i) {
            // Bound without a copy: the names belong to the tree, which outlives the statement and
            // is not changed after construction.
            sqlite3_bind_text(f, 1, t.names[i].c_str(), -1, SQLITE_STATIC);
            // Turns the position into a folder id starting at 1: file 250 gives 250 / 100 + 1 = 3.
            sqlite3_bind_int64(f, 2, int64_t(i / kFilesPerFolder) + 1);
            sqlite3_step(f);
            sqlite3_reset(f);
            sqlite3_bind_text(o, 1, t.names[i].c_str(), -1, SQLITE_STATIC);
            // Links the object to the files row inserted just above, so it must be read before the
            // object's own insert.
            sqlite3_bind_int64(o, 2, sqlite3_last_insert_rowid(db));
            sqlite3_step(o);
            sqlite3_reset(o);
        }
        sqlite3_finalize(f);
        sqlite3_finalize(o);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    // One item is one file, meaning two rows, so the reported rate is files per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.names.size()));
}
BENCHMARK(BM_BulkInsertRows)->Unit(benchmark::kMillisecond);

// A new database (initial build): every folder read file by file.
void BM_HarvestNewDatabase(benchmark::State &state)
{
    Tree &t = tree();
    const std::string file = t.db("harvest");
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass has already freed the cache, so the file is no longer open when it is
        // deleted.
        removeDb(file);
        kiv::pathcache::openForTest(file);
        state.ResumeTiming();
        // Opened ahead of the first folder so that the harvest shares one transaction, as the
        // baseline does.
        kiv::pathcache::transactionStart();
        reharvestAll(t);
        kiv::pathcache::flush();
        state.PauseTiming();
        pathcache_free();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.names.size()));
}
BENCHMARK(BM_HarvestNewDatabase)->Unit(benchmark::kMillisecond);

// The same folders again, unchanged: three statements each, timed from the
// start of the update (which marks nothing: rows are unconfirmed only in
// folders that are listed again) to the commit.
void BM_ReharvestUnchanged(benchmark::State &state)
{
    Tree &t = tree();
    const std::string file = t.db("reharvest");
    // The library may call this function several times with different iteration counts, so each
    // call starts from a new file.
    removeDb(file);
    kiv::pathcache::openForTest(file);
    // Fills the database once, untimed, so that every pass of the loop meets folders it already
    // knows.
    harvestAll(t);
    pathcache_finalize();
    for (auto _ : state) {
        kiv::pathcache::beginUpdate();
        kiv::pathcache::transactionStart();
        reharvestAll(t);
        kiv::pathcache::flush();
        state.PauseTiming();
        // Ends the update before the next pass begins another. Its cost is left out here because
        // BM_SettleAfterUnchangedUpdate measures it.
        kiv::pathcache::settleUpdate();
        state.ResumeTiming();
    }
    pathcache_free();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.names.size()));
}
BENCHMARK(BM_ReharvestUnchanged)->Unit(benchmark::kMillisecond);

// What finalisation does about validity after such an update: folders the
// update did not reach, and a scan for rows still unconfirmed.
void BM_SettleAfterUnchangedUpdate(benchmark::State &state)
{
    Tree &t = tree();
    const std::string file = t.db("settle");
    removeDb(file);
    kiv::pathcache::openForTest(file);
    harvestAll(t);
    pathcache_finalize();
    for (auto _ : state) {
        // The reverse of the benchmark above: the update itself is untimed and only the settling
        // counts.
        state.PauseTiming();
        kiv::pathcache::beginUpdate();
        harvestAll(t);
        state.ResumeTiming();
        kiv::pathcache::settleUpdate();
    }
    pathcache_free();
}
BENCHMARK(BM_SettleAfterUnchangedUpdate)->Unit(benchmark::kMillisecond);

} // namespace

// No ratio is worked out here; the goals are checked by comparing the printed times. With a bulk
// insert of 50 ms, the harvest may take 150 ms and the re-harvest 2.5 ms.
BENCHMARK_MAIN();
