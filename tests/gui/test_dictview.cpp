// dict.view in a patcher window: the tree on the screen (leaf text, striped
// rows, the open triangle), rebuilt and scrolled to the top when the named
// dictionary changes, kept when a name is unknown; and dvwindow's window
// with its sample dictionary.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/DictionaryViewComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::dictview::BranchItem;
using kiv::dictview::DictionaryViewComponent;
using kiv::dictview::LeafItem;
using windowtest::patcherJson;
using windowtest::WindowTest;

symbol *S(const char *s) { return gensym(s); }
// Pixels are packed as 0xRRGGBB in the low 24 bits; the mask drops whatever lies above them.
int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }
// The tolerance holds for each channel on its own: with the default 2, an expected 243 accepts 241
// to 245.
bool near(long p, int r, int g, int b, int tolerance = 2)
{
    return std::abs(red(p) - r) <= tolerance && std::abs(green(p) - g) <= tolerance &&
           std::abs(blue(p) - b) <= tolerance;
}

// Item texts under an item, a branch's followed by its own, indented.
void flatten(juce::TreeViewItem &item, const std::string &indent, std::vector<std::string> &out)
{
    for (int i = 0; i < item.getNumSubItems(); ++i) {
        juce::TreeViewItem *sub = item.getSubItem(i);
        if (auto *leaf = dynamic_cast<LeafItem *>(sub)) {
            // A leaf becomes "label: value" and a branch "label >", with two more spaces for each
            // level, so "a" inside "sub" gives "  a: 1". Items of another type are left out. `out`
            // is added to, not cleared.
            out.push_back(indent + leaf->getLabel().toStdString() + ": " + leaf->getValueText().toStdString());
        } else if (auto *branch = dynamic_cast<BranchItem *>(sub)) {
            out.push_back(indent + branch->getLabel().toStdString() + " >");
            flatten(*branch, indent + "  ", out);
        }
    }
}

DictionaryViewComponent *treeOf(t_object *view, t_object *box)
{
    // Stays null if the view doesn't fill it in, and the cast passes that on, so callers get null
    // for a missing component as well as for one of another type.
    juce::Component *c = nullptr;
    object_method(view, S("getcontainedcomponent"), box, &c);
    return dynamic_cast<DictionaryViewComponent *>(c);
}

std::vector<std::string> itemsOf(DictionaryViewComponent *c)
{
    std::vector<std::string> out;
    // A null tree gives an empty list, so a comparison fails instead of crashing. The root item
    // itself is not listed.
    if (c)
        flatten(c->getRootItem(), "", out);
    return out;
}

// The box at canvas (20, 20), 300 × 200: ten rows show.
constexpr double kX = 20, kY = 20;

struct DictViewScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base SetUp() only leaves that function, so it has to be checked here
        // before any window work.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        shown = dictionary_new();
        symbol *name = S("dictviewtest_shown");
        // Getting `shown` itself back means that this dictionary, and not another one, now stands
        // under the name.
        ASSERT_EQ(dictobj_register(shown, &name), shown);
        t_atom three[3];
        atom_setlong(three, 1), atom_setlong(three + 1, 2), atom_setlong(three + 2, 3);
        dictionary_appendatoms(shown, S("seq"), 3, three);
        t_dictionary *sub = dictionary_new();
        dictionary_appendlong(sub, S("a"), 1);
        dictionary_appenddictionary(shown, S("sub"), &sub->d_obj);
        // With "seq", "sub" and "a" this makes 23 rows in a box that shows ten, so there is
        // something to scroll.
        for (int i = 0; i < 20; ++i)
            dictionary_appendlong(shown, gensym(("k" + std::to_string(i)).c_str()), i);
        ASSERT_TRUE(h.open(patcherJson({{"dv", kX, kY, 300, 200, "", "dict.view"}})));
        box = h.box("dv");
        ASSERT_NE(box, nullptr);
        // The box is given the dictionary by name, so the registration above has to come first.
        object_method(box, S("dictionary"), S("dictviewtest_shown"));
        h.pump(50);
        // The tests read pixels, so the rebuilt tree must be painted before they start.
        h.flushPaint();
    }
    void TearDown() override
    {
        // The window goes first, so the view is closed before the dictionary it shows is released.
        // `shown` is still null when SetUp() was skipped.
        h.close();
        if (shown)
            dictobj_release(shown);
        WindowTest::TearDown();
    }
    // Takes coordinates inside the box and adds the box's canvas position.
    long at(int x, int y) const { return h.pixelAt(kX + x, kY + y); }
    t_dictionary *shown = nullptr;
    t_object *box = nullptr;
};

