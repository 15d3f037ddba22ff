// The sectioned table list box without a display: keys with the data view's
// settings, header rows drawn by one component across the table, clicks on
// the triangle and the more/less text, the header's paint, and every table
// event translated to (section, row in section).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "sectioned_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using sectest::Section;

// Drives a table list box through its public calls and checks what arrives at a recording model.
// TableModel turns each callback it records into a line of text in a log, and its public fields
// decide its answers, so a test sets fields, acts on the box and compares the log. The fixture
// builds the box over sections held by the model and passes the sections' addresses as their
// identities, which ties the box's life to that vector. Rows count headers and items together,
// while the model is told a section and a row inside it, with -1 standing for the header.
struct TableModel : sectest::SectionsOf<kiv::HierarchicalTableListBoxModel> {
    // What the key callbacks return. The key test sets keyAnswer per case to see whether the box
    // hands the model's answer back to its own caller.
    bool keyAnswer = false, ignoreKeys = false, outlineTop = true, outlineBottom = true;
    bool makeCells = false, sawHeaderAsExisting = false;
    juce::Colour headerColour{0xFFE0E0E0};
    juce::Image icon;

    // Shared formatter for the cell callbacks. A double click on table row 5, column 1 ends up as
    // "celldoubleclicked 1 0 1": section 1, its row 0, column 1.
    void log4(const char *what, void *s, int row, int col)
    {
        log.push_back(std::string(what) + " " + at(s, row) + " " + std::to_string(col));
    }
    void sectionShowsAllChanged(void *s) override { log.push_back("showsallchanged " + std::to_string(index(s))); }
    void sectionCellClicked(void *s, int r, int c, juce::MouseEvent const &) override { log4("cellclicked", s, r, c); }
    void sectionCellDoubleClicked(void *s, int r, int c, juce::MouseEvent const &) override
    {
        log4("celldoubleclicked", s, r, c);
    }
    juce::String getSectionCellTooltip(void *s, int r, int c) override
    {
        return "tip " + juce::String(at(s, r)) + " " + juce::String(c);
    }
    void mouseEnteredSectionCell(void *s, int r, int c, juce::MouseEvent const &) override { log4("enter", s, r, c); }
    void mouseExitedSectionCell(void *s, int r, int c, juce::MouseEvent const &) override { log4("exit", s, r, c); }
    void mouseMovedInSectionCell(void *s, int r, int c, juce::MouseEvent const &) override { log4("move", s, r, c); }
    void paintSectionCell(juce::Graphics &, void *s, int r, int c, int, int, bool) override { log4("paintcell", s, r, c); }
    void paintSectionRowBackground(juce::Graphics &, void *s, int r, int, int, bool) override
    {
        log.push_back("paintrow " + at(s, r));
    }
    void returnKeyPressedInSection(void *s, int r) override { log.push_back("return " + at(s, r)); }
    void deleteKeyPressedInSection(void *s, int r) override { log.push_back("delete " + at(s, r)); }
    bool otherKeyPressedInSection(juce::KeyPress const &k, void *s, int r) override
    {
        log.push_back("other " + k.getTextDescription().toStdString() + " " + at(s, r));
        return keyAnswer;
    }
    bool keyPressedWhenNothingSelected(juce::KeyPress const &k) override
    {
        log.push_back("nothing " + k.getTextDescription().toStdString());
        return keyAnswer;
    }
    bool ignoreAllKeyPresses() override { return ignoreKeys; }
    void sortOrderChanged(int c, bool forwards) override
    {
        log.push_back("sort " + std::to_string(c) + " " + std::to_string(forwards));
    }
    void backgroundClicked() override { log.push_back("background"); }
    // Gives each section a different width, with the first one widest. For column 3 the answers
    // are 60 for section 0 and 30 for section 1, so a box that kept the last answer instead of the
    // largest would be noticed.
    int getColumnAutoSizeWidthForSection(void *s, int c) override { return 10 * (2 - index(s)) * c; }
    // The solid red is what the snapshot test looks for behind and below the rows; the logged
    // numbers show which area the box asked to have painted.
    void paintBackground(juce::Graphics &g, int x, int y, int w, int h) override
    {
        g.fillAll(juce::Colours::red);
        log.push_back("background " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h));
    }
    juce::Colour getSectionHeaderBackgroundColour(void *, bool) override { return headerColour; }
    void getSectionHeaderOutline(bool &top, bool &bottom) override
    {
        top = outlineTop;
        bottom = outlineBottom;
    }
    juce::Image getSectionHeaderIcon(void *) override { return icon; }
    // Cells of column 2 get a component when asked for.
    juce::Component *refreshComponentForSectionCell(void *, int, int c, bool, juce::Component *existing) override
    {
        // Notes a header component being offered for reuse as an item cell. The cast gives null
        // for a null pointer as well as for an ordinary cell, so neither sets the flag.
        if (dynamic_cast<kiv::HTLBSectionHeaderComponent *>(existing) != nullptr)
            sawHeaderAsExisting = true;
        // Follows JUCE's contract for cell components: the one passed in must be either returned
        // or deleted here. Column 2 reuses it when there is one, and the other path deletes it and
        // returns null.
        if (makeCells && c == 2)
            return existing != nullptr ? existing : new juce::Component("cell");
        delete existing;
        return nullptr;
    }
};

