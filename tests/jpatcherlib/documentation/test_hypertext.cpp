// The token layout and the hypertext component: how text is cut into tokens,
// wrapped and justified (positions from the font's own measures), how pieces
// are joined, which press and release click a link, and that laying out after
// each append places only the last line yet equals a full layout.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/documentation/HypertextComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::HypertextComponent;
using kiv::TextLayout;

// The tests take their expected sizes from this font rather than from fixed pixel numbers, so they
// hold whatever metrics the font has on the machine. The underline flag also changes how text is
// cut: an underlined run is not split at its spaces.
juce::Font font(double size = 13, bool bold = false, bool underline = false)
{
    juce::Font f = jfont_make_juce_font("Arial", false, bold, size);
    f.setUnderline(underline);
    return f;
}

// Widths are whole pixels, so expected positions are built by adding the widths of single tokens.
// Measuring a longer string in one call may round differently and miss the layout by a pixel.
int widthOf(const juce::String &s, const juce::Font &f = font()) { return f.getStringWidth(s); }

// Writes each token as its text in brackets with its flags behind it, and spells line breaks out
// so that they can be read in a failure: a word, a two-character line break and a word give
// [a][\r\n|ws|nl][b]. A token without flags shows its text alone.
std::string describe(const TextLayout &l)
{
    std::string out;
    for (int i = 0; i < l.getTokenCount(); ++i) {
        const auto &t = l.getToken(i);
        out += "[" + t.text.replace("\r", "\\r").replace("\n", "\\n").toStdString() + (t.whitespace ? "|ws" : "") +
               (t.newline ? "|nl" : "") + "]";
    }
    return out;
}

class Hypertext : public ::testing::Test {
protected:
    // JUCE components expect a message manager, and the thread that creates it becomes the message
    // thread, so this runs before a test builds its component.
    void SetUp() override { juce::MessageManager::getInstance(); }
};

TEST_F(Hypertext, TextIsCutIntoTokensByKind)
{
    // A run of spaces is one token and \r\n is one line break, while \n\n makes two. In the
    // underlined row the space stays inside the token, so no whitespace token appears.
    struct Case {
        const char *text;
        bool underline;
        const char *tokens;
    } const cases[] = {
        {"hello world", false, "[hello][ |ws][world]"},
        {"a  b ", false, "[a][  |ws][b][ |ws]"},
        {"a\r\nb", false, "[a][\\r\\n|ws|nl][b]"},
        // A line break ending the text is a visible token: it counts for the height.
        {"a\n", false, "[a][\\n|nl]"},
        {"a\n\nb", false, "[a][\\n|ws|nl][\\n|ws|nl][b]"},
        {"ab cd", true, "[ab cd]"},
    };
    for (const Case &c : cases) {
        TextLayout l(juce::String::fromUTF8(c.text), font(13, false, c.underline), juce::Colours::black);
        EXPECT_EQ(describe(l), c.tokens) << c.text;
    }
    // Each character of code 256 or above starts a token.
    TextLayout wide(juce::String::fromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), font(), juce::Colours::black);
    // The nine bytes decode to three characters, so text without a single space still gives three
    // tokens.
    EXPECT_EQ(wide.getTokenCount(), 3);
    // The two colours differ in alpha alone: a fully transparent one leaves the token without a
    // colour, while opaque black counts as one.
    EXPECT_FALSE(TextLayout(" ", font(), juce::Colour(0x00000000)).getToken(0).hasColour);
    EXPECT_TRUE(TextLayout(" ", font(), juce::Colour(0xff000000)).getToken(0).hasColour);
}

