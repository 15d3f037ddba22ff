// The "iconpalette" box over a fixture catalogue: its grid geometry, the
// size and fraction limits, clicks, keys and selection, disclosure, counts
// and openness kept across views, and what a painted item shows.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/palette/IconPalette.h"
#include "kiv/fileformat.h"
#include "kiv/iconpalette.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
namespace ip = kiv::iconpalette;
using Names = std::vector<std::string>;

// Answers 1 for whatever it is asked about, so a palette filtered with it holds the whole
// catalogue of twelve objects.
long keepAll(void *, symbol *, symbol *, t_atom_long, symbol *) { return 1; }

// Sets up a two-category catalogue, two small pictures and known layout fractions. A test makes a
// box, filters it so that it has entries, and then shows it in a view; icons and counts exist only
// after those steps.
class IconPaletteBox : public docbox::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        jsonreader_initclass();
        iconpalette_initclass();
        // A catalogue loaded by an earlier test would otherwise still be there when this one is
        // loaded.
        kiv::objdata::unload();
        char tmpl[] = "/tmp/kiviconpalXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Ten objects in "Basic", two in "Timing".
        std::string json = R"({"metro": {"category": ["Timing"], "digest": "ticks"},
                               "line": {"category": ["Timing"]})";
        // The Timing objects are written before the Basic ones, so the order Basic, Timing that
        // the tests expect does not come from the file. The closing brace is added when the file
        // is written.
        for (int i = 0; i < 10; ++i)
            json += ",\"obj" + std::to_string(i) + "\": {\"category\": [\"Basic\"]}";
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", json + "}");
        kivtest::writeFile(root + "/pics/newobj.svg",
                           R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                           R"(<rect x="0" y="0" width="10" height="10" fill="#0000ff"/></svg>)");
        kivtest::writeFile(root + "/pics/badge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                                                     R"(<rect width="8" height="8" fill="#00ff00"/></svg>)");
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, (root + "/pics").c_str(), 0), 0);
        fileformat_add(gensym(".svg"), gensym("svg "), 0, nullptr, nullptr);
        if (!path_getcache())
            path_buildcache(); // the application builds it at start-up
        ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"), {}), 0);
        // The fractions are shared by all palettes, and a test below changes them, so they are set
        // again for each test. The pixel positions in the tests rest on them: an icon square is
        // 0.61 * 68 = 41.48 wide and starts 0.11 * 54 = 5.94 down.
        double defaults[] = {0.61, 0.235, 0.175, 0.11, 0.04, 0.06, 0.09};
        ip::setFractions(defaults, 7);
    }
    // The view is freed before the base fixture takes down the patcher. A test that frees its view
    // itself must set the pointer to null, or it would be freed twice here.
    void TearDown() override
    {
        if (view)
            freeView(view);
        Fixture::TearDown();
        kiv::objdata::unload();
        path_removenamed(PATHLIST_SEARCH, (root + "/pics").c_str());
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    t_object *make() { return newobject_sprintf(p, "@kivclass iconpalette @patching_rect 0 0 548 900"); }
    // A view of the box 548 wide: its palette items are 500 wide.
    ip::IconPaletteComponent *show(t_object *x)
    {
        // The view is kept in the fixture for TearDown. A second call overwrites the pointer, so
        // the earlier view has to be freed before it.
        view = newView();
        object_method(x, gensym("newpatcherview"), view);
        auto *c = held<ip::IconPaletteComponent>(view);
        if (c)
            c->setSize(548, 900);
        return c;
    }
    // The callback travels through object_method as a plain pointer; the remaining arguments are
    // null or zero.
    static void filter(t_object *x)
    {
        object_method(x, gensym("performfilter"), reinterpret_cast<void *>(&keepAll), nullptr, t_atom_long(0),
                      t_atom_long(0), nullptr);
    }
    // The method's integer answer comes back in the pointer-sized return value, so it is cast back
    // to a number.
    static long count(t_object *x) { return long(reinterpret_cast<t_atom_long>(object_method(x, gensym("count")))); }
    static ip::PaletteItem *item(ip::IconPaletteComponent *c, int i) { return c->paletteItems().at(size_t(i)); }
    static std::string selected(t_object *x) { return object_attr_getsym(x, gensym("selectedname"))->name; }
    // The item argument is not used: it only shows at the call which grid the point belongs to.
    // The event itself comes from a dummy component, so x and y are taken as they stand.
    static juce::MouseEvent at(ip::PaletteItem *, float px, float py, int clicks = 1, juce::ModifierKeys m = {})
    {
        static juce::Component dummy;
        return docbox::mouseAt(&dummy, px, py, clicks, m);
    }
    std::string root;
    t_object *view = nullptr;
};

