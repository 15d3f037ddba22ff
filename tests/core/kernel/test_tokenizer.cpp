/*
 * Checks how readatom and strtoatoms split text into typed atoms, under the current rules and the
 * older ones. Most inputs are rows of one table: tokens reads a row's text atom by atom, tag turns
 * each atom into a short string, and the joined string is compared with the expected one. The
 * remaining tests cover what a string cannot show: the read position, the token length limit, the
 * locale and null arguments. The choice of rules is a setting that outlives a call, so tests that
 * switch it put the earlier value back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/tokenizer.h"

namespace KIV_TEST_UNIT {

namespace {

// One atom as a short tag: L12, F1.5, S<text>, ;, ",", $1, D<text>.
std::string tag(const t_atom &a)
{
    char buf[64];
    switch (a.a_type) {
    case A_LONG: std::snprintf(buf, sizeof buf, "L%lld", (long long)a.a_w.w_long); return buf;
    // Seventeen significant digits tell any two different doubles apart, so a slightly wrong parse
    // fails. The F prefix keeps 3. (F3) distinct from the integer 3 (L3).
    case A_FLOAT: std::snprintf(buf, sizeof buf, "F%.17g", a.a_w.w_float); return buf;
    case A_SYM: return "S<" + std::string(a.a_w.w_sym->name) + ">";
    case A_SEMI: return ";";
    case A_COMMA: return ",";
    case A_DOLLAR: std::snprintf(buf, sizeof buf, "$%lld", (long long)a.a_w.w_long); return buf;
    case A_DOLLSYM: return "D<" + std::string(a.a_w.w_sym->name) + ">";
    default: return "?";
    }
}

// Every atom of the text (length bytes, not necessarily terminated).
std::string tokens(const std::string &text, long flags = 0)
{
    std::vector<char> token(KIV_TOKEN_BUFSIZE);
    char *p = const_cast<char *>(text.data());
    t_atom_long pos = 0, end = (t_atom_long)text.size();
    t_atom a;
    std::string out;
    // p and pos carry over between calls, so each call resumes where the last one stopped, until
    // readatom returns 0.
    while (readatom_flags(token.data(), &p, &pos, end, &a, flags)) {
        if (!out.empty())
            out += ' ';
        out += tag(a);
        // Both position messages are returned in place of the atoms. They match no expected
        // string, so a bad position shows up as an ordinary table mismatch.
        if (pos > end)
            return "position past the end";
    }
    // Trailing separators must be consumed too: for " \t \n" no atom comes back, yet pos has to
    // reach 4.
    if (pos != end)
        return "position not at the end";
    return out;
}

// Switches to the older rules for the life of the object and restores the earlier setting on
// destruction, also when a scope is left early.
struct OldRules {
    long previous;
    OldRules() { previous = cmdlex_setoldreadatom(1); }
    ~OldRules() { cmdlex_setoldreadatom(previous); }
};

class Tokenizer : public ::testing::Test {
protected:
    void SetUp() override { obex_init(); }
};

struct Case {
    const char *text;
    // In the rows below, 1 keeps a comma inside a symbol, 2 does the same for a semicolon, and 3
    // combines both.
    long flags;
    const char *current; // atoms under the current rules
    const char *older;   // atoms under the older rules (flags ignored), null: same as current
};

// Some neighbouring rows differ on purpose. $10 is a placeholder followed by text, but $12 stays a
// plain symbol. A decimal number too large for 64 bits stops at the maximum, while sixteen hex F
// digits give -1. The -. row needs positive zero, as negative zero would print as F-0.
const Case kCases[] = {
    // separators and flags
    {"a b;c,d", 0, "S<a> S<b> ; S<c> , S<d>", nullptr},
    {"a b;c,d", 1, "S<a> S<b> ; S<c,d>", "S<a> S<b> ; S<c> , S<d>"},
    {"a b;c,d", 2, "S<a> S<b;c> , S<d>", "S<a> S<b> ; S<c> , S<d>"},
    {"a b;c,d", 3, "S<a> S<b;c,d>", "S<a> S<b> ; S<c> , S<d>"},
    {";;", 0, "; ;", nullptr},
    {" \t\r\n\v\fx", 0, "S<x>", nullptr},
    // quoting
    {"\"a b\"", 0, "S<a b>", nullptr},
    {"\"ab\"", 0, "S<ab>", "S<\"ab\">"},
    {"\"x;y\"", 0, "S<x;y>", "S<x> ; S<y>"},
    {"ab\"c d\"e", 0, "S<abc de>", "S<abc de>"},
    {"\"\"", 0, "S<>", "S<\"\">"},
    {"\"12\"", 0, "S<12>", "S<\"12\">"},
    {"\"12", 0, "L12", "L12"},
    // older rules: a quote just before a separator stands for one space
    {"\";x", 0, "S<;x>", "S< > ; S<x>"},
    {"\",x", 0, "S<,x>", "S< > , S<x>"},
    {"\"", 0, "", nullptr},
    // escapes
    {"\\$1", 0, "S<$1>", nullptr},
    {"a\\ b", 0, "S<a b>", nullptr},
    {"a\\;b", 0, "S<a;b>", nullptr},
    {"ab\\", 0, "S<ab>", nullptr},
    {"\\", 0, "", nullptr},
    // placeholders
    {"$1", 0, "$1", nullptr},
    {"$0", 0, "$0", nullptr},
    {"$9", 0, "$9", nullptr},
    {"$1x", 0, "D<1x>", nullptr},
    {"$1-foo", 0, "D<1-foo>", nullptr},
    {"$10", 0, "D<10>", nullptr},
    {"$12", 0, "S<$12>", nullptr},
    {"$x", 0, "S<$x>", nullptr},
    {"$", 0, "S<$>", nullptr},
    {"\"$1\"", 0, "S<$1>", "S<\"$1\">"},
    {"a$1", 0, "S<a$1>", nullptr},
    // numbers
    {"12 -3 1.5 3. .5 -.5 007", 0, "L12 L-3 F1.5 F3 F0.5 F-0.5 L7", nullptr},
    {"1.2.3 0xg - . +5 1e3 -0x10 0X1F 0x", 0, "S<1.2.3> S<0xg> S<-> S<.> S<+5> S<1e3> S<-0x10> S<0X1F> S<0x>",
     nullptr},
    {"0x10 0x1F 0xff", 0, "L16 L31 L255", nullptr},
    {"-. 0x.", 0, "F0 S<0x.>", nullptr},
    {"0x1.8 0x.8", 0, "F1.5 F0.5", nullptr}, // read as "%lf" reads them
    {"9223372036854775807 -9223372036854775808", 0, "L9223372036854775807 L-9223372036854775808", nullptr},
    {"99999999999999999999", 0, "L9223372036854775807", nullptr},
    {"0xFFFFFFFFFFFFFFFF", 0, "L-1", nullptr},
    {"1a 12abc", 0, "S<1a> S<12abc>", nullptr},
    // nothing
    {"", 0, "", nullptr},
    {" \t \n", 0, "", nullptr},
};

TEST_F(Tokenizer, CurrentAndOlderRulesTable)
{
    for (const Case &c : kCases) {
        EXPECT_EQ(tokens(c.text, c.flags), c.current) << "current rules: [" << c.text << "] flags " << c.flags;
        // Declared after the first check, so that one runs under the current rules; it ends with
        // the iteration, before the next row.
        OldRules old;
        EXPECT_EQ(tokens(c.text, c.flags), c.older ? c.older : c.current) << "older rules: [" << c.text << "]";
    }
}

// The first expectation needs the setting to be 0 on entry, so it also relies on other tests
// having restored it. The calls leave it at 0 again.
TEST_F(Tokenizer, SwitchReturnsPreviousValue)
{
    EXPECT_EQ(cmdlex_setoldreadatom(1), 0);
    EXPECT_EQ(cmdlex_setoldreadatom(0), 1);
    EXPECT_EQ(cmdlex_setoldreadatom(0), 0);
}

TEST_F(Tokenizer, PositionStopsOnTheCharacterThatEndedTheToken)
{
    std::vector<char> token(KIV_TOKEN_BUFSIZE);
    std::string text = "abc;d";
    char *p = text.data();
    t_atom_long pos = 0;
    t_atom a;
    ASSERT_EQ(readatom(token.data(), &p, &pos, (t_atom_long)text.size(), &a), 1);
    // Index 3 is the semicolon, left unread so that the next call can return it as an atom of its
    // own and move to 4.
    EXPECT_EQ(pos, 3);
    ASSERT_EQ(readatom(token.data(), &p, &pos, (t_atom_long)text.size(), &a), 1);
    EXPECT_EQ(a.a_type, A_SEMI);
    EXPECT_EQ(pos, 4);
    // The length bounds the text: bytes past it are never read.
    std::string part = "12345";
    p = part.data();
    pos = 0;
    ASSERT_EQ(readatom(token.data(), &p, &pos, 2, &a), 1);
    EXPECT_EQ(tag(a), "L12");
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(readatom(token.data(), &p, &pos, 2, &a), 0);
}

TEST_F(Tokenizer, LongTokensEndAtTheLimitWithoutOverrun)
{
    // One byte of the buffer is kept for the terminating zero.
    const size_t limit = KIV_TOKEN_BUFSIZE - 1;
    struct Long {
        std::string text;
        size_t firstLength;
    };
    const Long cases[] = {
        {std::string(limit + 10, 'a'), limit},
        {"\"" + std::string(limit + 10, ' ') + "\"", limit},
        {[&] {
             // Each escaped space takes two input bytes but yields one character, so the limit
             // must count characters written, not bytes read.
             std::string s;
             for (size_t i = 0; i < limit + 10; ++i)
                 s += "\\ ";
             return s;
         }(),
         limit},
    };
    for (int rules = 0; rules < 2; ++rules) {
        long prev = cmdlex_setoldreadatom(rules);
        for (const Long &c : cases) {
            // A buffer of exactly the promised size, guarded by a canary.
            std::vector<char> token(KIV_TOKEN_BUFSIZE + 1, 0x5A);
            char *p = const_cast<char *>(c.text.data());
            t_atom_long pos = 0;
            t_atom a;
            // Only the first atom matters here; whatever the overlong text leaves behind is not
            // read.
            ASSERT_EQ(readatom(token.data(), &p, &pos, (t_atom_long)c.text.size(), &a), 1);
            EXPECT_EQ(token[KIV_TOKEN_BUFSIZE], 0x5A);
            ASSERT_EQ(a.a_type, A_SYM);
            EXPECT_EQ(std::strlen(a.a_w.w_sym->name), c.firstLength) << "rules " << rules;
        }
        cmdlex_setoldreadatom(prev);
    }
}

TEST_F(Tokenizer, NumbersIgnoreTheProcessLocale)
{
    // setlocale returns null and changes nothing when the locale is not installed, hence the
    // second try.
    const char *loc = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!loc)
        loc = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    t_atom av[4];
    short ac = 0;
    // With a decimal comma in force, a locale-aware conversion such as strtod would stop after the
    // 1 of 1.5.
    strtoatoms("1.5 -0.25", &ac, av);
    std::setlocale(LC_NUMERIC, "C"); // before anything formats the result
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(av[0].a_type, A_FLOAT);
    EXPECT_EQ(av[0].a_w.w_float, 1.5);
    EXPECT_EQ(av[1].a_type, A_FLOAT);
    EXPECT_EQ(av[1].a_w.w_float, -0.25);
    // Skipping comes last, so the values are still checked in whatever locale was active.
    if (!loc)
        GTEST_SKIP() << "no locale with a decimal comma installed";
}

TEST_F(Tokenizer, StrToAtomsCountsEveryAtom)
{
    t_atom av[8];
    // Starts at an impossible count, so the 5 below must have been written by the call. The $1; at
    // the end counts as two atoms.
    short ac = -1;
    strtoatoms("set 1 2.5 $1;", &ac, av);
    ASSERT_EQ(ac, 5);
    EXPECT_EQ(tag(av[0]) + tag(av[1]) + tag(av[2]) + tag(av[3]) + tag(av[4]), "S<set>L1F2.5$1;");
    strtoatoms("", &ac, av);
    EXPECT_EQ(ac, 0);
    strtoatoms(nullptr, &ac, av);
    EXPECT_EQ(ac, 0);
}

TEST_F(Tokenizer, NullArgumentsGiveNoAtom)
{
    std::vector<char> token(KIV_TOKEN_BUFSIZE);
    char *p = nullptr;
    t_atom_long pos = 0;
    t_atom a;
    // The length of 5 claims there is text, so the null pointer, not an empty range, has to
    // produce the 0.
    EXPECT_EQ(readatom(token.data(), &p, &pos, 5, &a), 0);
    EXPECT_EQ(readatom(token.data(), nullptr, &pos, 5, &a), 0);
    std::string t = "x";
    p = t.data();
    EXPECT_EQ(readatom(nullptr, &p, &pos, 1, &a), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
