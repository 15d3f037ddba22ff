// Box text: parsing typed text with and without separator characters, the
// text form, plain atoms for saving, placeholders, tables and evaluation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/boxtext.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/objsys_testclass.h"

namespace KIV_TEST_UNIT {

using namespace objtest;

namespace {

// Matches by substring, so a test can look for a telling part of a posted line without fixing its
// whole wording. An empty list gives false.
bool contains(const std::vector<std::string> &texts, const std::string &want)
{
    for (const auto &t : texts)
        if (t.find(want) != std::string::npos)
            return true;
    return false;
}

// The symbol holds the text after the dollar sign: DollSym("1-x") is the atom that prints as $1-x.
t_atom DollSym(const char *s)
{
    t_atom a;
    a.a_type = A_DOLLSYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

// "type:text" of each atom, so a symbol 1 and a long 1 differ.
std::vector<std::string> describe(t_atombuf *x)
{
    std::vector<std::string> out;
    for (long i = 0; i < x->a_argc; i++) {
        const t_atom &a = x->a_argv[i];
        std::string t;
        switch (a.a_type) {
        case A_LONG: t = "l:" + std::to_string(a.a_w.w_long); break;
        // std::to_string writes six decimals, so 1.5 is described as f:1.500000, the form the
        // expected lists use.
        case A_FLOAT: t = "f:" + std::to_string(a.a_w.w_float); break;
        case A_SYM: t = std::string("s:") + a.a_w.w_sym->name; break;
        case A_SEMI: t = ";"; break;
        case A_COMMA: t = ","; break;
        case A_DOLLAR: t = "$" + std::to_string(a.a_w.w_long); break;
        case A_DOLLSYM: t = std::string("$s:") + a.a_w.w_sym->name; break;
        // An atom type not listed above still yields an entry, so the result has one string per
        // atom and the mismatch shows up in the comparison.
        default: t = "?"; break;
        }
        out.push_back(t);
    }
    return out;
}

// Parses text into a new buffer that the caller must release with atombuf_free. The handle is
// exactly as long as the text and has no closing zero, so the parser has to go by the size it is
// given. The buffer goes in by address, which lets the parser put another block in its place.
t_atombuf *fromText(const std::string &text, long flags = 0)
{
    t_handle h = sysmem_newhandle(text.size());
    // An empty text has a handle of size zero, so there is nothing to copy into.
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    t_atombuf *x = atombuf_new(1, nullptr);
    atombuf_text_flags(&x, h, static_cast<long>(text.size()), flags);
    sysmem_freehandle(h);
    return x;
}

// Starts from a handle of only 3 bytes, so a longer text passes only if the call resizes the
// handle. Afterwards the reported size must equal the handle's size, which means no closing zero
// is counted. The string is therefore built from the size and not from a terminator.
std::string toText(t_atombuf *x, long flags = 0)
{
    t_handle h = sysmem_newhandle(3);
    // Starts at a value no text can have, so a call that forgets to report a size fails the
    // comparison with the handle.
    long size = -1;
    EXPECT_EQ(atombuf_totext_flags(x, h, &size, flags), 0);
    EXPECT_EQ(static_cast<t_ptr_size>(size), sysmem_handlesize(h));
    std::string s(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    return s;
}

class BoxText : public ::testing::Test {
protected:
    void SetUp() override { setup(); }
};

// Flag 1 keeps commas inside words, flag 2 does the same for semicolons, and 3 combines both.
// Spaces separate under each of these flags. With flag 1, "set 1, 2" gives the symbol "1," because
// the comma stays on the digit and the word is no longer a number; with flag 0 the same text gives
// the long 1 and a comma atom.
TEST_F(BoxText, TextFlagsDecideWhatSeparates)
{
    struct Case {
        const char *text;
        long flags;
        std::vector<std::string> atoms;
    };
    const Case cases[] = {
        {"set 1, 2", 0, {"s:set", "l:1", ",", "l:2"}},
        {"set 1, 2", 1, {"s:set", "s:1,", "l:2"}},
        {"a;b c", 0, {"s:a", ";", "s:b", "s:c"}},
        {"a;b c", 2, {"s:a;b", "s:c"}},
        {"a;b,c", 3, {"s:a;b,c"}},
        {"$1 $2-x 1.5 \"x y\"", 0, {"$1", "$s:2-x", "f:1.500000", "s:x y"}},
        {"", 0, {}},
        {"   ", 0, {}},
    };
    for (const auto &c : cases) {
        t_atombuf *x = fromText(c.text, c.flags);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(describe(x), c.atoms) << c.text << " flags " << c.flags;
        atombuf_free(x);
    }
}

// Short texts are read with the token and atoms on the stack: many atoms in
// a short text, and single tokens as long as the text around that room.
TEST_F(BoxText, ShortAndLongTextsReadWhole)
{
    // The numbers 0 to 39, each with a space, come to 10 * 2 + 30 * 3 = 110 characters, so the
    // text is short while the atom count is high.
    std::string many;
    for (int i = 0; i < 40; i++)
        many += std::to_string(i) + " ";
    t_atombuf *x = fromText(many);
    ASSERT_NE(x, nullptr);
    // An assertion and not an expectation, because the next line reads index 39.
    ASSERT_EQ(x->a_argc, 40);
    EXPECT_EQ(x->a_argv[39].a_w.w_long, 39);
    atombuf_free(x);
    // Lengths on both sides of 256, where an off-by-one in the room for a word or its closing zero
    // would show.
    for (size_t n : {254u, 255u, 256u, 300u}) {
        const std::string word(n, 'w');
        x = fromText(word);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(describe(x), std::vector<std::string>{"s:" + word}) << n;
        atombuf_free(x);
        // Quoted: the quotes take room in the text, not in the word.
        const std::string inner(n - 2, 'q');
        // The whole text is again n characters long, but the symbol is two shorter: for n = 256 it
        // holds 254.
        x = fromText("\"" + inner + "\"");
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(describe(x), std::vector<std::string>{"s:" + inner}) << n;
        atombuf_free(x);
    }
}

TEST_F(BoxText, TooManyAtomsKeepTheFirstBlock)
{
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += std::to_string(i) + " ";
    // The capture must exist before the parse, since the message is posted during it.
    kivtest::PostCapture cap;
    t_atombuf *x = fromText(text);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->a_argc, ATOMBUF_TEXT_MAX);
    // Number i sits at index i, so finding 4095 here shows that the front of the text was kept and
    // the surplus dropped from the end.
    EXPECT_EQ(x->a_argv[4095].a_w.w_long, 4095);
    EXPECT_TRUE(contains(cap.texts(), "atombuf_text"));
    EXPECT_EQ(cap.lines().at(0).kind, 3);
    atombuf_free(x);
}

// The flags mirror those of parsing: 1 writes commas without a backslash, 2 does so for
// semicolons, so "a,b;c" with flag 1 escapes only the semicolon. Separator atoms attach to the
// word before them, and a semicolon is followed by a carriage return. Types survive in the text:
// the symbol 1.5 gets quotes so it is not read as a number, and the float 2.0 is written "2." so
// it is not read as a long.
TEST_F(BoxText, TextFormAndEscapingFlags)
{
    struct Case {
        std::vector<t_atom> atoms;
        long flags;
        const char *text;
    };
    const Case cases[] = {
        {{S("a;b")}, 0, "a\\;b"},
        {{S("a;b")}, 2, "a;b"},
        {{S("a,b")}, 1, "a,b"},
        {{S("a,b;c")}, 1, "a,b\\;c"},
        {{S("a"), S("b"), Sep(A_COMMA), S("c"), Sep(A_SEMI), S("d")}, 0, "a b, c;\rd"},
        {{L(1), F(2.5), S("a b"), S("1.5"), Dollar(2), DollSym("1-x"), F(2.0)}, 0,
         "1 2.5 \"a b\" \"1.5\" $2 $1-x 2."},
        {{}, 0, ""},
    };
    for (const auto &c : cases) {
        t_atombuf *x = atombuf_new(static_cast<long>(c.atoms.size()), c.atoms.data());
        EXPECT_EQ(toText(x, c.flags), c.text) << c.text;
        atombuf_free(x);
    }
    // The plain entry point uses no flags, and the text reads back.
    t_atombuf *x = fromText("foo \"a b\" 3 $1 x\\;y;");
    // An empty handle that is also locked: the call has to enlarge it and still leave the lock as
    // the caller set it.
    t_handle h = sysmem_newhandle(0);
    sysmem_lockhandle(h, 1);
    long size = 0;
    EXPECT_EQ(atombuf_totext(x, h, &size), 0);
    EXPECT_EQ(std::string(*h, static_cast<size_t>(size)), "foo \"a b\" 3 $1 x\\;y;\r");
    EXPECT_NE(sysmem_lockhandle(h, 0), 0); // locked again as it was
    // A null buffer is allowed here; the parser makes one and returns it through the address.
    t_atombuf *y = nullptr;
    atombuf_text(&y, h, size);
    // Compares atom types as well as contents, so an escaped semicolon that came back as a
    // separator would be noticed.
    EXPECT_EQ(describe(y), describe(x));
    sysmem_freehandle(h);
    atombuf_free(x);
    atombuf_free(y);
}

TEST_F(BoxText, CountsAndAccess)
{
    std::vector<t_atom> many(40000, L(3));
    t_atombuf *big = atombuf_new(40000, many.data());
    // The count is returned as a short, and 40000 wraps to -25536. Code that may meet large
    // buffers has to read a_argc.
    EXPECT_EQ(atombuf_count(big), static_cast<short>(40000 - 65536));
    // The block is 8 bytes of header plus 16 for each atom, 640008 bytes here.
    EXPECT_EQ(sysmem_ptrsize(big), 8u + 16u * 40000u);
    atombuf_free(big);

    // A negative count is taken as zero, yet the block still has room for one atom: 8 + 16 = 24
    // bytes.
    t_atombuf *empty = atombuf_new(-5, nullptr);
    EXPECT_EQ(empty->a_argc, 0);
    EXPECT_GE(sysmem_ptrsize(empty), 24u);
    t_atom a;
    // Returns 1 when there is no atom to give, and 0 on success, as the atombuf_next calls below
    // show.
    EXPECT_EQ(atombuf_firstatom(empty, &a), 1);
    atombuf_free(empty);

    t_atom src[] = {S("x"), L(2)};
    t_atombuf *x = atombuf_new(2, src);
    long i = 0;
    EXPECT_EQ(atombuf_next(x, &i, &a), 0);
    EXPECT_EQ(a.a_w.w_sym, gensym("x"));
    EXPECT_EQ(atombuf_next(x, &i, &a), 0);
    // At the end the index stays at 2 and does not run on, so further calls would keep reporting
    // the end.
    EXPECT_EQ(atombuf_next(x, &i, &a), 1);
    EXPECT_EQ(i, 2);
    t_atom z = L(9);
    atombuf_subst(x, &z, 2); // out of range: nothing
    atombuf_subst(x, &z, 1);
    EXPECT_EQ(describe(x), std::vector<std::string>({"s:x", "l:9"}));
    atombuf_free(x);
}

// Bit 1 depends on the first atom being the symbol p or patcher, so "1 p" gives 0. Bit 2 needs a
// separator with atoms after it: "foo ;" gives 0 and "foo ; bar" gives 2. The patcher row meets
// both conditions and gives 3.
TEST_F(BoxText, MiscBits)
{
    struct Case {
        std::vector<t_atom> atoms;
        long bits;
    };
    const Case cases[] = {
        {{S("foo"), Sep(A_SEMI)}, 0},
        {{S("foo"), Sep(A_SEMI), S("bar")}, 2},
        {{S("p"), L(1)}, 1},
        {{S("patcher"), Sep(A_COMMA), L(1)}, 3},
        {{L(1), S("p")}, 0},
        {{}, 0},
    };
    for (const auto &c : cases) {
        t_atombuf *x = atombuf_new(static_cast<long>(c.atoms.size()), c.atoms.data());
        EXPECT_EQ(atombuf_misc(x), c.bits);
        atombuf_free(x);
    }
}

TEST_F(BoxText, EditingConvertsOnlyTheNewAtoms)
{
    t_atom first[] = {S("a\\b"), S("$1")};
    t_atombuf *x = atombuf_new(2, first); // atombuf_new copies, no conversion
    // Appending turns symbols into the atoms they spell: $2 becomes a dollar atom, a lone
    // semicolon a separator, and the escaped one loses its backslash. The two atoms already
    // present keep their raw text.
    t_atom more[] = {S("$2"), S(";"), S("c\\;d")};
    atombuf_append(&x, nullptr, 3, more);
    EXPECT_EQ(describe(x), std::vector<std::string>({"s:a\\b", "s:$1", "$2", ";", "s:c;d"}));
    EXPECT_EQ(more[0].a_type, A_SYM); // the caller's atoms stay as they were

    t_atom front[] = {S("$1-q"), S(",")};
    atombuf_prepend(&x, nullptr, 2, front);
    EXPECT_EQ(describe(x).front(), "$s:1-q");
    EXPECT_EQ(describe(x)[1], ",");
    EXPECT_EQ(x->a_argc, 7);

    // With no new atoms, the call converts what the buffer already holds. The raw pair from the
    // start now sits at indexes 2 and 3, behind the two prepended atoms.
    atombuf_set(x, 0, 0);
    EXPECT_EQ(describe(x)[2], "s:ab");
    EXPECT_EQ(describe(x)[3], "$1");

    t_atom repl[] = {S(";x")};
    atombuf_replace(&x, nullptr, 1, repl); // only the exact text separates
    EXPECT_EQ(describe(x), std::vector<std::string>({"s:;x"}));
    atombuf_free(x);
}

// Saving turns separators and dollar atoms into symbols that spell them, while numbers pass
// through. Literal text that would read as syntax gets a backslash: the symbol $1x is saved as
// \$1x, so it cannot be confused with the placeholder written by the dollar atom.
TEST_F(BoxText, SavedAtomsArePlain)
{
    t_atom src[] = {Dollar(2), S("a;b"), Sep(A_SEMI), Sep(A_COMMA), DollSym("1-x"), L(4), F(0.5), S("$1x")};
    t_atombuf *x = atombuf_new(8, src);
    t_atom out[9];
    // A marker one past the buffer's 8 atoms; the call is told there is room for 9 and must still
    // leave it alone.
    out[8] = L(-7);
    atombuf_save(x, out, 9);
    const char *want[] = {"$2", "a\\;b", ";", ",", "$1-x"};
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(out[i].a_type, A_SYM) << i;
        EXPECT_STREQ(out[i].a_w.w_sym->name, want[i]) << i;
    }
    EXPECT_EQ(out[5].a_w.w_long, 4);
    EXPECT_EQ(out[6].a_w.w_float, 0.5);
    EXPECT_STREQ(out[7].a_w.w_sym->name, "\\$1x");
    EXPECT_EQ(out[8].a_w.w_long, -7); // past the count: untouched

    // The opposite limit: room for 1 atom with 8 to save, so the second slot must stay as it is.
    t_atom two[2] = {L(-1), L(-1)};
    atombuf_save(x, two, 1);
    EXPECT_EQ(two[1].a_w.w_long, -1);
    atombuf_free(x);
}

TEST_F(BoxText, PlaceholdersAndTables)
{
    t_atom src[] = {S("#1"), S("#2-x"), S("plain")};
    t_atombuf *x = atombuf_new(3, src);
    // Placeholders count from 1 and index the array directly, so #1 takes args[1], the 5, and slot
    // 0 is not used by this text.
    t_atom args[] = {L(0), L(5), S("q")};
    EXPECT_EQ(atombuf_replacepoundargs(x, 3, args), 1);
    EXPECT_EQ(describe(x), std::vector<std::string>({"l:5", "s:q-x", "s:plain"}));
    // The result tells whether anything was replaced; after the first pass no placeholder is left.
    EXPECT_EQ(atombuf_replacepoundargs(x, 3, args), 0);
    atombuf_free(x);

    t_symbol *table = gensym("table");
    struct Case {
        std::vector<t_atom> atoms;
        short result;
        std::vector<t_atom_long> values;
        bool warns;
    };
    const Case cases[] = {
        {{S("table"), L(1), L(2), L(3)}, 0, {1, 2, 3}, false},
        {{S("table")}, 0, {}, false},
        {{S("table"), L(4), S("x"), L(5)}, 0, {4}, true},
        {{S("other"), L(1)}, 1, {}, false},
        {{}, 1, {}, false},
    };
    for (const auto &c : cases) {
        // A fresh capture for each row, so a warning from one row cannot satisfy the next.
        kivtest::PostCapture cap;
        t_handle h = nullptr;
        long n = -1;
        // The first atom must be the table symbol, otherwise the result is 1. Values are read up
        // to the first atom that is not a number, so "table 4 x 5" yields only 4, together with a
        // warning.
        EXPECT_EQ(atombuf_gethandle(static_cast<long>(c.atoms.size()), c.atoms.data(), &h, &n, table), c.result);
        if (c.result == 0) {
            ASSERT_EQ(n, static_cast<long>(c.values.size()));
            for (long i = 0; i < n; i++)
                EXPECT_EQ(reinterpret_cast<t_atom_long *>(*h)[i], c.values[static_cast<size_t>(i)]);
            // On result 0 the caller owns the handle, even when the table has no values.
            sysmem_freehandle(h);
        }
        EXPECT_EQ(contains(cap.texts(), "extra baggage after table"), c.warns);
    }
}

TEST_F(BoxText, EvaluationTakesArguments)
{
    Rec *recv = make("objtestany");
    // Binding the object to the symbol lets message text name it as a receiver.
    gensym("bt_recv")->thing = &recv->ob;
    t_atombuf *x = fromText("bt_recv $1; bt_recv 3 $2");
    t_atom args[] = {L(7), L(8)};
    // Drops whatever was logged while the object was being made, so the counts below cover only
    // the evaluation.
    log().calls.clear();
    // $1 becomes 7 and $2 becomes 8. The first message is then a single long and arrives as int,
    // the second holds two numbers and arrives as a list.
    atombuf_eval(x, 2, args, nullptr);
    ASSERT_EQ(log().calls.size(), 2u);
    EXPECT_EQ(log().calls[0], "int");
    EXPECT_EQ(log().calls[1], "list 3 8");

    // More arguments than fit are cut off, never overrun.
    std::vector<t_atom> many(40, L(1));
    log().calls.clear();
    atombuf_eval(x, 40, many.data(), nullptr);
    EXPECT_EQ(log().calls.size(), 2u);
    atombuf_free(x);

    // With a receiver the first message goes to it.
    t_atombuf *y = fromText("int 11");
    // The text now begins with the selector and not with a receiver's name, since the target is
    // passed in.
    atombuf_eval(y, 0, nullptr, &recv->ob);
    EXPECT_EQ(recv->l, 11);
    atombuf_free(y);

    // Unbound before the object is freed, or the symbol would be left pointing at released memory.
    gensym("bt_recv")->thing = nullptr;
    object_free(recv);
}

TEST_F(BoxText, FromMessageBuffer)
{
    void *b = binbuf_new();
    ASSERT_NE(b, nullptr);
    t_atom src[] = {S("a"), L(1), Sep(A_SEMI), S("b")};
    binbuf_append(b, nullptr, 4, src);
    long type = 0, value = 0;
    t_atom skip;
    // Reads the leading "a" and moves the position held in type and value past it, so the
    // conversion below starts at the second atom.
    binbuf_getatom(b, &type, &value, &skip);
    t_atombuf *x = atombuf_frombinbuf(b, type, value, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(describe(x), std::vector<std::string>({"l:1", ";", "s:b"}));
    atombuf_free(x);
    freeobject(b);
}

} // namespace

} // namespace KIV_TEST_UNIT
