// Separable resampling of 4-plane, 8-bit bitmaps: each source row filtered
// horizontally into a float buffer, then each destination column vertically.
#include "kiv/bitwrap.h"

#include <pthread.h>
#include <algorithm>
#include <cmath>
#include <array>
#include <atomic>
#include <mutex>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "bitwrap/bitwrap_internal.h"
#include "bitwrap/lanczos3_shape.h"

#include "kiv/post.h"
#include "kiv/sysmem.h"

double *bitwrap_lanczos3_kernel = nullptr;
double *bitwrap_mitchell_kernel = nullptr;
double *bitwrap_bspline_kernel = nullptr;
double *bitwrap_bell_kernel = nullptr;
double *bitwrap_triangle_kernel = nullptr;
double *bitwrap_box_kernel = nullptr;
double *bitwrap_filter_kernel = nullptr;

namespace {

// The polynomial filters on |x|, usable at compile time: their tables are
// made by the compiler and lie in the program's read-only data, so that a
// run that never reads them never touches their pages.
constexpr double filterShape(double x) { return x < 1 ? (2 * x - 3) * x * x + 1 : 0; }
constexpr double boxShape(double x) { return (x > -0.5 && x <= 0.5) ? 1 : 0; }
constexpr double triangleShape(double x) { return x < 1 ? 1 - x : 0; }

constexpr double bellShape(double x)
{
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5) {
        x -= 1.5;
        return 0.5 * x * x;
    }
    return 0;
}

constexpr double bsplineShape(double x)
{
    if (x < 1)
        return 0.5 * x * x * x - x * x + 2.0 / 3.0;
    if (x < 2) {
        x = 2 - x;
        return x * x * x / 6;
    }
    return 0;
}

constexpr double mitchellShape(double x)
{
    const double xx = x * x;
    if (x < 1)
        return (7 * x * xx - 12 * xx + 16.0 / 3.0) / 6;
    if (x < 2)
        return (-(7.0 / 3.0) * x * xx + 12 * xx - 20 * x + 32.0 / 3.0) / 6;
    return 0;
}

} // namespace

double bitwrap_filter_filter(double x) { return filterShape(std::fabs(x)); }

double bitwrap_box_filter(double x) { return boxShape(x); }

double bitwrap_triangle_filter(double x) { return triangleShape(std::fabs(x)); }

double bitwrap_bell_filter(double x) { return bellShape(std::fabs(x)); }

double bitwrap_bspline_filter(double x) { return bsplineShape(std::fabs(x)); }

double bitwrap_mitchell_filter(double x) { return mitchellShape(std::fabs(x)); }

double bitwrap_sinc(double x) { return kiv::bitwrap::sinc(x); }

double bitwrap_lanczos3_filter(double x) { return kiv::bitwrap::lanczos3(x); }

t_bitwrap_filter bitwrap_filter_default(t_bitwrap *, t_bitwrap *) { return bitwrap_mitchell_filter; }

namespace {

long kernelLength(double support) { return (long)(16384 * support); }

// Entries [from, to) of the table of n + 1 samples.
void fillKernel(double *t, t_bitwrap_filter filter, double support, long n, long from, long to)
{
    for (long i = from; i < to; ++i)
        t[i] = filter((double)i * support / (double)n);
}

} // namespace

double *bitwrap_kernelgen(t_bitwrap_filter filter, double support)
{
    if (!filter || !(support > 0) || support > 64)
        return nullptr;
    const long n = kernelLength(support);
    auto *t = reinterpret_cast<double *>(sysmem_newptr(sizeof(double) * (size_t)(n + 1)));
    if (!t)
        return nullptr;
    fillKernel(t, filter, support, n, 0, n + 1);
    return t;
}

