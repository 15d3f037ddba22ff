// The code editor's commands from keys and mouse presses: how a selection
// grows and flips, word and line moves, bracket and line clicks, the column
// kept by vertical moves, indentation, undo steps and the read-only mode.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/jpatcherlib/editors/codeeditor_fixture.h"

namespace KIV_TEST_UNIT {

using cetest::Editor;

namespace {

// Selections after a setup and keys, over one text.
TEST(CodeEditorCommands, SelectionsFollowTheKeyMap)
{
    const std::string line = "alpha beta gamma delta epsilon";
    const struct {
        const char *name;
        int caret;         // where the caret starts
        const char *setup; // keys before the ones tried
        const char *keys;
        std::pair<int, int> selection;
    } cases[] = {
        {"shift+right grows at the end", 10, "", "S-Right S-Right", {10, 12}},
        {"shift+left then shift+right shrinks back", 10, "S-Left S-Left", "S-Right", {9, 10}},
        {"crossing the anchor flips the ends", 10, "S-Right", "S-Left S-Left", {9, 10}},
        {"shift+home from a forward selection keeps its start as the far end", 10,
         "S-Right S-Right S-Right S-Right S-Right S-Right S-Right S-Right S-Right S-Right", "S-Home", {0, 10}},
        {"ctrl+shift+left takes the end back a word", 10,
         "S-Right S-Right S-Right S-Right S-Right S-Right S-Right S-Right S-Right S-Right", "C-S-Left", {10, 17}},
        {"ctrl+right moves by words", 0, "", "C-Right C-Right", {11, 11}},
        {"alt+left moves by words too", 13, "", "A-Left", {11, 11}},
        {"ctrl+shift+right selects a word", 6, "", "C-S-Right", {6, 11}},
        {"end and home reach the line's ends", 7, "", "End", {30, 30}},
        {"shift+end selects to the line's end", 7, "", "S-End", {7, 30}},
        {"ctrl+end reaches the document's end", 3, "", "C-End", {30, 30}},
        {"ctrl+shift+home selects to the document's start", 3, "", "C-S-Home", {0, 3}},
        {"ctrl+a selects all", 3, "", "C-a", {0, 30}},
        {"ctrl+A in capitals too", 3, "", "C-A", {0, 30}},
        {"ctrl+e goes to the line's end", 3, "", "C-e", {30, 30}},
        {"ctrl+shift+e extends to the line's end", 3, "", "C-S-e", {3, 30}},
        {"ctrl+shift+a keeps the far end of the selection", 10, "S-Right S-Right", "C-S-a", {0, 12}},
        {"right over a selection collapses it at its end", 10, "S-Right S-Right", "Right", {12, 12}},
        {"left over a selection collapses it at its start", 10, "S-Right S-Right", "Left", {10, 10}},
        {"escape changes nothing", 10, "S-Right", "Escape", {10, 11}},
        {"moves stop at the document's edges", 0, "", "Left Up", {0, 0}},
        {"down on the last line goes to the end", 2, "", "Down", {30, 30}},
    };
    for (const auto &c : cases) {
        Editor e(line);
        e.caretTo(c.caret);
        e.keys(c.setup);
        EXPECT_TRUE(e.keys(c.keys)) << c.name;
        EXPECT_EQ(e.sel(), c.selection) << c.name;
        EXPECT_EQ(e.text(), line) << c.name;
    }
}

TEST(CodeEditorCommands, ShiftArrowsAfterAMouseSelectionGrowItOnTheirOwnSide)
{
    const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz";
    const struct {
        int from, to; // the drag
        const char *keys;
        std::pair<int, int> first, second; // after the first key, after a second press of it
    } cases[] = {
        {10, 20, "S-Left", {9, 20}, {8, 20}},
        {20, 10, "S-Left", {9, 20}, {8, 20}},
        {10, 20, "S-Right", {10, 21}, {10, 22}},
        {20, 10, "S-Right", {10, 21}, {10, 22}},
    };
    for (const auto &c : cases) {
        Editor e(line);
        e.press(0, c.from);
        e.drag(0, (c.from + c.to) / 2);
        e.drag(0, c.to);
        e.release(0, c.to);
        ASSERT_EQ(e.sel(), std::make_pair(10, 20));
        e.keys(c.keys);
        EXPECT_EQ(e.sel(), c.first) << c.from << "->" << c.to << " " << c.keys;
        // The press after that one behaves normally again: the end that moved keeps moving.
        e.keys(c.keys);
        EXPECT_EQ(e.sel(), c.second) << c.from << "->" << c.to << " " << c.keys << " again";
    }
    // A drag ending left of its start, then Shift+Right without the anchor kept
    // would have shrunk the selection from its start.
    Editor e(line);
    e.press(0, 20);
    e.drag(0, 10);
    e.release(0, 10);
    e.keys("Right");
    e.keys("S-Right");
    EXPECT_EQ(e.sel(), std::make_pair(20, 21)) << "a plain key ends the mouse selection's effect";
}

TEST(CodeEditorCommands, ShiftClickExtendsAndAPlainClickPlacesTheCaret)
{
    Editor e("0123456789\nabcdefghij");
    e.press(0, 3);
    e.release(0, 3);
    EXPECT_EQ(e.sel(), std::make_pair(3, 3));
    e.press(1, 4, juce::ModifierKeys::shiftModifier);
    e.release(1, 4);
    EXPECT_EQ(e.sel(), std::make_pair(3, 15));
    // The right button opens a menu and leaves the selection.
    e.ed->mouseDown(e.mouse(e.pointAt(0, 0), juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(e.sel(), std::make_pair(3, 15));
}

TEST(CodeEditorCommands, DoubleAndTripleClicksSelectBracketsWordsAndLines)
{
    const struct {
        const char *text;
        int line, index, clicks;
        std::pair<int, int> selection;
    } cases[] = {
        {"f(a(b)c) x", 0, 1, 2, {1, 8}},  // ( through its ), the inner pair skipped
        {"f(a(b)c) x", 0, 7, 2, {1, 8}},  // ) back to its (
        {"f(a(b)c) x", 0, 3, 2, {3, 6}},  // the inner (
        {"x[a]y {b{c}}", 0, 6, 2, {6, 12}},
        {"x[a]y {b{c}}", 0, 3, 2, {1, 4}},
        {"f(a", 0, 1, 2, {1, 1}},         // no match: an empty selection at the click
        {"foo bar9 baz", 0, 5, 2, {4, 8}}, // letters and digits around the point
        {"foo bar", 0, 3, 2, {0, 3}},      // just right of a word: that word
        {"ab\ncd\nef", 1, 1, 3, {3, 6}},   // the line with its line break
        {"ab\ncd\nef", 2, 1, 3, {6, 8}},   // the last line: to the end
    };
    for (const auto &c : cases) {
        Editor e(c.text);
        e.clicks(c.line, c.index, c.clicks);
        EXPECT_EQ(e.sel(), c.selection) << c.text << " at " << c.line << "," << c.index << " x" << c.clicks;
    }
}

TEST(CodeEditorCommands, VerticalMovesKeepTheColumnAcrossAShortLine)
{
    Editor e("0123456789abc\nxyz\n0123456789abcdef\n\tab");
    e.caretTo(10);
    e.keys("Down");
    EXPECT_EQ(e.caret(), 14 + 3) << "the short line's end";
    e.keys("Down");
    EXPECT_EQ(e.caret(), 18 + 10) << "column 10 again";
    // A tab counts its columns: column 10 on "\tab" is past its end.
    e.keys("Down");
    EXPECT_EQ(e.caret(), 35 + 3);
    e.keys("Up Up Up");
    EXPECT_EQ(e.caret(), 10);
    // A horizontal move forgets the column.
    e.keys("Right Down Down");
    EXPECT_EQ(e.caret(), 18 + 11);
}

TEST(CodeEditorCommands, EditingKeysChangeTheText)
{
    const struct {
        const char *name, *text;
        int from, to; // the selection before
        const char *keys;
        const char *after;
        std::pair<int, int> selection;
    } cases[] = {
        {"typing replaces the selection", "abcdef", 1, 3, "x y", "axydef", {3, 3}},
        {"backspace", "abc", 3, 3, "Backspace", "ab", {2, 2}},
        {"backspace at the start", "abc", 0, 0, "Backspace", "abc", {0, 0}},
        {"backspace a selection", "abcdef", 1, 4, "Backspace", "aef", {1, 1}},
        {"ctrl+backspace a word", "foo bar", 7, 7, "C-Backspace", "foo ", {4, 4}},
        {"delete", "abc", 1, 1, "Delete", "ac", {1, 1}},
        {"ctrl+delete a word and its space", "foo bar", 0, 0, "C-Delete", "bar", {0, 0}},
        {"return", "{}", 1, 1, "Return", "{\n}", {2, 2}},
        {"tab", "ab", 1, 1, "Tab", "a\tb", {2, 2}},
        {"indent a selection ending at index 0 of a line", "a\nb\nc", 0, 4, "C-]", "\ta\n\tb\n\tc", {1, 7}},
        {"indent the caret's line", "ab\ncd", 4, 4, "C-]", "ab\n\tcd", {5, 5}},
        {"unindent", "\ta\n\tb\nc", 1, 4, "C-[", "a\nb\nc", {0, 2}},
        {"unindent leaves a space then a tab", " \tx\n\ty", 0, 6, "C-[", " \tx\ny", {0, 5}},
        {"ctrl+z undoes, ctrl+y redoes", "abc", 3, 3, "x C-z C-y", "abcx", {4, 4}},
        {"ctrl+shift+z redoes too", "abc", 3, 3, "x C-z C-S-z", "abcx", {4, 4}},
    };
    for (const auto &c : cases) {
        Editor e(c.text);
        e.select(c.from, c.to);
        EXPECT_TRUE(e.keys(c.keys)) << c.name;
        EXPECT_EQ(e.text(), c.after) << c.name;
        EXPECT_EQ(e.sel(), c.selection) << c.name;
    }
}

TEST(CodeEditorCommands, TabsWithSpacesReachTheNextStop)
{
    const struct {
        const char *text;
        int caret;
        const char *after;
        int caretAfter;
    } cases[] = {
        {"ab", 1, "a   b", 4},
        {"abcd", 4, "abcd    ", 8},
        {"a   b", 1, "a       b", 8}, // first past the run of spaces
        {"\tb", 1, "\t    b", 5},
    };
    for (const auto &c : cases) {
        Editor e(c.text);
        e.ed->setTabSize(4, true);
        e.caretTo(c.caret);
        e.keys("Tab");
        EXPECT_EQ(e.text(), c.after) << c.text;
        EXPECT_EQ(e.caret(), c.caretAfter) << c.text;
    }
    // Indenting with spaces, and taking back only the spaces a line has.
    Editor e("x\n  y\n      z");
    e.ed->setTabSize(4, true);
    e.select(0, 12);
    e.keys("C-]");
    EXPECT_EQ(e.text(), "    x\n      y\n          z");
    e.keys("C-[ C-[");
    EXPECT_EQ(e.text(), "x\ny\n  z");
}

TEST(CodeEditorCommands, AnEachLineEditIsOneUndoStep)
{
    Editor e("a\nb\nc\nd");
    e.select(0, 7);
    e.keys("C-]");
    EXPECT_EQ(e.text(), "\ta\n\tb\n\tc\n\td");
    e.keys("C-z");
    EXPECT_EQ(e.text(), "a\nb\nc\nd");
    e.keys("C-y");
    EXPECT_EQ(e.text(), "\ta\n\tb\n\tc\n\td");

    // Typing right after an indent is a step of its own.
    Editor t("a\nb");
    t.caretTo(3);
    t.keys("C-] x");
    EXPECT_EQ(t.text(), "a\n\tbx");
    t.keys("C-z");
    EXPECT_EQ(t.text(), "a\n\tb");
    t.keys("C-z");
    EXPECT_EQ(t.text(), "a\nb");
}

TEST(CodeEditorCommands, BackspacesInARowUndoAsOneStepUnlessTheTimerFires)
{
    Editor e("abcdef");
    e.keys("C-End Backspace Backspace Backspace");
    EXPECT_EQ(e.text(), "abc");
    e.keys("C-z");
    EXPECT_EQ(e.text(), "abcdef");

    Editor t("abcdef");
    t.keys("C-End Backspace");
    t.ed->timerCallback(0); // the 600 ms transaction timer
    t.keys("Backspace");
    t.keys("C-z");
    EXPECT_EQ(t.text(), "abcde");
}

TEST(CodeEditorCommands, ReadOnlyKeepsTheTextButMovesAndSelects)
{
    const struct {
        const char *keys;
        std::pair<int, int> selection;
    } cases[] = {
        {"x", {3, 3}},
        {"Return", {3, 3}},
        {"Tab", {3, 3}},
        {"C-]", {3, 3}},
        {"C-[", {3, 3}},
        {"C-x", {3, 3}},
        {"Backspace", {2, 3}}, // the selection's start still moves back
        {"Delete", {3, 4}},     // and its end forward
        {"S-Left", {2, 3}},
        {"C-a", {0, 6}},
        {"Home", {0, 0}},
    };
    for (const auto &c : cases) {
        Editor e("\tabcd\n");
        e.ed->setReadOnly(true);
        e.caretTo(3);
        EXPECT_TRUE(e.keys(c.keys)) << c.keys;
        EXPECT_EQ(e.text(), "\tabcd\n") << c.keys;
        EXPECT_EQ(e.sel(), c.selection) << c.keys;
    }
    // Undo and redo still work on edits made before.
    Editor e("ab");
    e.caretTo(2);
    e.keys("c");
    e.ed->setReadOnly(true);
    e.keys("C-z");
    EXPECT_EQ(e.text(), "ab");
    e.keys("C-y");
    EXPECT_EQ(e.text(), "abc");
}

TEST(CodeEditorCommands, KeysNoRowNamesAreLeftToTheParent)
{
    Editor e("abc");
    for (const char *k : {"F5", "C-s", "C-f", "C-1", "A-F5"})
        EXPECT_FALSE(e.keys(k)) << k;
    // X11 gives some keys held with Ctrl their character: they are commands
    // for the window's menus, never typed text.
    for (const char c : {'1', 's', '/'})
        EXPECT_FALSE(e.ed->keyPressed(juce::KeyPress(c, juce::ModifierKeys::ctrlModifier, c))) << c;
    EXPECT_EQ(e.text(), "abc");
}

TEST(CodeEditorCommands, CtrlUpAndDownScrollAndKeepTheCaretOnScreen)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "line " + std::to_string(i) + "\n";
    Editor e(text, nullptr, 400, 16 + 10 * 14);
    const int shown = e.ed->getNumLinesOnScreen();
    ASSERT_GT(shown, 2);
    e.keys("C-Down C-Down");
    EXPECT_EQ(e.ed->getFirstLineOnScreen(), 2);
    EXPECT_EQ(e.ed->getCaretPos().getLineNumber(), 2) << "pushed down with the top";
    e.keys("C-Up");
    EXPECT_EQ(e.ed->getFirstLineOnScreen(), 1);
    e.keys("PageDown");
    EXPECT_EQ(e.ed->getFirstLineOnScreen(), 1 + shown);
    e.keys("C-End");
    EXPECT_GE(e.ed->getCaretPos().getLineNumber(), e.ed->getFirstLineOnScreen());
    EXPECT_LT(e.ed->getCaretPos().getLineNumber(), e.ed->getFirstLineOnScreen() + shown);
    e.keys("PageUp");
    EXPECT_EQ(e.ed->getFirstLineOnScreen(), 100 - shown + 1 - shown);
}

} // namespace

} // namespace KIV_TEST_UNIT
