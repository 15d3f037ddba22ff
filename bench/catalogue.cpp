// The object catalogue and the query kinds: loading and filtering generated
// catalogues of 500 and 5,000 entries (goals: a filter of 5,000 within 16 ms
// and within 20x that of 500; a load within 3x dictionary_read of the same
// file), and the "Patchers" kind's "execute" over 10,000 rows of a file
// database against a direct prepare/step loop of the same statement on the
// same file (goal: within 3x).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "core/files/pathcache_db_internal.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathcache_db.h"
#include "kiv/querykind.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace fs = std::filesystem;

namespace {

// Times paired operations on generated data, so that each goal is a ratio or a limit measured in
// one run. The shared Setup, built once, makes a temporary home with two catalogue folders, and
// builds the database only when a database benchmark first asks for it. The benchmarks reach it
// through setup(), and main then picks their times out of the reporter by name and prints them
// against the goals. kRows is both the number of rows inserted and the count that both database
// benchmarks must list.
constexpr long kRows = 10000;

struct Setup {
    fs::path root;
    // Path ids of the two catalogue folders, as write() returns them.
    short small = 0, large = 0;
    // Empty until makeDatabase() has run, which uses it as its "already built" mark.
    std::string dbfile;

    // The environment is set before the init calls, so whatever looks up HOME or XDG_CONFIG_HOME
    // from then on gets the temporary folder and not the user's own. mkdtemp fills in the X's in
    // place, hence the writable array.
    Setup()
    {
        char tmpl[] = "/tmp/kivbench_catalogue_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        obex_init();
        fileformat_init();
        jsonreader_initclass();
        small = write("small", 500);
        large = write("large", 5000);
    }
    // Runs at static destruction, after main has returned and so after its pathcache_free(). The
    // error_code overload keeps a failed removal from throwing.
    ~Setup()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // n entries over 40 categories, two each, with digests; one in ten a palette entry.
    short write(const char *tag, int n)
    {
        const fs::path dir = root / tag;
        fs::create_directories(dir);
        std::ofstream f(dir / "obj-qlookup.json");
        f << "{\n";
        for (int i = 0; i < n; ++i) {
            // Entry 47 gets "Category 7" and "Group 5".
            const std::string cats = "[\"Category " + std::to_string(i % 40) + "\", \"Group " + std::to_string(i % 7) +
                                     "\"]";
            // Since 100003 is prime and n is below it, the keys are distinct but out of order:
            // entry 12 is "object95028", entry 13 is "object2944". A repeated key would make the
            // catalogue smaller than n.
            f << (i ? ",\n" : "") << "\"object" << (i * 7919) % 100003 << "\": {";
            if (i % 10 == 0)
                f << "\"palette\": {\"category\": " << cats << ", \"caption\": \"c\"}, ";
            else
                f << "\"category\": " << cats << ", ";
            f << "\"digest\": \"Does thing number " << i << " to its input\"}";
        }
        f << "\n}\n";
        f.close();
        short id = 0;
        char file[MAX_FILENAME_CHARS];
        // The trailing slash makes the whole path a folder; only its id is kept, and file goes
        // unused.
        path_frompathname((dir.string() + "/").c_str(), &id, file);
        return id;
    }
    // A file database with kRows patcher files.
    void makeDatabase()
    {
        // Both database benchmarks call this, and the library may call each of them several times;
        // only the first call builds.
        if (!dbfile.empty())
            return;
        g_kiv_enabledatabase = 1;
        dbfile = (root / "files.db3").string();
        kiv::pathcache::openForTest(dbfile);
        // The role must exist before the inserts: their subselect looks up its role_id, and a NULL
        // there would drop the row from the query's join with roles.
        pathcache_role_define(gensym("patcher"), 0);
        // Groups the 20,000 inserts, which would otherwise each be a transaction of their own.
        kiv::pathcache::transactionStart();
        for (long i = 0; i < kRows; ++i) {
            // Distinct names matter here, because the query is a SELECT DISTINCT on name and role:
            // a duplicate would bring the count below kRows.
            const std::string name = "patcher" + std::to_string((i * 7919) % 100003) + ".kivpat";
            int64_t rowid = 0;
            // rowid receives the new file's id, which ties the objects row below to it. A validity
            // of 1 and flags of 1 pass the query's conditions.
            kiv::pathcache::sql("INSERT INTO files (filename, path_id_ext, type_id_ext, validity) VALUES (?, 1, 1, 1)",
                                {std::string_view(name)}, nullptr, &rowid);
            kiv::pathcache::sql("INSERT INTO objects (name, file_id_ext, role_id_ext, flags) VALUES (?, ?, (SELECT "
                                "role_id FROM roles WHERE rolename = 'patcher'), 1)",
                                {std::string_view(name), rowid});
        }
        // BM_DirectStepLoop reads through a connection of its own, which sees only committed rows.
        kiv::pathcache::flush();
    }
};

// main calls this before any benchmark runs, so writing the catalogues is never part of a measured
// time.
Setup &setup()
{
    static Setup s;
    return s;
}

// Any size other than 500 selects the large folder, so a new Arg needs a folder of its own here.
short folderOf(int64_t n) { return n == 500 ? setup().small : setup().large; }

// The baseline for BM_CatalogueLoad: it reads the same file through the same path id. Freeing the
// dictionary is kept out of the time.
void BM_DictionaryRead(benchmark::State &state)
{
    const short path = folderOf(state.range(0));
    for (auto _ : state) {
        t_dictionary *d = nullptr;
        dictionary_read("obj-qlookup.json", path, &d);
        state.PauseTiming();
        object_free(d);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DictionaryRead)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_CatalogueLoad(benchmark::State &state)
{
    const short path = folderOf(state.range(0));
    for (auto _ : state) {
        kiv::objdata::load(path, {});
        state.PauseTiming();
        // Unloaded with the timer stopped, so each timed load starts with no catalogue in place.
        kiv::objdata::unload();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CatalogueLoad)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// What a search field does: objects whose name holds the typed text.
long holds7(void *, symbol *name, symbol *, t_atom_long, symbol *) { return std::strchr(name->name, '7') != nullptr; }

// The catalogue is loaded once, outside the loop; only the filter call is timed, not the freeing
// of its result.
void BM_PerformFilter(benchmark::State &state)
{
    kiv::objdata::load(folderOf(state.range(0)), {});
    for (auto _ : state) {
        t_hashtab *r = objdata_performfilter(holds7, nullptr, 0, 0, nullptr);
        state.PauseTiming();
        objdata_freefilterresult(r);
        state.ResumeTiming();
    }
    kiv::objdata::unload();
}
BENCHMARK(BM_PerformFilter)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// BM_DirectStepLoop's statement; the role name is bound to the one parameter. ORDER BY makes
// sorting part of the cost.
const char *const kGenericSql =
    "SELECT DISTINCT name, rolename FROM objects JOIN files ON objects.file_id_ext = files.file_id JOIN roles ON "
    "objects.role_id_ext = roles.role_id WHERE flags < 8 AND role_id_ext IN (SELECT role_id FROM roles WHERE "
    "rolename = ?) AND ((validity > -1) OR flags & 2) ORDER BY name ASC";

void BM_ExecuteKind(benchmark::State &state)
{
    setup().makeDatabase();
    t_querykind *kind = querykind_new(gensym("patcher"), gensym("Patchers"), querykind_generic);
    long count = 0;
    for (auto _ : state) {
        symbol **names = nullptr, **roles = nullptr;
        object_method(kind, gensym("execute"), &count, &names, &roles);
        // The caller frees both arrays; here that is part of the measured time.
        sysmem_freeptr(names);
        sysmem_freeptr(roles);
    }
    // A time for fewer rows would make the ratio meaningless, so a wrong count marks the run as an
    // error.
    if (count != kRows)
        state.SkipWithError("the kind did not list every row");
    object_free(kind);
}
BENCHMARK(BM_ExecuteKind)->Unit(benchmark::kMillisecond);

void BM_DirectStepLoop(benchmark::State &state)
{
    // Must come before the open: SQLITE_OPEN_READONLY does not create a missing file.
    setup().makeDatabase();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(setup().dbfile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    long count = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        // Prepared anew in each iteration, so the time covers compiling the statement as well as
        // stepping it.
        sqlite3_prepare_v2(db, kGenericSql, -1, &st, nullptr);
        sqlite3_bind_text(st, 1, "patcher", -1, SQLITE_STATIC);
        // Reset for each pass; otherwise the total would exceed kRows from the second iteration
        // on.
        count = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Makes a symbol of each name, as the kind hands out symbols; the column text is valid
            // only until the next step.
            benchmark::DoNotOptimize(gensym(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            ++count;
        }
        sqlite3_finalize(st);
    }
    if (count != kRows)
        state.SkipWithError("the loop did not list every row");
    sqlite3_close(db);
}
BENCHMARK(BM_DirectStepLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setup();
    benchmark::Initialize(&argc, argv);
    kivbench::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ms = [&](const char *name) { return reporter.timeOf(name); }; // the runs are in ms
    const double f5000 = ms("BM_PerformFilter/5000"), f500 = ms("BM_PerformFilter/500");
    const double load = ms("BM_CatalogueLoad/5000"), read = ms("BM_DictionaryRead/5000");
    const double exec = ms("BM_ExecuteKind"), direct = ms("BM_DirectStepLoop");
    // A missed goal only adds "OVER" to its line; the exit code stays 0. A load of 30 ms against a
    // read of 12 ms prints 2.500 and passes.
    auto line = [](const char *what, double v, const char *goal, bool ok) {
        std::printf("%-52s %8.3f  (goal %s)%s\n", what, v, goal, ok ? "" : "  OVER");
    };
    std::printf("\n");
    // These checks leave out a goal when a time is negative or a divisor is not above zero.
    if (f5000 >= 0 && f500 > 0) {
        line("filter of 5,000 entries, ms", f5000, "<= 16", f5000 <= 16);
        line("filter of 5,000 against 500, x", f5000 / f500, "<= 20", f5000 / f500 <= 20);
    }
    if (load >= 0 && read > 0)
        line("load of 5,000 against dictionary_read, x", load / read, "<= 3", load / read <= 3);
    if (exec >= 0 && direct > 0)
        line("execute over 10,000 rows against prepare/step, x", exec / direct, "<= 3", exec / direct <= 3);
    benchmark::Shutdown();
    pathcache_free();
    return 0;
}