namespace {

// Entry i of a table of support s is the filter at i * s / (16384 * s), as
// bitwrap_kernelgen makes it at run time.
template <long N>
constexpr std::array<double, N + 1> fixedTable(double (*shape)(double), double support)
{
    std::array<double, N + 1> t{};
    for (long i = 0; i <= N; ++i)
        t[(size_t)i] = shape((double)i * support / (double)N);
    return t;
}

constexpr auto kMitchellTable = fixedTable<32768>(mitchellShape, 2);
constexpr auto kBsplineTable = fixedTable<32768>(bsplineShape, 2);
constexpr auto kBellTable = fixedTable<24576>(bellShape, 1.5);
constexpr auto kTriangleTable = fixedTable<16384>(triangleShape, 1);
constexpr auto kBoxTable = fixedTable<8192>(boxShape, 0.5);
constexpr auto kFilterTable = fixedTable<16384>(filterShape, 1);
// Lanczos needs sines: the build computes its table with the same code.
constexpr double kLanczos3Table[] = {
#include "bitwrap/lanczos3_table.inc"
};
static_assert(std::size(kLanczos3Table) == kiv::bitwrap::kLanczos3Samples + 1, "one entry a sample");

struct Known {
    t_bitwrap_filter filter;
    double support;
    double **table;
    // Made by the compiler or the build, or null for a table made at
    // start-up.
    const double *fixed;
};

const Known kKnown[] = {
    {bitwrap_lanczos3_filter, 3, &bitwrap_lanczos3_kernel, kLanczos3Table},
    {bitwrap_mitchell_filter, 2, &bitwrap_mitchell_kernel, kMitchellTable.data()},
    {bitwrap_bspline_filter, 2, &bitwrap_bspline_kernel, kBsplineTable.data()},
    {bitwrap_bell_filter, 1.5, &bitwrap_bell_kernel, kBellTable.data()},
    {bitwrap_triangle_filter, 1, &bitwrap_triangle_kernel, kTriangleTable.data()},
    {bitwrap_box_filter, 0.5, &bitwrap_box_kernel, kBoxTable.data()},
    {bitwrap_filter_filter, 1, &bitwrap_filter_kernel, kFilterTable.data()},
};

// The table a known filter publishes: the fixed one, else one made now.
double *knownTable(const Known &k)
{
    // Nothing writes into a published table: the read-only data may serve.
    return k.fixed ? const_cast<double *>(k.fixed) : bitwrap_kernelgen(k.filter, k.support);
}

// Frees a published table unless it is a fixed one.
void freeKnown(const Known &k)
{
    if (*k.table != k.fixed)
        sysmem_freeptr(*k.table);
    *k.table = nullptr;
}

// Tables made for filters other than the seven known ones.
struct Other {
    t_bitwrap_filter filter;
    double support;
    double *table;
};
std::mutex g_otherLock;
std::vector<Other> g_other;

struct Contrib {
    int index;
    double weight;
};

// Contributors of every destination position along one axis.
std::vector<std::vector<Contrib>> contributors(int srcN, int dstN, t_bitwrap_filter filter, double s)
{
    // A dimension of 1 has no spacing between pixel centres: scale 1.
    const double scale = (srcN <= 1 || dstN <= 1) ? 1.0 : double(dstN - 1) / double(srcN - 1);
    std::vector<std::vector<Contrib>> out((size_t)dstN);
    for (int i = 0; i < dstN; ++i) {
        const double c = i / scale;
        const bool shrink = scale < 1;
        const double w = shrink ? s / scale : s;
        auto &list = out[(size_t)i];
        list.reserve((size_t)(2 * w + 1));
        for (double jd = std::ceil(c - w); jd <= std::floor(c + w); ++jd) {
            const int j = (int)jd;
            const double weight = shrink ? filter((c - j) * scale) * scale : filter(c - j);
            int k = j < 0 ? -j : j >= srcN ? 2 * srcN - j - 1 : j;
            // Far outside (strong shrinking), the mirror lands outside too.
            k = std::clamp(k, 0, srcN - 1);
            list.push_back({k, weight});
        }
    }
    return out;
}

// A known table with no fixed one (none now: the build writes Lanczos's,
// some 49,000 samples of two sines each) is made ahead: start-up allocates
// it once the memory services are up and hands it out in pieces to up to
// two workers; bitwrap_init, in its place, makes what no worker has taken
// yet itself, waits only for the pieces being made, and publishes the
// tables. A worker that the system has not run yet by then costs nothing
// but its own late start; the workers are joined by bitwrap_quit (or before
// tables are begun again).
struct Piece {
    size_t table;
    long from, to;
};

struct EarlyTables {
    std::mutex lock;
    std::vector<std::thread> workers;
    std::array<double *, std::size(kKnown)> made{};
    std::vector<Piece> pieces;
    std::atomic<size_t> next{0}; // the first piece no one has taken
    std::atomic<size_t> done{0}; // pieces made

