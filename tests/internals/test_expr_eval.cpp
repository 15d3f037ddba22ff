// Evaluation of compiled expressions: operator typing on a table of
// expressions, division by zero, the function library against libm values,
// table reads and writes, the checksum hook, expr_new and expr_eval, and
// that evaluating allocates nothing.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_probe.h"

namespace KIV_TEST_UNIT {

// Counts allocations of the thread that asks, to show evaluation makes none.
namespace {
// Both variables are per thread, so allocations by other threads during a measurement don't show
// up in the count. Their constant initialisers matter too: they are read inside malloc, which can
// run before any dynamic initialisation has happened.
thread_local bool t_counting = false;
thread_local long t_allocs = 0;
} // namespace
#if defined(KIV_SANITIZER_ADDRESS) || defined(KIV_SANITIZER_THREAD)
// The sanitizers own malloc: count through their allocation hook instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
namespace {
// Runs inside the allocator, so it must not allocate; it only bumps a counter, and only while the
// thread has switched counting on.
void countAlloc(const volatile void *, size_t)
{
    if (t_counting)
        ++t_allocs;
}
// The hooks are installed as a pair, and frees are of no interest to the count.
void ignoreFree(const volatile void *) {}
// The initialiser is what matters here: it installs the hooks during static initialisation, before
// a test body runs.
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(countAlloc, ignoreFree);
} // namespace
#else
// glibc's own entry points. The replacements below forward to them, because calling malloc from
// inside malloc would recurse without end.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
// Defining malloc in the program replaces it for everything linked in, including the usual
// operator new. The memory still comes from the glibc heap, so free needs no replacement.
extern "C" void *malloc(size_t n)
{
    if (t_counting)
        ++t_allocs;
    return __libc_malloc(n);
}
// Needs its own counter, because glibc's calloc does not pass through the malloc symbol replaced
// above.
extern "C" void *calloc(size_t n, size_t m)
{
    if (t_counting)
        ++t_allocs;
    return __libc_calloc(n, m);
}
// Counts each call, even one that shrinks a block or leaves it in place.
extern "C" void *realloc(void *p, size_t n)
{
    if (t_counting)
        ++t_allocs;
    return __libc_realloc(p, n);
}
#endif

namespace {

using kiv::exprprobe::ExprTest;
using kiv::exprprobe::errors;

// "iN", "f%.17g", "s:NAME" or "fail".
std::string cellText(const t_ex_ex &c)
{
    // snprintf cuts the text to fit, so a symbol name shows at most its first 61 characters after
    // "s:".
    char buf[64];
    // The leading letter makes the type part of the comparison, so "i1" and "f1" differ. Seventeen
    // digits are enough to tell any two doubles apart, so comparing the text compares the exact
    // value.
    if (c.ex_type == ET_INT)
        snprintf(buf, sizeof buf, "i%lld", (long long)c.ex_cont.v_int);
    else if (c.ex_type == ET_FLT)
        snprintf(buf, sizeof buf, "f%.17g", c.ex_cont.v_flt);
    else if (c.ex_type == ET_SYM)
        snprintf(buf, sizeof buf, "s:%s", c.ex_cont.v_sym->name);
    else
        snprintf(buf, sizeof buf, "?%lld", (long long)c.ex_type);
    return buf;
}

// Fixture for this suite. Most tests go through run(), which reduces an evaluation to one string
// that a table row can hold.
class ExprEval : public ExprTest {
protected:
    // Compiles text, fills the inputs ($i1 = 2, $i2 = 4, $f3 = 0.5,
    // $s4 = "tab") and evaluates: the result's text or "fail".
    std::string run(const char *text)
    {
        // A text that does not compile gives "nocompile" rather than "fail", so a parse error
        // can't satisfy a row that expects an evaluation error.
        t_expr *x = compile(text);
        if (!x)
            return "nocompile";
        // All four slots are filled whether or not the text uses them, so a text must use the
        // matching letters: $i1, $i2, $f3 and $s4.
        setInputs(x);
        // Left uninitialised on purpose of speed or not, it is read only when ex_eval returns
        // non-null.
        t_ex_ex r;
        return ex_eval(x, x->exp_stack, &r) ? cellText(r) : "fail";
    }
    static void setInputs(t_expr *x)
    {
        // Slots count from 0 while inputs count from 1, so $i1 is exp_var[0]. Only the value is
        // written; ex_type is left alone.
        x->exp_var[0].ex_cont.v_int = 2;
        x->exp_var[1].ex_cont.v_int = 4;
        x->exp_var[2].ex_cont.v_flt = 0.5;
        x->exp_var[3].ex_cont.v_sym = gensym("tab");
    }
};

TEST_F(ExprEval, OperatorsFollowTheTypingRules)
{
    struct Case {
        const char *text;
        const char *want;
    };
    // Grouping rows pick values that tell the groupings apart: 2-3-4 is -5, but 2-(3-4) would be
    // 3. Integer overflow wraps, so 2^62*4 is 0, and shift counts are taken modulo 64, so 1<<65 is
    // 2. %, &, && and || cut floats to integers first, so 0.5&&1 is 0, while ! tests the float
    // itself and !0.5 is 0. A comparison with a float operand gives a float. The constant 0.1
    // passes through single precision, hence its digits.
    const Case cases[] = {
        {"$i1+$i2*3", "i14"},
        {"2-3-4", "i-5"},
        {"1<2==1", "i1"},
        {"-2*3", "i-6"},
        {"7/2", "i3"},
        {"7/2.", "f3.5"},
        {"-7/2", "i-3"},
        {"-7%3", "i-1"},
        {"7%-3", "i1"},
        {"7.9%3", "i1"},
        {"3*2.5", "f7.5"},
        {"2.5-1", "f1.5"},
        {"$f3+1", "f1.5"},
        {"0.1", "f0.10000000149011612"},
        {"9223372036854775807+1", "i-9223372036854775808"},
        {"-9223372036854775807-1-1", "i9223372036854775807"},
        {"4611686018427387904*4", "i0"},
        {"(-9223372036854775807-1)/-1", "i-9223372036854775808"},
        {"(-9223372036854775807-1)%-1", "i0"},
        {"0.5&&1", "i0"},
        {"1.5&&1", "i1"},
        {"0||0.5", "i0"},
        {"0||2", "i1"},
        {"!0.5", "i0"},
        {"!0.", "i1"},
        {"!0", "i1"},
        {"!7", "i0"},
        {"1==1.0", "f1"},
        {"1!=1.0", "f0"},
        {"2>1", "i1"},
        {"2.>1", "f1"},
        {"1>=2", "i0"},
        {"1<=1", "i1"},
        {"1<0.5", "f0"},
        {"5&3", "i1"},
        {"5|3", "i7"},
        {"5^3", "i6"},
        {"5.9&3", "i1"},
        {"1<<64", "i1"},
        {"1<<63", "i-9223372036854775808"},
        {"1<<65", "i2"},
        {"-8>>1", "i-4"},
        {"-1>>63", "i-1"},
        {"~0", "i-1"},
        {"~1.5", "i-2"},
        {"-$i1", "i-2"},
        {"-$f3", "f-0.5"},
        {"-(-3)", "i3"},
        {"1 - -3", "i4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.text), c.want) << c.text;
}

TEST_F(ExprEval, DivisionByZeroUsesOne)
{
    struct Case {
        const char *text;
        const char *want;
        bool posts;
    };
    // A zero divisor is replaced by 1, so 1/0 is 1 and 5%0 is 5%1, or 0. For % the divisor is cut
    // to an integer first, so 0.5 and -0.9 count as zero as well. The message depends on the left
    // operand for division: an integer posts it, a float stays silent. % posts it even with a
    // float on the left.
    const Case cases[] = {
        {"1/0", "i1", true},      {"1/0.", "f1", true},   {"1./0", "f1", false},
        {"1./0.", "f1", false},   {"5%0", "i0", true},    {"5%0.5", "i0", true},
        {"5.%-0.9", "i0", true},  {"7%2", "i1", false},
    };
    for (const auto &c : cases) {
        // A fresh capture for each row keeps one row's messages out of the next row's count.
        kivtest::PostCapture cap;
        EXPECT_EQ(run(c.text), c.want) << c.text;
        auto errs = errors(cap);
        if (c.posts) {
            // Must be an ASSERT, since errs[0] is read next.
            ASSERT_EQ(errs.size(), 1u) << c.text;
            EXPECT_EQ(errs[0], "divide by zero detected");
        } else {
            EXPECT_TRUE(errs.empty()) << c.text;
        }
    }
}

TEST_F(ExprEval, LibmFunctionsMatchTheirValues)
{
    // b is a filler 0 for the functions that take one argument.
    struct Case {
        const char *fn;
        double a, b, want;
    };
    // Computed with Python's math module.
    const Case cases[] = {
        {"sqrt", 0.0, 0, 0.0}, {"sqrt", 2.0, 0, 1.4142135623730951}, {"sqrt", 0.25, 0, 0.5},
        {"sqrt", 10.0, 0, 3.1622776601683795}, {"exp", 0.0, 0, 1.0}, {"exp", 1.0, 0, 2.718281828459045},
        {"exp", -2.5, 0, 0.0820849986238988}, {"exp", 3.0, 0, 20.085536923187668}, {"log10", 1.0, 0, 0.0},
        {"log10", 2.5, 0, 0.3979400086720376}, {"log10", 100.0, 0, 2.0}, {"log10", 0.001, 0, -3.0},
        {"ln", 1.0, 0, 0.0}, {"ln", 2.5, 0, 0.9162907318741551}, {"ln", 100.0, 0, 4.605170185988092},
        {"ln", 0.001, 0, -6.907755278982137}, {"log", 1.0, 0, 0.0}, {"log", 2.5, 0, 0.9162907318741551},
        {"log", 100.0, 0, 4.605170185988092}, {"log", 0.001, 0, -6.907755278982137}, {"sin", 0.0, 0, 0.0},
        {"sin", 0.5, 0, 0.479425538604203}, {"sin", -1.25, 0, -0.9489846193555862},
        {"sin", 3.0, 0, 0.1411200080598672}, {"cos", 0.0, 0, 1.0}, {"cos", 0.5, 0, 0.8775825618903728},
        {"cos", -1.25, 0, 0.3153223623952687}, {"cos", 3.0, 0, -0.9899924966004454}, {"tan", 0.0, 0, 0.0},
        {"tan", 0.5, 0, 0.5463024898437905}, {"tan", -1.25, 0, -3.0095696738628313},
        {"tan", 3.0, 0, -0.1425465430742778}, {"asin", 0.0, 0, 0.0}, {"asin", 0.5, 0, 0.5235987755982989},
        {"asin", -0.75, 0, -0.848062078981481}, {"asin", 1.0, 0, 1.5707963267948966},
        {"acos", 0.0, 0, 1.5707963267948966}, {"acos", 0.5, 0, 1.0471975511965979},
        {"acos", -0.75, 0, 2.4188584057763776}, {"acos", 1.0, 0, 0.0}, {"atan", 0.0, 0, 0.0},
        {"atan", 0.5, 0, 0.4636476090008061}, {"atan", -1.25, 0, -0.8960553845713439},
        {"atan", 30.0, 0, 1.5374753309166493}, {"sinh", 0.0, 0, 0.0}, {"sinh", 0.5, 0, 0.5210953054937474},
        {"sinh", -1.25, 0, -1.6019190803008256}, {"sinh", 3.0, 0, 10.017874927409903}, {"cosh", 0.0, 0, 1.0},
        {"cosh", 0.5, 0, 1.1276259652063807}, {"cosh", -1.25, 0, 1.8884238771610158},
        {"cosh", 3.0, 0, 10.067661995777765}, {"tanh", 0.0, 0, 0.0}, {"tanh", 0.5, 0, 0.46211715726000974},
        {"tanh", -1.25, 0, -0.8482836399575129}, {"tanh", 3.0, 0, 0.9950547536867305},
        {"atan2", 1.0, 2.0, 0.4636476090008061}, {"atan2", -1.0, -1.0, -2.356194490192345},
        {"atan2", 0.0, -1.0, 3.141592653589793}, {"atan2", 3.5, 0.25, 1.4994888620096063},
        {"pow", 2.0, 0.5, 1.4142135623730951}, {"pow", 2.5, 3.0, 15.625}, {"pow", 9.0, 0.5, 3.0},
        {"pow", 10.0, -2.0, 0.01},
    };
    for (const auto &c : cases) {
        bool two = std::string(c.fn) == "atan2" || std::string(c.fn) == "pow";
        // Arguments go in through $f inputs rather than as constants, because a constant is
        // rounded to single precision, and log10(0.001) would then miss its expected value.
        std::string text = std::string(c.fn) + (two ? "($f1,$f2)" : "($f1)");
        t_expr *x = compile(text.c_str());
        ASSERT_NE(x, nullptr) << text;
        x->exp_var[0].ex_cont.v_flt = c.a;
        // Written for one-argument functions too; their text has no $f2, so the value goes unused.
        x->exp_var[1].ex_cont.v_flt = c.b;
        t_ex_ex r;
        ASSERT_NE(ex_eval(x, x->exp_stack, &r), nullptr) << text;
        ASSERT_EQ(r.ex_type, ET_FLT) << text;
        // Allows a difference of four units in the last place, as libm versions may round
        // differently from the one behind the table.
        EXPECT_DOUBLE_EQ(r.ex_cont.v_flt, c.want) << c.fn << "(" << c.a << ", " << c.b << ")";
    }
    // An integer argument is taken as its double.
    EXPECT_EQ(run("sqrt(4)"), "f2");
    // Unlike the loop above, this compares all 17 digits, so it demands the exact double.
    EXPECT_EQ(run("log(100)"), "f4.6051701859880918");
    EXPECT_EQ(run("log10(100)"), "f2");
}

TEST_F(ExprEval, NumberFunctions)
{
    struct Case {
        const char *text;
        const char *want;
    };
    // Products wrap past 20!, so fact(21) turns negative, and from 66! on the product holds 64
    // factors of two and wraps to 0. pow of two integers gives an integer: 2^-1 is cut to 0, and
    // 10^30 is held at the largest value. min and max keep the type of the argument they pick, and
    // on a tie pick the second, so min(1,1.0) is f1 and min(1.0,1) is i1. An empty random range
    // gives its lower bound.
    const Case cases[] = {
        {"fact(0)", "i0"},
        {"fact(1)", "i1"},
        {"fact(5)", "i120"},
        {"fact(5.9)", "i120"},
        {"fact(20)", "i2432902008176640000"},
        {"fact(21)", "i-4249290049419214848"},
        {"fact(25)", "i7034535277573963776"},
        {"fact(-3)", "i0"},
        {"fact(-9223372036854775807-1)", "i0"},
        {"fact(9223372036854775807)", "i0"},
        {"pow(2,-1)", "i0"},
        {"pow(2.,-1)", "f0.5"},
        {"pow(2,10)", "i1024"},
        {"pow(10,30)", "i9223372036854775807"},
        {"min(1,1.0)", "f1"},
        {"min(1.0,1)", "i1"},
        {"min(2,1.5)", "f1.5"},
        {"min(-3,2)", "i-3"},
        {"max(2,1.5)", "i2"},
        {"max(1,1.0)", "f1"},
        {"int(-2.7)", "i-2"},
        {"int(5)", "i5"},
        {"float(3)", "f3"},
        {"float(2.5)", "f2.5"},
        {"abs(-3)", "i3"},
        {"abs(-2.5)", "f2.5"},
        {"abs(-9223372036854775807-1)", "i-9223372036854775808"},
        {"bitfill(3)", "i127"},
        {"bitfill(4.5)", "i0"},
        {"bitfill(-1)", "i127"},
        {"random(5,5)", "i5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.text), c.want) << c.text;
}

TEST_F(ExprEval, RandomStaysInItsRange)
{
    // Compiled once and evaluated many times; the range is -3 to 9, as the upper bound is
    // excluded.
    t_expr *x = compile("random(-3,10)");
    ASSERT_NE(x, nullptr);
    bool low = false;
    for (int i = 0; i < 2000; ++i) {
        t_ex_ex r;
        ASSERT_NE(ex_eval(x, x->exp_stack, &r), nullptr);
        ASSERT_EQ(r.ex_type, ET_INT);
        EXPECT_GE(r.ex_cont.v_int, -3);
        EXPECT_LT(r.ex_cont.v_int, 10);
        // Remembers whether the lower bound ever came up. With 13 equally likely values, missing
        // it in 2000 draws is practically impossible.
        low = low || r.ex_cont.v_int == -3;
    }
    EXPECT_TRUE(low);
    // Bounds are cut to 16 bits first: 65536 is 0.
    EXPECT_EQ(run("random(65536,65536)"), "i0");
}

TEST_F(ExprEval, SymbolOperandsAreErrors)
{
    table("tab", {0, 10, 20});
    kivtest::PostCapture cap;
    // An index of -1 yields the table's symbol instead of a number, which makes it a handy way to
    // feed a symbol to an operator.
    EXPECT_EQ(run("tab[-1]+1"), "fail");
    EXPECT_EQ(run("1*tab[-1]"), "fail");
    EXPECT_EQ(run("-tab[-1]"), "fail");
    // Operators abort the evaluation on a symbol, but a function posts its error and yields
    // integer 0, so the expression still has a result.
    EXPECT_EQ(run("sin(tab[-1])"), "i0");
    auto errs = errors(cap);
    // One message for each of the four runs, in order, so the indexes below match the lines above.
    ASSERT_EQ(errs.size(), 4u);
    EXPECT_EQ(errs[0], "ex_eval(17): bad left type 7");
    EXPECT_EQ(errs[1], "ex_eval(20): bad right type 7");
    EXPECT_EQ(errs[2], "ex_eval(21): bad left type 7");
    EXPECT_EQ(errs[3], "sin: argument 1 is not a number");
}

TEST_F(ExprEval, TablesReadAndInterpolate)
{
    table("tab", {0, 10, 20});
    table("empty", {});
    struct Case {
        const char *text;
        const char *want;
    };
    // A fractional index interpolates and the result is cut to an integer: tab[0.25] is 2.5, so 2.
    // Past the end the index wraps, so tab[4] reads element 1. Negative ones do not wrap the same
    // way: tab[-2] gives 0, not the 10 of element 1. Avg divides by the width asked for, not by
    // the elements present: Avg("tab",1,5) is 30/4, cut to 7.
    const Case cases[] = {
        {"tab[1]", "i10"},
        {"tab[1.5]", "i15"},
        {"tab[0.25]", "i2"},
        {"tab[2.5]", "i20"},
        {"tab[-1]", "s:tab"},
        {"tab[3]", "i0"},
        {"tab[4]", "i10"},
        {"tab[-2]", "i0"},
        {"tab[-1.5]", "i0"},
        {"tab[-9223372036854775807-1]", "i0"},
        {"$s4[2]", "i20"},
        {"tab[$i1-1]*2", "i20"},
        {"empty[3]", "i0"},
        {"size(\"tab\")", "i3"},
        {"size(\"$s4\")", "i3"},
        {"size(\"nosuch\")", "i0"},
        {"sum(\"tab\")", "i30"},
        {"avg(\"tab\")", "i10"},
        {"avg(\"empty\")", "i0"},
        {"Sum(\"tab\",1,3)", "i30"},
        {"Sum(\"tab\",-5,-1)", "i30"},
        {"Sum(\"tab\",2,1)", "i0"},
        {"Sum(\"tab\",1,99)", "i30"},
        {"Avg(\"tab\",1,5)", "i7"},
        {"Avg(\"tab\",2,2)", "i0"},
        {"Avg(\"tab\",0,-1)", "i0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.text), c.want) << c.text;
}

TEST_F(ExprEval, StoreWritesInsideTheTable)
{
    // Points at the table's live values, so each store can be checked directly.
    t_atom_long *v = table("tab", {0, 10, 20});
    EXPECT_EQ(run("store(\"tab\",-3,7)"), "i7");
    EXPECT_EQ(v[0], 7);
    // Index 4 wraps to 1 in a table of three, and -3 above wraps to 0.
    EXPECT_EQ(run("store(\"tab\",4,9)"), "i9");
    EXPECT_EQ(v[1], 9);
    // store returns the value it was given even when there is no table to write to.
    EXPECT_EQ(run("store(\"nosuch\",0,5)"), "i5");
    EXPECT_EQ(run("store(\"$s4\",2,-1)"), "i-1");
    EXPECT_EQ(v[2], -1);
    // Both operands of && and || always run.
    EXPECT_EQ(run("0 && store(\"tab\",0,5)"), "i0");
    // The result of && is 0 either way, so only the changed element proves that the right operand
    // ran.
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(run("1 || store(\"tab\",0,6)"), "i1");
    EXPECT_EQ(v[0], 6);
}

TEST_F(ExprEval, TableAndFunctionErrors)
{
    table("tab", {0, 10, 20});
    struct Case {
        const char *text;
        const char *want;
        const char *error;
    };
    // A failed table lookup in brackets ends the evaluation, while a function with bad arguments
    // posts its error and carries on with 0. Each row must post exactly one message.
    const Case cases[] = {
        {"nosuch[0]", "fail", "no such table \"nosuch\""},
        {"$s1[0]", "fail", "no string for inlet 0"},
        {"size(1)", "i0", "size: need a table name"},
        {"sum(2.5)", "i0", "sum: need a table name"},
        {"avg(1)", "i0", "avg: need a table name"},
        {"Sum(1,0,1)", "i0", "Sum: need a table name"},
        {"Avg(1,0,1)", "i0", "Avg: need a table name"},
        {"Sum(\"tab\",0.5,2)", "i0", "Sum: boundries have to be int values"},
        {"Avg(\"tab\",0,2.)", "i0", "Avg: boundries have to be int values"},
        {"store(1,0,1)", "i0", "store: need a table name"},
        {"store(\"tab\",1.5,2)", "i0", "store: arguments have to be integer"},
        {"checksum(1,2,3)", "i0", "checksum: no current object"},
    };
    for (const auto &c : cases) {
        kivtest::PostCapture cap;
        // $s1 is never given a symbol here.
        t_expr *x = compile(c.text);
        // run() is avoided in this loop because setInputs would write the first slot, which the
        // $s1 row needs untouched.
        ASSERT_NE(x, nullptr) << c.text;
        t_ex_ex r;
        std::string got = ex_eval(x, x->exp_stack, &r) ? cellText(r) : "fail";
        EXPECT_EQ(got, c.want) << c.text;
        auto errs = errors(cap);
        ASSERT_EQ(errs.size(), 1u) << c.text;
        EXPECT_EQ(errs[0], c.error);
    }
}

// The t_object must come first, because the allocated object is handled through a t_object
// pointer.
struct Summer {
    t_object ob;
};
// The result goes back through out as a single byte, not as a return value.
void summer_checksum(Summer *, t_atom_long a, t_atom_long b, t_atom_long c, unsigned char *out)
{
    *out = (unsigned char)((a + b + c) & 255);
}

TEST_F(ExprEval, ChecksumAsksTheBoundObject)
{
    // A function-local static registers the class once, even if the test is repeated in the same
    // process.
    static t_class *c = [] {
        t_class *k = class_new("kivtest_summer", kiv::objsys::as_method(kiv::exprprobe::probe_new), nullptr,
                               sizeof(Summer), nullptr, A_GIMME, 0);
        // A_CANT marks a method that is called from C and not by message, which the pointer
        // argument requires.
        class_addmethod(k, kiv::objsys::as_method(summer_checksum), "checksum", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *s = static_cast<t_object *>(object_alloc(c));
    made.push_back(s);
    // The checksum function finds its object through this symbol's binding. The float argument is
    // cut first, so the sum is 200+100+2 = 302, and 302 & 255 is 46.
    gensym("__sxformat__")->thing = s;
    bound.push_back(gensym("__sxformat__"));
    EXPECT_EQ(run("checksum(200,100,2.9)"), "i46");
}

TEST_F(ExprEval, ExportedFunctions)
{
    if (!expr_getclass())
        GTEST_SKIP() << "no expr class in this build";
    std::vector<t_atom> args = kiv::probe::atomsOf("$i1 + $f2 + size(\"$s3\") + $~5");
    t_atom types[9];
    // Filled with values expr_new would not produce, to show that it sets all nine types, unused
    // ones included, and leaves a_w alone. The caller's array therefore needs nine entries.
    for (auto &t : types) {
        t.a_type = 99;
        t.a_w.w_long = 1234;
    }
    kivtest::PostCapture cap;
    void *e = expr_new(long(args.size()), args.data(), types);
    ASSERT_NE(e, nullptr);
    made.push_back(static_cast<t_object *>(e));
    // Entry i describes input i+1. Input 3 is found although it appears only inside a quoted name,
    // and the gap at input 4 reads 0 like the unused inputs at the end.
    const int16_t want[9] = {1, 2, 3, 0, 4, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(types[i].a_type, want[i]) << i;
        EXPECT_EQ(types[i].a_w.w_long, 1234) << i;
    }

    std::vector<t_atom> two = kiv::probe::atomsOf("3 4");
    args = kiv::probe::atomsOf("$i1 * 10 + $i2");
    void *f = expr_new(long(args.size()), args.data(), types);
    ASSERT_NE(f, nullptr);
    made.push_back(static_cast<t_object *>(f));
    t_atom r;
    // Returns 1 on success and 0 on failure, with the result in r: 3*10+4 is 34.
    ASSERT_EQ(expr_eval(f, 2, two.data(), &r), 1);
    EXPECT_EQ(r.a_type, A_LONG);
    EXPECT_EQ(r.a_w.w_long, 34);
    // A float atom for an integer input leaves the slot as it was.
    std::vector<t_atom> mixed = kiv::probe::atomsOf("5 2.5");
    ASSERT_EQ(expr_eval(f, 2, mixed.data(), &r), 1);
    // 5*10+4: the 4 is left from the previous call, so input values persist in the object between
    // calls.
    EXPECT_EQ(r.a_w.w_long, 54);
    // Missing inputs are 0 and take integers from then on.
    ASSERT_EQ(expr_eval(f, 1, two.data(), &r), 1);
    // 3*10+0. A missing argument resets its slot, whereas one of the wrong type keeps the old
    // value, which would have given 34.
    EXPECT_EQ(r.a_w.w_long, 30);
    EXPECT_EQ(static_cast<t_expr *>(f)->exp_var[1].ex_type, ET_INT);

    args = kiv::probe::atomsOf("$f1 / 4");
    void *g = expr_new(long(args.size()), args.data(), types);
    ASSERT_NE(g, nullptr);
    made.push_back(static_cast<t_object *>(g));
    std::vector<t_atom> fl = kiv::probe::atomsOf("3.0");
    // Replaces the parsed atom with an explicit float, so the test does not depend on how the text
    // "3.0" is read.
    fl[0] = kiv::probe::floatAtom(3.0);
    ASSERT_EQ(expr_eval(g, 1, fl.data(), &r), 1);
    EXPECT_EQ(r.a_type, A_FLOAT);
    EXPECT_DOUBLE_EQ(r.a_w.w_float, 0.75);

    cap.clear();
    args = kiv::probe::atomsOf("1 +");
    EXPECT_EQ(expr_new(long(args.size()), args.data(), types), nullptr);
    auto texts = cap.texts();
    ASSERT_FALSE(texts.empty());
    // Only the last message is compared, so others may come before it. The echoed expression ends
    // with a space.
    EXPECT_EQ(texts.back(), "bad expression 1 + ");

    cap.clear();
    EXPECT_EQ(expr_eval(nullptr, 0, nullptr, &r), 0);
    // An expression from the fixture's compile() is refused just as the null pointer is, and each
    // refusal posts one message.
    t_expr *other = compile("1");
    EXPECT_EQ(expr_eval(other, 0, nullptr, &r), 0);
    ASSERT_EQ(cap.texts().size(), 2u);
    EXPECT_EQ(cap.texts()[0], "invalid object for expr_eval");

    // An evaluation error gives no result.
    args = kiv::probe::atomsOf("nosuch[$i1]");
    // Creation succeeds although the table doesn't exist, because the name is looked up only on
    // evaluation.
    void *h = expr_new(long(args.size()), args.data(), types);
    ASSERT_NE(h, nullptr);
    made.push_back(static_cast<t_object *>(h));
    EXPECT_EQ(expr_eval(h, 1, two.data(), &r), 0);
}

TEST_F(ExprEval, EvaluationAllocatesNothing)
{
    table("tab", {0, 10, 20});
    // Together these cover float inputs, functions, table reads, a quoted symbol input and the
    // logical operators. None takes an error path, so posting a message plays no part in the
    // count.
    const char *texts[] = {"$f1*2.+sin($f2)*pow($f1,2)", "tab[1.5]+Sum(\"tab\",0,3)+max($i3,2)",
                           "size(\"$s4\")+fact(10)+1/0.5", "!(1<2)||~3&&tab[-2]"};
    for (const char *text : texts) {
        t_expr *x = compile(text);
        ASSERT_NE(x, nullptr) << text;
        // Slot 3 is $s4, used by the third text; the numeric inputs keep the values they have
        // after compiling.
        x->exp_var[3].ex_cont.v_sym = gensym("tab");
        t_ex_ex r;
        // An evaluation before counting starts, so one-time setup on first use is not charged to
        // the loop.
        ASSERT_NE(ex_eval(x, x->exp_stack, &r), nullptr);
        t_allocs = 0;
        // Only the evaluations sit between the two switches. Test macros stay outside, since they
        // may allocate themselves.
        t_counting = true;
        for (int i = 0; i < 100; ++i)
            ex_eval(x, x->exp_stack, &r);
        t_counting = false;
        EXPECT_EQ(t_allocs, 0) << text;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
