// UTF-8 and UTF-16 conversion with composition to normal form C.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks the conversions between UTF-8 and UTF-16 and the composition of base letters with
// combining marks, mostly by running tables of input and expected output. Results come back in
// blocks that the test frees with sysmem_freeptr. The sizes reported for UTF-8 are those of the
// block and not of the text: three bytes for each UTF-16 unit of the composed text, plus one for
// the terminator. PostCapture collects what the converters post, so that bad input can be told
// from good.
const char *const kNotUtf8 = "Attempting to convert non UTF-8 characters";

// Copies exactly n units, leaving out the terminator, which the tests check on its own.
std::vector<unsigned short> units(const unsigned short *p, long n)
{
    return std::vector<unsigned short>(p, p + n);
}

TEST(Unicode, ConformComposesOnlyNonAsciiUtf8)
{
    struct Case {
        const char *text;
        // Counts bytes, and what lies beyond it is ignored: "abc\xC3\xA9" with 3 is judged as
        // plain ASCII.
        long len;
        long result;
        const char *composed; // when result is 1
        // Block size from the units after composing: "caf\xC3\xA9" is four units, so 4 * 3 + 1 =
        // 13.
        long size;
    } cases[] = {
        {"e\xCC\x81", 3, 1, "\xC3\xA9", 4},              // e + combining acute -> one unit
        {"caf\xC3\xA9", 5, 1, "caf\xC3\xA9", 13},         // already composed, still copied
        {"A\xCC\x8A" "B", 4, 1, "\xC3\x85" "B", 7},      // A + ring -> two units
        {"abc", 3, 0, nullptr, 0},                       // pure ASCII
        {"abc\xC3\xA9", 3, 0, nullptr, 0},               // high bytes beyond len
        {"caf\xE9", 4, 0, nullptr, 0},                   // not UTF-8
        {"", 0, 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        long size = -1;
        EXPECT_EQ(kivstring_conform(c.text, c.len, &out, &size), c.result) << c.text;
        if (c.result) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.composed);
            EXPECT_EQ(size, c.size) << c.text;
            EXPECT_EQ(static_cast<long>(sysmem_ptrsize(out)), size);
            sysmem_freeptr(out);
        } else {
            // A result of 0 leaves the caller's pointer as it was, so there is nothing to free.
            EXPECT_EQ(out, nullptr) << c.text;
        }
    }
    long size = 0;
    EXPECT_EQ(kivstring_conform("\xC3\xA9", 2, nullptr, &size), 0);
    char *out = nullptr;
    EXPECT_EQ(kivstring_conform(nullptr, 4, &out, &size), 0);
}

TEST(Unicode, ConformFromStringObject)
{
    juce::String plain("abc");
    char *out = nullptr;
    long size = 0;
    // Unlike kivstring_conform, the string object form also converts pure ASCII: three units give
    // a block of 3 * 3 + 1 = 10 bytes.
    ASSERT_EQ(kivstring_conform_cfstring(&plain, &out, &size), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(size, 10);
    sysmem_freeptr(out);

    juce::String decomposed = juce::String::fromUTF8("o\xCC\x88");
    ASSERT_EQ(kivstring_conform_cfstring(&decomposed, &out, &size), 1);
    EXPECT_STREQ(out, "\xC3\xB6");
    sysmem_freeptr(out);

    EXPECT_EQ(kivstring_conform_cfstring(nullptr, &out, &size), 0);
    EXPECT_EQ(kivstring_conform_cfstring(&plain, nullptr, &size), 0);
}

TEST(Unicode, Utf8ToUnicodeValidText)
{
    kivtest::PostCapture capture;
    struct Case {
        const char *text;
        // A character above U+FFFF becomes two units: U+1F600 less 0x10000 is 0xF600, whose upper
        // ten bits give 0xD83D and lower ten 0xDE00.
        std::vector<unsigned short> expected;
    } cases[] = {
        {"h\xC3\xA9llo", {'h', 0xE9, 'l', 'l', 'o'}},
        {"\xF0\x9F\x98\x80!", {0xD83D, 0xDE00, '!'}},
        {"", {}},
    };
    for (const auto &c : cases) {
        long len = -1;
        unsigned short *u = UTF8ToUnicode(c.text, &len);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(len, static_cast<long>(c.expected.size()));
        EXPECT_EQ(units(u, len), c.expected);
        // The terminator follows the text and is not counted in len.
        EXPECT_EQ(u[len], 0);
        sysmem_freeptr(u);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Unicode, Utf8ToUnicodeMarksBadBytesAndPostsOnce)
{
    kivtest::PostCapture capture;
    long len = -1;
    // 0xE9 announces a sequence that the space does not continue, so it alone becomes "*" and the
    // space is kept. 0xFF and 0xFE cannot occur in UTF-8 and get one mark each.
    unsigned short *u = UTF8ToUnicode("caf\xE9 \xFF\xFE", &len);
    ASSERT_NE(u, nullptr);
    std::vector<unsigned short> expected = {'c', 'a', 'f', '*', ' ', '*', '*'};
    EXPECT_EQ(units(u, len), expected);
    EXPECT_EQ(u[len], 0);
    sysmem_freeptr(u);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].kind, POSTKIND_ERROR);
    EXPECT_EQ(capture.lines()[0].text, kNotUtf8);

    // Emptied so that the count below covers the null text alone, which posts the same error yet
    // still gives a block to free.
    capture.clear();
    u = UTF8ToUnicode(nullptr, &len);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(u[0], 0);
    sysmem_freeptr(u);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, kNotUtf8);
}

