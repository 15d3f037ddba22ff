// Separable resampling of 4-plane, 8-bit bitmaps: each source row filtered
// horizontally into a float buffer, then each destination column vertically.
#include "kiv/bitwrap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "bitwrap/lanczos3_shape.h"

#include "kiv/post.h"
#include "kiv/sysmem.h"

// Resamples a bitmap in two passes and keeps sampled tables of the filters. bitwrap_interp checks
// both bitmaps, settles the filter's support through bitwrap_filter_support, then lists for each
// destination position the source pixels and weights that make it, first along the width, then
// along the height. The weights come from calling the filter itself, not from its table. The known
// filters' tables are published through the global pointers here, by bitwrap_init or a first
// lookup; tables for other filters are cached under a lock until bitwrap_quit.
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
// Half open, so that a point midway between two pixels takes one of them, not both: 0.5 gives 1
// and -0.5 gives 0. That is why bitwrap_box_filter passes x without fabs.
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

// Both pieces give 1/18 at 1. Between 1 and 2 the curve dips below zero (about -0.035 at 1.5), so
// a weighted sum can leave 0 to 255 and bitwrap_interp has to clamp.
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
    // The end index is left out, so bitwrap_kernelgen passes n + 1 to include the sample at the
    // support itself. With support 2 and n = 32768, entry 16384 is the filter at 1.
    for (long i = from; i < to; ++i)
        t[i] = filter((double)i * support / (double)n);
}

} // namespace

double *bitwrap_kernelgen(t_bitwrap_filter filter, double support)
{
    // Written as !(support > 0) so that a NaN is refused too. The limit of 64 keeps a table to
    // 1,048,577 doubles, about 8 MB.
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

// The entry count must be 16384 times the support, as kernelLength gives for tables made at run
// time: 24576 for 1.5, 8192 for 0.5. Change the two numbers together.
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
    // A fixed table was never allocated, so it must not reach sysmem_freeptr. Clearing the global
    // below lets a later lookup or bitwrap_init publish the table again.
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
// Held through both the search and the insertion, so that two threads asking for the same filter
// and support share one table.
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
        // The first and last pixels of both sizes coincide: 5 pixels shrunk to 3 give a scale of
        // 0.5, so position 2 has its centre at 4.
        const double c = i / scale;
        const bool shrink = scale < 1;
        // Shrinking stretches the filter over more source pixels: at scale 0.5 a support of 2
        // reaches 4 pixels each way. The weight below is multiplied by the scale to keep the sum
        // near 1.
        const double w = shrink ? s / scale : s;
        auto &list = out[(size_t)i];
        list.reserve((size_t)(2 * w + 1));
        for (double jd = std::ceil(c - w); jd <= std::floor(c + w); ++jd) {
            const int j = (int)jd;
            const double weight = shrink ? filter((c - j) * scale) * scale : filter(c - j);
            // Positions past an edge are mirrored back. With 5 source pixels, -1 becomes 1 and -2
            // becomes 2, while 5 becomes 4 and 6 becomes 3, so only the far edge repeats its last
            // pixel.
            int k = j < 0 ? -j : j >= srcN ? 2 * srcN - j - 1 : j;
            // Far outside (strong shrinking), the mirror lands outside too.
            k = std::clamp(k, 0, srcN - 1);
            list.push_back({k, weight});
        }
    }
    return out;
}

} // namespace

// A known filter overwrites *support with its own value; for another filter *support is the input
// that picks the table. If it is null there, the support is 0, which bitwrap_kernelgen refuses,
// and the result is -1.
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
    // g_other owns the table until bitwrap_quit. Growing the vector moves the entries but not the
    // tables, so pointers already given out stay valid.
    g_other.push_back({filter, s, t});
    if (table)
        *table = t;
    return 0;
}

// Returns 0, or -1 before any destination byte is written. The caller must supply 8-bit planes and
// rows of at least 4 bytes a pixel: depths are only compared with each other, and rowbytes is used
// as given.
long bitwrap_interp(t_bitwrap *src, t_bitwrap *dst, t_bitwrap_filter filter, double support)
{
    if (!src || !dst || !filter || src->planecount != dst->planecount || src->bitdepth != dst->bitdepth ||
        src->planecount != 4 || !src->data || !dst->data || src->width < 1 || src->height < 1 || dst->width < 1 ||
        dst->height < 1)
        return -1;
    double s = support;
    double *table = nullptr;
    // For a known filter this replaces the caller's support: Mitchell runs with 2 even if 5 was
    // passed.
    if (bitwrap_filter_support(filter, &s, &table) != 0)
        return -1;

    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    // Destination width by source height: 100 x 50 going to 20 x 10 needs 20 * 50 * 4 = 4000
    // floats. Values stay unrounded and unclamped until the second pass.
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
    // All source pixels have been read into mid by now, so writing the destination cannot disturb
    // the input.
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
                // Adding 0.5 turns the cast's truncation into rounding: 99.6 becomes 100.1, then
                // 100. The clamp must come before the cast, since a double outside the byte's
                // range has no defined conversion.
                double v = list.empty() ? 0 : acc[k] + 0.5;
                out[(size_t)i * 4 + (size_t)k] = v <= 0 ? 0 : v >= 255 ? 255 : (unsigned char)v;
            }
        }
    }
    return 0;
}

void bitwrap_init(void)
{
    for (const auto &k : kKnown)
        if (!*k.table)
            *k.table = knownTable(k);
}

// Tables obtained for filters other than the known ones are freed here, so nobody may still be
// using them.
void bitwrap_quit(void)
{
    {
        std::lock_guard<std::mutex> lock(g_otherLock);
        for (auto &o : g_other)
            sysmem_freeptr(o.table);
        g_other.clear();
    }
    for (const auto &k : kKnown)
        freeKnown(k);
}

// Describes pixels the caller keeps: the pointer is stored without copying them, and the numbers
// are narrowed to 32 bits.
long bitwrap_set(t_bitwrap *x, unsigned char *data, long width, long height, long rowbytes, long planecount,
                 long bitdepth)
{
    if (!x)
        return 1;
    *x = {data, (t_int32)width, (t_int32)height, (t_int32)rowbytes, (t_int32)planecount, (t_int32)bitdepth, 0};
    return 0;
}

// Makes a setter and a getter for one field. The getter returns 0 for a null bitmap, the same as
// for a field that holds 0.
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