TEST_F(Hypertext, LinesWrapAndJustifyByTheFontsMeasures)
{
    const juce::Font f = font();
    const int a = widthOf("aaa"), b = widthOf("bbb"), c = widthOf("ccc"), sp = widthOf(" ");
    const int h = juce::roundToInt(f.getHeight());
    // Fits "aaa bbb" to the pixel. The space after bbb then hangs past the edge without counting
    // for the width, and ccc has to go to the second line.
    const int wide = a + sp + b;
    // lastX includes the shift from justification: on the right, ccc must end at the width, so it
    // starts at wide - c. The centred row at 10000 has no shift at all, because a line is not
    // centred in width that no line uses; its last word starts at the plain sum of the tokens
    // before it.
    struct Case {
        const char *text;
        int width;
        juce::Justification just;
        int lines;
        int lastX;      // of the last token
        int lastY;      // of the last token
        int layoutWidth; // getWidth
    } const cases[] = {
        {"aaa bbb ccc", wide, juce::Justification::left, 2, 0, h, wide},
        {"aaa bbb ccc", wide, juce::Justification::centred, 2, (wide - c) / 2, h, wide},
        {"aaa bbb ccc", wide, juce::Justification::right, 2, wide - c, h, wide},
        {"aaa bbb ccc", 10000, juce::Justification::centred, 1, a + sp + b + sp, 0, a + sp + b + sp + c},
        // A word wider than the width stays where it starts.
        {"aaabbbccc", 5, juce::Justification::left, 1, 0, 0, widthOf("aaabbbccc")},
        // Trailing spaces never wrap.
        {"aaa        ", a, juce::Justification::left, 1, a, 0, a},
        {"aaa\r\nccc", 10000, juce::Justification::left, 2, 0, h, a > c ? a : c},
    };
    for (const Case &k : cases) {
        TextLayout l(k.text, f, juce::Colours::black);
        l.layout(k.width, k.just, false);
        const int last = l.getTokenCount() - 1;
        EXPECT_EQ(l.getNumLines(), k.lines) << k.text << " at " << k.width;
        EXPECT_EQ(l.tokenX(last), k.lastX) << k.text << " at " << k.width;
        EXPECT_EQ(l.getToken(last).y, k.lastY) << k.text;
        EXPECT_EQ(l.getWidth(), k.layoutWidth) << k.text;
        EXPECT_EQ(l.getHeight(), k.lastY + h) << k.text;
        // Probes one pixel inside the token's top left corner. In the row with trailing spaces
        // that point lies beyond the layout's width, and the whitespace token is still found.
        EXPECT_EQ(l.hitTest(l.tokenX(last) + 1, k.lastY + 1), last) << k.text;
    }
    // A layout without tokens still reports one line, so the line count does not tell whether
    // there is text. The height of 0 and the hit result of -1 do.
    TextLayout empty;
    empty.layout(100, juce::Justification::left, false);
    EXPECT_EQ(empty.getHeight(), 0);
    EXPECT_EQ(empty.getNumLines(), 1);
    EXPECT_EQ(empty.hitTest(0, 0), -1);

    // A line break ending the text counts for the height of its line.
    TextLayout broken("aaa\n", font(20), juce::Colours::black);
    broken.layout(1000, juce::Justification::left, false);
    EXPECT_EQ(broken.getHeight(), juce::roundToInt(font(20).getHeight()));

    // Balancing narrows the width until the last line is nearly as long as
    // the one before it.
    const juce::String words = "one two three four five six seven eight nine ten eleven";
    TextLayout plain(words, f, juce::Colours::black), balanced(words, f, juce::Colours::black);
    // At two thirds of the full length the plain layout fills its first line and leaves roughly
    // one third for the second, a ratio near 0.5. That leaves balancing clear room to raise it.
    const int w = widthOf(words) * 2 / 3;
    plain.layout(w, juce::Justification::left, false);
    balanced.layout(w, juce::Justification::left, true);
    ASSERT_EQ(plain.getNumLines(), 2);
    EXPECT_GT(double(balanced.getLineWidth(1)) / balanced.getLineWidth(0),
              double(plain.getLineWidth(1)) / plain.getLineWidth(0));
}

TEST_F(Hypertext, PiecesAreJoinedBySpaceUnlessPunctuationOrWhitespace)
{
    // The rows fix the joining rules. Whitespace at the very start is dropped, and so is leading
    // whitespace after a piece that ends in a space, so "hello " and "  world" keep one space. An
    // empty piece still brings its separator, giving "a ". Punctuation such as "=" or "," joins
    // directly, but an opening bracket gets a space before it.
    struct Case {
        std::vector<const char *> pieces;
        const char *text;
    } const cases[] = {
        {{"hello", "world"}, "hello world"},
        {{"hello", ", there"}, "hello, there"},
        {{"hello ", "  world"}, "hello world"},
        {{"   lead"}, "lead"},
        {{"a", ""}, "a "},
        {{"a", "\nb"}, "a\nb"},
        {{"x", "=y", "(z"}, "x=y (z"},
    };
    for (const Case &c : cases) {
        HypertextComponent h(false);
        for (const char *p : c.pieces)
            h.appendText(p, font(), juce::Colours::black);
        juce::String joined;
        // A separator is stored as token text like the rest, so putting the tokens end to end
        // gives back exactly what was joined.
        for (int i = 0; i < h.getTextLayout().getTokenCount(); ++i)
            joined += h.getTextLayout().getToken(i).text;
        EXPECT_EQ(joined.toStdString(), c.text);
    }
}

