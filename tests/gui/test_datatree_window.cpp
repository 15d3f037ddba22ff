// The data view test boxes and the folder tree box in a patcher window: what
// their cells and rows show on the screen, and clicks through the window.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/dataview/jdatatree_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/obj.h"
#include "kivtest.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::BoxPlan;
using windowtest::patcherJson;
using windowtest::WindowTest;

symbol *K(const char *s) { return gensym(s); }

constexpr double kX = 20, kY = 20;

int red(long rgb) { return int((rgb >> 16) & 0xff); }
int green(long rgb) { return int((rgb >> 8) & 0xff); }
int blue(long rgb) { return int(rgb & 0xff); }

struct BoxWindowTest : WindowTest {
    template <class C> C *contained(t_object *box)
    {
        juce::Component *c = nullptr;
        object_method(h.view, K("getcontainedcomponent"), box, &c);
        return dynamic_cast<C *>(c);
    }
    // The screen pixel at a point of a component.
    static long pixel(juce::Component *c, juce::Point<int> at)
    {
        const juce::Point<int> g = c->localPointToGlobal(at);
        return screenPixel(g.x, g.y);
    }
    // The patcher point (for clicks) of a point of a component in the box at (kX, kY).
    static juce::Point<double> canvasPoint(juce::Component *box, juce::Component *c, juce::Point<int> at)
    {
        const juce::Point<int> p = box->getLocalPoint(c, at);
        return {kX + p.x, kY + p.y};
    }
};

// The rectangle of a cell of the data view's list, by column index and flat row.
juce::Rectangle<int> cellRect(kiv::DataViewComponent *dvc, int columnIndex, int row)
{
    kiv::HierarchicalTableListBox *list = dvc->getList();
    const int id = list->getHeader().getColumnIdOfIndex(columnIndex, true);
    return list->getCellPosition(id, row, true);
}

TEST_F(BoxWindowTest, TheGridShowsItsNumbersAndGreysTheCellItReads)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"g", kX, kY, 460, 260, "", "fcb"}})));
    t_object *box = h.box("g");
    ASSERT_NE(box, nullptr);
    auto *dvc = contained<kiv::DataViewComponent>(box);
    ASSERT_NE(dvc, nullptr);
    kiv::HierarchicalTableListBox *list = dvc->getList();
    ASSERT_NE(list, nullptr);
    t_object *dv = dvc->getDataView();
    EXPECT_EQ(list->getNumRows(), 10);
    EXPECT_EQ(list->getHeader().getNumColumns(true), 10);
    h.pump(100);
    h.flushPaint();

    // Array row 3, column 4 (row id 4): its text, and ink on its left.
    char text[64] = "";
    jdataview_getcelltext(dv, K("c 4"), reinterpret_cast<t_rowref>(t_ptr_int(4)), text, sizeof text);
    EXPECT_STREQ(text, "32.00");
    const juce::Rectangle<int> cell = cellRect(dvc, 4, 3);
    ASSERT_FALSE(cell.isEmpty());
    int ink = 0;
    for (int x = cell.getX() + 2; x < cell.getX() + 40; ++x)
        for (int y = cell.getY() + 2; y < cell.getBottom() - 2; ++y)
            ink += pixel(list, {x, y}) < 0x808080 ? 1 : 0;
    EXPECT_GT(ink, 10) << "the number is drawn";

    // Background by row and column: white, grey on odd rows, less red in odd columns.
    struct Case {
        int col, row;
        int r, g, b;
    } const cases[] = {{0, 0, 255, 255, 255}, {0, 1, 204, 204, 204}, {1, 0, 230, 255, 255}, {1, 1, 179, 204, 204}};
    for (const Case &c : cases) {
        const juce::Rectangle<int> r = cellRect(dvc, c.col, c.row);
        const long p = pixel(list, {r.getRight() - 4, r.getCentreY()});
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        EXPECT_NEAR(red(p), c.r, 2);
        EXPECT_NEAR(green(p), c.g, 2);
        EXPECT_NEAR(blue(p), c.b, 2);
    }

    // "list 2 3" reads a cell and greys it.
    t_atom av[2];
    atom_setlong(av, 2);
    atom_setlong(av + 1, 3);
    object_method_typed(box, K("list"), 2, av, nullptr);
    const juce::Rectangle<int> read = cellRect(dvc, 3, 2);
    EXPECT_TRUE(h.pumpUntil([&] {
        h.flushPaint();
        return pixel(list, {read.getRight() - 4, read.getCentreY()}) == 0xababab;
    })) << std::hex << pixel(list, {read.getRight() - 4, read.getCentreY()});

    // A click on another cell moves the one grey cell there.
    const juce::Rectangle<int> target = cellRect(dvc, 6, 5);
    const juce::Point<double> at = canvasPoint(dvc, list, target.getCentre());
    h.click(at.x, at.y);
    EXPECT_TRUE(h.pumpUntil([&] {
        h.flushPaint();
        return pixel(list, {target.getRight() - 4, target.getCentreY()}) == 0xababab;
    }));
    const long back = pixel(list, {read.getRight() - 4, read.getCentreY()});
    EXPECT_NEAR(red(back), 230, 2) << "row 2, odd column 3: white, less red";
    EXPECT_EQ(green(back), 255);
}