TEST_F(DictViewScreen, ShowsLeavesAndBranchesInStripedRows)
{
    DictionaryViewComponent *tree = treeOf(h.view, box);
    ASSERT_NE(tree, nullptr);
    const std::vector<std::string> items = itemsOf(tree);
    // Guards the indexing below, which would be undefined on a shorter list.
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[0], "seq: 1 2 3") << "one leaf for the array";
    EXPECT_EQ(items[1], "sub >");
    // The indented line stands directly after "sub", as flatten() lists a branch's items before
    // the next sibling.
    EXPECT_EQ(items[2], "  a: 1");
    EXPECT_EQ(items[3], "k0: 0");

    // Row 0 white, row 1 tinted, from the left edge across the width.
    for (int x : {2, 200}) {
        // Rows are 20 pixels high (200 / 10), so y = 10 is the middle of row 0 and y = 30 the
        // middle of row 1. The two x values lie near the left edge and well to the right.
        EXPECT_TRUE(near(at(x, 10), 255, 255, 255)) << x << " " << std::hex << at(x, 10);
        EXPECT_TRUE(near(at(x, 30), 243, 246, 250)) << x << " " << std::hex << at(x, 30);
    }
    // The open triangle of "sub" (row 1) in the indentation, and the text
    // of row 0.
    EXPECT_TRUE(near(at(13, 27), 60, 60, 60, 6)) << std::hex << at(13, 27);
    // Counts dark pixels, with red below 100, in the 85 x 14 area where row 0 has its text. More
    // than 20 shows that something was drawn without depending on the font's exact shapes.
    int ink = 0;
    for (int y = 3; y < 17; ++y)
        for (int x = 5; x < 90; ++x)
            ink += red(at(x, y)) < 100 ? 1 : 0;
    EXPECT_GT(ink, 20);
}

TEST_F(DictViewScreen, ChangesRebuildAndScrollToTheTopAndAnUnknownNameKeepsTheTree)
{
    DictionaryViewComponent *tree = treeOf(h.view, box);
    ASSERT_NE(tree, nullptr);
    tree->getTreeView().getViewport()->setViewPosition(0, 100);
    // Makes sure that the view really left the top; otherwise the check for 0 after the rebuild
    // would prove nothing.
    ASSERT_GT(tree->getTreeView().getViewport()->getViewPositionY(), 0);

    dictionary_appendlong(shown, S("added"), 7);
    // The tree is told of the change by this notification, sent after the new entry is in place.
    object_notify(shown, S("modified"), nullptr);
    h.pump(30);
    std::vector<std::string> items = itemsOf(tree);
    EXPECT_EQ(items.back(), "added: 7");
    EXPECT_EQ(tree->getTreeView().getViewport()->getViewPositionY(), 0);

    // Starts capturing just before the unknown name is sent, so the one expected message is the
    // box's complaint.
    kivtest::PostCapture cap;
    object_method(box, S("dictionary"), S("dictviewtest_none"));
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_NE(cap.texts()[0].find("no dictionary named dictviewtest_none"), std::string::npos) << cap.texts()[0];
    // Compared with the list taken after the rebuild, so "added" must still be there too.
    EXPECT_EQ(itemsOf(tree), items);
}

TEST_F(DictViewScreen, ALongValueWidensItsLeafSoTheTreeScrollsSideways)
{
    // 120 wide letters in one symbol need far more room than the 300 pixels of the box.
    dictionary_appendsym(shown, S("k0"), gensym(std::string(120, 'w').c_str()));
    object_notify(shown, S("modified"), nullptr);
    DictionaryViewComponent *tree = treeOf(h.view, box);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(h.pumpUntil([&] {
        // Painting is forced on each try, so the wait also covers layout that happens while the
        // tree is drawn.
        h.flushPaint();
        return tree->getTreeView().getViewport()->getViewedComponent()->getWidth() > 300;
    })) << "no sideways room for the long leaf";
}

// The visible window titled name, or null.
kiv::KivTopLevelWindow *windowNamed(const juce::String &name)
{
    // Hidden windows are passed over, so a closed window counts as gone even if its object still
    // exists for a while.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto *w = dynamic_cast<kiv::KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (w->getName() == name && w->isVisible())
                return w;
    return nullptr;
}

