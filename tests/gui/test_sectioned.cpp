// Sectioned list box and table in a window, with input through the window's
// peer: the pointer over table rows reports cell enter/move/exit for item
// rows only, clicks reach headers and cells, and the header paints its
// gradient on the screen.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "gui_process.h"
#include "window_harness.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/dataview/SectionedListBox.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"

namespace KIV_TEST_UNIT {

namespace {

struct Sec {
    int items;
    bool open = true;
};

template <class Base> struct Logged : Base {
    std::vector<Sec> sections{{3}, {2}}; // rows: 0 header, 1 2 3, 4 header, 5 6
    std::vector<std::string> log;
    int idx(void *s) const { return (int)(static_cast<Sec *>(s) - sections.data()); }
    std::string at(void *s, int row) const { return std::to_string(idx(s)) + " " + std::to_string(row); }
    int getNumSections() override { return (int)sections.size(); }
    void *getSectionAtIndex(int i) override { return &sections[(size_t)i]; }
    bool isSectionHeaderVisible(void *) override { return true; }
    bool isSectionOpen(void *s) override { return static_cast<Sec *>(s)->open; }
    void sectionSetOpen(void *s, bool open) override
    {
        static_cast<Sec *>(s)->open = open;
        log.push_back("setopen " + std::to_string(idx(s)) + " " + std::to_string(open));
    }
    int getNumRowsForSection(void *s) override { return static_cast<Sec *>(s)->items; }
    void selectedRowsChangedInSection(void *s, int row) override { log.push_back("selected " + at(s, row)); }
};

struct TableModel : Logged<kiv::HierarchicalTableListBoxModel> {
    juce::Colour headerColour{0xFF303030};
    void cell(const char *what, void *s, int r, int c) { log.push_back(what + (" " + at(s, r)) + " " + std::to_string(c)); }
    void mouseEnteredSectionCell(void *s, int r, int c, juce::MouseEvent const &) override { cell("enter", s, r, c); }
    void mouseExitedSectionCell(void *s, int r, int c, juce::MouseEvent const &) override { cell("exit", s, r, c); }
    void mouseMovedInSectionCell(void *s, int r, int c, juce::MouseEvent const &) override { cell("move", s, r, c); }
    void sectionCellClicked(void *s, int r, int c, juce::MouseEvent const &) override { cell("clicked", s, r, c); }
    juce::Colour getSectionHeaderBackgroundColour(void *, bool) override { return headerColour; }
    void getSectionHeaderOutline(bool &top, bool &bottom) override
    {
        top = false;
        bottom = true;
    }
};

struct ListModel : Logged<kiv::HierarchicalListBoxModel> {
    void sectionItemClicked(void *s, int r, juce::MouseEvent const &) override { log.push_back("clicked " + at(s, r)); }
};

using Src = juce::MouseInputSource;

class Sectioned : public ::testing::Test {
protected:
    kiv::KivLookAndFeel lnf;
    std::unique_ptr<juce::Component> window;
    juce::int64 time = 0;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
        juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
        time = juce::Time::currentTimeMillis();
    }
    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    // A window at (100, 100) holding the list or table at its whole size.
    void show(juce::Component &content)
    {
        window = std::make_unique<juce::Component>();
        window->setBounds(100, 100, 320, 260);
        content.setBounds(window->getLocalBounds());
        window->addAndMakeVisible(content);
        window->addToDesktop(0);
        window->setVisible(true);
        canvastest::Harness::pump(100);
    }
    void send(juce::Point<float> at, int buttons)
    {
        time += 10;
        window->getPeer()->handleMouseEvent(Src::InputSourceType::mouse, at, juce::ModifierKeys(buttons),
                                            Src::defaultPressure, Src::defaultOrientation, time);
    }
    void move(float x, float y) { send({x, y}, 0); }
    void click(float x, float y)
    {
        send({x, y}, juce::ModifierKeys::leftButtonModifier);
        send({x, y}, 0);
        time += 600; // the next click is not a double click
    }
};

TEST_F(Sectioned, PointerOverTableRowsReportsCellsOfItemRowsOnly)
{
    TableModel model;
    kiv::HierarchicalTableListBox table("table", &model);
    for (int id = 1; id <= 3; ++id)
        table.getHeader().addColumn("c" + juce::String(id), id, 100);
    show(table);
    float const top = (float)table.getHeaderHeight();
    auto rowY = [&](int row) { return top + 20.0f * (float)row + 10.0f; };

    move(150, rowY(2));  // item 1 of section 0, column 2
    move(250, rowY(2));  // column 3
    move(310, rowY(2));  // right of every column
    move(150, rowY(4));  // section 1's header row
    move(150, rowY(9));  // below the last row
    move(150, rowY(6));  // item 1 of section 1
    move(150, top - 10); // over the column header
    canvastest::Harness::pump(20);
    // The library follows each entry with a move at the same point.
    EXPECT_EQ(model.log, (std::vector<std::string>{"enter 0 1 2", "move 0 1 2", "move 0 1 3", "exit 0 1 2",
                                                   "enter 1 1 2", "move 1 1 2", "exit 1 1 2"}));

    model.log.clear();
    click(50, rowY(5));
    EXPECT_EQ(model.log,
              (std::vector<std::string>{"enter 1 0 1", "move 1 0 1", "selected 1 0", "clicked 1 0 1"}));
    EXPECT_EQ(table.getSelectedRow(), 5);

    // The triangle of the first header closes its section.
    model.log.clear();
    click(10, rowY(0));
    EXPECT_EQ(model.log, (std::vector<std::string>{"exit 1 0 1", "setopen 0 0"}));
    EXPECT_EQ(table.getNumRows(), 4);
    click(10, rowY(0));
    EXPECT_EQ(table.getNumRows(), 7);

    // The header row on the screen: the gradient's light top edge (no top
    // outline here), the colour in its middle, the bottom outline.
    auto *peer = window->getPeer();
    auto pixel = [&](int y) {
        peer->performAnyPendingRepaintsNow();
        return screenPixel(100 + 200, 100 + (int)top + y);
    };
    // Pixel rows sample the gradient at their centres: near the light edge, not on it.
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return ((pixel(0) >> 16) & 0xff) >= 0xE0; }))
        << std::hex << pixel(0);
    long middle = pixel(10);
    EXPECT_NEAR((middle >> 16) & 0xff, 0x30, 12) << std::hex << middle;
    EXPECT_EQ(pixel(19), 0x303030) << std::hex << pixel(19);
}

TEST_F(Sectioned, ListClicksReachHeadersAndItems)
{
    ListModel model;
    kiv::HierarchicalListBox list("list", &model);
    show(list);
    click(150, 2 * 20 + 10);
    EXPECT_EQ(model.log, (std::vector<std::string>{"selected 0 1", "clicked 0 1"}));

    model.log.clear();
    click(8, 4 * 20 + 10); // section 1's triangle
    EXPECT_EQ(model.log, (std::vector<std::string>{"setopen 1 0"}));
    EXPECT_EQ(list.getNumRows(), 5);
    canvastest::Harness::pump(20);
    auto *peer = window->getPeer();
    peer->performAnyPendingRepaintsNow();
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return screenPixel(100 + 200, 100 + 4 * 20 + 2) == 0xD3D3D3; }))
        << "the header's default colour";
}

} // namespace

} // namespace KIV_TEST_UNIT