TEST_F(BoxWindowTest, TheTableColoursItsColumnsAndPaintsColumnThree)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"t", kX, kY, 360, 200, "", "jdatatest"}, BoxPlan{"p", kX, 240, 60, 30}})));
    auto *dvc = contained<kiv::DataViewComponent>(h.box("t"));
    ASSERT_NE(dvc, nullptr);
    kiv::HierarchicalTableListBox *list = dvc->getList();
    h.pump(100);
    h.flushPaint();
    EXPECT_EQ(list->getHeader().getHeight(), 40);
    // Flat rows: the empty default section, "section one" header at 0, rows 1 and 2.
    const juce::Rectangle<int> one = cellRect(dvc, 0, 1);
    const long grey = pixel(list, {one.getRight() - 4, one.getCentreY()});
    EXPECT_NEAR(red(grey), 198, 2);
    EXPECT_NEAR(blue(grey), 198, 2);
    const juce::Rectangle<int> two = cellRect(dvc, 1, 1);
    const long lime = pixel(list, {two.getRight() - 4, two.getCentreY()});
    EXPECT_NEAR(red(lime), 215, 2);
    EXPECT_NEAR(green(lime), 232, 2);
    EXPECT_NEAR(blue(lime), 137, 2);
    // Column three is painted by the box: a light square crossed by two black diagonals.
    const juce::Rectangle<int> three = cellRect(dvc, 2, 1);
    EXPECT_NEAR(red(pixel(list, {three.getCentreX(), three.getY() + 6})), 230, 3);
    int darkest = 255;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            darkest = std::min(darkest, red(pixel(list, three.getCentre() + juce::Point<int>(dx, dy))));
    EXPECT_LT(darkest, 100) << "the diagonals cross in the middle";

    // Its scroll bars reported, and the pointer entering another box of its patcher.
    kivtest::PostCapture cap;
    object_method_typed(h.box("t"), K("scrollstuff"), 0, nullptr, nullptr);
    h.mouseMove(kX + 30, 255);
    h.pump(50);
    bool vert = false, entered = false;
    for (const std::string &t : cap.texts()) {
        double a, b, c, d;
        vert = vert || std::sscanf(t.c_str(), "vert %lf %lf %lf %lf", &a, &b, &c, &d) == 4;
        entered = entered || t.rfind("boxmouseenter ", 0) == 0;
    }
    EXPECT_TRUE(vert);
    EXPECT_TRUE(entered);
}

