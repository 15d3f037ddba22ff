// The expression compiler: prefix order, precedence and unary rules,
// number texts, inputs and their kinds, every compile error's text, and the
// text of box arguments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::exprprobe::ExprTest;
using kiv::exprprobe::errors;
using kiv::exprprobe::prefixText;

// The fixture adds nothing of its own. Helpers such as compile() and the made list come from
// ExprTest, and the alias lets the tests carry their own suite name.
class ExprLang : public ExprTest {};

TEST_F(ExprLang, CompilesToPrefixOrder)
{
    struct Case {
        const char *text;
        const char *prefix;
    };
    // Operators stand before their operands, so grouping can be read off the expected text:
    // "2-3-4" as "- - 2 3 4" is (2-3)-4, while "1+2*3" as "+ 1 * 2 3" multiplies first. The
    // decimal rows pin the number reader's own rounding. 0.1 must come out as 0.10000000149011612,
    // the single-precision value nearest to 0.1, so a reader working in full double precision
    // would fail here.
    const Case cases[] = {
        {"2-3-4", "- - 2 3 4"},
        {"1<2==1", "== < 1 2 1"},
        {"-2*3", "* neg 2 3"},
        {"2*-3", "* 2 neg 3"},
        {"1 - -3", "- 1 neg 3"},
        {"-(-3)", "neg neg 3"},
        {"!$i1==0", "== ! $i1 0"},
        {"1+2*3", "+ 1 * 2 3"},
        {"(1+2)*3", "* + 1 2 3"},
        {"[1+2]*3", "* + 1 2 3"},
        {"1||2&&3|4^5&6", "|| 1 && 2 | 3 ^ 4 & 5 6"},
        {"1<<2+3", "<< 1 + 2 3"},
        {"8>>1>>1", ">> >> 8 1 1"},
        {"7%3*2/1", "/ * % 7 3 2 1"},
        {"~1+!0", "+ ~ 1 ! 0"},
        {"0x1F", "31"},
        {"0XfF", "255"},
        {"5.", "5"},
        {".", "0"},
        {"0.1", "0.10000000149011612"},
        {"2.5", "2.5"},
        {"2.25", "2.2500000037252903"},
        {"$i1+$f2*$i1", "+ $i1 * $f2 $i1"},
        {"$I9", "$i9"},
        {"$i0x3", "$i3"},
        {"sin(1)", "sin() 1"},
        {"-sin(1)", "neg sin() 1"},
        {"pow(2,1+1)", "pow() 2 + 1 1"},
        {"max(1,-2)", "max() 1 neg 2"},
        {"Sum(\"t\",0,2)", "Sum() \"t\" 0 2"},
        {"size(\"$s1\")", "size() \"$s1\""},
        {"tab[1]+1", "+ tab:tab 1 1"},
        {"$s2[$i1]", "$s2 $i1"},
        {"min(max(1,2),3)", "min() max() 1 2 3"},
    };
    for (const auto &c : cases) {
        // A new capture for each row keeps an error posted by one text from being counted against
        // the next.
        kivtest::PostCapture cap;
        t_expr *x = compile(c.text);
        // This has to be an ASSERT because the next line reads x->exp_stack. The streamed text
        // tells which row stopped the loop.
        ASSERT_NE(x, nullptr) << c.text;
        EXPECT_EQ(prefixText(x->exp_stack), c.prefix) << c.text;
        EXPECT_TRUE(errors(cap).empty()) << c.text;
    }
}

TEST_F(ExprLang, InputKindsComeFromTheFirstReference)
{
    // Each input uses the slot one below its number, so $i1, $f3 and $s5 fill slots 0, 2 and 4.
    // The second $i1 agrees with the first and changes nothing.
    t_expr *x = compile("$i1+$f3+$s5[0]+$i1");
    ASSERT_NE(x, nullptr);
    // Slots that the text doesn't mention must read 0, which also shows that no kind spills over
    // into a neighbouring slot.
    const t_atom_long want[9] = {ET_II, 0, ET_FI, 0, ET_SI, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(x->exp_var[i].ex_type, want[i]) << i;
    // The signal form follows the same numbering: $~2 is looked for in slot 1.
    t_expr *sig = compile("$~2*2");
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->exp_var[1].ex_type, ET_VI);
}

