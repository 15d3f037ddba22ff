// The markup layout: elements, the font stack, defined elements, line
// breaks, entities and whitespace as tokens and links; parsing agrees with
// xmllint; element formats and long texts are taken as they are.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/hashtab.h"
#include "tests/jpatcherlib/documentation/markup_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::MarkupComponent;

// Lays markup out into a MarkupComponent that belongs to no box. SetUp fills a table with the
// elements o, m, g and f, lay() parses a text against that table, and h() gives the resulting
// layout, which markuptest::tokens and markuptest::links turn into strings to compare.
class MarkupLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        markuptest::initClasses();
        comp = std::make_unique<MarkupComponent>(nullptr, false);
        comp->setSize(5000, 400);
        elements = hashtab_new(0);
        // The numbers are link, bold, italic and underline in that order. A null colour shows up
        // as the style's link blue, 0000ff, even for m, whose link flag is 0; g brings its own
        // colour and comes out as 00ff00.
        define("o", "object %s", 1, 0, 0, 1, nullptr);
        define("m", "message %s", 0, 0, 1, 0, nullptr);
        const t_jrgba green{0, 1, 0, 1};
        define("g", "", 0, 1, 0, 0, &green);
        define("f", "x %d %s %n%% %s", 1, 0, 0, 0, nullptr);
    }
    void TearDown() override
    {
        // The table holds the elements as plain data, so they are freed here through its keys
        // while the table still exists; the key array itself came from hashtab_getkeys and is
        // freed too.
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(elements, &n, &keys);
        for (long i = 0; i < n; ++i) {
            t_object *e = nullptr;
            hashtab_lookup(elements, keys[i], &e);
            element_free(reinterpret_cast<t_markup_element *>(e));
        }
        sysmem_freeptr(keys);
        object_free(elements);
    }
    void define(const char *name, const char *format, long link, long bold, long italic, long underline,
                const t_jrgba *c)
    {
        hashtab_storeflags(elements, gensym(name),
                           reinterpret_cast<t_object *>(
                               element_new(gensym(name), gensym(format), link, bold, italic, underline, c)),
                           OBJ_FLAG_DATA);
    }
    // Answers 1 when the whole text parsed and 0 when it did not; line and message are then filled
    // if the caller passed them. The grey of 0.5 is what the tests read back as 808080, since 0.5
    // * 255 rounds to 128, hex 80.
    long lay(const std::string &text, long *line = nullptr, std::string *message = nullptr)
    {
        MarkupLayoutStyle style{};
        style.face = gensym("Arial");
        style.size = 12;
        style.textcolor = {0.5, 0.5, 0.5, 1};
        style.linkunderline = 1;
        style.linkcolor = {0, 0, 1, 1};
        std::string wrapped;
        return markup_layout_into(comp.get(), text.c_str(), reinterpret_cast<t_object *>(elements), style, line,
                                  message, &wrapped);
    }
    kiv::HypertextComponent &h() { return *comp->getLayout(); }

    std::unique_ptr<MarkupComponent> comp;
    t_hashtab *elements = nullptr;
};

