// The code editor on a real display: with the keyboard focus its selection
// is the highlight colour and hides the caret, without it the selection is
// light grey; the matching bracket flashes on screen for 100 ms; keys reach
// it through its window; the clipboard commands and the wheel work.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "canvas_harness.h"
#include "gui_process.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "guilib-ext/codeeditor/CodeEditorComponent.h"
#include "tests/jpatcherlib/editors/codeeditor_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using Position = juce::CodeDocument::Position;

constexpr int kX = 100, kY = 100;

bool nearColour(long got, juce::uint32 want)
{
    if (got < 0)
        return false;
    for (int shift : {0, 8, 16})
        if (std::abs((int)((got >> shift) & 0xff) - (int)((want >> shift) & 0xff)) > 1)
            return false;
    return true;
}

struct CodeEditorScreen : ::testing::Test {
    juce::CodeDocument doc;
    std::unique_ptr<kiv::CodeEditorComponent> ed;
    std::unique_ptr<juce::Component> other;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
        kiv::installKivLookAndFeel();
        doc.setNewLineCharacters("\n");
        ed = std::make_unique<kiv::CodeEditorComponent>(doc, nullptr);
        ed->setBounds(kX, kY, 400, 200);
        ed->loadContent("int f(int a)\n{\n    return (a + 1) * 2;\n}\n");
        ed->addToDesktop(0);
        ed->setVisible(true);
        // Something else to take the focus.
        other = std::make_unique<juce::Component>();
        other->setBounds(kX, kY + 300, 50, 50);
        other->setWantsKeyboardFocus(true);
        other->addToDesktop(0);
        other->setVisible(true);
        ASSERT_TRUE(canvastest::waitOnScreen(*ed));
        ASSERT_TRUE(canvastest::waitOnScreen(*other));
        focus(*ed);
    }
    void TearDown() override
    {
        ed.reset();
        other.reset();
    }

    static void focus(juce::Component &c)
    {
        c.toFront(true);
        c.grabKeyboardFocus();
        canvastest::pumpUntil([&] { return c.hasKeyboardFocus(true); });
        canvastest::Harness::pump(30);
    }
    // The screen pixel at the middle of the character cell's top rows (above
    // the glyphs, inside whatever is filled behind them).
    long cellPixel(int line, int index)
    {
        const auto r = ed->getCharacterBounds(Position(doc, line, index));
        return screenPixel(kX + r.getCentreX(), kY + r.getY() + 1);
    }
    bool key(const std::string &name)
    {
        auto *peer = ed->getPeer();
        return peer != nullptr && peer->handleKeyPress(cetest::keyNamed(name));
    }
    void select(int from, int to)
    {
        ed->setHighlightedRegion({from, to});
        canvastest::Harness::pump(40);
    }
};

TEST_F(CodeEditorScreen, SelectionColourFollowsTheFocusAndHidesTheCaret)
{
    ASSERT_TRUE(ed->hasKeyboardFocus(true));
    // "int" selected leftwards: the caret sits at its start, inside the selection.
    select(3, 3);
    ASSERT_TRUE(key("S-Left") && key("S-Left") && key("S-Left"));
    canvastest::Harness::pump(40);
    ASSERT_EQ(ed->getCaretPos().getPosition(), 0);
    EXPECT_TRUE(canvastest::pumpUntil([&] { return nearColour(cellPixel(0, 1), 0xc3c3fb); })) << std::hex << cellPixel(0, 1);
    EXPECT_FALSE(ed->isCaretShown());
    // No caret over the selection: the caret's place shows the selection.
    const auto caretCell = ed->getCharacterBounds(ed->getCaretPos());
    for (int dx : {0, 1})
        EXPECT_TRUE(canvastest::pumpUntil([&] { return nearColour(screenPixel(kX + caretCell.getX() + dx, kY + caretCell.getY() + 1), 0xc3c3fb); })) << dx;

    focus(*other);
    ASSERT_FALSE(ed->hasKeyboardFocus(true));
    EXPECT_TRUE(canvastest::pumpUntil([&] { return nearColour(cellPixel(0, 1), 0xd3d3d3); })) << std::hex << cellPixel(0, 1);

    focus(*ed);
    EXPECT_TRUE(canvastest::pumpUntil([&] { return nearColour(cellPixel(0, 1), 0xc3c3fb); })) << std::hex << cellPixel(0, 1);
}

