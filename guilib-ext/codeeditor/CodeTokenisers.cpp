// The JavaScript, expression-language and Lua tokenisers. JavaScript and the
// expression language read characters alike and differ only in their words;
// Lua has its own operators, comments and long brackets. Numbers, strings and
// block comments are read by the GUI library's C++ tokeniser functions, whose
// rules these languages share.
#include "guilib-ext/codeeditor/CodeTokenisers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/symbol.h"
#include "kiv/syntax.h"

namespace kiv {

namespace {

using Iter = juce::CodeDocument::Iterator;
using Cpp = juce::CppTokeniserFunctions;
using juce::juce_wchar;

// syntax_getcolor indexes this table by token type, so the order of the rows is the numbering of
// the types and a new type needs its row at the matching place. The leading ff of each value is
// the alpha byte; without it the colour would be transparent.
constexpr juce::uint32 kColours[] = {
    0xffcc0000, // error
    0xff0c7f3d, // comment
    0xffbe230d, // keyword
    0xff000000, // identifier
    0xff1b39f5, // integer
    0xff1b39f5, // float
    0xff9a32d2, // string
    0xff000000, // operator
    0xff000000, // bracket
    0xff000000, // punctuation
    0xff00009c, // core function
    0xfff2059f, // user function
    0xff006dff, // named constant
};

// Words are looked up only from 2 to 16 characters long.
constexpr int kShortestWord = 2, kLongestWord = 16;

// A run of identifier characters: its first characters and its whole length.
struct Word {
    // One cell longer than the longest word looked up, so a word that is too long still gives a
    // view of 17 characters and can't pass for a 16-character one. The cells past the word's
    // length are left unset.
    char32_t text[kLongestWord + 1];
    int length = 0;
    bool lookedUp() const { return length >= kShortestWord && length <= kLongestWord; }
    // The view points into this object's own buffer, so it must not outlive the Word.
    std::u32string_view view() const { return {text, size_t(std::min(length, kLongestWord + 1))}; }
};

// Consumes the whole run of identifier characters, however long, so that an overlong name stays
// one token instead of leaving a tail that would be read as another word. A 20-character name
// stores its first 17 characters but has length 20, and lookedUp() then refuses it.
Word readWord(Iter &s)
{
    Word w;
    while (Cpp::isIdentifierBody(s.peekNextChar())) {
        const juce_wchar c = s.nextChar();
        // The bound admits indexes 0 to 16, which is exactly the buffer; counting goes on below
        // after storing has stopped.
        if (w.length <= kLongestWord)
            w.text[w.length] = char32_t(c);
        ++w.length;
    }
    return w;
}

// Exact, case-sensitive comparison. The table word must be plain ASCII, since a char with its high
// bit set may be negative and would widen to a different character.
bool equals(std::u32string_view w, const char *ascii)
{
    // The test for an empty word must come first because w[0] is read next. Comparing first
    // characters before calling strlen rejects most candidates cheaply.
    if (w.empty() || char32_t(ascii[0]) != w[0] || std::strlen(ascii) != w.size())
        return false;
    return std::equal(w.begin(), w.end(), ascii, [](char32_t a, char b) { return a == char32_t(b); });
}

// The list must end in a null pointer; that is the only thing that stops the loop.
bool inList(std::u32string_view w, const char *const *list)
{
    for (; *list; ++list)
        if (equals(w, *list))
            return true;
    return false;
}

// Keywords by length: 2, 3, 4, 5, 6 characters, then one list for 7 to 16.
struct Keywords {
    // A word has to stand in the list for its own length: has() searches just that one, so a word
    // put in another list would not be found.
    const char *const *byLength[6];
    bool has(std::u32string_view w) const
    {
        // This check also protects the index below: with a size of 0 or 1 the unsigned subtraction
        // of 2 would wrap to a huge number.
        if (w.size() < size_t(kShortestWord) || w.size() > size_t(kLongestWord))
            return false;
        // Length 2 gives index 0 and length 6 gives index 4. Lengths from 7 up are clamped to 7
        // and share index 5, so "continue" (8) and "instanceof" (10) are sought in the same list.
        return inList(w, byLength[std::min<size_t>(w.size(), 7) - 2]);
    }
};

// Gives one element per character rather than per byte, so lengths and comparisons agree with the
// words readWord collects from the document.
std::u32string toUtf32(const juce::String &s)
{
    std::u32string out;
    for (auto p = s.getCharPointer(); !p.isEmpty();)
        out.push_back(char32_t(p.getAndAdvance()));
    return out;
}

// The names external objects register, read by editors on the message thread
// while any thread may add one.
class FunctionNames {
public:
    // Adding the same name again to the same list changes nothing. A name shorter than 2 or longer
    // than 16 characters is stored, but the tokenisers don't look up words of such lengths, so it
    // has no effect on colouring.
    void add(const juce::String &name, bool user)
    {
        std::u32string s = toUtf32(name);
        // The conversion above is done before locking to keep the exclusive section short. The
        // search and the insertion share one lock; otherwise two threads could both miss the name
        // and both add it.
        std::unique_lock lock(mutex);
        std::vector<std::u32string> &list = user ? userNames : coreNames;
        if (std::find(list.begin(), list.end(), s) == list.end())
            list.push_back(std::move(s));
    }
    // syntaxCoreFunction, syntaxUserFunction, or -1 for neither.
    int find(std::u32string_view w) const
    {
        // A shared lock lets several readers search at once and still keeps out add(), whose
        // push_back may move the strings being compared.
        std::shared_lock lock(mutex);
        // The core list is searched first, so a name registered in both lists counts as a core
        // function.
        if (std::find(coreNames.begin(), coreNames.end(), w) != coreNames.end())
            return syntaxCoreFunction;
        if (std::find(userNames.begin(), userNames.end(), w) != userNames.end())
            return syntaxUserFunction;
        return -1;
    }

private:
    // Mutable because find() is const and still has to lock.
    mutable std::shared_mutex mutex;
    std::vector<std::u32string> coreNames, userNames;
};

// Never destroyed: a thread may still register a name while the process ends.
FunctionNames &jsNames()
{
    // One table serves all tokenisers of the language. The language guarantees that a local static
    // is initialised once even when several threads make the first call together.
    static auto *names = new FunctionNames;
    return *names;
}
FunctionNames &exprNames()
{
    static auto *names = new FunctionNames;
    return *names;
}
FunctionNames &luaNames()
{
    static auto *names = new FunctionNames;
    return *names;
}

// A number here (a leading minus belongs to it): its type, or -1 with the
// source where it was.
int readNumber(Iter &s)
{
    // The library's parser tries the literal forms in turn and puts the source back if none fits.
    // Callers rely on that: after -1 they read the same character again as something else.
    switch (Cpp::parseNumber(s)) {
    case juce::CPlusPlusCodeTokeniser::tokenType_integer:
        return syntaxInteger;
    case juce::CPlusPlusCodeTokeniser::tokenType_float:
        return syntaxFloat;
    default:
        return -1;
    }
}

// Consumes the next character only if it is c. Don't pass 0: the end of the text peeks as 0, so
// the call would report a match without advancing, and a loop around it would not end.
bool skipIf(Iter &s, juce_wchar c)
{
    if (s.peekNextChar() != c)
        return false;
    s.skip();
    return true;
}

// Stops in front of the line break, whether it starts with a carriage return or a line feed, so
// the break is not part of the comment token; the next read passes it as white space.
void skipToLineEnd(Iter &s)
{
    for (juce_wchar c = s.peekNextChar(); c != 0 && c != '\n' && c != '\r'; c = s.peekNextChar())
        s.skip();
}

// One character that starts no token.
int skipError(Iter &s)
{
    // Consuming the character is what guarantees progress; returning without it would make the
    // next call meet the same character again.
    s.skip();
    return syntaxError;
}

// JavaScript's and the expression language's characters; words go to
// readWordType. The end of the text leaves the source there.
template <class WordType> int readCLikeToken(Iter &s, WordType readWordType)
{
    // White space, line breaks included, is passed before the token, so it does not form a token
    // of its own.
    s.skipWhitespace();
    const juce_wchar c = s.peekNextChar();
    switch (c) {
    case 0:
        return syntaxError;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        // If the library rejects the digits, only the first one is given up as an error and
        // reading resumes after it: 12ab becomes the errors 1 and 2, then the word ab.
        const int n = readNumber(s);
        return n >= 0 ? n : skipError(s);
    }
    case '.': {
        // A number is tried first so that .5 is read as one float; a dot with no digits after it,
        // as in a.b, is punctuation.
        const int n = readNumber(s);
        if (n >= 0)
            return n;
        s.skip();
        return syntaxPunctuation;
    }
    case ',': case ':': case ';':
        s.skip();
        return syntaxPunctuation;
    case '(': case ')': case '{': case '}': case '[': case ']':
        s.skip();
        return syntaxBracket;
    case '"': case '\'':
        // The call reads the opening quote itself to learn which character closes the string, so
        // the quote must not be skipped beforehand.
        Cpp::skipQuotedString(s);
        return syntaxString;
    case '+':
        s.skip();
        // At most one further character is taken, because || stops at the first match: +++ is read
        // as ++ and then +.
        skipIf(s, '+') || skipIf(s, '=');
        return syntaxOperator;
    case '-': {
        // The number comes before the operators, so x-1 is read as the word x and the integer -1,
        // with no operator between them. In -- and -= no digit follows the minus, so they fall
        // through to the lines below.
        const int n = readNumber(s);
        if (n >= 0)
            return n;
        s.skip();
        skipIf(s, '-') || skipIf(s, '=');
        return syntaxOperator;
    }
    case '*': case '%': case '=': case '!':
        s.skip();
        skipIf(s, '=');
        return syntaxOperator;
    case '/':
        s.skip();
        if (skipIf(s, '/')) {
            skipToLineEnd(s);
            return syntaxComment;
        }
        if (skipIf(s, '*')) {
            Cpp::skipComment(s);
            return syntaxComment;
        }
        skipIf(s, '=');
        return syntaxOperator;
    case '<': case '>':
        s.skip();
        if (!skipIf(s, '=') && skipIf(s, '<'))
            skipIf(s, '=');
        return syntaxOperator;
    case '&': case '|': case '^':
        s.skip();
        // Covers the single character, the one followed by =, and the doubled one with or without
        // =. For & these are &, &=, && and &&=, each one token.
        if (!skipIf(s, '=') && skipIf(s, c))
            skipIf(s, '=');
        return syntaxOperator;
    case '?': case '~':
        s.skip();
        return syntaxOperator;
    default:
        // The Word passed here is a temporary that lives until the callback returns, which is long
        // enough for the views the callback takes of it.
        if (Cpp::isIdentifierStart(c))
            return readWordType(readWord(s));
        return skipError(s);
    }
}

// The body of a Lua long bracket of the level, after its opening: up to and
// including "]", level "=" and "]", or to the end of the text.
void skipLongBracket(Iter &s, int level)
{
    for (juce_wchar c = s.peekNextChar(); c != 0; c = s.peekNextChar()) {
        if (c == ']') {
            // The closing is tried on a copy, so a failed attempt moves the source by one
            // character only. At level 1 the text a]]b]=] passes both brackets after a, since no =
            // follows them, and ends at ]=].
            Iter t(s);
            t.skip();
            int n = 0;
            while (n < level && skipIf(t, '='))
                ++n;
            if (n == level && skipIf(t, ']')) {
                s = t;
                return;
            }
        }
        s.skip();
    }
}

// After "[" (or "--["): "=" characters and a "[" open a long bracket; its
// level, or -1 with t left after the "=" characters.
int openLongBracket(Iter &t)
{
    // Counts the = characters: [[ has level 0 and [==[ has level 2. The closing bracket must have
    // the same level.
    int level = 0;
    while (skipIf(t, '='))
        ++level;
    return skipIf(t, '[') ? level : -1;
}

// ---- JavaScript ----

const char *const kJs2[] = {"if", "do", "or", "in", nullptr};
const char *const kJs3[] = {"for", "int", "new", "try", "xor", "and", "var", "not", nullptr};
const char *const kJs4[] = {"void", "this", "true", "with", "else", "null", "enum", "case", "goto", nullptr};
const char *const kJs5[] = {"while", "bitor", "break", "catch", "class", "compl",
                            "const", "false", "throw", "final", "or_eq", nullptr};
const char *const kJs6[] = {"return", "typeof", "and_eq", "bitand", "delete", "double", "extern", "friend",
                            "inline", "not_eq", "public", "sizeof", "static", "switch", "xor_eq", nullptr};
const char *const kJsOther[] = {"continue", "default", "instanceof", "private",
                                "protected", "function", "volatile", nullptr};
constexpr Keywords kJsKeywords{{kJs2, kJs3, kJs4, kJs5, kJs6, kJsOther}};

// ---- Expression language ----

const char *const kExpr2[] = {"if", "do", "or", "in", nullptr};
const char *const kExpr3[] = {"for", "xor", "and", "not", "out", "in1", "in2", "in3", "in4",
                              "in5", "in6", "in7", "in8", "in9", nullptr};
const char *const kExpr4[] = {"else", "in10", "in11", "in12", "in13", "in14", "in15", "in16", "in17", "in18", "in19",
                              "out1", "out2", "out3", "out4", "out5", "out6", "out7", "out8", "out9", nullptr};
const char *const kExpr5[] = {"while", "break", "out10", "out11", "out12", "out13", "out14",
                              "out15", "out16", "out17", "out18", "out19", nullptr};
const char *const kExpr6[] = {"return", nullptr};
const char *const kExprOther[] = {"continue", nullptr};
constexpr Keywords kExprKeywords{{kExpr2, kExpr3, kExpr4, kExpr5, kExpr6, kExprOther}};

// Each constant is listed in all lower and all upper case. Comparison is exact, so a mixed
// spelling such as Pi is treated like any other word.
const char *const kExprConstants[] = {"pi",     "twopi",  "halfpi",   "invpi",    "degtorad", "radtodeg", "e",
                                      "ln2",    "ln10",   "log10e",   "log2e",    "sqrt2",    "sqrt1_2",  "PI",
                                      "TWOPI",  "HALFPI", "INVPI",    "DEGTORAD", "RADTODEG", "E",        "LN2",
                                      "LN10",   "LOG10E", "LOG2E",    "SQRT2",    "SQRT1_2",  nullptr};

// ---- Lua ----

const char *const kLua2[] = {"if", "do", "or", "in", nullptr};
const char *const kLua3[] = {"for", "and", "not", "end", "nil", nullptr};
const char *const kLua4[] = {"else", "true", "then", nullptr};
const char *const kLua5[] = {"while", "break", "false", "local", "until", nullptr};
const char *const kLua6[] = {"return", "repeat", "elseif", nullptr};
const char *const kLuaOther[] = {"function", nullptr};
constexpr Keywords kLuaKeywords{{kLua2, kLua3, kLua4, kLua5, kLua6, kLuaOther}};

int functionOrIdentifier(const FunctionNames &names, std::u32string_view w)
{
    const int found = names.find(w);
    return found >= 0 ? found : syntaxIdentifier;
}

// Whether a whole text is a keyword of the table.
bool isKeywordText(const Keywords &k, const juce::String &text)
{
    // The whole text must be the word: surrounding spaces make it fail, and has() refuses an empty
    // or overlong text.
    const std::u32string s = toUtf32(text);
    return k.has(s);
}

} // namespace

