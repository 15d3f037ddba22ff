// The code editor's model and display: tab columns, positions under points,
// the longest line as lines change, listeners, the document additions, and
// what a paint shows (rows, selection, highlighted ranges, bracket flash).
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jpatcherlib/editors/codeeditor_fixture.h"

namespace KIV_TEST_UNIT {

using cetest::Editor;
using Position = juce::CodeDocument::Position;

namespace {

// The mask drops alpha, so a pixel can be compared directly with a constant such as 0xd3d3d3.
juce::uint32 rgb(const juce::Image &img, int x, int y) { return img.getPixelAt(x, y).getARGB() & 0xffffffu; }

// Colours as blended by the renderer: each channel within one of the exact value.
::testing::AssertionResult near(juce::uint32 got, juce::uint32 want)
{
    // Shifts 0, 8 and 16 pick out blue, green and red. The casts to int matter because an unsigned
    // difference below zero would wrap to a huge value. Against 0xc3c3fb, 0xc2c3fc passes (each
    // channel is off by at most 1) and 0xc1c3fb fails (red is off by 2).
    for (int shift : {0, 8, 16})
        if (std::abs((int)((got >> shift) & 0xff) - (int)((want >> shift) & 0xff)) > 1)
            return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
    return ::testing::AssertionSuccess();
}

// Drawn at scale 1 from the local bounds, so a pixel of the image has the same coordinates as in
// the editor, and rectangles from getCharacterBounds can be used on it unchanged.
juce::Image snapshot(kiv::CodeEditorComponent &ed) { return ed.createComponentSnapshot(ed.getLocalBounds(), true, 1.0f); }

// Pixels of the cell's rectangle that are the colour.
int countColour(const juce::Image &img, juce::Rectangle<int> r, juce::uint32 colour)
{
    int n = 0;
    // A cell partly or wholly outside the image counts only what is visible, possibly 0. The match
    // is exact, so antialiased edge pixels of a glyph are not counted.
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += rgb(img, x, y) == colour ? 1 : 0;
    return n;
}

int countDark(const juce::Image &img, juce::Rectangle<int> r)
{
    int n = 0;
    // The clipping is needed here: JUCE reads a pixel outside the image as transparent black,
    // whose brightness of 0 would count as dark.
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += img.getPixelAt(x, y).getBrightness() < 0.5f ? 1 : 0;
    return n;
}

TEST(CodeEditorDisplay, TabColumnsAndTheirIndexes)
{
    // Tab stops are 4 columns apart. In "abcd\tx" the tab starts at column 4 and runs to column 7,
    // which puts the x at index 5 but column 8.
    Editor e("abc\tx\nabcd\tx\n\t\tx\n");
    const struct {
        int line, index, column, lastColumn; // lastColumn: indexInLineWithTabsForSpaces
    } cases[] = {
        {0, 3, 3, 3}, // a tab at column 3 takes one column
        {0, 4, 4, 4},
        {1, 4, 4, 7}, // a tab at column 4 takes four: its last column is 7
        {1, 5, 8, 8},
        {2, 0, 0, 3},
        {2, 1, 4, 7},
        {2, 2, 8, 8},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(e.ed->indexToColumn(c.line, c.index), c.column) << c.line << "," << c.index;
        EXPECT_EQ(e.ed->indexInLineWithTabsForSpaces(Position(e.doc, c.line, c.index)), c.lastColumn)
            << c.line << "," << c.index;
        // The inverse of indexToColumn, checked with the first column of each character; the
        // checks after the loop try a column inside a tab and one past the end.
        EXPECT_EQ(e.ed->columnToIndex(c.line, c.column), c.index) << c.line << "," << c.index;
    }
    EXPECT_EQ(e.ed->columnToIndex(1, 6), 4) << "a column inside a tab is the tab";
    EXPECT_EQ(e.ed->columnToIndex(0, 99), 6) << "past the end: the length, line break included";
    EXPECT_EQ(e.ed->getLengthOfLongestLineIncludingTabs(), 10);

    // The row's spaces agree: the x after each tab is drawn in its column.
    e.ed->setFont(e.ed->getFont().withPointHeight(20.0f));
    const juce::Image shot = snapshot(*e.ed);
    for (int line = 0; line < 3; ++line) {
        const auto tabCell = e.ed->getCharacterBounds(Position(e.doc, line, line == 2 ? 1 : (line == 0 ? 3 : 4)));
        const auto xCell = e.ed->getCharacterBounds(Position(e.doc, line, line == 2 ? 2 : (line == 0 ? 4 : 5)));
        EXPECT_GT(countDark(shot, xCell.reduced(1, 0)), 0) << "line " << line;
        EXPECT_EQ(countDark(shot, {tabCell.getX() + 1, tabCell.getY(), xCell.getX() - tabCell.getX() - 2,
                                   tabCell.getHeight()}),
                  0)
            << "line " << line;
    }
}

TEST(CodeEditorDisplay, PointsRoundToTheNearerColumnBoundary)
{
    Editor e("abcdef\nghijkl");
    const float w = e.ed->getCharWidth();
    const int h = e.ed->getLineHeight();
    const float x0 = (float)e.ed->getGutterSize();
    const struct {
        float column;
        int line, index;
    } cases[] = {{2.4f, 0, 2}, {2.6f, 0, 3}, {0.2f, 1, 0}, {5.7f, 1, 6}, {40.0f, 0, 6}};
    for (const auto &c : cases) {
        // Points are taken at half the row's height, so only the horizontal rounding is tried: 2.4
        // columns gives index 2 and 2.6 gives 3. At 40 columns the answer is index 6, before the
        // line break and not after it.
        const auto p = e.ed->getPositionAt(juce::roundToInt(x0 + c.column * w), c.line * h + h / 2);
        EXPECT_EQ(p.getLineNumber(), c.line) << c.column;
        EXPECT_EQ(p.getIndexInLine(), c.index) << c.column;
    }
    // Row 10 of a two-line text: the x of 20 has no say, the result is the document's end.
    const auto below = e.ed->getPositionAt(20, h * 10);
    EXPECT_EQ(below.getPosition(), e.doc.getNumCharacters()) << "below the text: limited by the document";
    const auto cell = e.ed->getCharacterBounds(Position(e.doc, 1, 2));
    EXPECT_EQ(cell, juce::Rectangle<int>(juce::roundToInt(x0 + 2 * w), h, juce::roundToInt(w), h));
}

TEST(CodeEditorDisplay, TheLongestLineFollowsEveryEdit)
{
    Editor e("short\n\tlonger line\nx");
    // The expected value worked out from scratch: every line is measured to its full length, line
    // break included, so any edit after which the editor's own figure goes stale shows up.
    auto scan = [&] {
        int best = 0;
        for (int i = 0; i < e.doc.getNumLines(); ++i)
            best = std::max(best, e.ed->indexToColumn(i, e.doc.getLine(i).length()));
        return best;
    };
    // A fixed seed makes each run perform the same edits, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    const char *inserts[] = {"a", "\t", "\n", "longer and longer\n", "\r\n", "zz\tzz"};
    for (int step = 0; step < 300; ++step) {
        const int n = e.doc.getNumCharacters();
        // The modulus is n + 1 so that the position after the last character is tried as well.
        const int at = n == 0 ? 0 : (int)(rng() % (unsigned)(n + 1));
        switch (rng() % 4) {
        case 0:
        case 1:
            e.doc.insertText(at, inserts[rng() % 6]);
            break;
        case 2:
            // Removes 1 to 20 characters, cut off at the end of the text; with at equal to n the
            // section is empty. A deletion can join lines or take half of a "\r\n".
            e.doc.deleteSection(at, std::min(n, at + 1 + (int)(rng() % 20)));
            break;
        default:
            e.doc.undo();
            break;
        }
        ASSERT_EQ(e.ed->getLengthOfLongestLineIncludingTabs(), scan()) << "step " << step;
    }
    // The tab width changes column counts without any edit to the document, so the longest line
    // has to be measured again here too.
    e.ed->setTabSize(8, false);
    EXPECT_EQ(e.ed->getLengthOfLongestLineIncludingTabs(), scan());
}

// Several recorders write to one log they do not own, so the log shows the order in which they
// were told, not just that they were. With removeFrom set, a recorder unregisters itself in the
// middle of the callback.
struct Recorder : kiv::CodeEditorComponent::Listener {
    std::vector<std::string> *log;
    std::string name;
    kiv::CodeEditorComponent *removeFrom = nullptr;
    Recorder(std::vector<std::string> *l, std::string n) : log(l), name(std::move(n)) {}
    void codeEditorFirstLineChanged() override
    {
        log->push_back(name + " line");
        if (removeFrom)
            removeFrom->removeListener(this);
    }
    void codeEditorFontChanged() override { log->push_back(name + " font"); }
};

TEST(CodeEditorDisplay, ListenersHearOfLinesAndFontsLastAddedFirst)
{
    Editor e("a\nb\nc");
    std::vector<std::string> log;
    Recorder a(&log, "a"), b(&log, "b"), c(&log, "c");
    e.ed->addListener(&a);
    e.ed->addListener(&b);
    // Adding b twice and adding a null pointer must both have no effect: the log below has a
    // single "b font".
    e.ed->addListener(&b);
    e.ed->addListener(nullptr);
    e.ed->addListener(&c);

    e.ed->setFont(e.ed->getFont());
    EXPECT_EQ(log, (std::vector<std::string>{"c font", "b font", "a font"})) << "the same font is news too";

    log.clear();
    e.doc.insertText(0, "x");
    EXPECT_TRUE(log.empty()) << "the same number of lines";
    // Goes from three lines to four, and that alone is reported as a line change.
    e.doc.insertText(0, "new\n");
    EXPECT_EQ(log, (std::vector<std::string>{"c line", "b line", "a line"})) << "the first line stayed 0";

    log.clear();
    // During the first scroll b leaves the list while it is being walked; a, which comes after b,
    // must still be told, and the second scroll reaches only c and a.
    b.removeFrom = e.ed.get();
    e.ed->scrollToLine(2);
    e.ed->scrollToLine(1);
    EXPECT_EQ(log, (std::vector<std::string>{"c line", "b line", "a line", "c line", "a line"}))
        << "a listener removed itself while told";
    log.clear();
    e.ed->scrollToLine(1);
    e.ed->scrollToLine(-5);
    EXPECT_EQ(log, (std::vector<std::string>{"c line", "a line"})) << "the same line is no news; limits hold";
    EXPECT_EQ(e.ed->getFirstLineOnScreen(), 0);
    // The recorders are declared after the editor and so are destroyed before it; they are taken
    // off its list first. b has already removed itself.
    e.ed->removeListener(&a);
    e.ed->removeListener(&c);
}

TEST(CodeEditorDisplay, BracketsMatchAcrossLinesWithoutSkippingStrings)
{
    // "target" is the bracket looked for and "same" the one that nests. From 0 in "(a(b)c)" the
    // "(" at 2 has to be paired with the ")" at 4 before the ")" at 6 can match. With no match the
    // start position comes back, so callers compare positions to detect failure.
    const struct {
        const char *text;
        int at;
        char target, same;
        bool forward;
        int expected;
    } cases[] = {
        {"(a(b)c)", 0, ')', '(', true, 6},
        {"(a(b)c)", 2, ')', '(', true, 4},
        {"(a(b)c)", 6, '(', ')', false, 0},
        {"{\n  x { }\n}", 0, '}', '{', true, 10},
        {"f(\")\")", 1, ')', '(', true, 3}, // a bracket in a string counts
        {"(((", 0, ')', '(', true, 0},      // no match: the position itself
        {"a)", 1, '(', ')', false, 1},
        {"[x]", 2, '[', ']', false, 0},
    };
    for (const auto &c : cases) {
        Editor e(c.text);
        const Position from(e.doc, c.at);
        const Position found = c.forward ? kiv::findNextMatchingCharacter(from, c.target, c.same)
                                         : kiv::findPreviousMatchingCharacter(from, c.target, c.same);
        EXPECT_EQ(found.getPosition(), c.expected) << c.text << " at " << c.at;
    }
}

TEST(CodeEditorDisplay, EachLineEditsMoveKeptPositionsWithTheirText)
{
    Editor e("one\ntwo\nthree\nfour");
    // These stand on the "e" of one, the "h" of three and the "u" of four: ahead of the edited
    // lines, within them and behind them. Maintained positions are registered with the document,
    // so they must be destroyed before it, as their order of declaration ensures.
    Position before(e.doc, 2), inside(e.doc, 9), after(e.doc, 16);
    for (auto *p : {&before, &inside, &after})
        p->setPositionMaintained(true);
    // Lines 1 and 2: a position at index 0 of line 1 moves too.
    Position atStart(e.doc, 4);
    atStart.setPositionMaintained(true);
    // The selection ends at 8, index 0 of "three", and that line is still edited. Each line gains
    // 2 characters: position 4 moves to 6, 9 to 13 and 16 to 20.
    kiv::prependEachLineInSelection(e.doc, Position(e.doc, 5), Position(e.doc, 8), "//");
    EXPECT_EQ(e.text(), "one\n//two\n//three\nfour");
    EXPECT_EQ(before.getPosition(), 2);
    EXPECT_EQ(atStart.getPosition(), 6);
    EXPECT_EQ(inside.getPosition(), 13) << "'h' of three, two lines' worth";
    EXPECT_EQ(after.getPosition(), 20);

    kiv::removeFromEachLineInSelection(e.doc, Position(e.doc, 0), Position(e.doc, 12), "///");
    EXPECT_EQ(e.text(), "one\ntwo\nthree\nfour") << "only what a line begins with";
    EXPECT_EQ(inside.getPosition(), 9);
    EXPECT_EQ(atStart.getPosition(), 4);
    EXPECT_EQ(after.getPosition(), 16);
}

TEST(CodeEditorDisplay, RowsShowTheirOwnPartOfABlockComment)
{
    // Declared before the editor that is given its address, so that it outlives the editor.
    juce::CPlusPlusCodeTokeniser cpp;
    Editor e("/* one\ntwo\nthree */ x\nint y;", &cpp);
    e.ed->setFont(e.ed->getFont().withPointHeight(24.0f));
    const auto comment = e.ed->getColourForTokenType(juce::CPlusPlusCodeTokeniser::tokenType_comment).getARGB() & 0xffffffu;
    // A comment colour of 0 would make the counts below match any black pixel.
    ASSERT_NE(comment, 0u);
    const juce::Image shot = snapshot(*e.ed);
    const int h = e.ed->getLineHeight();
    for (int row = 0; row < 3; ++row)
        EXPECT_GT(countColour(shot, {0, row * h, 300, h}, comment), 5) << "row " << row;
    EXPECT_EQ(countColour(shot, {0, 3 * h, 300, h}, comment), 0) << "the row after the comment";
}

TEST(CodeEditorDisplay, SelectionWithoutFocusIsGreyAndRangesKeepTheHighlight)
{
    Editor e("\t\tabcdef\nline two\nline three\nline four\nline five");
    const float w = e.ed->getCharWidth();
    const int h = e.ed->getLineHeight();
    const int x0 = e.ed->getGutterSize();
    // Samples the middle of a column but just one pixel below the row's top, where the background
    // is expected rather than a letter's strokes.
    auto cellCentre = [&](int column, int row) {
        return juce::Point<int>(x0 + (int)((column + 0.5f) * w), row * h + 1);
    };
    // A range on a line with tabs is drawn at its raw indexes.
    e.ed->addHighlightRange(0, 0, 0, 1);
    e.select(14, 15); // "t" of "two" on line 1
    juce::Image shot = snapshot(*e.ed);
    const auto highlight = cellCentre(0, 0);
    EXPECT_TRUE(near(rgb(shot, highlight.x, highlight.y), 0xc3c3fbu)) << "the range's colour, focus or not";
    const auto grey = cellCentre(5, 1);
    EXPECT_EQ(rgb(shot, grey.x, grey.y), 0xd3d3d3u) << "an unfocused selection is light grey";
    EXPECT_FALSE(e.ed->isCaretShown());

    // Over several lines, when scrolled: rows counted from the first on screen.
    e.ed->clearHighlightRanges();
    // Collapses the selection so that the range alone colours the rows.
    e.select(0, 0);
    e.ed->scrollToLine(1);
    e.ed->addHighlightRange(2, 3, 4, 2);
    shot = snapshot(*e.ed);
    EXPECT_EQ(rgb(shot, cellCentre(1, 1).x, cellCentre(1, 1).y), 0xffffffu) << "before the start on its row";
    EXPECT_TRUE(near(rgb(shot, cellCentre(3, 1).x, cellCentre(3, 1).y), 0xc3c3fbu)) << "from the start";
    // Column 30 is far beyond the text "line four": a row between the ends is filled past its
    // text.
    EXPECT_TRUE(near(rgb(shot, cellCentre(30, 2).x, cellCentre(30, 2).y), 0xc3c3fbu)) << "a whole row between";
    EXPECT_TRUE(near(rgb(shot, cellCentre(1, 3).x, cellCentre(1, 3).y), 0xc3c3fbu)) << "the end row to the end";
    EXPECT_EQ(rgb(shot, cellCentre(2, 3).x, cellCentre(2, 3).y), 0xffffffu) << "after the end";
}

TEST(CodeEditorDisplay, TheMatchingBracketFlashesForATenthOfASecond)
{
    Editor e("f(a)\n(b\n)");
    const juce::uint32 flash = 0xf47b29u;
    const struct {
        int caret;
        const char *key;
        int matchLine, matchIndex;
    } cases[] = {
        {1, "Right", 0, 3}, // over ( : its )
        {4, "Left", 0, 1},  // back over ) : its (
        {5, "Right", 2, 0}, // a match on another line
    };
    for (const auto &c : cases) {
        e.caretTo(c.caret);
        const auto start = juce::Time::getMillisecondCounter();
        e.keys(c.key);
        ASSERT_TRUE(e.ed->isCharacterHighlightShown()) << c.caret;
        const auto cell = e.ed->getCharacterBounds(Position(e.doc, c.matchLine, c.matchIndex));
        // Taken before the message loop runs again, so the timer callback cannot clear the flash
        // between the key and the picture.
        juce::Image shot = snapshot(*e.ed);
        // The bracket's own glyph covers part of the cell, so a third of its pixels in the flash
        // colour is enough.
        EXPECT_GT(countColour(shot, cell, flash), cell.getWidth() * cell.getHeight() / 3) << c.caret;
        // Gone once its 100 ms timer has fired. (The timer thread counts a
        // new timer from its own last pass, so it may fire early: no lower
        // bound is checked.)
        while (e.ed->isCharacterHighlightShown() && juce::Time::getMillisecondCounter() - start < 1000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        EXPECT_FALSE(e.ed->isCharacterHighlightShown());
        shot = snapshot(*e.ed);
        // Looks over the whole editor, so a flash left behind in some other cell would be noticed
        // too.
        EXPECT_EQ(countColour(shot, e.ed->getLocalBounds(), flash), 0) << c.caret;
    }
    // An unmatched bracket shows nothing.
    Editor u("((x)");
    // Moving over the first "(": the only ")" belongs to the inner one, which leaves the outer
    // without a match.
    u.caretTo(0);
    u.keys("Right");
    EXPECT_FALSE(u.ed->isCharacterHighlightShown());
}

TEST(CodeEditorDisplay, AnEmptyFontStillMapsPointsToPositions)
{
    Editor e("abc\ndef");
    e.ed->setFont(e.ed->getFont().withHeight(0.0f));
    // Points are turned into lines and columns by these sizes, so both need a floor of 1 even when
    // the font has next to no height. One pixel right of the gutter is then column 1.
    EXPECT_GE(e.ed->getLineHeight(), 1);
    EXPECT_GE(e.ed->getCharWidth(), 1.0f);
    EXPECT_EQ(e.ed->getPositionAt(e.ed->getGutterSize() + 1, 0).getPosition(), 1);
    // Nothing is compared: the check is that painting with such a font gets through.
    snapshot(*e.ed);
}

TEST(CodeEditorDisplay, LoadingContentStartsAfresh)
{
    Editor e("abc\ndef");
    e.caretTo(5);
    // Typing makes the document changed and undoable; without it the last two checks would hold
    // even if loading reset nothing.
    e.keys("x");
    e.ed->loadContent("new text");
    EXPECT_EQ(e.sel(), std::make_pair(0, 0));
    EXPECT_EQ(e.caret(), 0);
    EXPECT_FALSE(e.doc.hasChangedSinceSavePoint());
    EXPECT_FALSE(e.doc.getUndoManager().canUndo());
}

} // namespace

} // namespace KIV_TEST_UNIT