// Keeps the target of each click in the order heard, so an empty list means that no click was
// reported.
struct Heard : HypertextComponent::Listener {
    std::vector<std::string> targets;
    void linkClicked(HypertextComponent *, const juce::String &t) override { targets.push_back(t.toStdString()); }
};

TEST_F(Hypertext, AClickNeedsPressAndReleaseOnTheSameLink)
{
    HypertextComponent h(false);
    h.setSize(1000, 100);
    h.setBorder(3, 4);
    h.appendLink("one", "t1", "first", font(), juce::Colours::blue);
    h.appendText("plain", font(), juce::Colours::black);
    h.appendLink("two  ", "t2", "", font(), juce::Colours::blue);
    Heard heard, second;
    h.addLinkListener(&heard);
    // Adding the same listener again and adding null must both change nothing: the first case
    // expects "t1" once, not twice, and the click has to get past the null.
    h.addLinkListener(&heard);
    h.addLinkListener(nullptr);
    const auto &l = h.getTextLayout();
    // Token positions leave out the border, so 3 and 4 are added to reach component coordinates.
    // The further 1 and 2 px land inside the token instead of on its edge.
    auto at = [&](int token) { return juce::Point<int>(3 + l.tokenX(token) + 1, 4 + 2); };
    const juce::Point<int> one = at(h.getLink(0).firstToken), two = at(h.getLink(1).lastToken);
    // Token 2 is "plain", after "one" and the separating space. The other point lies inside the
    // component but far from the text.
    const juce::Point<int> plain = at(2), nowhere(999, 99);
    // The separating space before "two" belongs to its link.
    EXPECT_EQ(h.linkAt(at(h.getLink(1).firstToken)), &h.getLink(1));
    EXPECT_EQ(l.getToken(h.getLink(1).firstToken).text, " ");
    struct Case {
        juce::Point<int> press, release;
        std::vector<std::string> targets;
    } const cases[] = {
        {one, one, {"t1"}}, {two, two, {"t2"}}, {one, two, {}}, {one, plain, {}}, {plain, one, {}}, {nowhere, one, {}},
    };
    // All rows use one component, so a press must not outlive its release: if the press in {one,
    // plain} were remembered, the release on "one" in the next row could report a click.
    for (const Case &c : cases) {
        heard.targets.clear();
        h.pressAt(c.press);
        h.releaseAt(c.release);
        EXPECT_EQ(heard.targets, c.targets);
    }
    // Listeners hear it last added first; a removed one hears nothing.
    std::vector<std::string> order;
    struct Named : HypertextComponent::Listener {
        std::vector<std::string> *log;
        std::string name;
        void linkClicked(HypertextComponent *, const juce::String &) override { log->push_back(name); }
    } first, last;
    // Both listeners write to one log, which is what makes the order of calls between them
    // visible.
    first.log = last.log = &order;
    first.name = "first";
    last.name = "last";
    h.removeLinkListener(&heard);
    h.addLinkListener(&first);
    h.addLinkListener(&last);
    h.pressAt(one);
    h.releaseAt(one);
    EXPECT_EQ(order, (std::vector<std::string>{"last", "first"}));

    h.moveAt(one);
    EXPECT_EQ(h.getTooltip(), "first");
    EXPECT_TRUE(h.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    h.moveAt(plain);
    EXPECT_TRUE(h.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::NormalCursor));
    h.moveAt(two);
    EXPECT_EQ(h.getTooltip(), "");
    // The tooltip is already empty after link two, so the pointer first returns to link one. Only
    // then does the empty text after moving to "plain" show that leaving a link clears it.
    h.moveAt(one);
    h.moveAt(plain);
    EXPECT_EQ(h.getTooltip(), "");
}