struct TreeWindowTest : BoxWindowTest {
    void SetUp() override
    {
        BoxWindowTest::SetUp();
        if (IsSkipped())
            return;
        top = kivtest::tempHome() + "/guitree";
        std::filesystem::remove_all(top);
        for (const char *f : {"/alpha/one.txt", "/beta.txt", "/gamma.txt", "/delta.txt"})
            kivtest::writeFile(top + f, "x");
        std::filesystem::create_directory_symlink(top, top + "/alpha/loop");
        ASSERT_TRUE(h.open(patcherJson({})));
        // Its boxes take the patcher's folder as the default path.
        reinterpret_cast<t_jpatcher *>(h.patcher)->pathid = kivtest::pathIdOf(top);
        box = newobject_sprintf(h.patcher, "@kivclass jdatatreetest @patching_rect %g %g 240 200", kX, kY);
        ASSERT_NE(box, nullptr);
        tree = contained<kiv::datatree::DataTreeComponent>(box);
        ASSERT_NE(tree, nullptr);
        h.pump(100);
        h.flushPaint();
    }
    std::string top;
    t_object *box = nullptr;
    kiv::datatree::DataTreeComponent *tree = nullptr;
};

std::string rowName(juce::TreeView *t, int row)
{
    auto *c = dynamic_cast<kiv::datatree::DataTreeItemComponent *>(t->getItemOnRow(row));
    return c && c->name ? c->name->name : "";
}

TEST_F(TreeWindowTest, RowsAreTintedAndAClickReachesTheBox)
{
    juce::TreeViewItem *root = tree->getRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(rowName(tree, 0), "guitree");
    root->setOpen(true);
    h.pump(50);
    h.flushPaint();
    ASSERT_EQ(tree->getNumRowsInTree(), 5) << "alpha, beta.txt, delta.txt and gamma.txt under the folder";

    // Odd rows carry a light green tint, even ones not.
    const juce::Rectangle<int> odd = tree->getItemOnRow(1)->getItemPosition(true);
    const juce::Rectangle<int> even = tree->getItemOnRow(2)->getItemPosition(true);
    const long po = pixel(tree, {odd.getRight() - 3, odd.getCentreY()});
    const long pe = pixel(tree, {even.getRight() - 3, even.getCentreY()});
    EXPECT_GE(green(po) - red(po), 4) << std::hex << po;
    EXPECT_NEAR(green(pe), red(pe), 1) << std::hex << pe;

    // A click on row 2 selects it; the box posts both.
    kivtest::PostCapture cap;
    const std::string name = rowName(tree, 2);
    const juce::Point<double> at = canvasPoint(tree, tree, {even.getX() + 30, even.getCentreY()});
    h.click(at.x, at.y);
    h.pump(50);
    bool clicked = false, selected = false;
    for (const std::string &t : cap.texts()) {
        clicked = clicked || t.rfind("jdatatreetest: click callback for " + name + " (", 0) == 0;
        selected = selected || t == "jdatatreetest: select callback for " + name + " (1)";
    }
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(selected);
    h.flushPaint();
    const long ps = pixel(tree, {even.getRight() - 3, even.getCentreY()});
    EXPECT_LT(red(ps), green(ps) - 8) << "the selection's blue-green tint";
    EXPECT_LT(red(ps), blue(ps) - 8);

    // A double click through the X server.
    if (!guitest::haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    const std::string third = rowName(tree, 3);
    const juce::Rectangle<int> r3 = tree->getItemOnRow(3)->getItemPosition(true);
    const juce::Point<int> g = tree->localPointToGlobal(juce::Point<int>(r3.getX() + 30, r3.getCentreY()));
    // The pointer is seen over the tree before the clicks.
    ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(g.x), std::to_string(g.y)}));
    ASSERT_TRUE(h.pumpUntil([&] { return tree->isMouseOver(true); })) << "the pointer is not seen over the tree";
    cap.clear();
    ASSERT_TRUE(guitest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    const std::string want = "jdatatreetest: dblclick callback for " + third + " (";
    EXPECT_TRUE(h.pumpUntil([&] {
        for (const std::string &t : cap.texts())
            if (t.rfind(want, 0) == 0)
                return true;
        return false;
    }));
}

} // namespace

} // namespace KIV_TEST_UNIT
