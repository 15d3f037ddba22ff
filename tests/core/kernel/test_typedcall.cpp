// Typed function calls: every supported argument pattern reaches the
// function with each word in its place and kind; other patterns call nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

// One received argument: isDouble tells which of d and i carries the value, and the other stays
// zero.
struct Got {
    bool isDouble;
    double d;
    intptr_t i;
};
// Filled by plain in argument order. The tests load it with dummy entries before a call, so a
// function that did not run is told apart from one that ran without arguments.
std::vector<Got> g_got;
void *g_obj;

void record(intptr_t v) { g_got.push_back({false, 0, v}); }
void record(double v) { g_got.push_back({true, v, 0}); }

// The comma fold runs record from left to right, so the entries land in argument order. Overload
// resolution picks the kind from the parameter type the function was compiled with, not from the
// atom.
template <typename... A>
void *plain(A... a)
{
    g_got.clear();
    (record(a), ...);
    // The count is offset by 1000, so even a call without arguments answers a non-null pointer
    // (1000), which can't be mistaken for the null of a refused call.
    return reinterpret_cast<void *>(intptr_t(sizeof...(A) + 1000));
}

// The same as plain with a leading object pointer. It shows that the object takes the first place
// and that the other arguments keep their order behind it.
template <typename... A>
void *withObject(void *x, A... a)
{
    g_obj = x;
    return plain(a...);
}

template <unsigned Mask, size_t I>
using T = std::conditional_t<(Mask >> I) & 1u, double, intptr_t>;

// Instantiates both functions for one mask. Mask 2 with three arguments gives plain<intptr_t,
// double, intptr_t> and withObject with the same list. The casts erase these signatures, so the
// caller has to rebuild the exact one from the atom types.
template <unsigned Mask, size_t... I>
std::pair<method, method> fns(std::index_sequence<I...>)
{
    return {reinterpret_cast<method>(&plain<T<Mask, I>...>), reinterpret_cast<method>(&withObject<T<Mask, I>...>)};
}

struct Pattern {
    size_t n;
    unsigned mask; // bit i: argument i is a double
    method plainFn, objFn;
};

// Appends one Pattern for each mask in M. The masks are template arguments because each one names
// a different function type, which must be known when compiling.
template <size_t N, unsigned... M>
void add(std::vector<Pattern> &out, std::integer_sequence<unsigned, M...>)
{
    (out.push_back({N, M, fns<M>(std::make_index_sequence<N>{}).first, fns<M>(std::make_index_sequence<N>{}).second}),
     ...);
}

// Up to four arguments, every mix of integers and doubles is listed, 2 to the power N of them.
// From five to eight only mask 0, all integers, is. That makes 1 + 2 + 4 + 8 + 16 + 4 = 35.
std::vector<Pattern> supported()
{
    std::vector<Pattern> p;
    add<0>(p, std::integer_sequence<unsigned, 0>{});
    add<1>(p, std::make_integer_sequence<unsigned, 2>{});
    add<2>(p, std::make_integer_sequence<unsigned, 4>{});
    add<3>(p, std::make_integer_sequence<unsigned, 8>{});
    add<4>(p, std::make_integer_sequence<unsigned, 16>{});
    add<5>(p, std::integer_sequence<unsigned, 0>{});
    add<6>(p, std::integer_sequence<unsigned, 0>{});
    add<7>(p, std::integer_sequence<unsigned, 0>{});
    add<8>(p, std::integer_sequence<unsigned, 0>{});
    return p;
}

} // namespace