TEST(IconPaletteGeometry, CellsRowsAndLabelWidths)
{
    // 500 / 68 is 7.35, so seven whole cells fit across, and ten icons need a second row.
    EXPECT_EQ(ip::gridOf(500, 10, 68).columns, 7);
    EXPECT_EQ(ip::gridOf(500, 10, 68).rows, 2);
    EXPECT_EQ(ip::gridOf(50, 3, 68).columns, 1) << "no column fits: one column";
    EXPECT_EQ(ip::gridOf(50, 3, 68).rows, 3);
    EXPECT_EQ(ip::gridOf(-1, 3, 68).rows, 0) << "not in a tree";
    EXPECT_EQ(ip::gridOf(500, 3, 0).columns, 500) << "a cell is at least a pixel wide";
    const juce::Rectangle<float> cell(0, 0, 68, 54);
    // With the flag off, a text 100 wide is cut to 0.95 * 68 = 64.6, which keeps it inside its
    // cell; with the flag on it gets its full width and may run over the neighbours.
    EXPECT_FLOAT_EQ(ip::placeIn(cell, 100, false).label.getWidth(), 0.95f * 68);
    EXPECT_FLOAT_EQ(ip::placeIn(cell, 100, true).label.getWidth(), 100);
    EXPECT_FLOAT_EQ(ip::placeIn(cell, 10, false).square.getWidth(), 0.61f * 68);
    EXPECT_FLOAT_EQ(ip::placeIn(cell, 10, false).square.getY(), 0.11f * 54);
}

TEST_F(IconPaletteBox, SizesStayPositiveAndFractionsWithinOneAndZero)
{
    t_object *x = jbox_get_object(make());
    t_atom a[2];
    atom_setlong(a, 0);
    atom_setlong(a + 1, -5);
    // Both sides are given out of range at once, and each is raised to 1, the smallest cell that
    // can be divided by.
    object_method_typed(x, gensym("size"), 2, a, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("xsize")), 1);
    EXPECT_EQ(object_attr_getlong(x, gensym("ysize")), 1);
    object_attr_setlong(x, gensym("xsize"), 90);
    EXPECT_EQ(object_attr_getlong(x, gensym("xsize")), 90);
    EXPECT_EQ(object_attr_getlong(x, gensym("ysize")), 1) << "the other side stays";
    object_attr_setlong(x, gensym("ysize"), 0);
    EXPECT_EQ(object_attr_getlong(x, gensym("ysize")), 1);

    t_atom f[8];
    // Eight values for seven fractions: 2 is cut to 1, -1 is raised to 0, 0.4 lands in the seventh
    // place, and the 9 after it has no place.
    const double values[] = {2, -1, 0.5, 0.2, 0.1, 0.3, 0.4, 9};
    for (int i = 0; i < 8; ++i)
        atom_setfloat(f + i, values[i]);
    object_method_typed(x, gensym("params"), 8, f, nullptr);
    EXPECT_EQ(ip::fraction(ip::kIconSize), 1.0);
    EXPECT_EQ(ip::fraction(ip::kFontSize), 0.0);
    EXPECT_EQ(ip::fraction(ip::kIconBorder), 0.4) << "extra values are ignored";
    // A zero-sized cell and empty fractions still lay out and paint.
    filter(x);
    // The cell is now 1 by 1 and one fraction is 0. The layout and drawing only have to get
    // through without failing; the picture itself is not looked at.
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    (void)docbox::picture(*c);
}