juce::Colour syntax_getcolor(long type)
{
    // Covers -1 as well as numbers past the table, such as 13, so a caller may pass a type without
    // checking it first.
    if (type < 0 || type >= long(std::size(kColours)))
        return juce::Colours::black;
    return juce::Colour(kColours[type]);
}

juce::CodeEditorComponent::ColourScheme SyntaxCodeTokeniser::getDefaultColourScheme()
{
    juce::CodeEditorComponent::ColourScheme scheme;
    const juce::StringArray names = getTokenTypes();
    // The index is used as the token type, so the order of names in getTokenTypes() must follow
    // the type numbers. Names within one list must also differ, because setting a name again
    // replaces its earlier colour.
    for (int i = 0; i < names.size(); ++i)
        scheme.set(names[i], getDefaultColour(i));
    return scheme;
}

// ---- JavaScript ----

int JSCodeTokeniser::readNextToken(juce::CodeDocument::Iterator &source)
{
    return readCLikeToken(source, [](const Word &w) {
        // The lambda has no declared return type, so its returns must all have the same one; the
        // casts to int provide that. Keywords are tested before registered names, so registering a
        // keyword as a function does not recolour it.
        if (!w.lookedUp())
            return int(syntaxIdentifier);
        if (kJsKeywords.has(w.view()))
            return int(syntaxKeyword);
        return functionOrIdentifier(jsNames(), w.view());
    });
}

