// The sectioned list box and its model without a display: the row layout and
// its mapping, clicks on headers and items, keyboard selection moves, keys,
// painting into images, drag descriptions and scrolling to a section.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/SectionedListBox.h"
#include "sectioned_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using sectest::Section;

// A model that writes the calls it gets into log, so a test can compare their exact order. The
// public switches set its answers, and the section data comes from the shared fixture base.
struct ListModel : sectest::SectionsOf<kiv::HierarchicalListBoxModel> {
    bool circular = true, topSelectable = false, headerClickHandled = false, keyAnswer = false;
    juce::Component *rowComponent = nullptr;

    bool getSelectionIsCircular() override { return circular; }
    bool getTopIsSelectable() override { return topSelectable; }
    void sectionItemClicked(void *s, int row, juce::MouseEvent const &) override { log.push_back("clicked " + at(s, row)); }
    void sectionItemDoubleClicked(void *s, int row, juce::MouseEvent const &) override
    {
        log.push_back("doubleclicked " + at(s, row));
    }
    // Returning true tells the list box that the model dealt with the click, so it neither opens,
    // closes nor shows more rows itself.
    bool sectionHeaderClicked(void *s, juce::MouseEvent const &) override
    {
        log.push_back("headerclicked " + std::to_string(index(s)));
        return headerClickHandled;
    }
    void sectionShowingAllChanged(void *s) override { log.push_back("showingallchanged " + std::to_string(index(s))); }
    // The logged row is the list box's selected row, or -1 when nothing is selected.
    bool otherKeyPressed(juce::KeyPress const &key, int row) override
    {
        log.push_back("key " + key.getTextDescription().toStdString() + " " + std::to_string(row));
        return keyAnswer;
    }
    // Only while a test asks: the list box's own rows refresh on every update.
    juce::Component *refreshComponentForSectionRow(void *s, int row, bool, juce::Component *existing) override
    {
        // Returning the existing component unlogged keeps ordinary row updates out of the log.
        if (rowComponent == nullptr)
            return existing;
        log.push_back("component " + at(s, row));
        return rowComponent;
    }
    void getSectionItem(void *, int row, juce::Image &, juce::String &name, juce::String &description) override
    {
        name = "item" + juce::String(row);
        description = "about";
    }
    juce::String getSectionDragSourceDescription(void *s, juce::SparseSet<int> const &rows) override
    {
        // Writes the section's index and its ranges, with exclusive ends: items 0 and 1 of section
        // 1 become "1: 0-2".
        juce::String text = juce::String(index(s)) + ":";
        for (int i = 0; i < rows.getNumRanges(); ++i)
            text << " " << rows.getRange(i).getStart() << "-" << rows.getRange(i).getEnd();
        return text;
    }
};

// The list box's own row numbers written as "h<section>" for a header row,
// "<section> <row>" for an item and "-" outside every section.
std::string describe(kiv::HierarchicalListBox &box, ListModel &m, int row)
{
    void *s = nullptr;
    // Start values only; r is read solely when a section was found and the row is not its header.
    int r = 777;
    bool header = false;
    box.rowToSectionAndRow(row, s, r, header);
    if (s == nullptr)
        return "-";
    return header ? "h" + std::to_string(m.index(s)) : m.at(s, r);
}

// Holds one model and one list box that make() rebuilds for each case. Tests reach the box
// directly, calling its click, paint and key methods without any window.
class SectionedList : public ::testing::Test {
protected:
    kiv::KivLookAndFeel lnf;
    ListModel model;
    std::unique_ptr<kiv::HierarchicalListBox> box;