class SectionedTable : public ::testing::Test {
protected:
    // Declared ahead of the box so that it is destroyed after it; components look up the default
    // look and feel while they live.
    kiv::KivLookAndFeel lnf;
    TableModel model;
    std::unique_ptr<kiv::HierarchicalTableListBox> box;

    void SetUp() override
    {
        juce::MessageManager::getInstance();
        juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    }
    // The box goes first, while its look and feel is still installed. The default is then cleared
    // because lnf dies with the fixture, and the global pointer would otherwise outlive it.
    void TearDown() override
    {
        box.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    // Three columns of 100 (ids 1, 2, 3); the data view's settings.
    void make(std::vector<Section> sections)
    {
        // The old box must go before the sections are replaced: its header components hold section
        // addresses, which the assignment below makes stale.
        box.reset();
        model.sections = std::move(sections);
        // Both flags are put back on each call, so a test that wants other values has to set them
        // after make().
        model.selectionIsCircular = false;
        model.topIsSelectable = false;
        box = std::make_unique<kiv::HierarchicalTableListBox>("table", &model);
        for (int id = 1; id <= 3; ++id)
            box->getHeader().addColumn("c" + juce::String(id), id, 100);
        // The box is 320 wide and the columns add up to 300, so a header as wide as the box can be
        // told from one that merely spans the columns.
        box->setBounds(0, 0, 320, 600);
        box->updateContent();
        // Drops whatever was logged while the box was being filled, so a test sees just the calls
        // it causes.
        model.log.clear();
    }
    // The address is the section's identity for the box. It holds until make() replaces the
    // vector.
    void *section(int i) { return &model.sections[(size_t)i]; }
    // Row -1 asks for the header row. The result is null when that column has no component there
    // or has one of another type.
    kiv::HTLBSectionHeaderComponent *headerOf(int i, int columnId = 1)
    {
        return dynamic_cast<kiv::HTLBSectionHeaderComponent *>(box->getSectionCellComponent(section(i), columnId, -1));
    }
    std::vector<Section> bigFirst()
    {
        auto s = sectest::twoSections();
        // With 25 items the first 20 are shown until showing all is switched on: 1 + 20 + 1 + 2 =
        // 24 rows.
        s[0].items = 25; // rows: 0 hA, 1..20, 21 hB, 22 23
        return s;
    }
};

// Each case starts from a known selection, presses one key and checks three things: the return
// value, the model's log and the selection afterwards. Cursor keys at either end are used up
// without a log entry, and moving down from row 3 skips the header at row 4 and lands on 5. Keys
// with no built-in meaning return the model's own answer.
TEST_F(SectionedTable, KeysWithTheDataViewSettings)
{
    make(sectest::twoSections()); // rows: 0 hA, 1 2 3, 4 hB, 5 6
    const struct {
        const char *what;
        int selected;
        int key;
        bool answer;
        std::vector<std::string> log;
        int selectedAfter;
        bool used;
    } cases[] = {
        {"down on the last row", 6, juce::KeyPress::downKey, false, {}, 6, true},
        {"up on the first selectable row", 1, juce::KeyPress::upKey, false, {}, 1, true},
        {"down", 3, juce::KeyPress::downKey, false, {"selected 1 0"}, 5, true},
        {"up, nothing selected", -1, juce::KeyPress::upKey, true, {"nothing cursor up"}, -1, true},
        {"down, nothing selected", -1, juce::KeyPress::downKey, true, {"nothing cursor down"}, -1, true},
        {"delete, nothing selected", -1, juce::KeyPress::deleteKey, false, {"nothing delete"}, -1, false},
        {"delete on an item", 5, juce::KeyPress::deleteKey, false, {"delete 1 0"}, 5, true},
        {"return on a selected header", 4, juce::KeyPress::returnKey, false, {"return 1 -1"}, 4, true},
        {"another key", 5, 'x', true, {"other X 1 0"}, 5, true},
        {"another key, declined", 2, 'x', false, {"other X 0 1"}, 2, false},
        {"another key, nothing selected", -1, 'x', false, {"nothing X"}, -1, false},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.what);
        box->deselectAllRows();
        // A case with -1 stays without a selection, which sends the key to
        // keyPressedWhenNothingSelected instead of a section callback.
        if (c.selected >= 0)
            box->selectRow(c.selected);
        // Selecting a row logs a "selected" line of its own, so the log is emptied between the
        // set-up and the key press.
        model.log.clear();
        model.keyAnswer = c.answer;
        EXPECT_EQ(box->keyPressed(juce::KeyPress(c.key)), c.used);
        EXPECT_EQ(model.log, c.log);
        EXPECT_EQ(box->getSelectedRow(), c.selectedAfter);
    }