TEST(TypedCall, EverySupportedPatternPassesEachWordInPlace)
{
    mess_init();
    auto patterns = supported();
    ASSERT_EQ(patterns.size(), 35u);
    int obj;
    for (const Pattern &p : patterns) {
        SCOPED_TRACE(testing::Message() << "n=" << p.n << " mask=" << p.mask);
        std::vector<t_atom> av(p.n);
        for (size_t i = 0; i < p.n; i++) {
            if ((p.mask >> i) & 1u) {
                av[i].a_type = A_FLOAT;
                // Differs at each position and has a fraction, so swapped arguments or a detour
                // through an integer would show. Argument 2 is 2.25, which a double holds exactly.
                av[i].a_w.w_float = 0.25 + double(i);
            } else {
                av[i].a_type = (i % 2) ? A_LONG : A_SYM; // symbols travel as integer words
                av[i].a_w.w_long = 0;
                // Longs stand at odd positions and are negative and distinct, such as -7001 for
                // argument 1, so a word cut to its lower half would not compare equal.
                if (av[i].a_type == A_LONG)
                    av[i].a_w.w_long = -7000 - t_atom_long(i);
                else
                    av[i].a_w.w_sym = gensym("typedcall");
            }
        }
        for (int withObj = 0; withObj < 2; withObj++) {
            // Nine entries are one more than the longest pattern has arguments, so the size check
            // below can't pass on leftovers.
            g_got.assign(9, Got{});
            g_obj = nullptr;
            void *r = withObj ? ob_funcall(p.objFn, &obj, gensym("sel"), long(p.n), av.data())
                              : funcall(p.plainFn, gensym("sel"), long(p.n), av.data());
            EXPECT_EQ(r, reinterpret_cast<void *>(intptr_t(p.n + 1000)));
            if (withObj) {
                EXPECT_EQ(g_obj, &obj);
            }
            // Must stop the test on a mismatch, because the loop below indexes g_got up to p.n.
            ASSERT_EQ(g_got.size(), p.n);
            for (size_t i = 0; i < p.n; i++) {
                EXPECT_EQ(g_got[i].isDouble, bool((p.mask >> i) & 1u)) << i;
                // The integer branch compares w_long for symbols too. That relies on w_sym and
                // w_long sharing one word of the atom.
                if (g_got[i].isDouble)
                    EXPECT_EQ(g_got[i].d, av[i].a_w.w_float) << i;
                else
                    EXPECT_EQ(g_got[i].i, intptr_t(av[i].a_w.w_long)) << i;
            }
        }
    }
}

TEST(TypedCall, UnsupportedPatternsCallNothingAndSayWhy)
{
    mess_init();
    struct Case {
        std::vector<short> types;
        const char *text;
    };
    // One float behind four longs, five floats, and nine longs, one past the longest supported
    // list. The number in the third text is above 4294967295, so it needs more than 32 bits to
    // print.
    const Case cases[] = {
        {{A_LONG, A_LONG, A_LONG, A_LONG, A_FLOAT}, "sel: 135441: unknown argument combination"},
        {{A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT}, "sel: 139810: unknown argument combination"},
        {{A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG},
         "sel: 4581298449: unknown argument combination"},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> av(c.types.size());
        for (size_t i = 0; i < av.size(); i++) {
            av[i].a_type = c.types[i];
            av[i].a_w.w_long = 1;
        }
        kivtest::PostCapture cap;
        // plain clears this vector first thing, so three entries left after the call prove that
        // the function was not entered.
        g_got.assign(3, Got{});
        EXPECT_EQ(ob_funcall(reinterpret_cast<method>(&withObject<>), nullptr, gensym("sel"), long(av.size()),
                             av.data()),
                  nullptr);
        EXPECT_EQ(g_got.size(), 3u) << "the function must not run";
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].kind, 1); // an error
        EXPECT_EQ(cap.lines()[0].text, c.text);
    }
    // A count of -1 without atoms is refused the same way, and the text then carries 0.
    kivtest::PostCapture cap;
    EXPECT_EQ(funcall(reinterpret_cast<method>(&plain<>), gensym("sel"), -1, nullptr), nullptr);
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], "sel: 0: unknown argument combination");
}

} // namespace KIV_TEST_UNIT
