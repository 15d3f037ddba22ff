// Data view cell components on a real desktop, driven through their window's
// peer: each edit reaches the owner as begin, value(s), end; clicks select
// the row; colours and arrows land on screen.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "eventually.h"
#include "gui_process.h"
#include "jpatcherlib/dataview/DataTableCells.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "menu_picker.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using guitest::MenuPicker;
using windowtest::WindowHarness;

// Joins the atoms with single spaces and gives an empty string for none. The expected log lines
// depend on atom_string's number format, such as "0.00" for a float and "1" for an integer.
std::string atomsText(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; ++i) {
        if (i)
            out += ' ';
        out += atom_string(av + i);
    }
    return out;
}

// The owner side of the cells: one cell's value, a menu, units, and a log
// of what the cells report.
struct TestOwner : kiv::DataTableCellOwner {
    // Both the answer to the cells' queries and the place their edits land, so a second edit in a
    // test starts from the result of the first.
    std::vector<t_atom> value;
    std::vector<std::string> menu; // item texts
    long ticked = -1;
    std::vector<std::string> units;
    std::string text;
    bool editable = true;
    long clampAt = 0; // nonzero: integer values above it are kept at it
    std::vector<std::string> log;
    bool logHover = false; // cell entries and exits go to the log too
    bool menuShowing = false;

