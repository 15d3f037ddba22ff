// The expression function library: numbers, libm, named tables and the
// checksum hook.
#include <cmath>
#include <cstdint>

#include "internals/expr_internal.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

using namespace kiv::expr;

namespace {

// Numeric arguments only: a symbol's pointer is no number.
bool numArgs(const char *name, long argc, const t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    for (long i = 0; i < argc; ++i)
        if (argv[i].ex_type != ET_INT && argv[i].ex_type != ET_FLT) {
            // Positions in the message count from 1. The result becomes integer 0, so the cell is
            // defined even though the caller stops here.
            run_err(x, "%s: argument %ld is not a number", name, i + 1);
            setInt(res, 0);
            return false;
        }
    return true;
}

// Looks only for ET_FLT and reads every other type as an integer, so numArgs has to pass the cell
// first; the same holds for lng.
double dbl(const t_ex_ex &c) { return c.ex_type == ET_FLT ? c.ex_cont.v_flt : double(c.ex_cont.v_int); }
// Truncates a float toward zero: -2.7 gives -2, and NaN gives 0.
t_atom_long lng(const t_ex_ex &c) { return c.ex_type == ET_FLT ? truncInt(c.ex_cont.v_flt) : c.ex_cont.v_int; }

bool lessThan(const t_ex_ex &a, const t_ex_ex &b)
{
    // Two integers compare exactly; as doubles, 9007199254740992 and 9007199254740993 would look
    // equal.
    if (a.ex_type == ET_INT && b.ex_type == ET_INT)
        return a.ex_cont.v_int < b.ex_cont.v_int;
    return dbl(a) < dbl(b);
}

// The chosen cell is copied whole, so the result keeps that argument's type: min(2, 3.5) is the
// integer 2. On a tie, or when a NaN makes lessThan false, the second argument is taken.
void ex_min(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs("min", argc, argv, res, x))
        *res = lessThan(argv[0], argv[1]) ? argv[0] : argv[1];
}

// Swaps the operands of lessThan instead of negating it, so a tie or a NaN again yields the second
// argument: max(2, 2.0) is the float 2.0.
void ex_max(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs("max", argc, argv, res, x))
        *res = lessThan(argv[1], argv[0]) ? argv[0] : argv[1];
}

void ex_toint(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs("int", argc, argv, res, x))
        setInt(res, lng(argv[0]));
}

void ex_tofloat(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs("float", argc, argv, res, x))
        setFlt(res, dbl(argv[0]));
}

// Computes in double and goes back to an integer only when both arguments are integers: pow(2, -1)
// is 0.5 and truncates to 0, pow(2, 64) saturates at INT64_MAX, and pow(2, 0.5) stays a float.
void ex_pow(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (!numArgs("pow", argc, argv, res, x))
        return;
    double p = std::pow(dbl(argv[0]), dbl(argv[1]));
    if (argv[0].ex_type == ET_INT && argv[1].ex_type == ET_INT)
        setInt(res, truncInt(p));
    else
        setFlt(res, p);
}

// The one-argument float functions of libm.
template <double (*F)(double), const char *Name>
void ex_libm(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs(Name, argc, argv, res, x))
        setFlt(res, F(dbl(argv[0])));
}

// The libm names are overloaded in std, so each gets a plain wrapper with one address that can
// serve as a template argument.
double d_sqrt(double v) { return std::sqrt(v); }
double d_exp(double v) { return std::exp(v); }
double d_log10(double v) { return std::log10(v); }
double d_log(double v) { return std::log(v); }
double d_sin(double v) { return std::sin(v); }
double d_cos(double v) { return std::cos(v); }
double d_tan(double v) { return std::tan(v); }
double d_asin(double v) { return std::asin(v); }
double d_acos(double v) { return std::acos(v); }
double d_atan(double v) { return std::atan(v); }
double d_sinh(double v) { return std::sinh(v); }
double d_cosh(double v) { return std::cosh(v); }
double d_tanh(double v) { return std::tanh(v); }

// Named arrays, because a string literal cannot be a template argument; ex_libm passes them to
// numArgs for the error text.
constexpr char n_sqrt[] = "sqrt";
constexpr char n_exp[] = "exp";
constexpr char n_log10[] = "log10";
// ln and log both compute the natural logarithm through d_log, but keep separate names so that an
// error shows the one used in the expression.
constexpr char n_ln[] = "ln";
constexpr char n_log[] = "log";
constexpr char n_sin[] = "sin";
constexpr char n_cos[] = "cos";
constexpr char n_tan[] = "tan";
constexpr char n_asin[] = "asin";
constexpr char n_acos[] = "acos";
constexpr char n_atan[] = "atan";
constexpr char n_sinh[] = "sinh";
constexpr char n_cosh[] = "cosh";
constexpr char n_tanh[] = "tanh";