    // When the model ignores keys, keyPressed returns false before doing anything: even the cursor
    // key leaves row 5 selected and nothing is logged.
    model.ignoreKeys = true;
    box->selectRow(5);
    model.log.clear();
    EXPECT_FALSE(box->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_FALSE(box->keyPressed(juce::KeyPress('x')));
    EXPECT_TRUE(model.log.empty());
    EXPECT_EQ(box->getSelectedRow(), 5);
}

TEST_F(SectionedTable, CircularMovesReadTheModelsFields)
{
    make(sectest::twoSections());
    // Set after the box exists, which shows that the box reads the field at each move and keeps no
    // copy from construction.
    model.selectionIsCircular = true;
    box->selectRow(6);
    box->selectNext();
    EXPECT_EQ(box->getSelectedRow(), 1);
    box->selectPrevious();
    EXPECT_EQ(box->getSelectedRow(), 6);
    // A selectable top takes precedence over wrapping, which is still on: going up from row 1
    // clears the selection and reports "top" instead of jumping to row 6.
    model.topIsSelectable = true;
    model.log.clear();
    box->selectRow(1);
    box->selectPrevious();
    EXPECT_EQ(box->getNumSelectedRows(), 0);
    EXPECT_EQ(model.log, (std::vector<std::string>{"selected 0 0", "top"}));
}

TEST_F(SectionedTable, AHeaderRowHasOneComponentAcrossTheTable)
{
    // Must come before make(), because the cells are created while the box fills its rows.
    model.makeCells = true;
    make(sectest::twoSections());
    auto *header = headerOf(0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->getWidth(), box->getWidth());
    EXPECT_EQ(header->getX(), 0);
    EXPECT_EQ(header->getSection(), section(0));
    // The model would supply a component for column 2 here, so null shows that it is not used for
    // a header row.
    EXPECT_EQ(box->getSectionCellComponent(section(0), 2, -1), nullptr);
    EXPECT_EQ(box->getSectionCellComponent(section(0), 3, -1), nullptr);
    // Item rows carry the model's components.
    auto *cell = box->getSectionCellComponent(section(1), 2, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->getName(), "cell");
    EXPECT_EQ(box->getSectionCellComponent(section(1), 1, 0), nullptr);

    // Every refresh makes the header anew; rows turning from header to item
    // and back never hand a header component to the model.
    juce::Component::SafePointer<juce::Component> old(header);
    box->toggleHeaderOpen(section(0)); // rows: 0 hA, 1 hB, 2 3
    // The safe pointer turns null when its component is deleted, so this proves that the first
    // header was destroyed and not merely moved.
    EXPECT_EQ(old.getComponent(), nullptr);
    ASSERT_NE(headerOf(1), nullptr);
    EXPECT_EQ(box->getSectionCellComponent(section(1), 2, -1), nullptr) << "the item's cell went with it";
    box->toggleHeaderOpen(section(0));
    // Closing turned row 1 from an item into a header and reopening turned it back, so both
    // directions have been through the refresh by now.
    EXPECT_FALSE(model.sawHeaderAsExisting);
    EXPECT_EQ(box->getSectionCellComponent(section(0), 2, 0)->getName(), "cell");

    // With the first column hidden the header sits in the first visible one.
    box->getHeader().setColumnVisible(1, false);
    box->updateContent();
    // Column 1 still exists but is hidden, so asking for the header by that id finds nothing.
    EXPECT_EQ(headerOf(0, 1), nullptr);
    ASSERT_NE(headerOf(0, 2), nullptr);
    EXPECT_EQ(headerOf(0, 2)->getWidth(), box->getWidth());
    EXPECT_EQ(box->getSectionCellComponent(section(0), 3, -1), nullptr);
}

// Clicks one header at a chosen x and compares the log and the row count. Closing the big section
// leaves 4 rows (two headers and two items), and showing all of it gives 1 + 25 + 1 + 2 = 29.
// Double clicks toggle openness wherever they land, while single clicks depend on x.
TEST_F(SectionedTable, HeaderClicksToggleOpennessAndShowingAll)
{
    // Paints off screen so that the header's paint code runs without a window. The clicks depend
    // on it: unpainted, x 30 already counts as the more/less text, while after painting x 100 does
    // nothing.
    auto render = [](juce::Component &c) {
        juce::Image img(juce::Image::RGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g(img);
        c.paintEntireComponent(g, true);
        return img;
    };
    const struct {
        const char *what;
        int section, x;
        bool painted, doubleClick;
        std::vector<std::string> log;
        int rowsAfter;
    } cases[] = {
        {"the triangle", 0, 10, true, false, {"setopen 0 0", "openingchanged 0"}, 4},
        {"the triangle's edge", 0, 17, true, false, {"setopen 0 0", "openingchanged 0"}, 4},
        {"the name", 0, 100, true, false, {}, 24},
        {"the more/less text", 0, 300, true, false, {"setshowsall 0 1", "showsallchanged 0"}, 29},
        {"right of the triangle before any paint", 0, 30, false, false, {"setshowsall 0 1", "showsallchanged 0"}, 29},
        {"a section without more/less", 1, 300, true, false, {}, 24},
        {"a double click anywhere", 0, 100, true, true, {"setopen 0 0", "openingchanged 0"}, 4},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh box per case, since a click changes the openness or the showing-all state that
        // the next case relies on.
        make(bigFirst());
        auto *header = headerOf(c.section);
        ASSERT_NE(header, nullptr);
        if (c.painted)
            render(*header);
        // Built while the header still exists, as the event refers to that component.
        auto e = sectest::mouseAt(*header, c.x, 5);
        // The toggle deletes the header: it is not touched afterwards.
        if (c.doubleClick)
            header->mouseDoubleClick(e);
        else
            header->mouseDown(e);
        EXPECT_EQ(model.log, c.log);
        EXPECT_EQ(box->getNumRows(), c.rowsAfter);
    }

    // The more/less text starts 5 pixels plus its width from the right.
    make(bigFirst());
    EXPECT_EQ(model.getSectionHeaderShowMoreText(section(0)), "Show 5 More");
    auto *header = headerOf(0);
    auto img = render(*header);
    // Has to be the font the header draws with, or the measured width would not match the left
    // edge checked below.
    juce::Font font("Arial", 13.0f, juce::Font::bold);
    EXPECT_EQ(header->getMoreOrLessLeft(), header->getWidth() - font.getStringWidth("Show 5 More") - 5);
    // Looks for dark pixels from the computed left edge onwards, so the text is known to be drawn
    // where clicks on it are accepted.
    EXPECT_GT(sectest::countPixels(img, {header->getMoreOrLessLeft(), 0, 60, 20}, sectest::isDark), 10);
    EXPECT_GT(sectest::countPixels(img, {23, 0, 30, 20}, sectest::isDark), 5) << "the name";
    box->toggleMoreOrLess(section(0));
    EXPECT_EQ(model.getSectionHeaderShowMoreText(section(0)), "Show First 20 Results");
    EXPECT_EQ(box->getNumRows(), 29);
}

TEST_F(SectionedTable, HeaderPaint)
{
    auto render = [](juce::Component &c) {
        juce::Image img(juce::Image::RGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g(img);
        c.paintEntireComponent(g, true);
        return img;
    };
    // Compares red, green and blue one by one with a tolerance of 20 and leaves alpha out. 0xF4
    // against 0xE0 differs by exactly 20 and still passes; 21 would fail.
    auto near = [](juce::uint32 a, juce::uint32 b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)) > 20)
                return false;
        return true;
    };
    model.headerColour = juce::Colour(0xFF202060);
    // Outlines would cover the first and last pixel rows, which are where the gradient's light
    // edges are read.
    model.outlineTop = model.outlineBottom = false;
    make(sectest::twoSections());
    auto img = render(*headerOf(0));
    // Column 200 lies clear of the triangle and the name, so it shows the bare background.
    int h = img.getHeight(), mid = 200;
    EXPECT_TRUE(near(sectest::rgb(img, mid, 0), 0xF4F4F4u)) << "the gradient's top edge, though the colour is dark";
    EXPECT_TRUE(near(sectest::rgb(img, mid, h - 1), 0xF4F4F4u)) << std::hex << sectest::rgb(img, mid, h - 1);
    EXPECT_TRUE(near(sectest::rgb(img, mid, h / 2), 0x202060u)) << std::hex << sectest::rgb(img, mid, h / 2);
    EXPECT_EQ(sectest::rgb(img, 13, h / 2 - 2), 0x444444u) << "the open triangle in the text colour";