TEST_F(WindowTest, DvwindowOpensItsSampleDictionaryInAWindowOnDoubleClick)
{
    windowtest::startOnce();
    auto *x = static_cast<t_object *>(object_new(S("box"), S("dvwindow")));
    ASSERT_NE(x, nullptr);
    object_method(x, S("dblclick"));
    kiv::KivTopLevelWindow *w = nullptr;
    // The lambda also stores the window in `w`, which is why the assignment stands inside the
    // condition.
    ASSERT_TRUE(h.pumpUntil([&] { return (w = windowNamed("Dictionary")) != nullptr; }));
    EXPECT_EQ(w->getScreenBounds(), juce::Rectangle<int>(200, 200, 600, 400));
    t_object *view = w->owner;
    // The window's owner is the patcher view; the dictionary box is the first object of that
    // view's patcher.
    t_object *dvbox = jpatcher_get_firstobject(patcherview_get_patcher(view));
    ASSERT_NE(dvbox, nullptr);
    DictionaryViewComponent *tree = treeOf(view, dvbox);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getWidth(), 600) << "the box fills the window";
    EXPECT_EQ(tree->getHeight(), 400);
    // Shows the two forms of an array: plain values such as "bruno" are joined in one leaf, while
    // "exciting", which holds a dictionary, becomes a branch with its count and items numbered
    // from 1.
    const std::vector<std::string> want = {
        "orphan: billy", "height: 45", "food >", "  breakfast: eggs", "  calories: 100", "  quality: poor",
        "  lunch >", "    special: waffles", "    ismainmeal: 0", "    hockey >", "      slapshot: 100",
        "      exciting (2) >", "        1 >", "          battleship: fever", "        2: 38",
        "    bruno: 1 foo 66.5 -1", "  dinner: rice", "sports: 19"};
    EXPECT_EQ(itemsOf(tree), want);

    object_method(x, S("dblclick"));
    h.pump(30);
    // The same pointer shows that the second double-click reused the window and didn't open
    // another one.
    EXPECT_EQ(windowNamed("Dictionary"), w) << "the same window, brought to the front";
    object_free(x);
    EXPECT_TRUE(h.pumpUntil([] { return windowNamed("Dictionary") == nullptr; })) << "its window goes with it";
}

TEST_F(WindowTest, DvwindowReadsAFileForItsNextWindowAndRemembersWhereTheWindowWas)
{
    windowtest::startOnce();
    jsonreader_initclass(); // the application's start-up makes the reader
    // A JSON file found on the search path by name.
    const std::string dir = kivtest::tempHome() + "/dvwindow_files";
    kivtest::writeFile(dir + "/dvwindow_read.json", R"({"from":"file","list":[4,5]})");
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    // Built after the folder is added and the file written, so that the file can be found by its
    // bare name.
    path_buildcache();
    auto *x = static_cast<t_object *>(object_new(S("box"), S("dvwindow")));
    ASSERT_NE(x, nullptr);
    // Both reads come before the window exists. The window then shows the first file's content, so
    // the failed read neither emptied nor replaced it.
    object_method(x, S("read"), S("dvwindow_read.json"));
    object_method(x, S("read"), S("dvwindow_no_such_file.json")); // changes nothing
    object_method(x, S("dblclick"));
    kiv::KivTopLevelWindow *w = nullptr;
    ASSERT_TRUE(h.pumpUntil([&] { return (w = windowNamed("Dictionary")) != nullptr; }));
    t_object *view = w->owner;
    t_object *dvbox = jpatcher_get_firstobject(patcherview_get_patcher(view));
    EXPECT_EQ(itemsOf(treeOf(view, dvbox)), (std::vector<std::string>{"from: file", "list: 4 5"}));

    // A new place for the window: the box follows, and the next window opens there.
    double r[4] = {150, 120, 500, 300};
    // The values are left, top, width and height: the box must take the new width of 500, and the
    // reopened window must come up at (150, 120) with 500 x 300.
    object_attr_setdouble_array(view, S("rect"), 4, r);
    h.pump(30);
    EXPECT_EQ(treeOf(view, dvbox)->getWidth(), 500);
    // Closes the window as its close button would, while `x` lives on and can open another.
    w->closeButtonPressed();
    ASSERT_TRUE(h.pumpUntil([] { return windowNamed("Dictionary") == nullptr; }));
    h.pump(200); // the closed window's view goes from the low-priority queue
    object_method(x, S("dblclick"));
    ASSERT_TRUE(h.pumpUntil([&] { return (w = windowNamed("Dictionary")) != nullptr; }));
    EXPECT_EQ(w->getScreenBounds(), juce::Rectangle<int>(150, 120, 500, 300));
    object_free(x);
    EXPECT_TRUE(h.pumpUntil([] { return windowNamed("Dictionary") == nullptr; }));
    // Takes the folder off the search path again, so it doesn't affect name lookups in later tests
    // of the same process.
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
}

} // namespace

} // namespace KIV_TEST_UNIT