    // Parses text into atoms, so "120 ms" becomes a number and a symbol. The parser allocates the
    // array because it is given a null pointer and a zero count; the atoms are copied into the
    // vector and the array is freed here.
    void setValue(const std::string &t)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, t.c_str());
        value.assign(av, av + ac);
        sysmem_freeptr(av);
    }
    std::string valueText() const { return atomsText((long)value.size(), value.data()); }

    void notifySectionCellClicked(void *, int row, int) override { log.push_back("selected " + std::to_string(row)); }
    void notifySectionCellContextualClicked(void *, int row, int) override
    {
        log.push_back("contextual " + std::to_string(row));
    }
    void mouseEnteredSectionCell(void *, int, int column, const juce::MouseEvent &) override
    {
        if (logHover)
            log.push_back("enter " + std::to_string(column));
    }
    void mouseExitedSectionCell(void *, int, int column, const juce::MouseEvent &) override
    {
        if (logHover)
            log.push_back("exit " + std::to_string(column));
    }
    bool shouldDrawBottomLine(void *, int, int) override { return false; }
    // Cuts the text to the buffer's size, terminator included, while getSectionCellTextLength
    // reports the full length without a terminator.
    long getSectionCellText(void *, int, int, char *buffer, long size) override
    {
        snprintf(buffer, (size_t)size, "%s", text.c_str());
        return 0;
    }
    long getSectionCellTextLength(void *, int, int, long *length) override
    {
        *length = (long)text.size();
        return 0;
    }
    long getSectionCellValues(void *, int, int, long *count, t_atom *atoms) override
    {
        // count arrives as the room in atoms and leaves as the number copied, so a value longer
        // than the caller's array is cut short.
        const long n = std::min(*count, (long)value.size());
        std::copy(value.begin(), value.begin() + n, atoms);
        *count = n;
        return 0;
    }
    t_atom_long getSectionCellIntegerValue(void *, int, int) override
    {
        return value.empty() ? 0 : atom_getlong(&value[0]);
    }
    double getSectionCellDoubleValue(void *, int, int) override { return value.empty() ? 0 : atom_getfloat(&value[0]); }
    void setSectionCellValues(void *, int, int, long count, t_atom *atoms) override
    {
        value.assign(atoms, atoms + count);
        log.push_back("value " + valueText());
    }
    void setSectionCellIntegerValue(void *, int, int, t_atom_long v) override
    {
        // Only an upper limit, and zero turns it off. With clampAt 10, an incoming 15 is stored
        // and logged as 10, and the cell can learn of that only by reading the value back.
        if (clampAt && v > clampAt)
            v = clampAt;
        // A single number replaces the whole value, so extra atoms from an earlier list are
        // dropped.
        value.resize(1);
        atom_setlong(&value[0], v);
        log.push_back("value " + valueText());
    }
    void setSectionCellDoubleValue(void *, int, int, double v) override
    {
        value.resize(1);
        atom_setfloat(&value[0], v);
        log.push_back("value " + valueText());
    }
    // Logs how the text was sent and changes neither value nor text. asString wins if both flags
    // are set, and "parsed" stands for neither.
    void setSectionCellTextValue(void *, int, int, const char *t, bool asSymbol, bool asString) override
    {
        log.push_back(std::string(asString ? "string " : asSymbol ? "symbol " : "parsed ") + t);
    }
    void getSectionCellMenu(void *, int, int, long *count, t_atom *atoms, char **enabled, long *tick) override
    {
        const long n = std::min(*count, (long)menu.size());
        for (long i = 0; i < n; ++i)
            atom_setsym(atoms + i, gensym(menu[(size_t)i].c_str()));
        *count = n;
        *enabled = nullptr;
        *tick = ticked;
    }
    // Unlike the menu's atoms, which go into an array the caller supplies, this array is allocated
    // here and handed over through the pointer.
    void getSectionCellUnitSyms(void *, int, int, long *count, t_atom **atoms) override
    {
        *count = (long)units.size();
        *atoms = (t_atom *)sysmem_newptr((long)(units.size() * sizeof(t_atom)));
        for (size_t i = 0; i < units.size(); ++i)
            atom_setsym(*atoms + i, gensym(units[i].c_str()));
    }
    void getSectionCellIcon(void *, int, int, _jsurface **s) override { *s = nullptr; }
    // The space and the comma are the characters that the 0x2000 case of
    // TextOptionsChooseHowTheEditIsSent expects to lose from its typed text.
    juce::String getSectionCellFilterVal(void *, int, int) override { return " ,"; }
    void getSectionCellFileTypes(void *, int, int, long *count, t_fourcc **, char *) override { *count = 0; }
    bool canEditSectionCell(void *, int, int) override { return editable; }
    void getSectionCellTextStyle(void *, int, int, long *style) override { *style = 0; }
    void getSectionCellTextColour(void *, int, int, juce::Colour &c) override { c = juce::Colours::black; }
    double getSectionCellIndent(void *, int, int) override { return 0; }
    long getSectionCellDescription(void *, int, int, char *buffer, long) override
    {
        buffer[0] = 0;
        return 0;
    }
    void notifyBeginChange(void *, int, int) override { log.push_back("begin"); }
    void notifyEndChange(void *, int, int) override { log.push_back("end"); }
    void paintSectionCell(juce::Graphics &, void *, int, int, int, int, bool) override {}
    int drawTextInCell(juce::Graphics &g, juce::Colour c, const char *t, double indent, double w, double h,
                       long) override
    {
        g.setColour(c);
        // 33 is JUCE's left flag, 1, plus its vertically centred flag, 32. The text starts 4
        // pixels after the indent.
        g.drawText(juce::String::fromUTF8(t), juce::roundToInt(indent) + 4, 0, juce::roundToInt(w) - 4,
                   juce::roundToInt(h), juce::Justification(33), true);
        return 0;
    }
    t_symbol *getCustomPaintMessage(int) override { return nullptr; }
    void customPaint(t_symbol *, juce::Graphics &, void *, int, int, int, int, bool) override {}
    bool isSectionRowSelected(void *, int) override { return false; }
    kiv::ZoomController *getZoomController() override { return nullptr; }
    juce::Font getCellFont() override { return juce::Font(14.0f); }
    bool isMenuShowing() const override { return menuShowing; }
    void setMenuShowing(bool s) override { menuShowing = s; }
    void setEditedCell(void *, int row, int) override { log.push_back("edited " + std::to_string(row)); }
    t_object *getDataView() override { return nullptr; }
};

using Log = std::vector<std::string>;