TEST_F(IconPaletteBox, CategoriesComeInCatalogueOrderAndCountTheOpenOnes)
{
    t_object *x = jbox_get_object(make());
    // Starting at -1 shows that the method writes a count even when there is nothing to list.
    long n = -1;
    symbol **names = nullptr;
    object_method(x, gensym("getcategories"), &n, &names);
    EXPECT_EQ(n, 0) << "an empty palette";
    filter(x);
    object_method(x, gensym("getcategories"), &n, &names);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[0]->name, "Basic");
    EXPECT_STREQ(names[1]->name, "Timing");
    // The array belongs to the caller and is freed here; the symbols in it are not.
    sysmem_freeptr(names);
    // The palette has been filtered and holds twelve objects, but the count is taken from a view,
    // so without one it is 0.
    EXPECT_EQ(count(x), 0) << "no view";

    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    // Observing starts before the first disclosure, so that the countchanged notice of that call
    // is already caught in heard.
    observe(x);
    EXPECT_EQ(count(x), 12);
    // Opening one category by name closes the others: of 10 + 2 icons only the two of Timing are
    // counted.
    object_method(x, gensym("disclosecategory"), gensym("Timing"));
    EXPECT_EQ(count(x), 2);
    EXPECT_NE(std::find(heard.begin(), heard.end(), "countchanged "), heard.end());
    object_method(x, gensym("disclosecategory"), gensym(""));
    EXPECT_EQ(count(x), 12);

    // Openness comes back in the next view and the next filter.
    object_method(x, gensym("disclosecategory"), gensym("Basic"));
    // The box is told to let go of the view before the view is freed, and the pointer is cleared
    // so that TearDown leaves it alone.
    object_method(x, gensym("freepatcherview"), view);
    freeView(view);
    view = nullptr;
    show(x);
    // Basic alone is still open, so the new view counts 10 and not 12. The box has to remember
    // this itself, as the view that showed it is gone.
    EXPECT_EQ(count(x), 10);
    filter(x);
    EXPECT_EQ(count(x), 10);
}

TEST_F(IconPaletteBox, ClicksSelectOneIconInTheWholePaletteAndDoubleClicksAskForIt)
{
    t_object *x = jbox_get_object(make());
    filter(x);
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    observe(x);
    // The grids follow the order of the categories: index 0 is Basic with ten icons, index 1
    // Timing with two.
    ip::PaletteItem *basic = item(c, 0), *timing = item(c, 1);
    EXPECT_EQ(basic->width(), 500);
    // Two rows of 54 and 8 more make 116; the single row of Timing comes to 62 in the same way.
    EXPECT_EQ(basic->getItemHeight(), 116) << "ten icons in seven columns: two rows";
    // Seven columns of 68 end at 476, so x = 480 is in no cell.
    EXPECT_EQ(basic->findIcon({480, 10}), -1) << "right of the last column";
    // 100 / 68 gives column 1 and 60 / 54 gives row 1, hence index 1 * 7 + 1 = 8.
    EXPECT_EQ(basic->findIcon({100, 60}), 8);

    // The icon square of cell 1 starts at 68 + 13.26; its label below it.
    timing->itemClicked(at(timing, 68 + 34, 20));
    EXPECT_EQ(selected(x), "metro");
    // The selection now moves from one grid to another. The grid that loses it has to be told, or
    // two icons would stay lit.
    basic->itemClicked(at(basic, 34, 20));
    EXPECT_EQ(selected(x), "obj0");
    EXPECT_EQ(timing->selected(), -1) << "one selection in the palette";
    basic->itemDoubleClicked(at(basic, 34, 20, 2));
    EXPECT_NE(std::find(heard.begin(), heard.end(), "action makeone"), heard.end());
    // Emptied so that the next check sees only what the double click on the unselected icon sends.
    heard.clear();
    basic->itemDoubleClicked(at(basic, 68 + 34, 20, 2));
    EXPECT_TRUE(heard.empty()) << "only the selected icon";
    // A click with the alt key selects the icon like a plain click and also sends a notice with
    // its name.
    basic->itemClicked(at(basic, 68 + 34, 20, 1, juce::ModifierKeys::altModifier));
    EXPECT_EQ(selected(x), "obj1");
    EXPECT_NE(std::find(heard.begin(), heard.end(), "iconaltclicked obj1"), heard.end());
    // The point is inside cell 0 but left of its icon square, which starts at 13.26: being in a
    // cell is not enough for a hit.
    basic->itemClicked(at(basic, 2, 50));
    EXPECT_EQ(selected(x), "") << "a click beside an icon clears";
    basic->itemClicked(at(basic, 490, 50));
    EXPECT_EQ(basic->selected(), -1);
}