    void join()
    {
        for (std::thread &w : workers)
            if (w.joinable())
                w.join();
        workers.clear();
    }
    ~EarlyTables() { join(); }

    // Takes and makes pieces until none is left.
    void work()
    {
        const size_t n = pieces.size();
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
            const Piece &p = pieces[i];
            const Known &k = kKnown[p.table];
            fillKernel(made[p.table], k.filter, k.support, kernelLength(k.support), p.from, p.to);
            if (done.fetch_add(1, std::memory_order_release) + 1 == n)
                done.notify_all();
        }
    }

    // Every piece made (by whoever took it) and its samples visible here.
    void finish()
    {
        work();
        const size_t n = pieces.size();
        for (size_t d; (d = done.load(std::memory_order_acquire)) < n;)
            done.wait(d, std::memory_order_acquire);
    }

    // After join: no tables ahead.
    void reset()
    {
        pieces.clear();
        next = 0;
        done = 0;
    }
};

EarlyTables &early()
{
    static EarlyTables e;
    return e;
}

// Samples per piece: small enough that the start-up thread never waits
// long for one being made, large enough that handing out costs nothing.
constexpr long kPieceLength = 2048;

} // namespace

namespace {

// Processors this process may run on (its affinity, not the machine's count).
long usableProcessors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

} // namespace

void bitwrap_begin_tables(void)
{
    // Workers only help where they do not take the start-up thread's
    // processor: with one, bitwrap_init makes the tables itself; with two or
    // three, one worker helps; with more, two.
    const long processors = usableProcessors();
    if (processors < 2)
        return;
    EarlyTables &e = early();
    std::lock_guard<std::mutex> hold(e.lock);
    if (!e.workers.empty() || !e.pieces.empty())
        return;
    for (size_t i = 0; i < std::size(kKnown); ++i)
        if (!e.made[i] && !*kKnown[i].table && !kKnown[i].fixed)
            e.made[i] = reinterpret_cast<double *>(
                sysmem_newptr(sizeof(double) * (size_t)(kernelLength(kKnown[i].support) + 1)));
    try {
        for (size_t i = 0; i < std::size(kKnown); ++i)
            if (e.made[i])
                for (long from = 0, end = kernelLength(kKnown[i].support) + 1; from < end; from += kPieceLength)
                    e.pieces.push_back({i, from, std::min(from + kPieceLength, end)});
    } catch (...) {
        // No list of the pieces: bitwrap_init makes the whole tables itself.
        e.pieces.clear();
        for (double *&t : e.made) {
            sysmem_freeptr(t);
            t = nullptr;
        }
        return;
    }
    try {
        const int count = e.pieces.empty() ? 0 : processors < 4 ? 1 : 2;
        for (int w = 0; w < count; ++w)
            e.workers.emplace_back([&e] {
                pthread_setname_np(pthread_self(), "kiv bitwrap");
                e.work();
            });
    } catch (...) {
        // Pieces that no worker takes are made by bitwrap_init.
    }
}

long bitwrap_filter_support(t_bitwrap_filter filter, double *support, double **table)
{
    for (const auto &k : kKnown)
        if (k.filter == filter) {
            if (support)
                *support = k.support;
            if (!*k.table)
                *k.table = knownTable(k);
            if (table)
                *table = *k.table;
            return *k.table ? 0 : -1;
        }
    const double s = support ? *support : 0;
    std::lock_guard<std::mutex> lock(g_otherLock);
    for (const auto &o : g_other)
        if (o.filter == filter && o.support == s) {
            if (table)
                *table = o.table;
            return 0;
        }
    double *t = bitwrap_kernelgen(filter, s);
    if (!t)
        return -1;
    g_other.push_back({filter, s, t});
    if (table)
        *table = t;
    return 0;
}