// One cell of 200 by 24 at screen (100, 100) in a white top-level component.
struct CellScreen : ::testing::Test {
    TestOwner owner;
    std::unique_ptr<juce::Component> top;
    kiv::DataTableComponent *cell = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
    }
    void TearDown() override
    {
        // A JUCE component does not delete its children, so the cell is deleted here before its
        // parent goes. The owner is a fixture member and outlives both.
        if (top)
            top->deleteAllChildren();
        top.reset();
    }

    // Builds a new window around one cell and leaves the log empty. A test that calls it again
    // first deletes the old cell and window, because replacing top alone would not delete the
    // cell.
    void show(long kind, long options, int w = 200, int h = 24)
    {
        struct White : juce::Component {
            void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
        };
        top = std::make_unique<White>();
        // The window is 20 larger than the cell each way, which leaves a margin of 10 around it. A
        // mouse point of (-5, -5) is therefore inside the window but outside the cell.
        top->setBounds(100, 100, w + 20, h + 20);
        cell = kiv::newDataTableCell(owner, kind, options);
        ASSERT_NE(cell, nullptr);
        cell->setBounds(10, 10, w, h);
        top->addAndMakeVisible(cell);
        // Row 3 and column 7 are the numbers that come back in the log, as in "selected 3" and
        // "enter 7".
        cell->setSectionRowAndColumn(nullptr, 3, 7);
        top->addToDesktop(0);
        top->setVisible(true);
        top->toFront(true);
        ASSERT_TRUE(canvastest::waitOnScreen(*top));
        // A menu opened before the window has the focus closes at once.
        WindowHarness::pumpUntil([] { return juce::Process::isForegroundProcess(); });
        WindowHarness::pump(40);
        // Whatever the cell reported while it was being shown is dropped, so tests compare the log
        // from their own first action on.
        owner.log.clear();
    }

    // Event times come from this counter and not from the real clock, and each event adds 20 ms.
    // Two clicks in a row have presses 40 ms apart, which JUCE takes as a double click however
    // slowly the test runs.
    juce::int64 clock = juce::Time::currentTimeMillis();
    void mouse(juce::Point<float> cellPoint, juce::ModifierKeys mods)
    {
        // The peer wants window coordinates, so the cell's offset of 10 is added: (100, 12) in the
        // cell is sent as (110, 22).
        const auto at = cellPoint + juce::Point<float>(10, 10);
        top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                         juce::MouseInputSource::defaultPressure, 0.0f, clock += 20);
    }
    void press(juce::Point<float> p) { mouse(p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)); }
    // An event without button modifiers is what tells JUCE that the button is up. The same kind of
    // event also serves as a plain move when no button was down.
    void release(juce::Point<float> p) { mouse(p, {}); }
    void click(juce::Point<float> p)
    {
        press(p);
        release(p);
        WindowHarness::pump(20);
    }
    void flush()
    {
        // Paints at once instead of waiting for the next repaint; the pump after it gives the
        // screen time to show the result before pixels are read.
        top->getPeer()->performAnyPendingRepaintsNow();
        WindowHarness::pump(80);
    }
    long pixel(int cx, int cy) { return screenPixel(100 + 10 + cx, 100 + 10 + cy); }
};

TEST_F(CellScreen, CheckBoxSendsBeginValueEndThenSelectsTheRow)
{
    owner.setValue("0");
    show(kiv::kCellCheckBox, 0);
    click({100, 12});
    // The row is selected after the change has ended. The menu and drag tests expect the opposite
    // order, with the row selected first.
    EXPECT_EQ(owner.log, (Log{"begin", "value 1", "end", "selected 3"}));
    owner.log.clear();
    // Return clicks it again.
    EXPECT_EQ(cell->returnKeyPressed(), 1);
    WindowHarness::pump(20);
    EXPECT_EQ(owner.log, (Log{"begin", "value 0", "end", "selected 3"}));
}

TEST_F(CellScreen, EnteringAChildReportsTheCell)
{
    owner.setValue("0");
    show(kiv::kCellCheckBox, 0);
    // The pointer is parked in the margin before hover logging is turned on, so the entry below is
    // sure to be a real crossing into the cell.
    mouse({-5, -5}, {});
    WindowHarness::pump(20);
    owner.logHover = true;
    mouse({100, 12}, {}); // over the check box, a child of the cell
    WindowHarness::pump(20);
    // One entry, though the pointer crosses into both the cell and the check box inside it.
    EXPECT_EQ(owner.log, (Log{"enter 7"}));
    mouse({-5, -5}, {});
    WindowHarness::pump(20);
    EXPECT_EQ(owner.log, (Log{"enter 7", "exit 7"}));
}