TEST(Unicode, UnicodeToUtf8ComposesAndSizes)
{
    struct Case {
        std::vector<unsigned short> text;
        // Number of units to read; 0 means up to the terminator.
        long len;
        const char *expected;
        // Follows the composed text: "e" and U+0301 join into one unit, so 4, while a surrogate
        // pair stays two units, so 7.
        long size;
    } cases[] = {
        {{'e', 0x301, 0}, 0, "\xC3\xA9", 4},
        {{'a', 'b', 'c', 'd', 0}, 2, "ab", 7},
        {{0xD83D, 0xDE00, 0}, 0, "\xF0\x9F\x98\x80", 7},
        {{0}, 0, "", 1},
    };
    for (const auto &c : cases) {
        long size = -1;
        char *s = UnicodeToUTF8(c.text.data(), c.len, &size);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.expected);
        EXPECT_EQ(size, c.size);
        sysmem_freeptr(s);
    }
    long size = 0;
    EXPECT_EQ(UnicodeToUTF8(nullptr, 3, &size), nullptr);
}

TEST(Unicode, UnpairedSurrogatesFitTheirBlock)
{
    // Each lone surrogate becomes U+FFFD, three bytes of UTF-8: the block must
    // hold three bytes per unit.
    std::vector<unsigned short> text = {0xD800, 0xDC00, 0xDC00, 0xD800, 'x', 0xD800};
    long size = 0;
    char *s = UnicodeToUTF8(text.data(), static_cast<long>(text.size()), &size);
    ASSERT_NE(s, nullptr);
    std::string expected = "\xF0\x90\x80\x80" "\xEF\xBF\xBD" "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD";
    EXPECT_EQ(std::string(s), expected);
    // The text takes 4 + 3 + 3 + 1 + 3 = 14 bytes, so the block needs at least 15 with the
    // terminator.
    EXPECT_GE(size, static_cast<long>(expected.size()) + 1);
    EXPECT_EQ(static_cast<long>(sysmem_ptrsize(s)), size);
    sysmem_freeptr(s);
}

TEST(Unicode, RoundTripThroughUtf16)
{
    // The literal is split before "e" because that letter would otherwise be read as another digit
    // of \x9F. The characters are already composed, so the way back changes nothing.
    const char *text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E";
    long len = 0;
    unsigned short *u = UTF8ToUnicode(text, &len);
    ASSERT_NE(u, nullptr);
    long size = 0;
    char *back = UnicodeToUTF8(u, len, &size);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);
    // The last character takes two units, which makes ten in all and a block of 31 bytes.
    EXPECT_EQ(size, len * 3 + 1);
    sysmem_freeptr(u);
    sysmem_freeptr(back);
}

} // namespace

} // namespace KIV_TEST_UNIT