    // The model is asked again at each paint, so changing its fields and rendering once more is
    // enough. The edges now carry the exact header colour, hence the strict comparison.
    model.outlineTop = model.outlineBottom = true;
    img = render(*headerOf(0));
    EXPECT_EQ(sectest::rgb(img, mid, 0), 0x202060u) << "outline at the top";
    EXPECT_EQ(sectest::rgb(img, mid, h - 1), 0x202060u) << "and at the bottom";

    // An icon is drawn scaled to the row and pushes the name right.
    model.headerColour = juce::Colour(0xFFE0E0E0);
    model.icon = juce::Image(juce::Image::RGB, 8, 8, true);
    model.icon.clear(model.icon.getBounds(), juce::Colours::red);
    img = render(*headerOf(0));
    EXPECT_EQ(sectest::rgb(img, 27, 3), 0xFF0000u);
    // With a row height of 20 this is x 41. An 8-pixel icon could not cover both x 27 and x 41, so
    // the two red pixels prove the scaling.
    EXPECT_EQ(sectest::rgb(img, 26 + h - 5, h - 3), 0xFF0000u);
    EXPECT_GT(sectest::countPixels(img, {h + 6 + 23, 0, 25, h}, sectest::isDark), 5) << "the name after the icon";
}

// Calls the table's event methods directly with table rows and checks the translation. Row 6
// becomes section 1, row 1: 6 minus its header's row 4, minus 1. Calls for header rows and for
// rows past the end are mixed in and mostly must leave no trace.
TEST_F(SectionedTable, TableEventsReachTheModelInSectionTerms)
{
    make(sectest::twoSections()); // rows: 0 hA, 1 2 3, 4 hB, 5 6
    // One event serves for all the mouse calls, because the model's handlers do not look at it.
    auto e = sectest::mouseAt(*box, 5, 5);
    juce::Image img(juce::Image::RGB, 10, 10, true);
    juce::Graphics g(img);

    box->cellClicked(2, 3, e);
    box->cellClicked(0, 3, e);
    box->cellDoubleClicked(5, 1, e);
    box->cellDoubleClicked(4, 1, e);
    box->mouseEnteredCell(6, 2, e);
    box->mouseExitedCell(6, 2, e);
    box->mouseMovedInCell(1, 3, e);
    box->mouseEnteredCell(4, 2, e);
    // Row 40 is past the seven rows that exist, so the call is dropped.
    box->mouseMovedInCell(40, 2, e);
    box->paintCell(g, 3, 2, 10, 10, false);
    box->paintCell(g, 0, 2, 10, 10, false);
    box->paintRowBackground(g, 5, 10, 10, false);
    box->paintRowBackground(g, 4, 10, 10, false);
    box->selectedRowsChanged(5);
    box->selectedRowsChanged(4);
    // Past the end, return is dropped, while delete on the next line is treated as a key with
    // nothing selected and is logged as "nothing delete".
    box->returnKeyPressed(20);
    box->deleteKeyPressed(20);
    box->sortOrderChanged(2, false);
    box->backgroundClicked(e);
    EXPECT_EQ(model.log, (std::vector<std::string>{"cellclicked 0 1 3", "celldoubleclicked 1 0 1", "enter 1 1 2",
                                                   "exit 1 1 2", "move 0 0 3", "paintcell 0 2 2", "paintrow 1 0",
                                                   "selected 1 0", "nothing delete", "sort 2 0", "background"}));

    EXPECT_EQ(box->getCellTooltip(5, 2), "tip 1 0 2");
    EXPECT_EQ(box->getCellTooltip(4, 2), "");
    EXPECT_EQ(box->getColumnAutoSizeWidth(3), 60) << "the widest section's answer";
    make({});
    EXPECT_EQ(box->getColumnAutoSizeWidth(3), 0);
}