TEST_F(CellScreen, ColourCellShowsItsValue)
{
    owner.setValue("1. 0. 0.");
    show(kiv::kCellColour, 0, 60, 30);
    flush();
    EXPECT_TRUE(canvastest::eventually([&] { return pixel(30, 15) == 0xff0000L; })) << std::hex << pixel(30, 15);
    // Fewer than 3 atoms leave the colour alone.
    owner.setValue("0. 1.");
    cell->setState();
    cell->repaint();
    flush();
    EXPECT_EQ(pixel(30, 15), 0xff0000L);
    owner.setValue("0. 0. 1. 0.5");
    cell->setState();
    // Read from the component and not from the screen, where a half transparent blue would be
    // blended with the white behind it.
    EXPECT_EQ(static_cast<kiv::ColorCustomComponent *>(cell)->getColour(),
              juce::Colour::fromFloatRGBA(0, 0, 1, 0.5f));
}

TEST_F(CellScreen, ColourFromThePanelIsOneChange)
{
    owner.setValue("1. 0. 0.");
    show(kiv::kCellColour, 0, 60, 30);
    auto *c = static_cast<kiv::ColorCustomComponent *>(cell);
    c->openSelector();
    const juce::Colour green = juce::Colours::lime;
    // The first colour opens the change with "begin", and the second sends a value without another
    // one. The two calls with a null colour add a single "end" between them and no value.
    c->colourChanged(1, &green);
    c->colourChanged(2, &green);
    c->colourChanged(3, nullptr);
    c->colourChanged(4, nullptr);
    // The owner's value had three atoms, but four come back: the cell sends alpha as well.
    EXPECT_EQ(owner.log, (Log{"begin", "value 0.00 1.00 0.00 1.00", "value 0.00 1.00 0.00 1.00", "end"}));
    EXPECT_FALSE(c->isSelectorOpen());
}

TEST_F(CellScreen, MenuWithIndexAndSelectFirstSendsTheChosenIndex)
{
    owner.setValue("0");
    owner.menu = {"one", "two", "three"};
    owner.ticked = 0;
    show(kiv::kCellMenu, 9);
    MenuPicker picker("three");
    click({100, 12});
    ASSERT_TRUE(picker.seen);
    EXPECT_EQ(picker.items, juce::StringArray({"one", "two", "three"}));
    // The value is the zero-based position of the item and not its text, so "three" gives 2.
    EXPECT_EQ(owner.log, (Log{"selected 3", "begin", "value 2", "end"}));
    EXPECT_EQ(static_cast<kiv::MenuCustomComponent *>(cell)->getCurrentIndex(), 2);
    // The ticked item opens over the cell.
    EXPECT_LE(std::abs(picker.menuBounds.getY() - 110), 30);
}

TEST_F(CellScreen, MenuOfOneItemDoesNotOpen)
{
    owner.menu = {"only"};
    show(kiv::kCellMenu, 1);
    MenuPicker picker("only");
    click({100, 12});
    // Time for a menu to appear, so that seen staying false means none was opened.
    WindowHarness::pump(200);
    EXPECT_FALSE(picker.seen);
    // The click does not even select the row.
    EXPECT_TRUE(owner.log.empty());
}

TEST_F(CellScreen, DisabledCellDrawsHalfAlphaArrows)
{
    owner.menu = {"a", "b"};
    show(kiv::kCellMenu, 0x1000 | 0x1, 100, 24);
    EXPECT_FALSE(cell->isEnabled());
    // Drawn into an image and not read from the screen, so the pixel depends on drawArrows alone.
    juce::Image img(juce::Image::ARGB, 100, 24, true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colours::white);
        cell->drawArrows(g, 6);
    }
    // The arrows' filled middle: 100 grey at half alpha over white.
    const juce::Colour c = img.getPixelAt(9, 12 - 2);
    // Half of 100 and half of 255 give 177.
    EXPECT_NEAR(c.getRed(), (100 + 255) / 2, 3);
}