TEST_F(CodeEditorScreen, TheCaretShowsWithTheFocusAndAnEmptySelection)
{
    select(5, 5);
    key("Right");
    ASSERT_TRUE(canvastest::pumpUntil([&] { return ed->isCaretShown(); }));
    const auto caretCell = ed->getCharacterBounds(ed->getCaretPos());
    EXPECT_TRUE(canvastest::pumpUntil(
        [&] { return screenPixel(kX + caretCell.getX(), kY + caretCell.getCentreY()) == 0x000000; }))
        << std::hex << screenPixel(kX + caretCell.getX(), kY + caretCell.getCentreY());
    focus(*other);
    EXPECT_FALSE(ed->isCaretShown());
    EXPECT_TRUE(canvastest::pumpUntil(
        [&] { return screenPixel(kX + caretCell.getX(), kY + caretCell.getY() + 1) != 0x000000; }));
}

TEST_F(CodeEditorScreen, TheMatchingBracketFlashesOnScreen)
{
    // Line 2 "    return (a + 1) * 2;": ( at 11, ) at 17.
    select(doc.getLine(0).length() + doc.getLine(1).length() + 11, doc.getLine(0).length() + doc.getLine(1).length() + 11);
    ASSERT_TRUE(key("Right"));
    ASSERT_TRUE(ed->isCharacterHighlightShown());
    // Drawn at once, with no message loop in between to end its 100 ms (on
    // the screen a loaded machine may paint it only after that).
    const auto cell = ed->getCharacterBounds(Position(doc, 2, 17));
    const juce::Image shot = ed->createComponentSnapshot(ed->getLocalBounds());
    const long flash = long(shot.getPixelAt(cell.getCentreX(), cell.getY() + 1).getARGB() & 0xffffff);
    EXPECT_TRUE(nearColour(flash, 0xf47b29)) << std::hex << flash;
    EXPECT_TRUE(canvastest::pumpUntil([&] { return !ed->isCharacterHighlightShown(); }));
    EXPECT_TRUE(canvastest::pumpUntil([&] { return cellPixel(2, 17) == 0xffffff; })) << "gone after its 100 ms";
}

TEST_F(CodeEditorScreen, ClipboardCommandsCopyCutAndPaste)
{
    juce::SystemClipboard::copyTextToClipboard("before");
    select(4, 4);
    ASSERT_TRUE(key("C-c"));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "before") << "an empty selection copies nothing";
    select(4, 5); // "f"
    ASSERT_TRUE(key("C-c"));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "f");
    select(0, 0);
    ASSERT_TRUE(key("C-v"));
    EXPECT_TRUE(doc.getAllContent().startsWith("fint f("));
    select(0, 4);
    ASSERT_TRUE(key("C-x"));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "fint");
    EXPECT_TRUE(doc.getAllContent().startsWith(" f(int a)"));
    ASSERT_TRUE(key("C-z"));
    EXPECT_TRUE(doc.getAllContent().startsWith("fint f("));
    // Read-only: paste and cut change nothing, copy still copies.
    ed->setReadOnly(true);
    select(1, 4);
    ASSERT_TRUE(key("C-x"));
    ASSERT_TRUE(key("C-v"));
    EXPECT_TRUE(doc.getAllContent().startsWith("fint f("));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "int");
}

TEST_F(CodeEditorScreen, TheWheelScrollsTheText)
{
    juce::String text;
    for (int i = 0; i < 200; ++i)
        text << "line " << i << "\n";
    ed->loadContent(text);
    canvastest::Harness::pump(30);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -1.0f;
    const auto e = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {50.0f, 50.0f}, {}, 1.0f, 0, 0,
                                    0, 0, ed.get(), ed.get(), juce::Time::getCurrentTime(), {50.0f, 50.0f},
                                    juce::Time::getCurrentTime(), 0, false);
    ed->mouseWheelMove(e, wheel);
    for (int i = 0; i < 50 && ed->getFirstLineOnScreen() == 0; ++i)
        canvastest::Harness::pump(10);
    EXPECT_GT(ed->getFirstLineOnScreen(), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