TEST_F(IconPaletteBox, ArrowKeysMoveThroughTheGrid)
{
    t_object *x = jbox_get_object(make());
    filter(x);
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    ip::PaletteItem *basic = item(c, 0);
    using K = juce::KeyPress;
    // Ten icons in seven columns: row 0 holds 0 to 6, row 1 holds 7 to 9. With nothing selected,
    // up enters at the start of the last row and down at the first icon. Down from 5 would reach
    // 12, so it stops at the last icon, 9. Left and right do not wrap, yet count as handled. Up
    // from the top row and down from the last one are refused, which lets the caller move on to
    // another row of the tree.
    struct Case {
        int from, key;
        bool handled;
        int to;
    } cases[] = {
        {-1, K::upKey, true, 7},     {-1, K::downKey, true, 0},   {-1, K::leftKey, true, -1},
        {-1, K::rightKey, true, -1}, {2, K::upKey, false, 2},     {9, K::downKey, false, 9},
        {5, K::downKey, true, 9},    {1, K::downKey, true, 8},    {6, K::rightKey, true, 6},
        {9, K::rightKey, true, 9},   {7, K::leftKey, true, 7},    {8, K::leftKey, true, 7},
        {3, K::rightKey, true, 4},   {8, K::upKey, true, 1},      {3, 'a', false, 3},
    };
    for (const Case &k : cases) {
        // Each case sets its own start, with -1 for no selection, so the cases do not depend on
        // their order.
        basic->select(k.from);
        EXPECT_EQ(basic->gridKey(K(k.key)), k.handled) << k.from << " " << k.key;
        EXPECT_EQ(basic->selected(), k.to) << k.from << " " << k.key;
    }
}

TEST_F(IconPaletteBox, PaintsTheGridOnItsGreyWithTheSelectionLit)
{
    t_object *x = jbox_get_object(make());
    filter(x);
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    ip::PaletteItem *basic = item(c, 0);
    basic->select(1);
    juce::Image img(juce::Image::RGB, 500, 116, true);
    {
        // The Graphics object lives in its own block, so drawing has ended before pixels are read
        // from the image.
        juce::Graphics g(img);
        basic->paintItem(g, 500, 116);
    }
    EXPECT_EQ(img.getPixelAt(490, 110), juce::Colour(232, 232, 232)) << "a flat point";
    // The unselected first icon's picture (blue) at its square's middle.
    EXPECT_EQ(img.getPixelAt(34, 6 + 20), juce::Colour(0, 0, 255));
    // The selected icon's grown square begins near (179, 189, 220).
    const juce::Colour top = img.getPixelAt(68 + 34, int(0.11 * 54 - 0.09 * 68 + 2));
    EXPECT_NEAR(top.getRed(), 179, 12);
    EXPECT_NEAR(top.getGreen(), 189, 12);
    EXPECT_NEAR(top.getBlue(), 220, 12);
    // Its label in (169, 236, 0).
    int inked = 0;
    // This strip covers the label of cell 1 across its whole width. Smoothed letters have few
    // pixels of the full colour, so the check takes near matches and asks for more than five of
    // them.
    for (int y = 50; y < 63; ++y)
        for (int px = 68; px < 136; ++px) {
            const juce::Colour c = img.getPixelAt(px, y);
            inked += std::abs(c.getRed() - 169) < 20 && std::abs(c.getGreen() - 236) < 20 && c.getBlue() < 30;
        }
    EXPECT_GT(inked, 5);
}