// In a line made taller by a larger font a small link's text is drawn on the
// line's bottom: the link is hit where its text is drawn, and only there.
TEST_F(Hypertext, ALinkInATallLineIsHitWhereItsTextIsDrawn)
{
    HypertextComponent h(false);
    h.setSize(1000, 200);
    h.setBorder(2, 2);
    h.appendText("Big", font(48), juce::Colours::black);
    h.appendLink("link", "t", "", font(13), juce::Colours::blue);
    const auto &l = h.getTextLayout();
    // The line takes its height from the larger font, and the link's text fills only the lowest
    // part of it. The two heights mark off where hits may begin and end.
    const int big = juce::roundToInt(font(48).getHeight()), small = juce::roundToInt(font(13).getHeight());
    ASSERT_EQ(l.getNumLines(), 1);
    ASSERT_EQ(l.tokenLineHeight(h.getLink(0).lastToken), big);
    const auto &word = l.getToken(h.getLink(0).lastToken);
    // The link's text: drawn with its top where the layout says.
    juce::Image image(juce::Image::RGB, 1000, 200, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        l.draw(g, 2, 2);
    }
    // The limits start crossed. If no pixel matches they stay at 1000 and -1, and the assertion
    // after the scan stops the test before they are used.
    int inkTop = 1000, inkBottom = -1;
    // Scans only the columns of the link's last token. High blue with low red picks the link's
    // ink: white has high red and the black text has low blue.
    for (int y = 0; y < 200; ++y)
        for (int x = 2 + l.tokenX(h.getLink(0).lastToken); x < 2 + l.tokenX(h.getLink(0).lastToken) + word.width; ++x)
            if (const auto p = image.getPixelAt(x, y); p.getBlue() > 150 && p.getRed() < 100) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    ASSERT_LE(inkTop, inkBottom) << "no ink of the link";
    // The text stands on the line's bottom, so textTop needs the line's height as well as the
    // token's y. The 2 is the border passed to draw.
    const int top = 2 + word.textTop(word.y, big);
    EXPECT_GE(inkTop, top);
    EXPECT_LE(inkBottom, top + small);
    EXPECT_GT(inkTop, 2 + big / 2) << "the link's text sits on the line's bottom";

    // The middle of the word, so that in the rows below only the vertical position decides between
    // a hit and a miss.
    const int x = 2 + l.tokenX(h.getLink(0).lastToken) + word.width / 2;
    struct Case {
        int y;
        bool link;
    } const cases[] = {
        {inkBottom - 1, true},         // the lower half of the drawn text
        {(inkTop + inkBottom) / 2, true},
        {top, true},
        {top - 1, false},              // just above the drawn text
        {2 + 1, false},                // the line's top, where no text of the link is
        {2 + big + 1, false},          // below the line
    };
    for (const Case &c : cases) {
        EXPECT_EQ(h.linkAt({x, c.y}) != nullptr, c.link) << "y=" << c.y << " ink " << inkTop << ".." << inkBottom;
        h.moveAt({x, c.y});
        EXPECT_EQ(h.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor), c.link) << c.y;
    }
    Heard heard;
    h.addLinkListener(&heard);
    h.pressAt({x, inkBottom - 1});
    h.releaseAt({x, inkBottom - 1});
    EXPECT_EQ(heard.targets, std::vector<std::string>{"t"});
}

// A whitespace token taller than the visible ones makes its line taller:
// the text drawn on the line's bottom counts for the layout's height.
TEST_F(Hypertext, TheHeightHoldsTextDrawnBelowATallSpace)
{
    TextLayout l("a", font(13), juce::Colours::black);
    l.appendText(" ", font(48), juce::Colours::black);
    l.appendText("b", font(13), juce::Colours::black);
    l.layout(1000, juce::Justification::left, false);
    ASSERT_EQ(l.getNumLines(), 1);
    // Taking the tallest visible token would give the height of the 13 font, and both letters,
    // standing on the bottom of the 48 line, would fall outside the layout.
    EXPECT_EQ(l.getHeight(), juce::roundToInt(font(48).getHeight()));
}

TEST_F(Hypertext, ALinkListenerMayDeleteTheComponent)
{
    // Lives on the heap because the first listener called deletes it, so the test has no delete of
    // its own. Both listeners hold the same pointer: a release that went on to the second one
    // after the first returned would delete the component twice, hence the expected total of one
    // call.
    auto *h = new HypertextComponent(false);
    h->setSize(500, 50);
    h->appendLink("gone", "t", "", font(), juce::Colours::blue);
    struct Deleter : HypertextComponent::Listener {
        HypertextComponent *h;
        int calls = 0;
        void linkClicked(HypertextComponent *, const juce::String &) override
        {
            ++calls;
            delete h;
        }
    } a, b;
    a.h = b.h = h;
    h->addLinkListener(&a);
    h->addLinkListener(&b);
    const juce::Point<int> p(h->getTextLayout().tokenX(0) + 1, 2);
    h->pressAt(p);
    h->releaseAt(p);
    EXPECT_EQ(a.calls + b.calls, 1);
}