TEST_F(CellScreen, UnitCellSendsTypedValueWithItsUnit)
{
    owner.setValue("120 ms");
    owner.units = {"ms", "s"};
    show(kiv::kCellText, 0x80);
    auto *t = static_cast<kiv::LabelCustomComponent *>(cell);
    // The label holds the number only; the unit is kept apart and joined on again when the edit is
    // sent, so 250 typed without a unit arrives as "250 ms".
    EXPECT_EQ(t->getLabel().getText(), "120");
    t->edit();
    auto *ed = t->getLabel().getCurrentTextEditor();
    ASSERT_NE(ed, nullptr);
    ed->setText("250");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    WindowHarness::pump(20);
    EXPECT_EQ(owner.log, (Log{"edited 3", "begin", "value 250 ms", "end"}));
    EXPECT_EQ(t->getLabel().getText(), "250");

    // More typed atoms than fit keep 15 and the unit.
    owner.log.clear();
    t->edit();
    // Return closed the first editor, and JUCE makes a new one for each edit, so the pointer has
    // to be fetched again.
    ed = t->getLabel().getCurrentTextEditor();
    ASSERT_NE(ed, nullptr);
    ed->setText("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    WindowHarness::pump(20);
    // Twenty numbers are typed; fifteen of them and the unit make sixteen atoms, and the unit
    // keeps its place at the end.
    EXPECT_EQ(owner.valueText(), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ms");
}

TEST_F(CellScreen, UnitMenuTicksTheUnitAndSendsTheChoice)
{
    owner.setValue("120 ms");
    owner.units = {"ms", "s"};
    show(kiv::kCellText, 0x80);
    MenuPicker picker("s");
    click({150, 12}); // right of the label: the unit
    ASSERT_TRUE(picker.seen);
    EXPECT_EQ(picker.items, juce::StringArray({"ms", "s"}));
    EXPECT_EQ(picker.tickedItem, "ms");
    // Only the unit changes. The 120 is sent again with it, not converted.
    EXPECT_EQ(owner.log, (Log{"selected 3", "begin", "value 120 s", "end"}));
}

TEST_F(CellScreen, ChoiceMenuOffersOther)
{
    owner.setValue("10");
    owner.menu = {"9", "10", "12"};
    owner.ticked = 1;
    show(kiv::kCellText, 0x800);
    MenuPicker picker("12");
    click({150, 12});
    ASSERT_TRUE(picker.seen);
    // The owner supplies three items and the cell adds the fourth itself. Here the chosen item's
    // text is sent, "12", and not its position.
    EXPECT_EQ(picker.items, juce::StringArray({"9", "10", "12", "Other..."}));
    EXPECT_EQ(picker.tickedItem, "10");
    EXPECT_EQ(owner.log, (Log{"selected 3", "begin", "value 12", "end"}));

    // "Other..." opens the label's editor.
    owner.log.clear();
    MenuPicker other("Other...");
    click({150, 12});
    ASSERT_TRUE(other.seen);
    EXPECT_TRUE(static_cast<kiv::LabelCustomComponent *>(cell)->isEditing());
}

TEST_F(CellScreen, IntegerDragMovesTheValueBetweenOneBeginAndEnd)
{
    owner.setValue("5");
    show(kiv::kCellText, 0x200);
    const juce::Point<float> p(30, 12);
    press(p);
    // The pointer goes 10, 20 and 30 pixels above the press, which takes it out of the cell after
    // the first step, and the drag goes on. One pixel up adds 1, so 5 becomes 15, 25 and 35.
    for (int i = 1; i <= 3; ++i)
        mouse(p - juce::Point<float>(0, 10.0f * i), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    // Released where the last move ended, so no fourth value is sent.
    release(p - juce::Point<float>(0, 30));
    WindowHarness::pump(20);
    EXPECT_EQ(owner.log, (Log{"selected 3", "begin", "value 15", "value 25", "value 35", "end"}));

    // A client that clamps keeps the value where it clamps.
    owner.setValue("5");
    owner.clampAt = 10;
    owner.log.clear();
    press(p);
    for (int i = 1; i <= 3; ++i)
        mouse(p - juce::Point<float>(0, 10.0f * i), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    release(p - juce::Point<float>(0, 30));
    WindowHarness::pump(20);
    // Each step asks for more than 10 and the owner stores 10. Only the final value is checked,
    // not how often it was sent.
    EXPECT_EQ(owner.valueText(), "10");
}

TEST_F(CellScreen, FloatDragDownLowersTheValue)
{
    owner.setValue("1.");
    show(kiv::kCellText, 0x100);
    const juce::Point<float> p(30, 5);
    press(p);
    mouse(p + juce::Point<float>(0, 50), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    release(p + juce::Point<float>(0, 50));
    WindowHarness::pump(20);
    ASSERT_GE(owner.log.size(), 3u);
    // Fifty pixels down take 1.0 to 0.5, or 0.01 for each pixel.
    EXPECT_NEAR(atom_getfloat(&owner.value[0]), 0.5, 1e-9);
    EXPECT_EQ(owner.log.back(), "end");
}

TEST_F(CellScreen, TextOptionsChooseHowTheEditIsSent)
{
    struct Case {
        long options;
        std::string typed, sent;
    };
    // Options 0 leaves the text to be parsed, 0x1 sends it as a symbol and 0x4000 as a string.
    // With 0x2000 the owner's filter characters are taken out first, so "a b,c" arrives as "abc".
    for (const Case &c : {Case{0, "a b", "parsed a b"}, Case{0x1, "a b", "symbol a b"},
                          Case{0x4000, "a b", "string a b"}, Case{0x2000, "a b,c", "parsed abc"}}) {
        owner.text = "x";
        show(kiv::kCellText, c.options);
        auto *t = static_cast<kiv::LabelCustomComponent *>(cell);
        t->edit();
        auto *ed = t->getLabel().getCurrentTextEditor();
        ASSERT_NE(ed, nullptr);
        ed->selectAll();
        // JUCE runs an editor's input filter on inserted text but not on setText, so the text goes
        // in the way typing would put it there.
        ed->insertTextAtCaret(c.typed);
        ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        WindowHarness::pump(20);
        EXPECT_EQ(owner.log, (Log{"edited 3", "begin", c.sent, "end"})) << std::hex << c.options;
        // Each case needs a fresh cell, as the options are fixed when it is made. The children go
        // first because the window does not delete them.
        top->deleteAllChildren();
        top.reset();
    }
}

TEST_F(CellScreen, NotEditableCellOpensNoEditor)
{
    owner.text = "x";
    owner.editable = false;
    show(kiv::kCellText, 0);
    cell->edit();
    // edit() returns without an editor because the owner's canEditSectionCell answers false.
    EXPECT_FALSE(cell->isEditing());
}

TEST_F(CellScreen, ButtonTakesTheLabelsLeft)
{
    struct Case {
        long options;
        const char *text;
        int width;
    };
    for (const Case &c : {Case{0x19, "choose", 60}, Case{0x28, "view", 35}, Case{0x48, "edit", 35}}) {
        show(kiv::kCellText, c.options);
        auto *t = static_cast<kiv::LabelCustomComponent *>(cell);
        ASSERT_NE(t->getButton(), nullptr);
        EXPECT_EQ(t->getButton()->getButtonText(), c.text);
        // The cell is 24 high and the button keeps 2 pixels free above and below, which leaves 20.
        // The label begins where the button ends, at 62 for "choose" and at 37 for the two
        // narrower ones.
        EXPECT_EQ(t->getButton()->getBounds(), juce::Rectangle<int>(2, 2, c.width, 20));
        EXPECT_EQ(t->getLabel().getX(), 2 + c.width);
        top->deleteAllChildren();
        top.reset();
    }
}

TEST_F(CellScreen, DoubleClickEditsUnlessOption400)
{
    for (long options : {0L, 0x400L}) {
        owner.text = "x";
        show(kiv::kCellText, options);
        // The events' own times make these two clicks a double click, whatever the pump in click()
        // takes.
        click({30, 12});
        click({30, 12});
        WindowHarness::pump(30);
        EXPECT_EQ(cell->isEditing() != 0, options == 0) << options;
        top->deleteAllChildren();
        top.reset();
    }
}

} // namespace

TEST(DataTableComponent, PopupPlacementPutsTheItemOverTheCell)
{
    int w = 0, h = 0;
    // The item height depends on the look and feel and its font, so it is asked for here and not
    // written as a number.
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSize("Foo", false, -1, w, h);
    juce::Rectangle<int> r(10, 100, 50, 20);
    kiv::DataTableComponent::calculateScreenRect(r, 2, 5);
    // Item 2 has two items above it, so the rectangle moves up by two item heights and 2 pixels
    // more. With items 22 high, y would be 100 - 44 - 2 = 54. The indent of 5 shifts x from 10 to
    // 15, the width stays, and the height becomes 1.
    EXPECT_EQ(r, juce::Rectangle<int>(15, 100 - 2 * h - 2, 50, 1));
    juce::Rectangle<int> same(10, 100, 50, 20);
    kiv::DataTableComponent::calculateScreenRect(same, -1, 5);
    // Index -1 means no item to line up with, and the rectangle comes back untouched, without even
    // the indent.
    EXPECT_EQ(same, juce::Rectangle<int>(10, 100, 50, 20));
}

} // namespace KIV_TEST_UNIT
