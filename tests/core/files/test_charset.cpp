/*
 * Checks text conversion between UTF-8, MacRoman, UTF-16 and several other named encodings, mostly
 * through tables of bytes with the expected answers. Texts are built from byte lists, passed with
 * a length where zeros may occur, and printed as hex when a check fails. Blocks handed back by the
 * converters belong to the caller and are released with sysmem_freeptr, while symbol conversions
 * return shared symbols that are compared by address. Each test runs after obex_init and
 * charset_init, in that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/charset.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

class Charset : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        charset_init();
    }
};

// Takes numbers instead of a literal because a \x escape swallows the hex digits after it, and
// because a zero inside a literal would end the string.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

std::string hex(const char *p, long n)
{
    std::string s;
    char buf[4];
    for (long i = 0; i < n; ++i) {
        // Without the unsigned cast a negative char would be widened and print as FFFFFFE9 instead
        // of E9, which the buffer would cut short.
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", (unsigned char)p[i]);
        s += buf;
    }
    return s;
}

bool posted(const kivtest::PostCapture &cap, const std::string &text)
{
    for (const auto &t : cap.texts())
        if (t.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(Charset, Utf8ValidityAndPlainTable)
{
    struct Case {
        std::string text;
        long length; // -1: up to the terminator
        long valid;
        long plain;
    };
    // A zero as the last counted byte is accepted, as in 61 62 63 00, but one with more text
    // behind it makes the string invalid. The plain flag is judged apart from validity: 61 62 00
    // 63 has no byte above 0x7F and stays plain while being refused.
    const Case cases[] = {
        {"abc", -1, 1, 1},
        {"", -1, 1, 1},
        {bytes({0xC3, 0xA9}), 2, 1, 0},
        {bytes({0xE0, 0xA0, 0x80}), 3, 1, 0},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 1, 0},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, 1, 0},  // U+10FFFF
        {bytes({0xED, 0x9F, 0xBF}), 3, 1, 0},        // U+D7FF
        {bytes({0xC0, 0x80}), 2, 0, 0},
        {bytes({0xE9}), 1, 0, 0},
        {bytes({0x61, 0x62, 0x63, 0x00}), 4, 1, 1},
        {bytes({0x61, 0x62, 0x00, 0x63}), 4, 0, 1},
        // strict UTF-8: overlongs, surrogates and values past U+10FFFF
        {bytes({0xE0, 0x80, 0xAF}), 3, 0, 0},
        {bytes({0xF0, 0x80, 0x80, 0xAF}), 4, 0, 0},
        {bytes({0xED, 0xA0, 0x80}), 3, 0, 0},
        {bytes({0xED, 0xBF, 0xBF}), 3, 0, 0},
        {bytes({0xF4, 0x90, 0x80, 0x80}), 4, 0, 0},
        {bytes({0xF5, 0x80, 0x80, 0x80}), 4, 0, 0},
        // truncated characters, at the length and at the terminator
        {bytes({0xC3, 0xA9}), 1, 0, 0},
        {bytes({0xE2, 0x82}), -1, 0, 0},
        {bytes({0xC3, 0x41}), 2, 0, 0},
        {bytes({0x80}), 1, 0, 0},
    };
    for (const Case &c : cases) {
        long plain = -7;
        EXPECT_EQ(charset_isvalidutf8(c.text.c_str(), c.length, &plain), c.valid) << hex(c.text.data(), (long)c.text.size());
        EXPECT_EQ(plain, c.plain) << hex(c.text.data(), (long)c.text.size());
    }
    long plain = -7;
    // A null text is not valid and leaves the plain flag as it was, here still -7.
    EXPECT_EQ(charset_isvalidutf8(nullptr, -1, &plain), 0);
    EXPECT_EQ(plain, -7);
}

TEST_F(Charset, WhichEncodingTable)
{
    struct Case {
        std::string text;
        const char *encoding;
    };
    // The three long texts begin with 0xE9 followed by a letter, which is not UTF-8, so they come
    // out as macroman unless a zero byte is noticed first.
    std::string late50(50, 'a');
    late50[44] = 0; // inside the last 10 bytes: never inspected
    late50[45] = 'b';
    late50[0] = (char)0xE9;
    std::string early30(30, 'a');
    early30[0] = (char)0xE9;
    // An odd offset is the high byte of a little-endian pair, so a zero here reads as utf-16le,
    // just as in 61 00 62 00.
    early30[21] = 0; // 9 bytes left, above the limit of 3
    std::string last30 = early30;
    last30[21] = 'a';
    last30[28] = 0; // only 2 bytes left: not inspected
    const Case cases[] = {
        {bytes({0xFF, 0xFE, 0x41, 0x42}), "utf-16le"},
        {bytes({0xFE, 0xFF, 0x41, 0x42}), "utf-16be"},
        {bytes({0x61, 0x00, 0x62, 0x00}), "utf-16le"},
        {bytes({0x00, 0x61, 0x00, 0x62}), "utf-16be"},
        {bytes({0x00, 0x00, 0x61, 0x62}), "macroman"},
        {"caf" + bytes({0xE9}) + " au lait", "macroman"},
        {"plain ascii text", "utf-8"},
        {"caf" + bytes({0xC3, 0xA9}), "utf-8"},
        {bytes({0xE9}), "macroman"},
        {late50, "macroman"},
        {early30, "utf-16le"},
        {last30, "macroman"},
    };
    for (const Case &c : cases) {
        t_symbol *s = charset_whichencoding(c.text.data(), (long)c.text.size(), nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, c.encoding) << hex(c.text.data(), (long)c.text.size());
    }
}

TEST_F(Charset, CountAndStep)
{
    struct Case {
        std::string text;
        long chars;
    };
    // A byte that cannot start a character counts as one character by itself, so 80 FF gives 2.
    const Case cases[] = {
        {"abc", 3},
        {bytes({0xE0, 0xA0, 0x80}), 1},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 1},
        {"a" + bytes({0xC3, 0xA9}) + "b", 3},
        {bytes({0x80, 0xFF}), 2},
        {bytes({0xF0, 0x9F}), 1}, // cut short: the terminator is never passed
        {"", 0},
    };
    for (const Case &c : cases) {
        long n = -1;
        EXPECT_EQ(charset_utf8_count(c.text.c_str(), &n), c.chars) << hex(c.text.data(), (long)c.text.size());
        EXPECT_EQ(n, (long)c.text.size());
        long moved = -1;
        // Five steps more than there are characters: the walk has to stop at the terminator and
        // report just the bytes it crossed.
        const char *end = charset_utf8_offset(c.text.c_str(), c.chars + 5, &moved);
        EXPECT_EQ(end, c.text.c_str() + c.text.size());
        EXPECT_EQ(moved, (long)c.text.size());
    }
    // The characters start at offsets 0, 1, 4 and 8, and the terminator is at 9.
    std::string t = "x" + bytes({0xE0, 0xA0, 0x80}) + bytes({0xF0, 0x9F, 0x98, 0x80}) + "y";
    long moved = 0;
    const char *p = charset_utf8_offset(t.c_str(), 2, &moved);
    EXPECT_EQ(moved, 4);
    EXPECT_EQ(charset_utf8_offset(p, 1, &moved), t.c_str() + 8);
    EXPECT_EQ(moved, 4);
    // Backwards from the end, one step crosses y and the next the four-byte character, so the
    // pointer lands on 4 and the distance is negative.
    EXPECT_EQ(charset_utf8_offset(t.c_str() + 9, -2, &moved), t.c_str() + 4);
    EXPECT_EQ(moved, -5);
    long n = 9;
    EXPECT_EQ(charset_utf8_count(nullptr, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(charset_utf8_offset(nullptr, 1, nullptr), nullptr);
}

TEST_F(Charset, MacRomanTableBothWays)
{
    // Every high byte goes to UTF-8 and back unchanged.
    std::string all;
    // Starts at 1 since a zero would end the text when the length is given as -1.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    long n = 0;
    char *u = charset_macromantoutf8(all.c_str(), -1, &n);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(charset_isvalidutf8(u, n, nullptr), 1);
    long back = 0;
    char *m = charset_utf8tomacroman(u, n, &back);
    ASSERT_NE(m, nullptr);
    // The terminator comes back along with the 255 characters, 256 bytes in all.
    EXPECT_EQ(std::string(m, back), all + '\0');
    sysmem_freeptr(u);
    sysmem_freeptr(m);

    // Bytes where our table and other tables differ.
    struct Known {
        int byte;
        std::string utf8;
    };
    const Known known[] = {
        {0x8E, bytes({0xC3, 0xA9})},       // é
        {0xDB, bytes({0xE2, 0x82, 0xAC})}, // euro sign
        {0xC6, bytes({0xE2, 0x88, 0x86})}, // increment
        {0xBD, bytes({0xCE, 0xA9})},       // omega
        {0xF0, bytes({0xEF, 0xA3, 0xBF})}, // private use
        {0xCA, bytes({0xC2, 0xA0})},       // no-break space
        {0xFF, bytes({0xCB, 0x87})},       // caron
    };
    for (const Known &k : known) {
        // There is no terminator behind this byte, so the converter must go by the length of 1;
        // the resulting length counts the converted bytes alone.
        char in[1] = {static_cast<char>(k.byte)};
        long len = 0;
        char *out = charset_macromantoutf8(in, 1, &len);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, len), k.utf8) << std::hex << k.byte;
        sysmem_freeptr(out);
    }
}

TEST_F(Charset, ConvertersByName)
{
    struct Case {
        const char *from;
        std::string in;
        const char *to;
        long result;
        std::string out; // zero-terminated by charset_convert
    };
    // Plain utf-16 is written big-endian without a byte order mark: ab becomes 00 61 00 62, then
    // the terminator. An input with its own closing zero, as in the first case, has it converted
    // and gets no second one.
    const Case cases[] = {
        {"utf-8", bytes({0x63, 0x61, 0x66, 0xC3, 0xA9, 0x00}), "macroman", 0, bytes({0x63, 0x61, 0x66, 0x8E, 0x00})},
        {"macroman", bytes({0x63, 0x8E}), "utf-8", 0, bytes({0x63, 0xC3, 0xA9, 0x00})},
        // a result already ending in a zero byte gets no terminator
        {"macroman", bytes({0x8E}), "utf-16le", 0, bytes({0xE9, 0x00})},
        {"utf-16le", bytes({0xAC, 0x20}), "macroman", 0, bytes({0xDB, 0x00})},
        {"utf-8", "ab", "utf-16", 0, bytes({0x00, 0x61, 0x00, 0x62, 0x00})},
        {"iso-8859-1", bytes({0xE9}), "utf-8", 0, bytes({0xC3, 0xA9, 0x00})},
        {"ms-ansi", bytes({0x80}), "utf-8", 0, bytes({0xE2, 0x82, 0xAC, 0x00})},
        {"utf-8", bytes({0xE3, 0x81, 0x82}), "shift_jis", 0, bytes({0x82, 0xA0, 0x00})},
        {"utf-8", bytes({0xE2, 0x98, 0x83}), "macroman", -1, ""}, // snowman: MacRoman lacks it
        {"utf-8", bytes({0xC3, 0xA9}), "us-ascii", -1, ""},
        {"utf-8", bytes({0xC3}), "utf-16le", -1, ""}, // truncated input
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that a message from an earlier failure cannot satisfy
        // this one.
        kivtest::PostCapture cap;
        char *out = nullptr;
        long len = 0;
        long r = charset_convert(gensym(c.from), c.in.data(), (long)c.in.size(), gensym(c.to), &out, &len);
        EXPECT_EQ(r, c.result) << c.from << " -> " << c.to;
        if (r == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(hex(out, len), hex(c.out.data(), (long)c.out.size())) << c.from << " -> " << c.to;
            sysmem_freeptr(out);
        } else {
            EXPECT_TRUE(posted(cap, "charset: error")) << cap.log();
        }
    }
}

TEST_F(Charset, ConverterObjectsAndBadNames)
{
    {
        kivtest::PostCapture cap;
        EXPECT_EQ(charset_converter_new(gensym("ebcdic"), gensym("utf-8")), nullptr);
        EXPECT_EQ(charset_converter_new(nullptr, gensym("utf-8")), nullptr);
        EXPECT_TRUE(posted(cap, "charset: could not create new converter (bad or no character set supplied)"));
        char *out = nullptr;
        long len = 0;
        // The exact error value is left open; what counts is that no block is handed out.
        EXPECT_NE(charset_convert(gensym("klingon"), "a", 1, gensym("utf-8"), &out, &len), 0);
        EXPECT_EQ(out, nullptr);
    }
    // Made by name in "nobox"; "convert" gives an unterminated block of exactly the bytes.
    void *x = object_new(CLASS_NOBOX, gensym("charset_converter"), gensym("utf-8"), gensym("utf-16be"));
    ASSERT_NE(x, nullptr);
    char *out = nullptr;
    long len = 0;
    EXPECT_EQ(charset_converter_convert(static_cast<t_charset_converter *>(x), "hi", 2, &out, &len), 0);
    EXPECT_EQ(hex(out, len), "00 68 00 69");
    sysmem_freeptr(out);
    // A null input or a null place for the result is refused with -1.
    EXPECT_EQ(charset_converter_convert(static_cast<t_charset_converter *>(x), nullptr, 2, &out, &len), -1);
    EXPECT_EQ(charset_converter_convert(static_cast<t_charset_converter *>(x), "hi", 2, nullptr, &len), -1);
    object_free(x);

    // A known name comes back as its own symbol, and the comparison is case-sensitive.
    EXPECT_EQ(charset_encoding_checkvalid(gensym("shift_jis")), gensym("shift_jis"));
    EXPECT_EQ(charset_encoding_checkvalid(gensym("UTF-8")), nullptr);
    EXPECT_STREQ(charset_encoding_sym2enc(gensym("utf-16")), "UTF-16BE");
}

TEST_F(Charset, SymbolConversions)
{
    t_symbol *plain = gensym("plain");
    // gensym gives one symbol per name, so equal pointers mean equal text, and ASCII needs no new
    // symbol.
    EXPECT_EQ(charset_utf8tomacroman_sym(plain), plain);
    EXPECT_EQ(charset_macromantoutf8_sym(plain), plain);

    t_symbol *utf = gensym("caf\xC3\xA9");
    // 0x8E is é in MacRoman, but in UTF-8 it is a continuation byte that cannot follow the letter
    // f.
    t_symbol *mac = gensym("caf\x8E");
    EXPECT_EQ(charset_utf8tomacroman_sym(utf), mac);
    EXPECT_EQ(charset_macromantoutf8_sym(mac), utf);
    // Not UTF-8: left alone on the way to MacRoman.
    EXPECT_EQ(charset_utf8tomacroman_sym(mac), mac);
    // A character MacRoman lacks: the symbol itself.
    t_symbol *snow = gensym("\xE2\x98\x83");
    kivtest::PostCapture cap;
    EXPECT_EQ(charset_utf8tomacroman_sym(snow), snow);
}

TEST_F(Charset, Utf16PassThrough)
{
    long units = 0;
    unsigned short *w = charset_utf8tounicode("a\xC3\xA9", &units);
    ASSERT_NE(w, nullptr);
    // Counts UTF-16 units without the terminator: three bytes of UTF-8 make two units.
    EXPECT_EQ(units, 2);
    EXPECT_EQ(w[0], 'a');
    EXPECT_EQ(w[1], 0xE9);
    long size = 0;
    // A length of 0 means up to the zero unit, so the block made above has to end in one.
    char *u = charset_unicodetoutf8(w, 0, &size);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "a\xC3\xA9");
    sysmem_freeptr(u);
    sysmem_freeptr(w);
}

} // namespace

} // namespace KIV_TEST_UNIT