TEST_F(Hypertext, ResizeToFitTakesTheTextsHeightAndBorders)
{
    HypertextComponent h(true);
    h.setSize(200, 500);
    h.setBorder(2, 7);
    // Without text the height is the upper and lower border alone, 2 × 7 = 14, in place of the 500
    // set before. The width stays at 200 throughout, as only the height follows the text.
    EXPECT_EQ(h.getHeight(), 14);
    h.appendText("word", font(20), juce::Colours::black);
    EXPECT_EQ(h.getHeight(), juce::roundToInt(font(20).getHeight()) + 14);
    EXPECT_EQ(h.getWidth(), 200);
}

// After every append of random pieces the layout equals a full layout of the
// same tokens, and the append placed only tokens of its last line.
TEST_F(Hypertext, AppendingLaysOutOnlyTheLastLineAndEqualsAFullLayout)
{
    const char *pieces[] = {"word", " spaced ", "longerwordhere", ", comma", "\n", "line\r\nbreak", "  ", "",
                            "\xe6\x97\xa5\xe6\x9c\xac", "a b c d e", ".", "x"};
    for (const auto just :
         {juce::Justification::centredLeft, juce::Justification::centred, juce::Justification::right}) {
        // Starting again from the same seed gives each justification the same run of pieces and
        // lets a failure be repeated.
        std::mt19937 rng(7);
        HypertextComponent h(true);
        h.setSize(173, 10);
        h.setJustification(just);
        for (int n = 0; n < 300; ++n) {
            // A reference to the live layout, not a copy: after the append it shows the new state.
            // The token count and the number of tokens on the last line must therefore be taken
            // before it.
            const TextLayout &inc = h.getTextLayout();
            int lastLineBefore = 0;
            for (int i = 0; i < inc.getTokenCount(); ++i)
                lastLineBefore += inc.getToken(i).line == inc.getNumLines() - 1;
            const int before = inc.getTokenCount();
            const juce::String piece = juce::String::fromUTF8(pieces[rng() % std::size(pieces)]);
            // Sizes 9, 14 and 19 mix on a line, so an append can make the last line taller and
            // move what already stands on it. Underlined pieces add long tokens that contain
            // spaces.
            const juce::Font f = font(9 + double(rng() % 3) * 5, rng() % 4 == 0, rng() % 7 == 0);
            if (rng() % 5 == 0)
                h.appendLink(piece, "t", "", f, juce::Colours::blue);
            else
                h.appendText(piece, f, juce::Colours::black);
            TextLayout full(inc);
            // The copy starts out laid out at 173, so asking for 173 at once need not place
            // everything again. Going through 172 changes the width twice, and the check below
            // confirms that the second pass placed every token.
            full.layout(172, just, false);
            full.layout(173, just, false);
            ASSERT_EQ(full.getPlacedByLastLayout(), full.getTokenCount());
            ASSERT_EQ(inc.getNumLines(), full.getNumLines()) << n;
            ASSERT_EQ(inc.getWidth(), full.getWidth()) << n;
            ASSERT_EQ(inc.getHeight(), full.getHeight()) << n;
            for (int line = 0; line < full.getNumLines(); ++line)
                ASSERT_EQ(inc.getLineWidth(line), full.getLineWidth(line)) << n;
            for (int i = 0; i < full.getTokenCount(); ++i) {
                ASSERT_EQ(inc.tokenX(i), full.tokenX(i)) << n << " token " << i;
                ASSERT_EQ(inc.getToken(i).y, full.getToken(i).y) << n;
                ASSERT_EQ(inc.getToken(i).line, full.getToken(i).line) << n;
                ASSERT_EQ(inc.tokenLineHeight(i), full.tokenLineHeight(i)) << n;
            }
            // The bound is the old last line plus the new tokens. With 4 tokens on the last line
            // and 3 added, at most 7 may be placed, however long the text above has grown.
            ASSERT_LE(inc.getPlacedByLastLayout(), lastLineBefore + inc.getTokenCount() - before) << n;
        }
        // Guards the test itself: with few lines, the last line would be most of the text and the
        // bound above would prove little.
        EXPECT_GT(h.getTextLayout().getNumLines(), 20);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