    void SetUp() override
    {
        juce::MessageManager::getInstance();
        juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    }
    void TearDown() override
    {
        // The order matters: the box is destroyed while its look and feel is still set, and the
        // default is cleared before lnf itself goes away.
        box.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    void make(std::vector<Section> sections, int height = 200)
    {
        // Section handles are addresses of elements in model.sections, so the old box has to be
        // gone before that vector is replaced. The switches of the model are not reset here; a
        // test that changes them between cases sets them again.
        box.reset();
        model.sections = std::move(sections);
        model.log.clear();
        box = std::make_unique<kiv::HierarchicalListBox>("list", &model);
        box->setBounds(0, 0, 300, height);
        // Lays out the rows for the new bounds and sections before a test asks for them.
        box->updateContent();
    }
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int r = 0; r < box->getNumRows(); ++r)
            out.push_back(describe(*box, model, r));
        return out;
    }
    juce::Image paintRow(int row, int width, bool selected = false)
    {
        // The image starts cleared, so a pixel that was not painted reads as 0.
        juce::Image img(juce::Image::RGB, width, 20, true);
        juce::Graphics g(img);
        box->paintListBoxItem(row, g, width, 20, selected);
        return img;
    }
};

TEST_F(SectionedList, RowsFollowHeadersOpennessAndTheShowingLimit)
{
    auto items = [](int n, bool header, bool open, bool all, int limit) {
        Section s;
        s.items = n;
        s.header = header;
        s.open = open;
        s.showAll = all;
        s.limit = limit;
        return s;
    };
    // An open section takes one row for a shown header plus its items up to the limit: 25 items
    // with limit 20 make 1 + 20 = 21 rows, and showing all makes 26. A limit of 0 means no limit,
    // which also gives 26. A closed section keeps only its header, or nothing if that is hidden.
    const struct {
        const char *what;
        std::vector<Section> sections;
        int rows;
        std::vector<std::string> firstRows;
    } cases[] = {
        {"no sections", {}, 0, {}},
        {"hidden header, closed", {items(4, false, false, false, 20)}, 0, {}},
        {"shown header, closed", {items(4, true, false, false, 20)}, 1, {"h0"}},
        {"25 items, limit 20", {items(25, true, true, false, 20)}, 21, {"h0", "0 0", "0 1"}},
        {"25 items, showing all", {items(25, true, true, true, 20)}, 26, {"h0", "0 0"}},
        {"25 items, no limit", {items(25, true, true, false, 0)}, 26, {"h0", "0 0"}},
        {"hidden header, open", {items(3, false, true, false, 20)}, 3, {"0 0", "0 1", "0 2"}},
        {"two sections", sectest::twoSections(), 7, {"h0", "0 0", "0 1", "0 2", "h1", "1 0", "1 1"}},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.what);
        make(c.sections);
        ASSERT_EQ(box->getNumRows(), c.rows);
        auto all = rows();
        // Only the listed first rows are compared; the full count was checked just before, which
        // also keeps this range inside the vector.
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + (long)c.firstRows.size()), c.firstRows);
        // Every row maps back to itself.
        for (int r = 0; r < c.rows; ++r) {
            void *s = nullptr;
            int inSection = 0, back = -1;
            bool header = false;
            box->rowToSectionAndRow(r, s, inSection, header);
            box->sectionAndRowToRow(s, inSection, back);
            EXPECT_EQ(back, r);
        }
        // The row number equal to the count is the first one past the end and belongs to no
        // section.
        EXPECT_EQ(describe(*box, model, c.rows), "-");
    }
}

TEST_F(SectionedList, RowsOutsideEverySectionAreLeftAlone)
{
    make(sectest::twoSections());
    // The start values are deliberately not the expected ones, so the checks show which outputs
    // are written: the section becomes null and the header flag false, while the row number is
    // kept.
    void *s = &model;
    int inSection = 41;
    bool header = true;
    box->rowToSectionAndRow(7, s, inSection, header);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(inSection, 41) << "untouched";
    EXPECT_FALSE(header);
    box->rowToSectionAndRow(-1, s, inSection, header);
    EXPECT_EQ(s, nullptr);

    int row = -5;
    // The model's own address is not one of its sections, so the lookup fails and sets the row to
    // 0 instead of leaving -5.
    box->sectionAndRowToRow(&model, 2, row);
    EXPECT_EQ(row, 0) << "a section that is not found";
    // Section 0 takes rows 0 to 3, a header and three items, so the header of section 1 is row 4.
    box->sectionAndRowToRow(&model.sections[1], -1, row);
    EXPECT_EQ(row, 4) << "-1 is the header row";

    // Nothing is painted, called or made for such a row.
    auto img = paintRow(9, 100);
    EXPECT_EQ(sectest::rgb(img, 50, 10), 0u);
    // Made with new because refreshComponentForRow takes over the component it is given. For a row
    // without a section it deletes it, and the SafePointer then turns null.
    auto *existing = new juce::Component();
    juce::Component::SafePointer<juce::Component> watch(existing);
    EXPECT_EQ(box->refreshComponentForRow(9, false, existing), nullptr);
    EXPECT_EQ(watch.getComponent(), nullptr);
    box->listBoxItemClicked(9, sectest::mouseAt(*box, 5, 5));
    EXPECT_TRUE(model.log.empty());
}