TEST_F(ExprLang, ErrorsHaveTheirTexts)
{
    struct Case {
        const char *text;
        const char *error;
    };
    // Several rows fix which complaint wins when a text is wrong in more than one way. "a b" is
    // reported as a bad string and not as a missing operation. "- -3" is refused although "1 - -3"
    // compiles in the prefix table above, so a unary operator is taken after a binary one but not
    // after another unary one.
    const Case cases[] = {
        {"1e3", "expr: syntax error 1e3"},
        {"1.2.3", "expr: syntax error 1.2.3"},
        {"0x1.5", "expr: syntax error 0x1.5"},
        {"12a", "expr: syntax error 12a"},
        {"sin(1,2)", "function \"sin\" needs 1 arguments"},
        {"pow(1)", "function \"pow\" needs 2 arguments"},
        {"foo(1)", "function foo not found"},
        {"SIN(1)", "function SIN not found"},
        {"+3", "not a uniary operator"},
        {"- -3", "missing operand"},
        {"!-3", "missing operand"},
        {"$i1 + $f1", "inlets can only have one type: $f1"},
        {"$i0", "inlet out of range: $i0"},
        {"$i10", "inlet out of range: $i10"},
        {"$i1.5", "syntax error $i1.5"},
        {"$x1", "syntax error $x1"},
        {"()", "empty \"()\""},
        {"tab[]", "empty \"[]\""},
        {"1 2", "missing operation"},
        {"a b", "bad string \"a\""},
        {"a+1", "bad string \"a\""},
        {"= 1", " ="},
        {"1;", "expr: ';' not implemented"},
        {"\"a\"", "symbols allowed for functions only"},
        {"\"$s1\"+1", "symbols allowed for functions only"},
        {"\"\"", "empty symbol: \"\""},
        {"\"", "empty symbol: \""},
        {"size(\"a)", "missing '\"'"},
        {"size(\"3\")", "bad symbol name: \"3\")"},
        {"(1", "open parenthesis not matched"},
        {"t[1", "open bracket not matched"},
        {"(1]", "parenthesis or brackets not matched"},
        {"1)", "parenthesis or brackets not matched"},
        {"sin()", "missing argument"},
        {"3-", "ex_parse: unary operator should be first"},
        {"1+", "ex_parse: unary operator should be first"},
        {"1+2+", "missing operand"},
        {"*1+2", "not a uniary operator"},
        {"1,2", "illegal comma"},
        {"max(,1)", "illegal comma"},
        {"pow(1,2,)", "illegal comma"},
        {"max((1,2),3)", "illegal comma"},
        {"@", "syntax error @"},
        {"$s1+1", "tables need left bracket"},
        {"", "missing operand"},
    };
    for (const auto &c : cases) {
        kivtest::PostCapture cap;
        t_expr *x = compile(c.text);
        EXPECT_EQ(x, nullptr) << c.text;
        auto errs = errors(cap);
        ASSERT_FALSE(errs.empty()) << c.text;
        // Only the first error is compared. A text may post further errors without failing its
        // row, but a new check that reports earlier than the present one will change the result.
        EXPECT_EQ(errs[0], c.error) << c.text;
        // A failed compile must also leave no stack behind in the box that compile() recorded
        // last. The cast back to t_expr works only while the object header is the first member of
        // t_expr.
        EXPECT_EQ(made.back() ? reinterpret_cast<t_expr *>(made.back())->exp_stack : nullptr, nullptr);
    }
}

TEST_F(ExprLang, ParseErrorsPostTheTokens)
{
    kivtest::PostCapture cap;
    ASSERT_EQ(compile("1 2.5 + ( $i1 ) sin"), nullptr);
    std::vector<std::string> posts;
    for (const auto &l : cap.lines())
        if (l.kind == POSTKIND_POST)
            posts.push_back(l.text);
    // The matcher refuses "sin" with no "(" first, so use a parse failure.
    kivtest::PostCapture cap2;
    // max with a single argument passes the tokenizer and fails later, in the parser, which is the
    // stage that posts the token list.
    ASSERT_EQ(compile("max(1) + \"s\" + $f2 + t[2]"), nullptr);
    posts.clear();
    for (const auto &l : cap2.lines())
        if (l.kind == POSTKIND_POST)
            posts.push_back(l.text);
    // The size is asserted first because both entries are indexed below. Each token is followed by
    // one blank, the last one too, so the expected line ends in a blank, and an empty line comes
    // after it.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], "max ( 1 ) + \"s\" + $f2 + t [ 2 ] ");
    EXPECT_EQ(posts[1], "");
}