juce::StringArray JSCodeTokeniser::getTokenTypes() const
{
    return {"Error",           "Comment",       "C++ keyword", "Identifier", "Integer literal",  "Float literal",
            "String literal",  "Operator",      "Bracket",     "Punctuation", "JS Core Function", "Kiv JS Object Function"};
}

void JSCodeTokeniser::addFunctionName(const juce::String &name, int flag) { jsNames().add(name, flag != 0); }

bool JSCodeTokeniser::isReservedKeyword(const juce::String &text) { return isKeywordText(kJsKeywords, text); }

// ---- Expression language ----

int ExprCodeTokeniser::readNextToken(juce::CodeDocument::Iterator &source)
{
    return readCLikeToken(source, [](const Word &w) {
        const std::u32string_view v = w.view();
        // One-character words are not looked up in the lists, so e and E are recognised here. The
        // length is tested before v[0] is read.
        if (!w.lookedUp())
            return int(w.length == 1 && (v[0] == U'e' || v[0] == U'E') ? syntaxNamedConstant : syntaxIdentifier);
        if (kExprKeywords.has(v))
            return int(syntaxKeyword);
        // Constants come after keywords and before registered names, so a function registered as
        // "pi" would still be shown as a constant.
        if (inList(v, kExprConstants))
            return int(syntaxNamedConstant);
        return functionOrIdentifier(exprNames(), v);
    });
}