TEST_F(SectionedList, ModelDefaults)
{
    // Overrides nothing, so each answer below is the base class default.
    struct Bare : kiv::HierarchicalListBoxModel {
    } bare;
    kiv::HierarchicalListBox empty("empty", &bare);
    EXPECT_EQ(empty.getNumRows(), 0) << "a model that overrides nothing shows no rows";
    // With no rows at all a selection move has to end at once and leave the selection at -1.
    empty.selectNext();
    empty.selectPrevious();
    EXPECT_EQ(empty.getSelectedRow(), -1);

    // No real section exists here; the address is just a non-null handle to pass to the getters.
    void *s = &bare;
    EXPECT_EQ(bare.getSectionDefaultShowingItemCount(s), 20);
    EXPECT_EQ(bare.getRowHeight(), 20);
    EXPECT_TRUE(bare.getSelectionIsCircular());
    EXPECT_FALSE(bare.getTopIsSelectable());
    EXPECT_TRUE(bare.getSectionHeaderShowItemCount(s));
    EXPECT_EQ(bare.getSectionHeaderBackgroundColour(s, false), juce::Colours::lightgrey);
    EXPECT_EQ(bare.getSectionHeaderTextColour(s, false), juce::Colour(0xFF555555));
    EXPECT_EQ(bare.getSectionItemTextColour(s, 0, true), juce::Colours::black);
    // Unselected items alternate by their number in the section, odd ones white and even ones
    // whitesmoke. Selection overrides this, as item 3 shows.
    EXPECT_EQ(bare.getSectionItemBackgroundColour(s, 3, false), juce::Colours::white);
    EXPECT_EQ(bare.getSectionItemBackgroundColour(s, 2, false), juce::Colours::whitesmoke);
    EXPECT_EQ(bare.getSectionItemBackgroundColour(s, 3, true), juce::Colours::lightblue);
    EXPECT_EQ(bare.getSectionHeaderFont(s), juce::Font("Arial", 13.0f, juce::Font::bold));
    EXPECT_EQ(bare.getSectionItemFont(s, 0), juce::Font("Arial", 13.0f, juce::Font::plain));
    EXPECT_FALSE(bare.getSectionHeaderIcon(s).isValid());

    // All three outputs start filled, so the checks prove that the default clears them and does
    // not merely leave them alone.
    juce::Image icon(juce::Image::RGB, 4, 4, true);
    juce::String name = "x", description = "y";
    bare.getSectionItem(s, 0, icon, name, description);
    EXPECT_FALSE(icon.isValid());
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(description.isEmpty());
}