TEST_F(ExprLang, NullTextFailsSilently)
{
    kivtest::PostCapture cap;
    // The box is built by hand so that the return value of ex_new can be checked directly; 1 is
    // its answer for failure. Pushing the box on the made list hands it to the fixture like the
    // boxes from compile().
    auto *x = static_cast<t_expr *>(object_alloc(kiv::exprprobe::probeClass()));
    made.push_back(&x->exp_ob);
    x->exp_stack = nullptr;
    EXPECT_EQ(ex_new(x, nullptr), 1);
    // Looking at lines() covers every kind of post, so neither an error nor a plain message may
    // appear.
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(ExprLang, LongTextsGrowTheTokenArray)
{
    // The text holds 401 ones and 400 plus signs, 801 tokens in all. Evaluating it as well as
    // compiling it shows that no token was lost while the array grew: one dropped "+1" would give
    // 400 in place of 401.
    std::string text = "1";
    for (int i = 0; i < 400; ++i)
        text += "+1";
    t_expr *x = compile(text.c_str());
    ASSERT_NE(x, nullptr);
    t_ex_ex r;
    ASSERT_NE(ex_eval(x, x->exp_stack, &r), nullptr);
    EXPECT_EQ(r.ex_cont.v_int, 401);
}

TEST_F(ExprLang, ArgumentsBecomeText)
{
    // One atom of each kind that the conversion knows. Floats get six decimals, each atom is
    // followed by one blank, and the A_NOTHING atom at the end adds neither text nor blank.
    std::vector<t_atom> a(7);
    atom_setlong(&a[0], -12);
    atom_setfloat(&a[1], 2.5);
    atom_setsym(&a[2], gensym("$i1"));
    a[3].a_type = A_SEMI;
    a[4].a_type = A_COMMA;
    a[5].a_type = A_DOLLAR;
    a[6].a_type = A_NOTHING;
    char buf[256];
    argstostr(long(a.size()), a.data(), buf, sizeof buf);
    EXPECT_STREQ(buf, "-12 2.500000 $i1 ; , $ ");

    kivtest::PostCapture cap;
    t_atom odd;
    // An object atom has no text form. It must leave an empty string and post one line carrying
    // the type's number.
    odd.a_type = A_OBJ;
    odd.a_w.w_obj = nullptr;
    argstostr(1, &odd, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], "argstostr: wrong type 4");
    cap.clear();
    // With a size of 0 there is no room even for the terminator, so only the error is checked and
    // the buffer isn't looked at.
    argstostr(1, &a[0], buf, 0);
    ASSERT_EQ(errors(cap).size(), 1u);
    EXPECT_EQ(errors(cap)[0], "argstostr: bad size");
}

TEST_F(ExprLang, ArgumentTextIsCutAtTheBufferSize)
{
    // Sixty symbols of 4 letters plus a blank need 300 characters. The 256-byte buffer holds 255
    // and the terminator, which is exactly 51 whole symbols.
    std::vector<t_atom> a(60);
    for (auto &e : a)
        atom_setsym(&e, gensym("abcd")); // 5 characters each
    char buf[256];
    kivtest::PostCapture cap;
    argstostr(long(a.size()), a.data(), buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 255u);
    ASSERT_EQ(errors(cap).size(), 1u);
    EXPECT_EQ(errors(cap)[0], "expr: args truncated");

    // A comma that does not fit with its blank is left out.
    char small[8];
    // "abcde " takes 6 of the 8 bytes. The comma alone would still fit with the terminator, but
    // comma and blank together would need 9 bytes, so neither is written and the text counts as
    // truncated.
    t_atom b[2];
    atom_setsym(&b[0], gensym("abcde"));
    b[1].a_type = A_COMMA;
    cap.clear();
    argstostr(2, b, small, sizeof small);
    EXPECT_STREQ(small, "abcde ");
    EXPECT_EQ(errors(cap).size(), 1u);
}

} // namespace

} // namespace KIV_TEST_UNIT
