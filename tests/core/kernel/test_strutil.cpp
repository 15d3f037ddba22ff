// Bounded strings, ASCII case, editing, quoting, length-prefixed strings,
// four-character codes, rounding and the pseudo-random generators.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/strutil.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

TEST(StrUtilBounded, StrncpyZeroCutsAndTerminates)
{
    // The size counts the whole buffer, terminator included: ten characters need 11, and a size of
    // 10 keeps nine.
    struct Case {
        const char *src;
        long size;
        const char *expected;
    } cases[] = {
        {"0123456789", 11, "0123456789"},
        {"0123456789", 10, "012345678"},
        {"0123456789", 1, ""},
        {"", 5, ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        // Filled with a nonzero byte, so a matching result shows that the function wrote the
        // terminator itself.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(strncpy_zero(buf, c.src, c.size), buf);
        EXPECT_STREQ(buf, c.expected) << c.src << " size " << c.size;
    }
    char buf[4] = "abc";
    // A size of 0 or a null pointer on either side gives null and leaves the buffer as it was.
    EXPECT_EQ(strncpy_zero(buf, "zz", 0), nullptr);
    EXPECT_EQ(strncpy_zero(buf, nullptr, 4), nullptr);
    EXPECT_EQ(strncpy_zero(nullptr, "zz", 4), nullptr);
    EXPECT_STREQ(buf, "abc");
}

TEST(StrUtilBounded, StrncatZeroAppendsWithinSize)
{
    char buf[16] = "";
    strncat_zero(buf, "01234", 10);
    EXPECT_STREQ(buf, "01234");
    // The size is that of the whole destination, not the number of characters to add. Five are in
    // use, so a size of 10 leaves room for four more and the terminator.
    strncat_zero(buf, "56789", 10);
    EXPECT_STREQ(buf, "012345678");
    // Already full: nothing changes and nothing is written past size.
    buf[10] = 'q';
    // The terminator sits at index 9, the last one that size 10 allows, so the q at index 10
    // stands guard just past the end.
    strncat_zero(buf, "abc", 10);
    EXPECT_STREQ(buf, "012345678");
    EXPECT_EQ(buf[10], 'q');
    strncat_zero(buf, "abc", 0);
    EXPECT_STREQ(buf, "012345678");
}

TEST(StrUtilBounded, SnprintfZeroTerminatesAndReturnsFullLength)
{
    struct Case {
        size_t size;
        const char *expected;
    } cases[] = {{11, "0123456789"}, {10, "012345678"}, {5, "0123"}, {1, ""}};
    for (const auto &c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        // The return value is the length of the uncut text, 10 for each size here, so a caller can
        // tell that text was cut when the result is not below the size.
        EXPECT_EQ(snprintf_zero(buf, c.size, "%s", "0123456789"), 10);
        EXPECT_STREQ(buf, c.expected) << "size " << c.size;
        EXPECT_EQ(buf[c.size], 'x') << "wrote past size " << c.size;
    }
    char buf[4] = "abc";
    // A size of 0 is the exception: the result is 0, not the 5 characters the number would take.
    EXPECT_EQ(snprintf_zero(buf, 0, "%d", 12345), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(StrUtilBounded, NewstrMakesSizedCopy)
{
    char *s = newstr("hello");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello");
    // Five characters and the terminator; the copy is a sysmem block, so its size can be asked
    // for.
    EXPECT_GE(sysmem_ptrsize(s), 6u);
    freestring(s);
    EXPECT_EQ(newstr(nullptr), nullptr);
    // Longer than any debugger message: formatted and cut without harm.
    debug_printf("%s", std::string(1000, 'd').c_str());
}

TEST(StrUtilCase, AsciiOnlyAndHighBytesUntouched)
{
    // Covers each byte value, so that letters outside A to Z and a to z are shown to pass through.
    // The two cases lie 32 apart: A is 65 and a is 97.
    for (long c = 0; c < 256; ++c) {
        bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        EXPECT_EQ(char_isupper(c), upper ? 1 : 0) << c;
        EXPECT_EQ(char_islower(c), lower ? 1 : 0) << c;
        EXPECT_EQ(char_tolower(c), upper ? c + 32 : c) << c;
        EXPECT_EQ(char_toupper(c), lower ? c - 32 : c) << c;
    }
    // The escape \xE9 ends at z because z is no hex digit; a letter from a to f in that place
    // would be read as part of the escape.
    char s[] = "AbC\xC9\xE9z1";
    lower_string(s);
    EXPECT_STREQ(s, "abc\xC9\xE9z1");
    upper_string(s);
    EXPECT_STREQ(s, "ABC\xC9\xE9Z1");
    char d[16];
    EXPECT_EQ(lowstrcpy(d, "MiXed\xC9"), d);
    EXPECT_STREQ(d, "mixed\xC9");
}

TEST(StrUtilCase, CaseBlindComparison)
{
    struct Case {
        const char *a, *b;
        long expected;
    } cases[] = {
        {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "AB", 1},  {"abd", "ABC", 1},
        {"", "", 0},       {"", "a", -1},     {"Zeta", "alpha", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stringcasecmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Only the sign of lowstrcmp is relied on, so it is reduced to -1, 0 or 1 first;
        // stringcasecmp must give exactly those values.
        long low = lowstrcmp(c.a, c.b);
        EXPECT_EQ((low > 0) - (low < 0), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(StrUtilEdit, InPlaceEdits)
{
    char a[] = " a b  c ";
    despace(a);
    EXPECT_STREQ(a, "abc");

    struct Trail {
        const char *in, *out;
        // The index of the last character left. The first character is kept even when it is a
        // space, so three spaces become one and the index is 0.
        long last;
    } trails[] = {{"ab  ", "ab", 1}, {"   ", " ", 0}, {"x", "x", 0}, {"a b", "a b", 2}};
    for (const auto &t : trails) {
        char buf[16];
        std::strcpy(buf, t.in);
        EXPECT_EQ(eattrailingspaces(buf), t.last) << '"' << t.in << '"';
        EXPECT_STREQ(buf, t.out);
    }

    struct Pair {
        // Zeros are cut from the end without looking for a decimal point, so "10" becomes "1". The
        // first character stays, and so does a bare point.
        const char *in, *out;
    } zeros[] = {{"1.500", "1.5"}, {"000", "0"}, {"10", "1"}, {"2.", "2."}};
    for (const auto &z : zeros) {
        char buf[16];
        std::strcpy(buf, z.in);
        truncate_zeros(buf);
        EXPECT_STREQ(buf, z.out) << z.in;
    }

    // The results fit one character cut from the end for each opening bracket, whatever that
    // character is: "[[x]" loses both "]" and "x" and ends up empty.
    Pair brackets[] = {{"[[a]]", "a"}, {"[abc]", "abc"}, {"abc", "abc"}, {"[", ""}, {"[[x]", ""}};
    for (const auto &b : brackets) {
        char buf[16];
        std::strcpy(buf, b.in);
        debracket(buf);
        EXPECT_STREQ(buf, b.out) << b.in;
    }
}

TEST(StrUtilQuote, QuotestringOnlyQuotesWhiteSpace)
{
    const char *plain = "nospace";
    // Compares pointers: text that needs no quotes comes back as the caller's own string, not as a
    // copy, so the result lives only as long as the argument.
    EXPECT_EQ(quotestring(plain), plain);
    EXPECT_STREQ(quotestring("a b"), "\"a b\"");
    EXPECT_STREQ(quotestring("tab\there"), "\"tab\there\"");

    // White space is looked for in the first 2,045 characters only.
    std::string late(3000, 'x');
    // Index 2046 is the 2,047th character, past the searched range of 0 to 2044, so the text comes
    // back unquoted.
    late[2046] = ' ';
    EXPECT_EQ(quotestring(late.c_str()), late.c_str());

    // A long text is cut to 2,045 characters inside the quotes.
    std::string early(3000, 'y');
    early[0] = ' ';
    const char *q = quotestring(early.c_str());
    // 2,045 characters and two quotes, which puts the closing quote at index 2046.
    ASSERT_EQ(std::strlen(q), 2047u);
    EXPECT_EQ(q[0], '"');
    EXPECT_EQ(q[2046], '"');
}

TEST(StrUtilQuote, QuotestringResultIsPerThread)
{
    const char *mine = quotestring("main thread");
    std::string other;
    // The result is copied into a std::string inside the thread, because the thread's own storage
    // may be gone after the join.
    std::thread t([&] { other = quotestring("other thread"); });
    t.join();
    EXPECT_EQ(other, "\"other thread\"");
    EXPECT_STREQ(mine, "\"main thread\"");
}

TEST(StrUtilQuote, QuotestringCopyForms)
{
    struct Case {
        const char *src;
        long nested;
        const char *expected;
    } cases[] = {
        {"abc", 0, "abc"},
        {"abc", 1, "\"abc\""},
        {"a b", 0, "\"a b\""},
        {"a b", 1, "\"\\\"a b\\\"\""},
        {"", 0, ""},
    };
    // Nesting adds one more level: a b is quoted for its space, then those quotes are escaped and
    // the whole is wrapped again. The text abc needs no inner quotes, so it is wrapped once.
    for (const auto &c : cases) {
        char buf[64];
        quotestring_copy(c.src, buf, c.nested);
        EXPECT_STREQ(buf, c.expected) << c.src << " nested " << c.nested;
    }
}

TEST(StrUtilPascal, LengthPrefixedStrings)
{
    // One length byte and up to 255 characters. The length takes the place of a terminator, hence
    // the memcmp on the bytes after it.
    unsigned char p[256];
    ctopcpy(p, "hello");
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(std::memcmp(p + 1, "hello", 5), 0);

    std::string big(300, 'z');
    ctopcpy(p, big.c_str());
    // A single byte cannot hold 300, so the text is cut to 255.
    EXPECT_EQ(p[0], 255);

    unsigned char q[256];
    // The source comes first here, while ctopcpy and ptoccpy take the destination first.
    pstrcpy(p, q);
    EXPECT_EQ(pstrcmp(p, q), 0);

    char c[300];
    ptoccpy(c, q);
    EXPECT_EQ(std::string(c), std::string(255, 'z'));

    auto pstr = [](const char *s) {
        std::vector<unsigned char> v(1, static_cast<unsigned char>(std::strlen(s)));
        v.insert(v.end(), s, s + std::strlen(s));
        return v;
    };
    // The sign is the reverse of strcmp: the result is -1 when the first string sorts later, as
    // with "abd" against "abc", or is the longer of two that otherwise match.
    struct Case {
        const char *a, *b;
        long expected;
    } cases[] = {
        {"abc", "abc", 0}, {"abd", "abc", -1}, {"abc", "abd", 1},
        {"abcd", "abc", -1}, {"abc", "abcd", 1}, {"", "", 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(pstrcmp(pstr(k.a).data(), pstr(k.b).data()), k.expected) << k.a << " vs " << k.b;
}

TEST(StrUtilMisc, FourCharCodesAndRounding)
{
    // The highest byte is the first character: 0x54, 0x45, 0x58, 0x54 reads T, E, X, T.
    EXPECT_STREQ(OSTypeString(0x54455854), "TEXT");
    EXPECT_STREQ(OSTypeString(0x6B697662), "kivb");

    // Truncation goes toward zero and halves round away from it, so -2.5 gives -2 and -3.
    struct Case {
        double x, trunc, round;
    } cases[] = {
        {2.5, 2, 3}, {-2.5, -2, -3}, {2.49, 2, 2}, {-2.7, -2, -3}, {0.5, 0, 1}, {-0.4, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kiv_trunc(c.x), c.trunc) << c.x;
        EXPECT_EQ(kiv_round(c.x), c.round) << c.x;
    }
}

std::vector<t_int32> draws(t_int32 seed, int n)
{
    // The table, the last value and the seed (taken by value) are the generator's whole state
    // here. They start afresh in each call, so equal seeds must give equal runs.
    t_int32 table[RAND_TABLE_SIZE] = {};
    t_int32 y = 0;
    std::vector<t_int32> out;
    for (int i = 0; i < n; ++i)
        out.push_back(ran1s(&seed, table, &y));
    return out;
}

TEST(StrUtilRandom, KnownOutputsFromSeedOne)
{
    // Pinned values: a change to the arithmetic or to how the table is used shows up here, even if
    // the output still looks random.
    const std::vector<t_int32> expected = {893351816, 197493099, 1624379149, 1137522503, 1998097157};
    EXPECT_EQ(draws(1, 5), expected);
    EXPECT_EQ(draws(1, 5), expected);
    // A seed of 0 starts as 1, a negative seed as its negation.
    EXPECT_EQ(draws(0, 5), expected);
    EXPECT_EQ(draws(-1, 5), expected);
}

TEST(StrUtilRandom, DegenerateSeedsStillProduceValues)
{
    // A seed equal to the modulus (or the most negative seed) must not lock
    // the generator at 0 or overflow.
    for (t_int32 seed : {t_int32{2147483647}, t_int32{INT32_MIN}, t_int32{-2147483647}}) {
        // The modulus is 2147483647, so valid values run from 1 to 2147483646. Negating
        // -2147483647 lands on the modulus, and INT32_MIN has no positive counterpart in 32 bits.
        auto v = draws(seed, 200);
        for (t_int32 x : v) {
            EXPECT_GE(x, 1) << seed;
            EXPECT_LE(x, 2147483646) << seed;
        }
        EXPECT_NE(v[0], v[1]) << seed;
    }
}

TEST(StrUtilRandom, RerandStaysInRangeAcrossThreads)
{
    rand_setseed(12345);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock; they are read only
    // after the joins.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&bad, t] {
            for (int i = 0; i < 20000; ++i) {
                long v = rerand();
                if (v < 1 || v > 2147483646)
                    ++bad[t];
            }
        });
    for (auto &t : threads)
        t.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
    rand_setseed(0); // seeds from the tick count
    // The tick count makes the values differ between runs, so only the lower bound and a change
    // from one draw to the next can be checked.
    long a = rerand(), b = rerand();
    EXPECT_GE(a, 1);
    EXPECT_NE(a, b);
}

} // namespace

} // namespace KIV_TEST_UNIT