TEST_F(SectionedList, ExtraRowsAndTheShowMoreText)
{
    // Its three fields replace the item count, the limit and the show-all state, so one model can
    // run through every case.
    struct Counting : kiv::HierarchicalListBoxModel {
        int items = 0, limit = 20;
        bool all = false;
        int getNumRowsForSection(void *) override { return items; }
        int getSectionDefaultShowingItemCount(void *) override { return limit; }
        bool sectionShowsAll(void *) override { return all; }
    } m;
    // Extra rows are the items above the limit: 25 - 20 = 5, 21 - 20 = 1, and 20 - 20 = 0. A limit
    // of 0 gives no extra rows even for 1000 items. The number does not drop when all are shown,
    // which keeps "Show Less" on offer. The text depends on the show-all state alone, so it reads
    // "Show More" even where there is nothing more to show.
    const struct {
        int items, limit;
        bool all;
        int extra, moreOrLess;
        const char *text;
    } cases[] = {
        {25, 20, false, 5, 1, "Show More"}, {25, 20, true, 5, 1, "Show Less"}, {25, 0, false, 0, 0, "Show More"},
        {1000, 0, false, 0, 0, "Show More"}, {20, 20, false, 0, 0, "Show More"}, {21, 20, false, 1, 1, "Show More"},
        {3, 20, false, 0, 0, "Show More"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, limit " + std::to_string(c.limit));
        m.items = c.items;
        m.limit = c.limit;
        m.all = c.all;
        EXPECT_EQ(m.getNumExtraRowsForSection(&m), c.extra);
        EXPECT_EQ(m.sectionShowsMoreOrLess(&m), c.moreOrLess);
        EXPECT_EQ(m.getSectionHeaderShowMoreText(&m), c.text);
    }
}

TEST_F(SectionedList, DefaultTriangleAndMoreOrLessDrawing)
{
    struct Bare : kiv::HierarchicalListBoxModel {
    } bare;
    // Red is set first so that keepColour can be told apart: true leaves the triangle red, false
    // draws it in 0x555555.
    auto draw = [&](bool open, bool keepColour) {
        juce::Image img(juce::Image::RGB, 40, 20, true);
        juce::Graphics g(img);
        g.setColour(juce::Colours::red);
        bare.drawDisclosureTriangle(&bare, g, 40, 20, open, false, keepColour);
        return img;
    };
    // Open points down from (9, 6)-(18, 6) to (13.5, 14); closed points right from x 10 to 17.
    auto open = draw(true, false);
    EXPECT_EQ(sectest::rgb(open, 13, 8), 0x555555u);
    // This point lies inside the triangle's bounding box but outside its edges. At y 12 the open
    // triangle has narrowed to a quarter of its width, about x 12.4 to 14.6, so x 10 stays
    // unpainted.
    EXPECT_EQ(sectest::rgb(open, 10, 12), 0u);
    auto closed = draw(false, false);
    EXPECT_EQ(sectest::rgb(closed, 12, 10), 0x555555u);
    EXPECT_EQ(sectest::rgb(closed, 16, 6), 0u);
    EXPECT_EQ(sectest::rgb(draw(false, true), 12, 10), 0xff0000u) << "keep colour draws in the current colour";

    // An image with an alpha channel lets the check find text by opacity, since untouched pixels
    // stay fully transparent.
    juce::Image img(juce::Image::ARGB, 200, 20, true);
    {
        // The block ends the Graphics object before the pixels are read.
        juce::Graphics g(img);
        g.setFont(juce::Font("Arial", 13.0f, juce::Font::plain));
        g.setColour(juce::Colours::black);
        bare.drawMoreOrLess(&bare, g, 200, 20);
    }
    auto inked = [](juce::Colour c) { return c.getAlpha() > 100; };
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
    EXPECT_GT(sectest::countPixels(img, {130, 0, 70, 20}, +inked), 20) << "at the right end";
    EXPECT_EQ(sectest::countPixels(img, {0, 0, 120, 20}, +inked), 0);
    EXPECT_EQ(sectest::countPixels(img, {196, 0, 4, 20}, +inked), 0) << "5 pixels kept free at the right";
}

TEST_F(SectionedList, PaintsHeadersAndItemsInTheDefaultStyle)
{
    std::vector<Section> sections = sectest::twoSections();
    sections[0].items = 25;
    make(sections);
    // Rows: 0 header (25 items, 20 shown), 1..20 items, 21 header B, 22-23.
    auto header = paintRow(0, 300);
    // This pixel lies between the name on the left and the more/less text on the right, so it
    // shows the bare header background.
    EXPECT_EQ(sectest::rgb(header, 150, 2), 0xD3D3D3u);
    EXPECT_GT(sectest::countPixels(header, {23, 0, 60, 20}, sectest::isDark), 10) << "name and count";
    EXPECT_GT(sectest::countPixels(header, {200, 0, 95, 20}, sectest::isDark), 10) << "the more/less text";

    // Too narrow for the name and the text side by side: no more/less text.
    auto narrow = paintRow(0, 90);
    EXPECT_EQ(sectest::countPixels(narrow, {70, 0, 20, 20}, sectest::isDark), 0);

    // A closed section's header has no more/less text; B has too few items for one.
    EXPECT_EQ(sectest::countPixels(paintRow(21, 300), {200, 0, 95, 20}, sectest::isDark), 0);

    // The shade follows the item's number in its section, not the list row. Row 1 is item 0 and
    // gets F5F5F5, row 2 is item 1 and gets white. Row 22 is item 0 of section B, so it gets
    // F5F5F5 again.
    const struct {
        int row;
        bool selected;
        juce::uint32 background;
    } items[] = {{1, false, 0xF5F5F5u}, {2, false, 0xFFFFFFu}, {3, true, 0xADD8E6u}, {22, false, 0xF5F5F5u}};
    for (auto const &c : items) {
        auto img = paintRow(c.row, 300, c.selected);
        EXPECT_EQ(sectest::rgb(img, 290, 2), c.background) << c.row;
        // The left 34 pixels stay free of text even when the item has no icon, so names line up
        // with those that do.
        EXPECT_EQ(sectest::countPixels(img, {0, 0, 34, 20}, sectest::isDark), 0) << "no icon";
        EXPECT_GT(sectest::countPixels(img, {36, 0, 40, 20}, sectest::isDark), 10) << "the name";
        EXPECT_GT(sectest::countPixels(img, {80, 0, 60, 20}, sectest::isDark), 10) << "the description after it";
    }
}

TEST_F(SectionedList, ClicksOnHeadersAndItems)
{
    std::vector<Section> sections = sectest::twoSections();
    sections[0].items = 25;
    // Rows: 0 header A (25 items, 20 shown), 1..20, 21 header B (2 items), 22-23.
    const struct {
        int row, x;
        bool doubleClick, handled;
        std::vector<std::string> log;
        int rowsAfter;
    } cases[] = {
        {0, 10, false, false, {"headerclicked 0", "setopen 0 0", "openingchanged 0"}, 4},
        {0, 17, false, false, {"headerclicked 0", "setopen 0 0", "openingchanged 0"}, 4},
        {0, 18, false, false, {"headerclicked 0", "setshowsall 0 1", "showingallchanged 0"}, 29},
        {0, 250, false, false, {"headerclicked 0", "setshowsall 0 1", "showingallchanged 0"}, 29},
        {0, 10, false, true, {"headerclicked 0"}, 24},
        {21, 100, false, false, {"headerclicked 1"}, 24},
        {21, 5, false, false, {"headerclicked 1", "setopen 1 0", "openingchanged 1"}, 22},
        {5, 100, false, false, {"clicked 0 4"}, 24},
        {0, 250, true, false, {"setopen 0 0", "openingchanged 0"}, 4},
        {23, 5, true, false, {"doubleclicked 1 1"}, 24},
        {30, 5, false, false, {}, 24},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " x " + std::to_string(c.x));
        // Rebuilt from the untouched copy each time, because the clicks change the open and
        // show-all state of the model's sections.
        make(sections);
        model.headerClickHandled = c.handled;
        auto e = sectest::mouseAt(*box, c.x, 5);
        if (c.doubleClick)
            box->listBoxItemDoubleClicked(c.row, e);
        else
            box->listBoxItemClicked(c.row, e);
        EXPECT_EQ(model.log, c.log);
        EXPECT_EQ(box->getNumRows(), c.rowsAfter);
    }
    // Showing all turns the offer into "Show Less".
    make(sections);
    // Called directly, without a click, so this checks the toggle apart from the mouse handling.
    box->toggleMoreOrLess(&model.sections[0]);
    EXPECT_EQ(model.getSectionHeaderShowMoreText(&model.sections[0]), "Show Less");
    EXPECT_TRUE(box->isClickOnDisclosureTriangle(sectest::mouseAt(*box, 17, 5)));
    EXPECT_FALSE(box->isClickOnDisclosureTriangle(sectest::mouseAt(*box, 18, 5)));
}