long bitwrap_interp(t_bitwrap *src, t_bitwrap *dst, t_bitwrap_filter filter, double support)
{
    if (!src || !dst || !filter || src->planecount != dst->planecount || src->bitdepth != dst->bitdepth ||
        src->planecount != 4 || !src->data || !dst->data || src->width < 1 || src->height < 1 || dst->width < 1 ||
        dst->height < 1)
        return -1;
    double s = support;
    double *table = nullptr;
    if (bitwrap_filter_support(filter, &s, &table) != 0)
        return -1;

    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    std::vector<float> mid((size_t)dw * (size_t)sh * 4);
    {
        const auto cols = contributors(sw, dw, filter, s);
        for (int y = 0; y < sh; ++y) {
            const unsigned char *row = src->data + (size_t)y * (size_t)src->rowbytes;
            float *out = mid.data() + (size_t)y * (size_t)dw * 4;
            for (int i = 0; i < dw; ++i) {
                double acc[4] = {0, 0, 0, 0};
                for (const auto &c : cols[(size_t)i]) {
                    const unsigned char *p = row + (size_t)c.index * 4;
                    acc[0] += p[0] * c.weight;
                    acc[1] += p[1] * c.weight;
                    acc[2] += p[2] * c.weight;
                    acc[3] += p[3] * c.weight;
                }
                for (int k = 0; k < 4; ++k)
                    out[(size_t)i * 4 + (size_t)k] = (float)acc[k];
            }
        }
    }
    const auto rows = contributors(sh, dh, filter, s);
    for (int j = 0; j < dh; ++j) {
        unsigned char *out = dst->data + (size_t)j * (size_t)dst->rowbytes;
        const auto &list = rows[(size_t)j];
        for (int i = 0; i < dw; ++i) {
            double acc[4] = {0, 0, 0, 0};
            for (const auto &c : list) {
                const float *p = mid.data() + ((size_t)c.index * (size_t)dw + (size_t)i) * 4;
                acc[0] += p[0] * c.weight;
                acc[1] += p[1] * c.weight;
                acc[2] += p[2] * c.weight;
                acc[3] += p[3] * c.weight;
            }
            for (int k = 0; k < 4; ++k) {
                double v = list.empty() ? 0 : acc[k] + 0.5;
                out[(size_t)i * 4 + (size_t)k] = v <= 0 ? 0 : v >= 255 ? 255 : (unsigned char)v;
            }
        }
    }
    return 0;
}

void bitwrap_init(void)
{
    EarlyTables &e = early();
    std::lock_guard<std::mutex> hold(e.lock);
    e.finish();
    for (size_t i = 0; i < std::size(kKnown); ++i) {
        const Known &k = kKnown[i];
        double *made = std::exchange(e.made[i], nullptr);
        if (*k.table) {
            sysmem_freeptr(made);
            continue;
        }
        *k.table = made ? made : knownTable(k);
    }
}

void bitwrap_quit(void)
{
    {
        // Tables made ahead but never published (no bitwrap_init) go too.
        EarlyTables &e = early();
        std::lock_guard<std::mutex> hold(e.lock);
        e.join();
        e.reset();
        for (double *&t : e.made) {
            sysmem_freeptr(t);
            t = nullptr;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_otherLock);
        for (auto &o : g_other)
            sysmem_freeptr(o.table);
        g_other.clear();
    }
    for (const auto &k : kKnown)
        freeKnown(k);
}

long bitwrap_set(t_bitwrap *x, unsigned char *data, long width, long height, long rowbytes, long planecount,
                 long bitdepth)
{
    if (!x)
        return 1;
    *x = {data, (t_int32)width, (t_int32)height, (t_int32)rowbytes, (t_int32)planecount, (t_int32)bitdepth, 0};
    return 0;
}

#define BITWRAP_FIELD(name, type)                                                                                 \
    long bitwrap_##name##_set(t_bitwrap *x, long v)                                                               \
    {                                                                                                             \
        if (!x)                                                                                                   \
            return 1;                                                                                             \
        x->name = (type)v;                                                                                        \
        return 0;                                                                                                 \
    }                                                                                                             \
    long bitwrap_##name##_get(t_bitwrap *x) { return x ? x->name : 0; }

BITWRAP_FIELD(width, t_int32)
BITWRAP_FIELD(height, t_int32)
BITWRAP_FIELD(rowbytes, t_int32)
BITWRAP_FIELD(planecount, t_int32)
BITWRAP_FIELD(bitdepth, t_int32)

long bitwrap_data_set(t_bitwrap *x, unsigned char *data)
{
    if (!x)
        return 1;
    x->data = data;
    return 0;
}

unsigned char *bitwrap_data_get(t_bitwrap *x) { return x ? x->data : nullptr; }

long bitwrap_wrap_gworld(void *, t_bitwrap *)
{
    bug("bitwrap_wrap_gworld: not yet supported on x64");
    return -1;
}
