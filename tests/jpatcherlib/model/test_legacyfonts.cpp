// Legacy font numbers and names, the import scale, legacy text and 80-bit
// extended floats.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/legacyfonts.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// The two directions are separate mappings and need not agree: number 0 gives "Arial", but "arial"
// gives 139. An unknown number falls back to Arial, while an unknown name gives -1.
TEST(LegacyFonts, NumbersAndNamesFollowTheBuiltInTable)
{
    fontinfo_init();
    const struct {
        long number;
        const char *name;
    } byNumber[] = {
        {0, "Arial"},         {2, "Times New Roman"}, {3, "Geneva"},         {4, "Courier New"},
        {11, "Wingdings"},    {12, "Baskerville Old Face"}, {23, "Symbol"}, {127, "Arial"},
        {128, "MS Serif"},    {150, "Arial Rounded MT Bold"}, {315, "WST_Span"}, {12077, "Arial Black"},
        {316, "Arial"},       {-5, "Arial"}, // unknown: falls back
    };
    for (const auto &c : byNumber)
        EXPECT_STREQ(fontinfo_getname(c.number)->name, c.name) << c.number;

    const struct {
        const char *name;
        long number;
    } byName[] = {
        {"arial", 139},  {"Times New Roman", 140}, {"COURIER NEW", 141}, {"courier new", 141},
        {"Arial Black", 12077}, {"geneva", 3},     {"No Such Face", -1}, {"ms sans serif", 133},
    };
    // Lookup by name ignores case: "COURIER NEW" and "courier new" both give 141.
    for (const auto &c : byName)
        EXPECT_EQ(fontinfo_getnumber(gensym(c.name)), c.number) << c.name;

    EXPECT_STREQ(fontinfo_lowersym(gensym("MiXeD Case"))->name, "mixed case");
    EXPECT_DOUBLE_EQ(fontinfo_getsize(10), 10.0);
    EXPECT_EQ(fontinfo_getnumber(nullptr), -1);
}

TEST(LegacyFonts, AddedEntriesReplaceBothMappings)
{
    std::string longName(3000, 'Q'); // names of any length
    EXPECT_EQ(fontinfo_add(nullptr, 9001, gensym(longName.c_str())), 0);
    // Found through its lower-case form, while the name read back below keeps the capitals it was
    // added with.
    EXPECT_EQ(fontinfo_getnumber(gensym(std::string(3000, 'q').c_str())), 9001);
    EXPECT_EQ(fontinfo_getname(9001)->name, longName);
    fontinfo_add(nullptr, 9002, gensym("Kivface"));
    fontinfo_add(nullptr, 9003, gensym("kivface"));
    // Both spellings share one key when case is ignored, so the later add wins the name. Number
    // 9002 keeps its own entry and still gives "Kivface".
    EXPECT_EQ(fontinfo_getnumber(gensym("KIVFACE")), 9003);
    EXPECT_STREQ(fontinfo_getname(9002)->name, "Kivface");

    t_fontinfo *e = fontinfo_new();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, -1);
    EXPECT_STREQ(e->name->name, "");
    fontinfo_free(e);
}

TEST(LegacyFonts, LegacyTextBecomesUtf8)
{
    kivtest::PostCapture posts;
    char *out = nullptr;
    // MacRoman 0x8E is e acute.
    ASSERT_EQ(fontinfo_convert(nullptr, "caf\x8E", 4, 0, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // A converted text belongs to the caller and is released with sysmem_freeptr.
    sysmem_freeptr(out);
    // Back through MacRoman and read as Latin-1: 0x8E is a control there.
    ASSERT_EQ(fontinfo_reconvert(nullptr, "caf\xC3\xA9", 5, 0, &out), 0);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    sysmem_freeptr(out);
    EXPECT_TRUE(posts.texts().empty());

    // An unknown encoding fails, and out still holds the pointer freed above, so the null below
    // shows that it is written on failure too. One message is posted, where the good conversions
    // posted none.
    EXPECT_NE(fontinfo_convert(nullptr, "abc", 3, 12345, &out), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_NE(posts.texts()[0].find("converting text"), std::string::npos);
}

std::vector<int> bytesOf(double v)
{
    unsigned char b[10];
    double_to_ieee_80(b, v);
    return std::vector<int>(b, b + 10);
}

// The first two bytes hold the sign and an exponent biased by 16383; the other eight are the
// mantissa with its integer bit written out. For 44100 the exponent is 0x400E, or 16398, which
// gives 15, and the mantissa starts with 0xAC44, which is 44100 itself.
TEST(Ieee80, KnownRatesConvertBothWays)
{
    const struct {
        double value;
        std::vector<int> bytes;
    } cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {0.5, {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-2.0, {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bytesOf(c.value), c.bytes) << c.value;
        unsigned char b[10];
        for (int i = 0; i < 10; i++)
            b[i] = static_cast<unsigned char>(c.bytes[i]);
        EXPECT_EQ(ieee_80_to_double(b), c.value == 0 ? 0.0 : c.value);
    }
    unsigned char negzero[10] = {0x80};
    double nz = ieee_80_to_double(negzero);
    EXPECT_EQ(nz, 0.0);
    // Needed because -0.0 == 0.0 is true. Reading keeps the sign of zero, although writing -0.0
    // gives ten zero bytes.
    EXPECT_TRUE(std::signbit(nz));
}

TEST(Ieee80, PowersOfTwoAndOtherDoublesRoundTripExactly)
{
    // A logarithm-based exponent is off by one at some powers of two.
    for (int e = -1022; e <= 1023; e++) {
        // The loop covers the exponents of all normal doubles; each power of two has only the
        // integer bit set in its mantissa.
        double v = std::ldexp(1.0, e);
        unsigned char b[10];
        double_to_ieee_80(b, v);
        ASSERT_EQ(b[2], 0x80) << e; // the integer bit is set
        ASSERT_EQ(ieee_80_to_double(b), v) << e;
    }
    // A double has 53 significant bits and the extended format 64, so exact equality can be asked
    // for, even of 0.1 and the largest double.
    for (double v : {3.0, 22050.0, 96000.0, 0.1, 1e-300, 1.7976931348623157e308, -12345.678}) {
        unsigned char b[10];
        double_to_ieee_80(b, v);
        EXPECT_EQ(ieee_80_to_double(b), v) << v;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