TEST_F(MarkupLayout, ElementsStyleTheirTextAndMakeLinks)
{
    // A token reads text/style letters/colour and "_" is a blank. A link reads
    // [target|title|first-last], the last two being token indices: in the final case the second
    // link spans 1-2, the separating blank and "no href". Pieces that touch can still get a blank
    // between them, as in word<b>bold</b>, and text inside a link stays one token, blanks
    // included.
    struct Case {
        const char *markup;
        const char *tokens;
        const char *links;
    } const cases[] = {
        {"<b>bold</b> plain", "bold/b/808080 _ plain/808080", ""},
        {"<B>bold</B> plain", "bold/b/808080 _ plain/808080", ""},
        {"<i>it</i><u>under</u>", "it/i/808080  /u/808080 under/u/808080", ""},
        {"<a href=\"doc\" title=\"T\">link</a>, after", "link/u/0000ff ,/808080 _ after/808080", "[doc|T|0-0]"},
        {"<font color=\"#ff8000\">orange</font>", "orange/ff8000", ""},
        {"<font color=\"ff8000\">orange</font>", "orange/ff8000", ""},
        {"<font color=\"red\">named</font>", "named/000000", ""},
        {"word<b>bold</b>", "word/808080 _ bold/b/808080", ""},
        {"<b><a href=\"x\">in bold</a></b>", "in bold/u/0000ff", "[x||0-0]"},
        {"<o>metro</o>", "metro/u/0000ff", "[object metro||0-0]"},
        {"<m>bang</m>", "bang/i/0000ff", ""},
        {"<g>green</g> <G>too</G>", "green/b/00ff00 _ too/b/00ff00", ""},
        {"<zzz>other</zzz>", "other/808080", ""},
        {"a<br/>", "a/808080 \\r/808080", ""},
        {"a<br/>b", "a/808080 \\r/808080 b/808080", ""},
        {"a  b\tc", "a/808080 _ b/808080 _ c/808080", ""},
        {"a\n  b", "a/808080 __ b/808080", ""},
        {"&amp; &lt;&#0062; &#x41;", "&/808080 _ <>/808080 _ A/808080", ""},
        {"<link to=\"two words\" n=\"1\">go</link>", "go/u/0000ff", "[link to \"two words\" n 1 ||0-0]"},
        {"<a href=\"p\">p</a><a>no href</a>", "p/u/0000ff  /u/0000ff no href/u/0000ff", "[p||0-0][||1-2]"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(lay(c.markup), 1) << c.markup;
        EXPECT_EQ(markuptest::tokens(h()), c.tokens) << c.markup;
        EXPECT_EQ(markuptest::links(h()), c.links) << c.markup;
    }
}

// A nested font changes what it names and inherits the rest: b is 30 high but still Courier, c
// returns to Courier 20 and d falls back to the style's Arial 12.
TEST_F(MarkupLayout, FontsStackAndUnwind)
{
    ASSERT_EQ(lay("<font face=\"Courier\" size=\"20\">a<font size=\"30\">b</font>c</font>d"), 1);
    const kiv::TextLayout &l = h().getTextLayout();
    // Four letters and the three blanks put between them, so the letters sit at the even indices.
    ASSERT_EQ(l.getTokenCount(), 7);
    // Token heights are whole numbers, so the expected height is the made font's own height
    // rounded, not the size asked for.
    auto heightOf = [](const char *face, double size) {
        return juce::roundToInt(jfont_make_juce_font(face, false, false, size).getHeight());
    };
    const juce::String courier = jfont_make_juce_font("Courier", false, false, 20).getTypefaceName();
    const juce::String arial = jfont_make_juce_font("Arial", false, false, 12).getTypefaceName();
    struct Expect {
        int token;
        const char *text;
        int height;
        juce::String face;
    } const expect[] = {{0, "a", heightOf("Courier", 20), courier},
                        {2, "b", heightOf("Courier", 30), courier},
                        {4, "c", heightOf("Courier", 20), courier},
                        {6, "d", heightOf("Arial", 12), arial}};
    for (const Expect &e : expect) {
        EXPECT_EQ(l.getToken(e.token).text, e.text);
        EXPECT_EQ(l.getToken(e.token).height, e.height) << e.text;
        EXPECT_EQ(l.getToken(e.token).font.getTypefaceName(), e.face) << e.text;
    }
}

// A format is taken literally but for its first "%s"; a target, a title or
// text longer than any fixed buffer stays whole, multi-byte characters too.
TEST_F(MarkupLayout, FormatsAndLongTextsAreTakenAsTheyAre)
{
    // Handing this format to a printf call would read an argument for %d and write through %n; the
    // expected target shows both left as text.
    ASSERT_EQ(lay("<f>metro</f>"), 1);
    EXPECT_EQ(markuptest::links(h()), "[x %d metro %n%% %s||0-0]");

    // The repeated pieces are 6 and 3 bytes long, so a cut at 4096 would split a character in
    // both: 4096 leaves 4 over from 6, inside the é, and 1 over from 3.
    std::string longHref;
    while (longHref.size() < 5000)
        longHref += "seg\xc3\xa9/";
    const std::string longTitle(3000, 't');
    std::string longWord;
    while (longWord.size() < 4100)
        longWord += "\xe2\x82\xac";
    ASSERT_EQ(lay("<a href=\"" + longHref + "\" title=\"" + longTitle + "\">x</a> " + longWord), 1);
    ASSERT_EQ(h().getNumLinks(), 1);
    EXPECT_EQ(h().getLink(0).target.toStdString(), longHref);
    EXPECT_EQ(h().getLink(0).tooltip.toStdString(), longTitle);
    // Joining the token texts makes the check independent of how many tokens the long word was
    // split into.
    juce::String text;
    for (int i = 0; i < h().getTextLayout().getTokenCount(); ++i)
        text += h().getTextLayout().getToken(i).text;
    EXPECT_EQ(text.toStdString(), "x " + longWord);
}

// Gives xmllint's verdict as "ok" or "rejected", or the name of the call that failed. xmllint has
// to be on the path: without it the shell's status is not 0 and well-formed samples read as
// rejected.
std::string runXmllint(const std::string &text)
{
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X's.
    char path[] = "/tmp/kivmarkupXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "mkstemp";
    // Bare text is no XML document, so a root goes round it. That makes "stray </foo>" close the
    // root early and puts the <?xml?> declaration where XML forbids it.
    const std::string doc = "<foo>" + text + "</foo>";
    if (write(fd, doc.data(), doc.size()) != ssize_t(doc.size()))
        return "write";
    close(fd);
    const int rc = std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str());
    std::remove(path);
    return rc == 0 ? "ok" : "rejected";
}