juce::StringArray ExprCodeTokeniser::getTokenTypes() const
{
    return {"Error",          "Comment",  "Expr keyword", "Identifier",  "Integer literal",    "Float literal",
            "String literal", "Operator", "Bracket",      "Punctuation", "Expr Core Function", "Expr User Function",
            "Expr Named Constant"};
}

void ExprCodeTokeniser::addFunctionName(const juce::String &name, int kind) { exprNames().add(name, kind != 0); }

bool ExprCodeTokeniser::isReservedKeyword(const juce::String &text) { return isKeywordText(kExprKeywords, text); }

// ---- Lua ----

int LuaCodeTokeniser::readNextToken(juce::CodeDocument::Iterator &s)
{
    s.skipWhitespace();
    const juce_wchar c = s.peekNextChar();
    switch (c) {
    case 0:
        return syntaxError;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        const int n = readNumber(s);
        return n >= 0 ? n : skipError(s);
    }
    case '.': {
        // A number is tried first, then the longest run of dots: .5 is a float, one dot is
        // punctuation, two are the operator that joins strings, and three are punctuation again.
        const int n = readNumber(s);
        if (n >= 0)
            return n;
        s.skip();
        if (!skipIf(s, '.'))
            return syntaxPunctuation;
        return skipIf(s, '.') ? syntaxPunctuation : syntaxOperator;
    }
    case ',': case ':': case ';':
        s.skip();
        return syntaxPunctuation;
    case '(': case ')': case '{': case '}': case ']':
        s.skip();
        return syntaxBracket;
    case '[': {
        s.skip();
        const juce_wchar next = s.peekNextChar();
        // Only [ or = can continue a long bracket, so the [ of t[i] ends here as a plain bracket
        // with the i unread.
        if (next != '[' && next != '=')
            return syntaxBracket;
        // This works on the source itself, unlike the comment case below, so a failed opening such
        // as [=x gives one error token covering [= and reading resumes at x.
        const int level = openLongBracket(s);
        if (level < 0)
            return syntaxError;
        skipLongBracket(s, level);
        return syntaxString;
    }
    case '"': case '\'':
        Cpp::skipQuotedString(s);
        return syntaxString;
    case '-': {
        // Trying a number first does not hide comments: in --5 the first minus is followed by
        // another minus, not a digit, so the source is put back and the comment is read below.
        const int n = readNumber(s);
        if (n >= 0)
            return n;
        s.skip();
        if (!skipIf(s, '-'))
            return syntaxOperator;
        // The long bracket is tried on a copy. If it doesn't open, as in --[=x, the source still
        // stands just after the two dashes and the rest of the line is an ordinary comment.
        Iter t(s);
        if (skipIf(t, '[')) {
            const int level = openLongBracket(t);
            if (level >= 0) {
                s = t;
                skipLongBracket(s, level);
                return syntaxComment;
            }
        }
        skipToLineEnd(s);
        return syntaxComment;
    }
    case '+': case '*': case '%': case '/': case '^': case '#':
        s.skip();
        return syntaxOperator;
    case '=': case '<': case '>':
        s.skip();
        skipIf(s, '=');
        return syntaxOperator;
    case '~':
        s.skip();
        // On its own the character is an error; followed by = it is the "not equal" operator.
        return skipIf(s, '=') ? syntaxOperator : syntaxError;
    default:
        if (Cpp::isIdentifierStart(c)) {
            const Word w = readWord(s);
            if (!w.lookedUp())
                return syntaxIdentifier;
            if (kLuaKeywords.has(w.view()))
                return syntaxKeyword;
            return functionOrIdentifier(luaNames(), w.view());
        }
        return skipError(s);
    }
}