void ex_atan2(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs("atan2", argc, argv, res, x))
        setFlt(res, std::atan2(dbl(argv[0]), dbl(argv[1])));
}

// 0 and negative arguments give 0 at once; from 66 on the wrapped product
// holds 64 factors of two and is 0, so the loop stays short.
void ex_fact(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (!numArgs("fact", argc, argv, res, x))
        return;
    // A float is truncated first, so fact(5.9) runs as fact(5) and gives 120.
    t_atom_long n = lng(argv[0]);
    t_atom_long p = n > 0 ? 1 : 0;
    for (t_atom_long i = 2; i <= n && p != 0; ++i)
        p = wrapMul(p, i);
    setInt(res, p);
}

void ex_random(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (!numArgs("random", argc, argv, res, x))
        return;
    // The bounds are cut to 16 bits, so 40000 becomes -25536; the product below then stays far
    // inside 64 bits.
    t_atom_long lo = int16_t(lng(argv[0])), hi = int16_t(lng(argv[1]));
    t_atom_long r = rerand() & 0x7fff;
    // r counts in steps of 1/32768, so hi is not reached from a lower lo: for 0 and 10 the largest
    // r, 32767, gives 327670 >> 15 = 9. Equal bounds give lo.
    setInt(res, lo + (((hi - lo) * r) >> 15));
}

void ex_abs(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (!numArgs("abs", argc, argv, res, x))
        return;
    if (argv[0].ex_type == ET_INT) {
        t_atom_long n = argv[0].ex_cont.v_int;
        // INT64_MIN has no positive counterpart and negating it would overflow, so it is returned
        // unchanged.
        setInt(res, n < 0 && n != INT64_MIN ? -n : n);
    } else {
        double f = argv[0].ex_cont.v_flt;
        setFlt(res, f < 0 ? -f : f);
    }
}

// The named table of a function's first argument: false (after the error
// "NAME: need a table name") when it is not a symbol.
bool tableArg(const char *fname, const t_ex_ex &a, t_expr *x, t_ex_ex *res, t_atom_long **&values, long &size)
{
    values = nullptr;
    size = 0;
    if (a.ex_type != ET_SYM || !a.ex_cont.v_sym) {
        run_err(x, "%s: need a table name", fname);
        setInt(res, 0);
        return false;
    }
    // A table that cannot be fetched is no error here: size 0 tells the callers to give 0 without
    // reading values.
    if (!tableFetch(a.ex_cont.v_sym, values, size) || !values || !*values || size < 0)
        size = 0;
    return true;
}

// Adds the entries from up to but not including to, wrapping on overflow. A to of -1 or past the
// end means the end of the table, and any other negative to leaves the loop empty. In a table of 4
// entries, 2 to 10 adds entries 2 and 3.
t_atom_long rangeSum(t_atom_long **values, long size, t_atom_long from, t_atom_long to)
{
    if (from < 0)
        from = 0;
    if (to > size || to == -1)
        to = size;
    t_atom_long s = 0;
    for (t_atom_long i = from; i < to; ++i)
        s = wrapAdd(s, (*values)[i]);
    return s;
}

void ex_size(long, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    t_atom_long **v;
    long size;
    if (tableArg("size", argv[0], x, res, v, size))
        setInt(res, size);
}

void ex_sum(long, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    t_atom_long **v;
    long size;
    if (tableArg("sum", argv[0], x, res, v, size))
        setInt(res, size ? rangeSum(v, size, 0, size) : 0);
}

// Integer division, so the entries 1 and 2 average to 1; the test on size also prevents a division
// by zero.
void ex_avg(long, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    t_atom_long **v;
    long size;
    if (tableArg("avg", argv[0], x, res, v, size))
        setInt(res, size ? rangeSum(v, size, 0, size) / size : 0);
}

// "Sum" and "Avg": integer bounds, from up to but not including to.
bool bounds(const char *fname, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (argv[1].ex_type != ET_INT || argv[2].ex_type != ET_INT) {
        run_err(x, "%s: boundries have to be int values", fname);
        setInt(res, 0);
        return false;
    }
    return true;
}

void ex_Sum(long, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    t_atom_long **v;
    long size;
    // tableArg runs first and ends the test on failure, so a call with a wrong name and wrong
    // bounds posts one error only.
    if (!tableArg("Sum", argv[0], x, res, v, size) || !bounds("Sum", argv, res, x))
        return;
    setInt(res, size ? rangeSum(v, size, argv[1].ex_cont.v_int, argv[2].ex_cont.v_int) : 0);
}