TEST_F(MarkupLayout, ParseAnswersWhatXmllintDoes)
{
    // No verdict is written down, so a new sample needs just its text. The pairs are close on
    // purpose: a bare "&" or "<" breaks a document, a bare ">" does not.
    const char *texts[] = {
        "plain",
        "a & b",
        "a < b",
        "a > b",
        "<b><i>crossed</b></i>",
        "&#65;&#x42;&#0038;",
        "&#0;",
        "&nbsp;",
        "h\xc3\xa9llo \xe2\x82\xac",
        "bad \xff byte",
        "cut \xe2\x82",
        "<![CDATA[<b>not</b> & so]]>",
        "<?xml version=\"1.0\"?>after",
        "stray </foo>",
        "<a href=unquoted>x</a>",
        "<br/><BR></BR>",
        "<!-- note -->text",
        "<b>unclosed",
    };
    for (const char *t : texts) {
        const std::string want = runXmllint(t);
        ASSERT_NE(want, "mkstemp");
        EXPECT_EQ(lay(t) == 1 ? "ok" : "rejected", want) << t;
    }
}

TEST_F(MarkupLayout, AFailedParseKeepsEarlierPiecesAndTellsWhere)
{
    long line = 0;
    std::string message;
    // The stray "&" stands on the second line. The bold piece had been closed by then and stays,
    // while the text still being gathered, " too" and "second", is not laid out.
    EXPECT_EQ(lay("<b>kept</b> too\nsecond & line", &line, &message), 0);
    EXPECT_EQ(line, 2);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(markuptest::tokens(h()), "kept/b/808080");
    // The next layout starts from nothing.
    ASSERT_EQ(lay("fresh"), 1);
    EXPECT_EQ(markuptest::tokens(h()), "fresh/808080");
}

TEST(MarkupColours, ColourStrings)
{
    // Six hex digits with or without "#" make a colour, 80 giving 128 / 255. A name, four or seven
    // digits, a digit that is not hex or an empty string gives opaque black.
    struct Case {
        const char *text;
        t_jrgba want;
    } const cases[] = {
        {"#ff8000", {1, 128 / 255.0, 0, 1}}, {"00ff00", {0, 1, 0, 1}}, {"red", {0, 0, 0, 1}},
        {"#ff80", {0, 0, 0, 1}},             {"#ff80000", {0, 0, 0, 1}}, {"gg0000", {0, 0, 0, 1}},
        {"", {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        const t_jrgba got = markup_parsecolor(c.text);
        EXPECT_DOUBLE_EQ(got.red, c.want.red) << c.text;
        EXPECT_DOUBLE_EQ(got.green, c.want.green) << c.text;
        EXPECT_DOUBLE_EQ(got.blue, c.want.blue) << c.text;
        EXPECT_DOUBLE_EQ(got.alpha, 1) << c.text;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