juce::StringArray LuaCodeTokeniser::getTokenTypes() const
{
    return {"Error",          "Comment",  "Lua keyword", "Identifier",  "Integer literal",   "Float literal",
            "String literal", "Operator", "Bracket",     "Punctuation", "Lua Core Function", "Lua User Function"};
}

void LuaCodeTokeniser::addFunctionName(const juce::String &name, int kind) { luaNames().add(name, kind != 0); }

bool LuaCodeTokeniser::isReservedKeyword(const juce::String &text) { return isKeywordText(kLuaKeywords, text); }

// The caller owns the result. A null or unknown syntax gives null, which the editor accepts as
// having no tokeniser. The match is exact, including the dot and the case.
std::unique_ptr<SyntaxCodeTokeniser> createCodeTokeniser(const char *syntax)
{
    if (!syntax)
        return nullptr;
    if (std::strcmp(syntax, ".js") == 0)
        return std::make_unique<JSCodeTokeniser>();
    if (std::strcmp(syntax, ".zunexpr") == 0)
        return std::make_unique<ExprCodeTokeniser>();
    if (std::strcmp(syntax, ".lua") == 0)
        return std::make_unique<LuaCodeTokeniser>();
    return nullptr;
}

} // namespace kiv

// Names are copied; the three syntax names are interned once, whichever
// thread comes first.
extern "C" void syntax_addtoken(symbol *syntax, const char *name, long kind)
{
    static symbol *const js = gensym(".js"), *const expr = gensym(".expr"), *const lua = gensym(".lua");
    // The null test precedes strlen, and the length is capped because the validity check takes an
    // int. A name that is not valid UTF-8 is dropped without notice.
    if (!syntax || !name || !juce::CharPointer_UTF8::isValidString(name, int(std::min<size_t>(std::strlen(name), INT_MAX))))
        return;
    const juce::String text = juce::String::fromUTF8(name);
    // The kind's low 32 bits choose the list.
    const int which = int(kind);
    // The symbols can be compared by address because interning gives equal names the same symbol.
    // In each branch 0 selects the core list and any other value the user list; a symbol that
    // matches none of the three is ignored.
    if (syntax == js)
        kiv::JSCodeTokeniser::addFunctionName(text, which);
    else if (syntax == expr)
        kiv::ExprCodeTokeniser::addFunctionName(text, which);
    else if (syntax == lua)
        kiv::LuaCodeTokeniser::addFunctionName(text, which);
}
