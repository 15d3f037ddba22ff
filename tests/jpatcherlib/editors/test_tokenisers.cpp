// The JavaScript, expression-language and Lua tokenisers: texts read into
// (kind, text) tokens that tile the text, the registered function names and
// syntax_addtoken, and the shared colour table.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "guilib-ext/codeeditor/CodeTokenisers.h"
#include "kiv/symbol.h"
#include "kiv/syntax.h"

namespace KIV_TEST_UNIT {

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Short names keep the expected tables readable. The values are the tokenisers' own kinds, with
// int as the underlying type because readNextToken returns an int.
enum : int {
    E = kiv::syntaxError,
    C = kiv::syntaxComment,
    K = kiv::syntaxKeyword,
    I = kiv::syntaxIdentifier,
    N = kiv::syntaxInteger,
    F = kiv::syntaxFloat,
    S = kiv::syntaxString,
    O = kiv::syntaxOperator,
    B = kiv::syntaxBracket,
    P = kiv::syntaxPunctuation,
    CF = kiv::syntaxCoreFunction,
    UF = kiv::syntaxUserFunction,
    NC = kiv::syntaxNamedConstant
};

// Reads the whole text. Every call must move on, and only white space may
// lie between one token and the next.
Tokens tokenise(juce::CodeTokeniser &t, const std::string &text)
{
    juce::CodeDocument doc;
    doc.replaceAllContent(juce::String::fromUTF8(text.c_str()));
    // Iterator positions count characters, not bytes, so the slices are cut from the document's
    // own string and not from the UTF-8 input.
    const juce::String all = doc.getAllContent();
    juce::CodeDocument::Iterator it(doc);
    Tokens out;
    while (!it.isEOF()) {
        const int from = it.getPosition();
        const int type = t.readNextToken(it);
        const int to = it.getPosition();
        // One call skips the white space in front of a token and then reads the token, so the
        // slice holds both. In "x - 1" the second call runs from 1 to 3 and gives " -", which
        // trims to "-". Only the start is trimmed: white space at the end of a token, such as the
        // newline in an open comment, stays and is compared.
        const juce::String before = all.substring(from, to);
        const juce::String token = before.trimStart();
        // A call that does not move would repeat for ever, so the loop records the failure and
        // stops.
        if (to == from) {
            ADD_FAILURE() << "no progress at " << from << " in \"" << text << "\"";
            break;
        }
        // The kind returned for this last stretch is dropped, so a text ending in blanks gives no
        // extra token.
        if (token.isEmpty())
            break; // white space up to the end
        out.emplace_back(type, token.toStdString());
    }
    return out;
}

struct Case {
    const char *text;
    Tokens tokens;
};

// Prints kinds as numbers, for failure messages: an identifier x appears as its kind's number
// followed by ":[x] ".
std::string show(const Tokens &t)
{
    std::string s;
    for (const auto &[type, text] : t)
        s += std::to_string(type) + ":[" + text + "] ";
    return s;
}

void checkTable(juce::CodeTokeniser &t, const std::vector<Case> &cases)
{
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the message carries the text
    // because the rows have no names.
    for (const Case &c : cases) {
        const Tokens got = tokenise(t, c.text);
        EXPECT_EQ(got, c.tokens) << "\"" << c.text << "\" gave " << show(got);
    }
}

TEST(CodeTokenisers, JavaScript)
{
    // addFunctionName is static, so the names go to lists shared by all tokenisers of this class,
    // and no test takes them out again. The kivtest prefix keeps them away from words used in
    // other rows. Kind 0 means a core function; 7 shows that other values than 1 count as object
    // functions too.
    kiv::JSCodeTokeniser::addFunctionName("kivtestjscore", 0);
    kiv::JSCodeTokeniser::addFunctionName("kivtestjsobj", 7);
    kiv::JSCodeTokeniser::addFunctionName("while", 1);
    // The letters a to q make 17, one more than the longest name that is looked up.
    kiv::JSCodeTokeniser::addFunctionName("abcdefghijklmnopq", 1);
    kiv::JSCodeTokeniser::addFunctionName("q", 1);
    kiv::JSCodeTokeniser t;
    // A minus sign directly before a digit belongs to the number, so "x-1" gives two tokens and "x
    // - 1" three. Digits that do not form a complete number become errors one at a time: "12abc"
    // gives "1", "2" and then the identifier "abc", and "0x" without hex digits gives "0" and "x".
    // Strings and block comments left open run to the end of the text, across lines. The shifts
    // differ: "<<" is one operator, while ">>" is read as two.
    checkTable(t, {
        {"x-1", {{I, "x"}, {N, "-1"}}},
        {"x - 1", {{I, "x"}, {O, "-"}, {N, "1"}}},
        {".5 1e3 2f 1.5e-2F", {{F, ".5"}, {F, "1e3"}, {F, "2f"}, {F, "1.5e-2F"}}},
        {"12 0x1F 017 10L 08", {{N, "12"}, {N, "0x1F"}, {N, "017"}, {N, "10L"}, {N, "08"}}},
        {"0x", {{E, "0"}, {I, "x"}}},
        {"12abc", {{E, "1"}, {E, "2"}, {I, "abc"}}},
        {"\"never closed\nsecond line", {{S, "\"never closed\nsecond line"}}},
        {"s='it\\'s';", {{I, "s"}, {O, "="}, {S, "'it\\'s'"}, {P, ";"}}},
        {"a /* one\ntwo */ b /* open\n", {{I, "a"}, {C, "/* one\ntwo */"}, {I, "b"}, {C, "/* open\n"}}},
        {"a // rest\nb", {{I, "a"}, {C, "// rest"}, {I, "b"}}},
        {"$ # @a _b", {{E, "$"}, {E, "#"}, {I, "@a"}, {I, "_b"}}},
        {"a.b", {{I, "a"}, {P, "."}, {I, "b"}}},
        {"i++ += -- -= != == <= << <<= >> >= && &= &&= || ^^ ? ~ %= *= /=",
         {{I, "i"}, {O, "++"}, {O, "+="}, {O, "--"}, {O, "-="}, {O, "!="}, {O, "=="}, {O, "<="}, {O, "<<"},
          {O, "<<="}, {O, ">"}, {O, ">"}, {O, ">="}, {O, "&&"}, {O, "&="}, {O, "&&="}, {O, "||"}, {O, "^^"},
          {O, "?"}, {O, "~"}, {O, "%="}, {O, "*="}, {O, "/="}}},
        {"function f(a,b){return this;}",
         {{K, "function"}, {I, "f"}, {B, "("}, {I, "a"}, {P, ","}, {I, "b"}, {B, ")"}, {B, "{"}, {K, "return"},
          {K, "this"}, {P, ";"}, {B, "}"}}},
        {"instanceof typeof volatile in x", {{K, "instanceof"}, {K, "typeof"}, {K, "volatile"}, {K, "in"}, {I, "x"}}},
        // Registered names; a keyword stays a keyword, one letter and more
        // than 16 letters are never looked up.
        {"kivtestjscore kivtestjsobj while q abcdefghijklmnopq",
         {{CF, "kivtestjscore"}, {UF, "kivtestjsobj"}, {K, "while"}, {I, "q"}, {I, "abcdefghijklmnopq"}}},
        {"Kivtestjscore", {{I, "Kivtestjscore"}}},
    });
}

TEST(CodeTokenisers, ExpressionLanguage)
{
    // "pi" is registered as a core function on purpose: the table expects it to remain a named
    // constant, so constants are decided before the registered names.
    kiv::ExprCodeTokeniser::addFunctionName("pi", 0);
    kiv::ExprCodeTokeniser::addFunctionName("kivtestexprcore", 0);
    // A negative kind also means an object function; only zero is core.
    kiv::ExprCodeTokeniser::addFunctionName("kivtestexpruser", -1);
    kiv::ExprCodeTokeniser::addFunctionName("abcdefghijklmnopq", 0);
    kiv::ExprCodeTokeniser t;
    // Numbered inputs and outputs are keywords up to 19, so "in19" would match but "in20" is a
    // plain identifier. Named constants match in the two spellings "pi" and "PI". In "1e" the
    // exponent has no digits, so "1" is an error and "e" is read afresh as the constant; "ee" is
    // no constant because the whole word must match.
    checkTable(t, {
        {"e E ee", {{NC, "e"}, {NC, "E"}, {I, "ee"}}},
        {"in7 out19 in20 out in1 PI pi sqrt1_2 SQRT1_2 twopi",
         {{K, "in7"}, {K, "out19"}, {I, "in20"}, {K, "out"}, {K, "in1"}, {NC, "PI"}, {NC, "pi"}, {NC, "sqrt1_2"},
          {NC, "SQRT1_2"}, {NC, "twopi"}}},
        {"a-5", {{I, "a"}, {N, "-5"}}},
        {"a - b", {{I, "a"}, {O, "-"}, {I, "b"}}},
        {"1e", {{E, "1"}, {NC, "e"}}},
        {"5f 2. 5L 0x1F 017 08", {{F, "5f"}, {F, "2."}, {N, "5L"}, {N, "0x1F"}, {N, "017"}, {N, "08"}}},
        {"0x", {{E, "0"}, {I, "x"}}},
        {"a // c\nb /* x\ny */ c /* open\nz", {{I, "a"}, {C, "// c"}, {I, "b"}, {C, "/* x\ny */"}, {I, "c"},
                                               {C, "/* open\nz"}}},
        {"# ! != a?b:c ~", {{E, "#"}, {O, "!"}, {O, "!="}, {I, "a"}, {O, "?"}, {I, "b"}, {P, ":"}, {I, "c"},
                            {O, "~"}}},
        {"\"a\\\"b\" 'x", {{S, "\"a\\\"b\""}, {S, "'x"}}},
        {"if (x) { out1 = in2 * 2; } else continue;",
         {{K, "if"}, {B, "("}, {I, "x"}, {B, ")"}, {B, "{"}, {K, "out1"}, {O, "="}, {K, "in2"}, {O, "*"},
          {N, "2"}, {P, ";"}, {B, "}"}, {K, "else"}, {K, "continue"}, {P, ";"}}},
        {"kivtestexprcore kivtestexpruser abcdefghijklmnopq",
         {{CF, "kivtestexprcore"}, {UF, "kivtestexpruser"}, {I, "abcdefghijklmnopq"}}},
    });
}

TEST(CodeTokenisers, Lua)
{
    kiv::LuaCodeTokeniser::addFunctionName("kivtestluacore", 0);
    kiv::LuaCodeTokeniser::addFunctionName("kivtestluauser", 2);
    kiv::LuaCodeTokeniser t;
    // A long bracket closes only with as many equals signs as it opened with: in the first row
    // "]]" and "]=]" are part of the string and "]==]" ends it. An opener that never gets its
    // second bracket is one error token, so "[=x" gives "[=" and then "x". After "--" such a
    // bracket makes a block comment, but "--[x" opens none and ends with its line. Pairs outside
    // this operator set fall apart: "//", "<<" and "+=" each give two tokens, while "<=", "==" and
    // "~=" stay whole.
    checkTable(t, {
        {"[==[ a ]] b ]=] ]==] x", {{S, "[==[ a ]] b ]=] ]==]"}, {I, "x"}}},
        {"[[one\ntwo]] [[open", {{S, "[[one\ntwo]]"}, {S, "[[open"}}},
        {"[=x [==", {{E, "[="}, {I, "x"}, {E, "[=="}}},
        {"t[1]", {{I, "t"}, {B, "["}, {N, "1"}, {B, "]"}}},
        {"--[[ a\n b ]] x --[==[ ]] ]==] y", {{C, "--[[ a\n b ]]"}, {I, "x"}, {C, "--[==[ ]] ]==]"}, {I, "y"}}},
        {"--[x y\nz -- c\nw", {{C, "--[x y"}, {I, "z"}, {C, "-- c"}, {I, "w"}}},
        {"... .. . .5", {{P, "..."}, {O, ".."}, {P, "."}, {F, ".5"}}},
        {"~ ~= a-5 a - b", {{E, "~"}, {O, "~="}, {I, "a"}, {N, "-5"}, {I, "a"}, {O, "-"}, {I, "b"}}},
        {"#t ! & | ?", {{O, "#"}, {I, "t"}, {E, "!"}, {E, "&"}, {E, "|"}, {E, "?"}}},
        {"a+=1 a//b x<=y a<<b c==d ^%*", {{I, "a"}, {O, "+"}, {O, "="}, {N, "1"}, {I, "a"}, {O, "/"}, {O, "/"},
                                          {I, "b"}, {I, "x"}, {O, "<="}, {I, "y"}, {I, "a"}, {O, "<"}, {O, "<"},
                                          {I, "b"}, {I, "c"}, {O, "=="}, {I, "d"}, {O, "^"}, {O, "%"}, {O, "*"}}},
        {"local function f() return nil end", {{K, "local"}, {K, "function"}, {I, "f"}, {B, "("}, {B, ")"},
                                               {K, "return"}, {K, "nil"}, {K, "end"}}},
        {"e 1e 0x 'a\\'b'", {{I, "e"}, {E, "1"}, {I, "e"}, {E, "0"}, {I, "x"}, {S, "'a\\'b'"}}},
        {"kivtestluacore kivtestluauser", {{CF, "kivtestluacore"}, {UF, "kivtestluauser"}}},
    });
}

TEST(CodeTokenisers, TheEndOfTheTextIsAnErrorThatStaysThere)
{
    kiv::JSCodeTokeniser js;
    kiv::ExprCodeTokeniser expr;
    kiv::LuaCodeTokeniser lua;
    // Calling through the base class puts the three tokenisers under the same rule, as an editor
    // would use them.
    for (juce::CodeTokeniser *t : std::vector<juce::CodeTokeniser *>{&js, &expr, &lua}) {
        juce::CodeDocument doc;
        doc.replaceAllContent("  ");
        juce::CodeDocument::Iterator it(doc);
        EXPECT_EQ(t->readNextToken(it), E);
        // The first call skips both blanks and stops at 2. The second has nothing left to skip and
        // must not move past the end. Errors also occur in the middle of a text, so a caller has
        // to test isEOF, not the kind, to know when to stop.
        EXPECT_EQ(it.getPosition(), 2);
        EXPECT_EQ(t->readNextToken(it), E);
        EXPECT_EQ(it.getPosition(), 2);
    }
}

TEST(CodeTokenisers, KeywordsAsWholeTexts)
{
    EXPECT_TRUE(kiv::JSCodeTokeniser::isReservedKeyword("instanceof"));
    EXPECT_TRUE(kiv::JSCodeTokeniser::isReservedKeyword("or_eq"));
    // The whole text has to match: neither a longer word that starts with a keyword nor a keyword
    // with a trailing blank counts.
    EXPECT_FALSE(kiv::JSCodeTokeniser::isReservedKeyword("whilex"));
    EXPECT_FALSE(kiv::JSCodeTokeniser::isReservedKeyword("if "));
    EXPECT_TRUE(kiv::ExprCodeTokeniser::isReservedKeyword("in19"));
    EXPECT_FALSE(kiv::ExprCodeTokeniser::isReservedKeyword("in20"));
    // Coloured by the tokeniser as a named constant, which is a separate set from the keywords.
    EXPECT_FALSE(kiv::ExprCodeTokeniser::isReservedKeyword("pi"));
    EXPECT_TRUE(kiv::LuaCodeTokeniser::isReservedKeyword("elseif"));
    EXPECT_FALSE(kiv::LuaCodeTokeniser::isReservedKeyword("var"));
}

TEST(CodeTokenisers, TypeNamesAndColours)
{
    kiv::JSCodeTokeniser js;
    kiv::ExprCodeTokeniser expr;
    kiv::LuaCodeTokeniser lua;
    EXPECT_EQ(js.getTokenTypes().size(), 12);
    // One more than the other two: the named constant, at index 12, exists only in the expression
    // language.
    EXPECT_EQ(expr.getTokenTypes().size(), 13);
    EXPECT_EQ(lua.getTokenTypes().size(), 12);
    EXPECT_EQ(js.getTokenTypes()[11], "Kiv JS Object Function");
    EXPECT_EQ(expr.getTokenTypes()[12], "Expr Named Constant");
    EXPECT_EQ(lua.getTokenTypes()[2], "Lua keyword");

    // The numbers -1 and 13 lie on either side of the range 0 to 12 and both give opaque black, so
    // a kind out of range still has a colour.
    const std::vector<std::pair<long, juce::uint32>> colours = {
        {-1, 0xff000000}, {0, 0xffcc0000}, {1, 0xff0c7f3d},  {2, 0xffbe230d},  {4, 0xff1b39f5},
        {6, 0xff9a32d2},  {10, 0xff00009c}, {11, 0xfff2059f}, {12, 0xff006dff}, {13, 0xff000000}};
    for (const auto &[type, argb] : colours)
        EXPECT_EQ(kiv::syntax_getcolor(type).getARGB(), argb) << type;

    // The editor's scheme: one entry per type name, in the table's colours.
    const auto scheme = expr.getDefaultColourScheme();
    // Fatal on a mismatch, because the lines below index up to 12.
    ASSERT_EQ(scheme.types.size(), 13);
    EXPECT_EQ(scheme.types[12].name, "Expr Named Constant");
    EXPECT_EQ(scheme.types[12].colour.getARGB(), 0xff006dffu);
    EXPECT_EQ(scheme.types[6].colour.getARGB(), 0xff9a32d2u);
}

TEST(CodeTokenisers, MadeBySyntax)
{
    // The temporary smart pointer owns the tokeniser until the end of the full expression, which
    // is long enough for the cast and the comparison.
    EXPECT_NE(dynamic_cast<kiv::JSCodeTokeniser *>(kiv::createCodeTokeniser(".js").get()), nullptr);
    EXPECT_NE(dynamic_cast<kiv::ExprCodeTokeniser *>(kiv::createCodeTokeniser(".zunexpr").get()), nullptr);
    EXPECT_NE(dynamic_cast<kiv::LuaCodeTokeniser *>(kiv::createCodeTokeniser(".lua").get()), nullptr);
    // The match is exact, with the dot and in lower case. ".expr" makes no tokeniser although
    // syntax_addtoken accepts it for the expression names; for ".zunexpr" it is the other way
    // round.
    for (const char *other : {".JS", ".expr", ".cpp", "", "js"})
        EXPECT_EQ(kiv::createCodeTokeniser(other), nullptr) << other;
    EXPECT_EQ(kiv::createCodeTokeniser(nullptr), nullptr);
}

// syntax_addtoken routes a name to its tokeniser's list by the syntax and the
// kind's low 32 bits; anything else is ignored.
TEST(CodeTokenisers, AddTokenRoutesNamesBySyntaxAndKind)
{
    syntax_addtoken(gensym(".js"), "kivtestaddjs", 1);
    syntax_addtoken(gensym(".expr"), "kivtestaddexpr", 0);
    // The value is not zero as a 64-bit number, so a test of the full width would file the name as
    // an object function.
    syntax_addtoken(gensym(".lua"), "kivtestaddlua", 0x100000000L); // low bits 0: core
    syntax_addtoken(gensym(".cpp"), "kivtestaddcpp", 1);
    syntax_addtoken(gensym(".zunexpr"), "kivtestaddzun", 1);
    // A null name or a null syntax must simply return; the tokenisers below are read as usual
    // afterwards.
    syntax_addtoken(gensym(".js"), nullptr, 1);
    syntax_addtoken(nullptr, "kivtestaddnull", 1);
    // The bytes 0xff and 0xfe never occur in UTF-8, so this name is not valid text. The check is
    // that the call returns.
    syntax_addtoken(gensym(".js"), "kivtest\xff\xfe", 1);
    // Both lists: the core functions are searched first.
    syntax_addtoken(gensym(".js"), "kivtestaddboth", 1);
    syntax_addtoken(gensym(".js"), "kivtestaddboth", 0);

    kiv::JSCodeTokeniser js;
    kiv::ExprCodeTokeniser expr;
    kiv::LuaCodeTokeniser lua;
    // All three tokenisers read the same names, so each name is checked both in the list it
    // belongs to and for its absence from the other two.
    const std::string all = "kivtestaddjs kivtestaddexpr kivtestaddlua kivtestaddcpp kivtestaddzun kivtestaddboth";
    EXPECT_EQ(tokenise(js, all), (Tokens{{UF, "kivtestaddjs"}, {I, "kivtestaddexpr"}, {I, "kivtestaddlua"},
                                         {I, "kivtestaddcpp"}, {I, "kivtestaddzun"}, {CF, "kivtestaddboth"}}));
    EXPECT_EQ(tokenise(expr, all), (Tokens{{I, "kivtestaddjs"}, {CF, "kivtestaddexpr"}, {I, "kivtestaddlua"},
                                           {I, "kivtestaddcpp"}, {I, "kivtestaddzun"}, {I, "kivtestaddboth"}}));
    EXPECT_EQ(tokenise(lua, all), (Tokens{{I, "kivtestaddjs"}, {I, "kivtestaddexpr"}, {CF, "kivtestaddlua"},
                                          {I, "kivtestaddcpp"}, {I, "kivtestaddzun"}, {I, "kivtestaddboth"}}));
}

} // namespace

} // namespace KIV_TEST_UNIT