TEST_F(IconPaletteBox, ABadgedCategorysIconsWearAWhiteRing)
{
    // The badge is set for the category by name and is not tied to a box, so it has to be cleared
    // after painting or later tests would paint it too.
    objdata_setcategorybadge(gensym("Timing"), gensym("badge.svg"));
    t_object *x = jbox_get_object(make());
    filter(x);
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    // One row of icons: 54 and 8 more, the height of the Timing grid.
    juce::Image img(juce::Image::RGB, 500, 62, true);
    {
        juce::Graphics g(img);
        item(c, 1)->paintItem(g, 500, 62);
    }
    kiv::objdata::clearBadges();
    // Icon square (13.26, 5.94) side 41.48: the badge's circle of 14.52 at
    // (40.22, 5.94); its ring's top above the badge's own picture.
    EXPECT_EQ(img.getPixelAt(47, 5), juce::Colours::white);
    // The circle is centred at 40.22 + 7.26 = 47.48 across and 5.94 + 7.26 = 13.2 down, so this
    // pixel is its middle, while the one tested above lies just over its top edge.
    EXPECT_EQ(img.getPixelAt(47, 13), juce::Colour(0, 255, 0)) << "the badge inside its ring";
}

TEST_F(IconPaletteBox, ASelectedIconDragsThePaletteBoxAnsweringItsName)
{
    t_object *x = jbox_get_object(make());
    filter(x);
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    ip::PaletteItem *timing = item(c, 1);
    EXPECT_TRUE(timing->getDragSourceDescription().toString().isEmpty()) << "nothing selected, no drag";
    timing->select(0);
    // The drag is passed on as text. While it lives, jdrag_fromstring turns the same text back
    // into the drag object.
    const juce::String text = timing->getDragSourceDescription().toString();
    t_object *drag = jdrag_fromstring(text.toRawUTF8());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(jdrag_getobject(drag, 0), x);
    // Icon 0 of Timing is line although the catalogue file lists metro first: icons within a
    // category come in name order here.
    EXPECT_STREQ(jdrag_getitemstring(drag, 0, 0, 0), "line");
    EXPECT_NE(jdrag_matchdragrole(drag, gensym("object"), 0), 0);
    // The release waits in the message queue. Once it has run, the text no longer leads to a drag,
    // so a late drop finds nothing.
    docbox::pump(); // the drag goes once no drag runs
    EXPECT_EQ(jdrag_fromstring(text.toRawUTF8()), nullptr);
}

TEST_F(IconPaletteBox, KeysPassBetweenTheTreeRowsAndTheGrids)
{
    t_object *x = jbox_get_object(make());
    filter(x);
    ip::IconPaletteComponent *c = show(x);
    ASSERT_NE(c, nullptr);
    juce::TreeView &tree = c->getTree();
    // The first row of the tree is the heading of Basic; the grid of its icons is a separate item
    // that can be selected in its turn.
    juce::TreeViewItem *basicRow = tree.getRootItem()->getSubItem(0);
    ip::PaletteItem *basic = item(c, 0);
    basicRow->setSelected(true, true);
    // One key press does two things: it moves the tree selection from the heading to the grid, and
    // the grid uses the same key to select its first icon.
    EXPECT_TRUE(c->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(tree.getSelectedItem(0), basic) << "the tree moves onto the grid";
    EXPECT_EQ(selected(x), "obj0") << "and the grid takes the key: its first icon";
    // Icon 9 is in the last row, where the grid refuses the down key, so the key goes on to the
    // tree and selects the heading of Timing.
    basic->select(9);
    EXPECT_TRUE(c->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(tree.getSelectedItem(0), tree.getRootItem()->getSubItem(1)) << "down from the last row leaves the grid";
    EXPECT_EQ(basic->selected(), -1) << "a category row takes the icon selection away";
    // Leaving a grid clears only its lit icon. The box keeps the name, unlike a click beside an
    // icon, which clears that as well.
    EXPECT_EQ(selected(x), "obj9") << "and leaves the selected name";
}

} // namespace

} // namespace KIV_TEST_UNIT