TEST_F(SectionedList, SelectionMovesSkipRowsThatCannotBeSelected)
{
    auto two = sectest::twoSections(); // rows: 0 hA, 1 2 3, 4 hB, 5 6
    auto selectable = two;
    selectable[0].selectable = selectable[1].selectable = true;
    auto hiddenFirst = two; // rows: 0 1 2 (A), 3 hB, 4 5
    hiddenFirst[0].header = false;
    auto closed = two;
    closed[0].open = closed[1].open = false;
    // Start and expected are list rows, with -1 for no selection. The selectable top stands for
    // that empty selection: moving past either end lands on -1 and calls the model, but only when
    // the selection is circular. With a plain wrap, next from 6 passes header 0 and reaches 1.
    // When both sections are closed only headers remain, so the circular search must give up after
    // one round and change nothing.
    const struct {
        const char *what;
        std::vector<Section> sections;
        bool circular, top;
        int start;
        char move; // 'n' next, 'p' previous
        int expected;
        bool topCalled;
    } cases[] = {
        {"next wraps past the last row", two, true, false, 6, 'n', 1, false},
        {"previous wraps past the first item", two, true, false, 1, 'p', 6, false},
        {"previous reaches a selectable top", two, true, true, 1, 'p', -1, true},
        {"next reaches a selectable top", two, true, true, 6, 'n', -1, true},
        {"next stops at the end when not circular", two, false, true, 6, 'n', 6, false},
        {"not circular: next at the end", two, false, false, 6, 'n', 6, false},
        {"not circular: previous at the top", two, false, false, 1, 'p', 1, false},
        {"next skips a header", two, true, false, 3, 'n', 5, false},
        {"previous skips a header", two, true, false, 5, 'p', 3, false},
        {"next lands on a selectable header", selectable, true, false, 3, 'n', 4, false},
        {"previous lands on a selectable first header", selectable, true, false, 1, 'p', 0, false},
        {"nothing selected: next", two, true, false, -1, 'n', 1, false},
        {"nothing selected: previous, circular", two, true, false, -1, 'p', 6, false},
        {"nothing selected: previous, not circular", two, false, false, -1, 'p', -1, false},
        {"the first item of a hidden first header", hiddenFirst, false, false, 1, 'p', 0, false},
        {"above a hidden first header", hiddenFirst, false, false, 0, 'p', 0, false},
        {"no row qualifies: next", closed, true, false, -1, 'n', -1, false},
        {"no row qualifies: previous", closed, true, false, -1, 'p', -1, false},
        {"no sections", {}, true, false, -1, 'n', -1, false},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.what);
        make(c.sections);
        // Set after make(), which leaves these switches as the previous case had them.
        model.circular = c.circular;
        model.topSelectable = c.top;
        // A start of -1 relies on the freshly made box having no selection.
        if (c.start >= 0)
            box->selectRow(c.start);
        // Drops the entries made by the starting selection, so only the move itself is judged.
        model.log.clear();
        if (c.move == 'n')
            box->selectNext();
        else
            box->selectPrevious();
        EXPECT_EQ(box->getSelectedRow(), c.expected);
        // A move replaces the selection and never adds to it.
        EXPECT_EQ(box->getNumSelectedRows(), c.expected >= 0 ? 1 : 0);
        bool top = false;
        for (auto const &line : model.log)
            top = top || line == "top";
        EXPECT_EQ(top, c.topCalled);
    }
}