TEST_F(SectionedTable, SectionRowsForTheModelsOwner)
{
    // Without real cells the component comparison further down would only compare null with null.
    model.makeCells = true;
    make(sectest::twoSections()); // rows: 0 hA, 1 2 3, 4 hB, 5 6
    box->setMultipleSelectionEnabled(true);
    // The last argument says whether the earlier selection is dropped. The first call replaces it
    // and the second adds to it, leaving rows 5 and 6 selected.
    box->selectRowInSection(section(1), 0, false, true);
    box->selectRowInSection(section(1), 1, false, false);
    juce::SparseSet<int> fiveAndSix;
    // JUCE ranges leave out their end, so {5, 7} means rows 5 and 6.
    fiveAndSix.addRange({5, 7});
    EXPECT_EQ(box->getSelectedRows(), fiveAndSix);
    EXPECT_TRUE(box->isRowSelectedInSection(section(1), 1));
    EXPECT_FALSE(box->isRowSelectedInSection(section(0), 0));

    juce::SparseSet<int> out;
    void *s = nullptr;
    // Returns the rows counted within their section: table rows 5 and 6 come back as 0 and 1, with
    // the section in s.
    box->getSelectedRowsAndSection(out, s);
    EXPECT_EQ(s, section(1));
    EXPECT_EQ(out.size(), 2);
    EXPECT_TRUE(out.contains(0) && out.contains(1));
    EXPECT_EQ(box->getDragSourceDescription(box->getSelectedRows()).toString(), "");

    EXPECT_EQ(box->getSectionRowComponent(section(1), 0), box->getComponentForRowNumber(5));
    // Needed beside the comparison above, which would also hold if both calls returned null.
    EXPECT_NE(box->getSectionRowComponent(section(1), 0), nullptr);
    EXPECT_EQ(box->getSectionCellPosition(section(1), 2, 0, true), box->getCellPosition(2, 5, true));
    EXPECT_EQ(box->getSectionCellComponent(section(1), 2, 0), box->getCellComponent(2, 5));
    EXPECT_EQ(box->getSectionCellPosition(&model, 2, 0, true), box->getCellPosition(2, 0, true))
        << "a section that is not found: row 0";
}

TEST_F(SectionedTable, TheModelPaintsBehindTheRows)
{
    make(sectest::twoSections());
    auto shot = box->createComponentSnapshot(box->getLocalBounds(), true, 1.0f);
    int headerHeight = box->getHeaderHeight();
    EXPECT_EQ(sectest::rgb(shot, 250, headerHeight + 7 * 20 + 30), 0xFF0000u) << "below the last row";
    // Row 5 covers 100 to 119 below the table's header, so 110 is its middle. The model's cell
    // painting only logs, and the red behind it stays visible.
    EXPECT_EQ(sectest::rgb(shot, 250, headerHeight + 5 * 20 + 10), 0xFF0000u) << "behind a row that paints nothing";
    auto *viewport = box->getViewport();
    std::string expected = "background 0 0 " + std::to_string(viewport->getMaximumVisibleWidth()) + " " +
                           std::to_string(viewport->getMaximumVisibleHeight());
    // Searched for instead of compared with the whole log, because painting the rows adds entries
    // of its own.
    EXPECT_NE(std::find(model.log.begin(), model.log.end(), expected), model.log.end()) << expected;
}

} // namespace

} // namespace KIV_TEST_UNIT