// Divides by the width asked for, not by the number of entries added: in a table of 4 entries, 2
// to 6 adds two entries and divides by 4.
void ex_Avg(long, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    t_atom_long **v;
    long size;
    if (!tableArg("Avg", argv[0], x, res, v, size) || !bounds("Avg", argv, res, x))
        return;
    t_atom_long from = argv[1].ex_cont.v_int, to = argv[2].ex_cont.v_int;
    // The width before clipping; a width that does not fit counts as none.
    t_atom_long width;
    if (__builtin_sub_overflow(to, from, &width) || width <= 0) {
        setInt(res, 0);
        return;
    }
    setInt(res, size ? rangeSum(v, size, from, to) / width : 0);
}

// Gives back the value to be stored, even when the table is missing or empty and nothing is
// written.
void ex_store(long, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (argv[0].ex_type != ET_SYM || !argv[0].ex_cont.v_sym) {
        run_err(x, "store: need a table name");
        setInt(res, 0);
        return;
    }
    if (argv[1].ex_type != ET_INT || argv[2].ex_type != ET_INT) {
        run_err(x, "store: arguments have to be integer");
        setInt(res, 0);
        return;
    }
    t_atom_long **v = nullptr;
    long size = 0;
    t_atom_long pos = argv[1].ex_cont.v_int, value = argv[2].ex_cont.v_int;
    // A negative position goes to entry 0 and one past the end wraps around: 250 in a table of 100
    // hits entry 50. Testing size > 0 keeps the remainder from dividing by zero.
    if (tableFetch(argv[0].ex_cont.v_sym, v, size) && v && *v && size > 0) {
        (*v)[pos < 0 ? 0 : pos % size] = value;
        table_dirty(argv[0].ex_cont.v_sym);
    }
    setInt(res, value);
}

typedef void (*t_checksum_fn)(t_object *x, t_atom_long a, t_atom_long b, t_atom_long c, unsigned char *out);

void ex_checksum(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (!numArgs("checksum", argc, argv, res, x))
        return;
    setInt(res, 0);
    // The target object is whatever the symbol's thing points to at the moment of the call.
    t_object *ob = gensym("__sxformat__")->thing;
    method m = ob ? zgetfn(ob, gensym("checksum")) : nullptr;
    if (!m) {
        kiv_error("checksum: no current object");
        return;
    }
    unsigned char byte = 0;
    // The cast must agree with the method's real signature, which the compiler cannot check. The
    // answer comes back through byte, and a method that writes nothing gives 0.
    reinterpret_cast<t_checksum_fn>(reinterpret_cast<void (*)()>(m))(ob, lng(argv[0]), lng(argv[1]), lng(argv[2]), &byte);
    setInt(res, byte);
}

// Only the lowest bit of the truncated argument counts: 3 gives 127, while 4 and 2.9 give 0.
void ex_bitfill(long argc, t_ex_ex *argv, t_ex_ex *res, t_expr *x)
{
    if (numArgs("bitfill", argc, argv, res, x))
        setInt(res, (lng(argv[0]) & 1) ? 127 : 0);
}

} // namespace

// match searches this table from the top by exact name, so sum and Sum are separate functions and
// the null row must stay last. The number is the argument count; parseItem refuses a call with any
// other, which lets the functions index argv without testing argc.
extern const t_ex_funcs g_ex_funcs[] = {
    {"min", ex_min, 2},
    {"max", ex_max, 2},
    {"int", ex_toint, 1},
    {"float", ex_tofloat, 1},
    {"pow", ex_pow, 2},
    {"sqrt", ex_libm<d_sqrt, n_sqrt>, 1},
    {"exp", ex_libm<d_exp, n_exp>, 1},
    {"log10", ex_libm<d_log10, n_log10>, 1},
    {"ln", ex_libm<d_log, n_ln>, 1},
    {"log", ex_libm<d_log, n_log>, 1},
    {"sin", ex_libm<d_sin, n_sin>, 1},
    {"cos", ex_libm<d_cos, n_cos>, 1},
    {"tan", ex_libm<d_tan, n_tan>, 1},
    {"asin", ex_libm<d_asin, n_asin>, 1},
    {"acos", ex_libm<d_acos, n_acos>, 1},
    {"atan", ex_libm<d_atan, n_atan>, 1},
    {"atan2", ex_atan2, 2},
    {"sinh", ex_libm<d_sinh, n_sinh>, 1},
    {"cosh", ex_libm<d_cosh, n_cosh>, 1},
    {"tanh", ex_libm<d_tanh, n_tanh>, 1},
    {"fact", ex_fact, 1},
    {"random", ex_random, 2},
    {"abs", ex_abs, 1},
    {"size", ex_size, 1},
    {"sum", ex_sum, 1},
    {"Sum", ex_Sum, 3},
    {"avg", ex_avg, 1},
    {"Avg", ex_Avg, 3},
    {"store", ex_store, 3},
    {"checksum", ex_checksum, 3},
    {"bitfill", ex_bitfill, 1},
    {nullptr, nullptr, 0},
};