TEST_F(SectionedList, KeysGoToTheModelUnlessTheListUsesThem)
{
    // Both sections closed leave two header rows, neither of them selectable, so the arrow keys
    // have nowhere to go. They are still consumed and are not passed to the model.
    auto closed = sectest::twoSections();
    closed[0].open = closed[1].open = false;
    make(closed);
    EXPECT_TRUE(box->keyPressed(juce::KeyPress(juce::KeyPress::downKey))) << "consumed though no row qualifies";
    EXPECT_TRUE(box->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_TRUE(model.log.empty());

    make(sectest::twoSections());
    box->selectRow(1);
    model.log.clear();
    EXPECT_TRUE(box->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(box->getSelectedRow(), 2);
    // List row 2 is item 1 of section 0, because the header takes row 0. No "key" entry appears,
    // so the arrow never reached the model.
    EXPECT_EQ(model.log, (std::vector<std::string>{"selected 0 1"}));

    // Page down is offered to the model first; when it declines, the list moves.
    model.log.clear();
    // The model claims the key, so the list must keep row 2 selected although it knows page down
    // itself.
    model.keyAnswer = true;
    EXPECT_TRUE(box->keyPressed(juce::KeyPress(juce::KeyPress::pageDownKey)));
    EXPECT_EQ(box->getSelectedRow(), 2);
    EXPECT_EQ(model.log, (std::vector<std::string>{"key page down 2"}));
    model.keyAnswer = false;
    // The model now declines, and the list moves to its last row.
    EXPECT_TRUE(box->keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
    EXPECT_EQ(box->getSelectedRow(), 6);

    // Keys the list has no use for: the model's answer.
    model.log.clear();
    // keyAnswer is still false here, so the result is the model's answer and not a fixed value.
    EXPECT_FALSE(box->keyPressed(juce::KeyPress('x')));
    model.keyAnswer = true;
    EXPECT_TRUE(box->keyPressed(juce::KeyPress('y')));
    // Clears the selection so that return has no row to act on and is passed to the model with row
    // -1.
    box->deselectAllRows();
    EXPECT_TRUE(box->keyPressed(juce::KeyPress(juce::KeyPress::returnKey))) << "return with nothing selected";
    EXPECT_EQ(model.log, (std::vector<std::string>{"key X 6", "key Y 6", "key return -1"}));
}

TEST_F(SectionedList, SelectionChangesAndRowComponentsGoToItemRowsOnly)
{
    make(sectest::twoSections());
    box->selectRow(2);
    // Row 4 is the header of section 1. Selecting it adds nothing to the log, while rows 2 and 6
    // are items and are reported with their section and item number.
    box->selectRow(4);
    box->selectRow(6);
    EXPECT_EQ(model.log, (std::vector<std::string>{"selected 0 1", "selected 1 1"}));

    // Lives on the stack, so the list box must only hand it back. The pointer in the model is
    // cleared at the end of the test, before this component goes out of scope.
    juce::Component mine;
    model.rowComponent = &mine;
    model.log.clear();
    EXPECT_EQ(box->refreshComponentForRow(5, false, nullptr), &mine);
    // List row 5 follows the header in row 4, so the model is asked for item 0 of section 1.
    EXPECT_EQ(model.log, (std::vector<std::string>{"component 1 0"}));

    model.log.clear();
    // Heap-allocated because the list box is expected to delete it; a header row keeps no
    // component and does not ask the model for one.
    auto *stale = new juce::Component();
    juce::Component::SafePointer<juce::Component> watch(stale);
    EXPECT_EQ(box->refreshComponentForRow(4, false, stale), nullptr) << "a header row";
    EXPECT_EQ(watch.getComponent(), nullptr) << "its old component is deleted";
    EXPECT_TRUE(model.log.empty());
    model.rowComponent = nullptr;
}

TEST_F(SectionedList, DragDescriptionsConvertRowsToTheirSection)
{
    make(sectest::twoSections()); // rows: 0 hA, 1 2 3, 4 hB, 5 6
    // Range ends are exclusive: {1, 3} means rows 1 and 2.
    auto set = [](std::vector<juce::Range<int>> ranges) {
        juce::SparseSet<int> s;
        for (auto r : ranges)
            s.addRange(r);
        return s;
    };
    // Each range is shifted by the first item row of the section it starts in. {1, 3} less 1 gives
    // {0, 2}, and {5, 7} less 5 also gives {0, 2}. A range is not cut at the section's end: {2, 6}
    // becomes {1, 5} although section 0 has three items. A header row becomes -1, so {0, 1} turns
    // into {-1, 0}. With ranges in two sections, only the last one's result remains.
    const struct {
        const char *what;
        juce::SparseSet<int> rows;
        int section;
        juce::SparseSet<int> converted;
    } cases[] = {
        {"one range", set({{1, 3}}), 0, set({{0, 2}})},
        {"two sections: the last one's", set({{1, 2}, {5, 7}}), 1, set({{0, 2}})},
        {"crossing into the next section", set({{2, 6}}), 0, set({{1, 5}})},
        {"a header row", set({{0, 1}}), 0, set({{-1, 0}})},
        {"empty", set({}), -1, set({})},
        {"outside every section", set({{9, 11}}), -1, set({})},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as an address that is not a section, so a found section must have been written by
        // the call.
        void *s = &model;
        auto converted = box->transformRows(c.rows, s);
        EXPECT_EQ(model.index(s), c.section);
        EXPECT_EQ(converted, c.converted);
    }
    EXPECT_EQ(box->getDragSourceDescription(set({{5, 7}})).toString(), "1: 0-2");
    EXPECT_EQ(box->getDragSourceDescription(set({})).toString(), "") << "no section, no model call";
}

TEST_F(SectionedList, ScrollingToASectionPutsItsFirstRowAtTheTop)
{
    Section s;
    s.items = 10;
    s.limit = 0;
    Section hidden = s;
    hidden.header = false;
    make({s, s, s, hidden}, 100); // 43 rows, 5 on screen: 11 rows each, the last 10
    auto *viewport = box->getViewport();
    box->scrollToSectionHeader(&model.sections[2]);
    // Two sections of a header and 10 items come first, 2 * 11 = 22 rows of 20 pixels. All 43 rows
    // are 860 pixels high, so a view of 100 can scroll to 760 and none of these targets is cut
    // short.
    EXPECT_EQ(viewport->getViewPositionY(), 22 * 20);
    box->scrollToSectionHeader(&model.sections[0]);
    EXPECT_EQ(viewport->getViewPositionY(), 0);
    box->scrollToSectionHeader(&model.sections[3]);
    EXPECT_EQ(viewport->getViewPositionY(), 33 * 20) << "a hidden header: its first item";

    make(sectest::twoSections(), 300); // everything fits
    // Seven rows need 140 pixels and the box has 300, so there is nothing to scroll and the
    // position has to end at 0, even for a section further down.
    box->getViewport()->setViewPosition(0, 40);
    box->scrollToSectionHeader(&model.sections[1]);
    EXPECT_EQ(box->getViewport()->getViewPositionY(), 0);
}

TEST_F(SectionedList, ModelSetsTheRowHeight)
{
    // Differs from the fixture's model in its row height alone, so the change must come from
    // setModel reading the new model.
    struct Tall : ListModel {
        int getRowHeight() override { return 31; }
    } tall;
    make(sectest::twoSections());
    EXPECT_EQ(box->getRowHeight(), 20);
    tall.sections = sectest::twoSections();
    tall.sections[1].items = 5;
    box->setModel(&tall);
    EXPECT_EQ(box->getRowHeight(), 31);
    // The new model's sections count at once, without a call to updateContent: 1 + 3 + 1 + 5 = 10
    // rows.
    EXPECT_EQ(box->getNumRows(), 10);
    EXPECT_EQ(box->getHierarchicalModel(), &tall);
    // Also takes the box off tall, a local that is destroyed at the end of this test, before
    // TearDown deletes the box.
    box->setModel(&model);
    EXPECT_EQ(box->getRowHeight(), 20);
}

} // namespace

} // namespace KIV_TEST_UNIT
