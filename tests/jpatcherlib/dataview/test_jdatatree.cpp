// Data trees without a display: items and their tree items, the callbacks
// an item asks while it is painted or used, and the "jdatatreetest" box
// walking a folder tree (links to folders are not followed) in a view that
// only keeps the component it is given.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/jdatatree_private.h"
#include "kiv/jdatatree.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using kiv::datatree::DataTreeComponent;
using kiv::datatree::DataTreeItemComponent;
using kiv::objsys::as_method;

// Symbols are interned: the same text gives the same pointer, so the tests compare names with a
// plain EXPECT_EQ.
symbol *K(const char *s) { return gensym(s); }

// A patcher view that keeps what it is given to show, for the test to delete.
struct FakeView {
    t_object ob;
};
// One list for the whole program, holding raw pointers that TearDown deletes. A test that deletes
// a component itself must also take it out of here, or it would be deleted twice.
std::vector<juce::Component *> &shown()
{
    static std::vector<juce::Component *> s;
    return s;
}
// The component is only recorded, never given a parent or a window, which is why the tests size it
// and paint its items by hand.
void fakeview_setcontained(FakeView *, t_object *, juce::Component *c) { shown().push_back(c); }

// The class is registered on the first call and reused after that. Its method takes raw pointers,
// hence A_CANT: it can't be called with atoms.
t_object *newView()
{
    static t_class *c = nullptr;
    if (!c) {
        c = class_new("dttest_view", nullptr, nullptr, sizeof(FakeView), nullptr, 0);
        class_addmethod(c, as_method(fakeview_setcontained), "setcontainedcomponent", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
    }
    return static_cast<t_object *>(object_alloc(c));
}

// The cast of a null item or of an item of another class gives null, so both come out as "?" and
// show up as a mismatch in a comparison instead of a crash.
std::string nameOf(juce::TreeViewItem *t)
{
    auto *c = dynamic_cast<DataTreeItemComponent *>(t);
    return c && c->name ? c->name->name : "?";
}

// Sorting makes the result independent of the order in which a folder happens to be read; pass
// false where the order of the children is itself under test. A null item gives an empty list, as
// the loop tests it first.
std::vector<std::string> childNames(juce::TreeViewItem *t, bool sorted = true)
{
    std::vector<std::string> out;
    for (int i = 0; t && i < t->getNumSubItems(); ++i)
        out.push_back(nameOf(t->getSubItem(i)));
    if (sorted)
        std::sort(out.begin(), out.end());
    return out;
}

// Looks at direct children only and returns null when none matches, so callers that use the result
// at once rely on the entry being there.
juce::TreeViewItem *child(juce::TreeViewItem *t, const std::string &name)
{
    for (int i = 0; t && i < t->getNumSubItems(); ++i)
        if (nameOf(t->getSubItem(i)) == name)
            return t->getSubItem(i);
    return nullptr;
}

// ---- a client of our own ----

struct Heard {
    // Callbacks in the order they came, as text such as "select i0 1", so that one comparison
    // checks the order, the item and the flag together.
    std::vector<std::string> calls;
    const char *text = nullptr; // what get-text answers (copied), or none
    t_jrgba colour{0, 0, 0, 1};
    int alignment = 1;
    // Each preset check is and-ed into this flag, so a single wrong preset leaves it false for the
    // rest of the test.
    bool presetsSeen = true;
};
// The callbacks are plain functions without access to the fixture, so they reach its record
// through this pointer. It is valid only between SetUp and TearDown.
Heard *g_heard = nullptr;

void my_gettext(t_jdatatree *, t_jdatatreeitem *, char **text, long *length)
{
    // What the item passes in is checked before the early return, so a callback that answers
    // nothing still checks it.
    g_heard->presetsSeen = g_heard->presetsSeen && *text == nullptr && *length == 0;
    if (!g_heard->text)
        return;
    // The buffer holds the final zero but the length doesn't count it: ten letters take 11 bytes
    // and report 10. The test keeps no pointer to the buffer, so it is handed over to the caller.
    const size_t n = std::strlen(g_heard->text);
    *text = reinterpret_cast<char *>(sysmem_newptr(long(n + 1)));
    std::memcpy(*text, g_heard->text, n + 1);
    *length = long(n);
}
void my_gettextcolor(t_jdatatree *, t_jdatatreeitem *, t_jrgba *c)
{
    // The preset is opaque black, the colour a name is drawn in when nobody answers.
    g_heard->presetsSeen = g_heard->presetsSeen && c->red == 0 && c->green == 0 && c->blue == 0 && c->alpha == 1;
    *c = g_heard->colour;
}
void my_gettextstyle(t_jdatatree *, t_jdatatreeitem *, int *style, int *alignment)
{
    // The style is checked but left as it came; only the alignment is answered.
    g_heard->presetsSeen = g_heard->presetsSeen && *style == 0 && *alignment == 1;
    *alignment = g_heard->alignment;
}
void my_paint(t_jdatatree *, t_jdatatreeitem *) { g_heard->calls.push_back("paint"); }
// std::to_string takes the char as a number, so a flag of 1 reads "1" and not a control character.
void my_select(t_jdatatree *, t_jdatatreeitem *item, char on)
{
    g_heard->calls.push_back(std::string("select ") + jdatatreeitem_getname(item)->name + " " + std::to_string(on));
}
void my_openclose(t_jdatatree *, t_jdatatreeitem *item, char open)
{
    g_heard->calls.push_back(std::string("open ") + jdatatreeitem_getname(item)->name + " " + std::to_string(open));
}

// Holds one view, at most one tree of the test's own and the patchers, and frees them in a fixed
// order. A test that frees the tree itself must set the pointer to null, or TearDown frees it
// again.
class DataTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // JUCE components need a message manager, and no running application makes one here.
        juce::MessageManager::getInstance();
        // A failure here keeps the test body from running, so the tests can count on the patcher
        // model.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jdatatree_initclass();
        g_heard = &heard;
        view = newView();
    }
    void TearDown() override
    {
        // Components go first, while the tree and the box their items call back to still exist.
        // The view goes after them, since tree and box were both given it.
        for (juce::Component *c : shown())
            delete c;
        shown().clear();
        if (tree)
            object_free(tree);
        patchers.freeAll();
        object_free(view);
        g_heard = nullptr;
    }
    // A tree of our own client shown in the view, with a root and n children.
    DataTreeComponent *showOwnTree(int n)
    {
        tree = jdatatree_new();
        jdatatree_setclient(tree, view);
        // The view is handed its component during this call, so the last one in the list is the
        // new one.
        jdatatree_patchervis(tree, view);
        auto *c = shown().empty() ? nullptr : dynamic_cast<DataTreeComponent *>(shown().back());
        if (!c)
            return nullptr;
        t_jdatatreeitem *root = jdatatreeitem_new(K("root"), nullptr);
        for (int i = 0; i < n; ++i)
            jdatatreeitem_addchild(root, jdatatreeitem_new(gensym(("i" + std::to_string(i)).c_str()), nullptr));
        // Comes after the component is made: on a tree without one, setting the root does nothing.
        jdatatree_setrootitem(tree, root);
        // Only an open item shows its children as rows: with n = 2 the view has three rows, and
        // one if the root stays closed.
        root->component->setOpen(true);
        // With no parent to lay it out, the component has no size until it is given one.
        c->setSize(200, 200);
        return c;
    }
    // The item painted alone on white: 200 x 20 pixels.
    static juce::Image paint(juce::TreeViewItem *t)
    {
        // The item is painted directly, not through its tree view, onto an opaque white ground: a
        // pixel that isn't white was drawn by the item.
        juce::Image img(juce::Image::RGB, 200, 20, true);
        juce::Graphics g(img);
        g.fillAll(juce::Colours::white);
        t->paintItem(g, 200, 20);
        return img;
    }
    // Pixels the predicate holds for.
    template <class F> static int count(const juce::Image &img, F f)
    {
        int n = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                n += f(img.getPixelAt(x, y)) ? 1 : 0;
        return n;
    }
    // Brightness is that of the strongest channel, so pure red counts as 1.0 and isn't dark. The
    // test of red text depends on that to tell it from the black name.
    static bool dark(juce::Colour c) { return c.getBrightness() < 0.5f; }

    Heard heard;
    t_object *view = nullptr;
    // Null whenever there is no tree left for TearDown to free.
    t_jdatatree *tree = nullptr;
    patcherprobe::Patchers patchers;
};

TEST_F(DataTree, ItemsKeepTheirPlaceAndGoWithTheirTreeItem)
{
    kivtest::PostCapture cap;
    t_jdatatreeitem *parent = jdatatreeitem_new(K("parent"), nullptr);
    // The item gives back the very address it was made with, so a local variable will do as data
    // here.
    int data = 7;
    t_jdatatreeitem *a = jdatatreeitem_new(K("a"), &data);
    t_jdatatreeitem *b = jdatatreeitem_new(K("b"), nullptr);
    t_jdatatreeitem *c = jdatatreeitem_new(K("c"), nullptr);
    EXPECT_EQ(jdatatreeitem_getname(a), K("a"));
    EXPECT_EQ(jdatatreeitem_getdata(a), &data);
    EXPECT_EQ(jdatatreeitem_getindex(a), -1) << "no parent yet";
    jdatatreeitem_addchild(parent, a);
    jdatatreeitem_addchild(parent, b);
    // Index 1 puts c between a and b. Adding a once more must not move it to the end, so the order
    // stays a, c, b.
    jdatatreeitem_addchild_atindex(parent, c, 1);
    jdatatreeitem_addchild(parent, a);
    EXPECT_EQ(childNames(parent->component, false), (std::vector<std::string>{"a", "c", "b"}))
        << "an item already placed is not added again";
    EXPECT_EQ(jdatatreeitem_getindex(b), 2);
    EXPECT_EQ(jdatatreeitem_getindex(parent), -1);

    // Three children make 0 to 2 the valid indexes; one above and one below are ignored without a
    // crash.
    jdatatreeitem_removechild_atindex(parent, 5);
    jdatatreeitem_removechild_atindex(parent, -1);
    EXPECT_EQ(parent->component->getNumSubItems(), 3);
    // Removing c also frees it, so c must not be used from here on. b moves from index 2 to 1.
    jdatatreeitem_removechild_atindex(parent, 1);
    EXPECT_EQ(childNames(parent->component, false), (std::vector<std::string>{"a", "b"}));
    // This line is posted when an item's object goes with its tree item, so counting the lines
    // counts the freed objects.
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"freeing jdatatreeitem (callback from Component)"});
    EXPECT_EQ(jdatatreeitem_getindex(b), 1);

    // The parent's tree item takes its sub-items, and their objects, with it.
    cap.clear();
    // Deleting the tree item is what frees the object, not the other way round. Three lines are
    // due: parent, a and b; c went earlier.
    delete parent->component;
    EXPECT_EQ(cap.texts().size(), 3u);
}

TEST_F(DataTree, TheRootIsSetOnlyWithAComponentAndForgottenWhenItGoes)
{
    tree = jdatatree_new();
    EXPECT_EQ(jdatatree_getclient(tree), nullptr);
    // Never attached to a tree, so nothing else will free it: the test deletes its tree item by
    // hand.
    t_jdatatreeitem *loose = jdatatreeitem_new(K("loose"), nullptr);
    jdatatree_setrootitem(tree, loose);
    EXPECT_EQ(jdatatree_getrootitem(tree), nullptr) << "nothing without a component";
    delete loose->component;
    object_free(tree);
    // Cleared before showOwnTree makes the next tree.
    tree = nullptr;

    DataTreeComponent *c = showOwnTree(2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(jdatatree_getclient(tree), view);
    t_jdatatreeitem *root = jdatatree_getrootitem(tree);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(c->getRootItem(), root->component);
    // The open root and its two children.
    EXPECT_EQ(c->getNumRowsInTree(), 3);
    jdatatree_setrootitemvisible(tree, 0);
    EXPECT_EQ(c->getNumRowsInTree(), 2) << "the children stay, at the top level";
    EXPECT_EQ(nameOf(c->getItemOnRow(0)), "i0");

    // Taking the root off the tree doesn't free it, so the same item can be set again below.
    jdatatree_setrootitem(tree, nullptr);
    EXPECT_EQ(jdatatree_getrootitem(tree), nullptr);
    EXPECT_EQ(c->getRootItem(), nullptr);
    jdatatree_setrootitem(tree, root);
    // The root's object freed another way: the tree hears it.
    object_free(root);
    EXPECT_EQ(jdatatree_getrootitem(tree), nullptr);
}

TEST_F(DataTree, PaintingAsksTheClientAndTintsOddAndSelectedRows)
{
    DataTreeComponent *c = showOwnTree(3);
    ASSERT_NE(c, nullptr);
    juce::TreeViewItem *root = c->getRootItem();
    // The root is row 0, so child 0 sits on row 1 and child 1 on row 2: the odd row is the child
    // with the even index.
    juce::TreeViewItem *even = root->getSubItem(1), *odd = root->getSubItem(0);
    ASSERT_EQ(odd->getRowNumberInTree(), 1);

    // Both tints are about half opaque (alpha 0x80). Over white, 0x80F0FFF0 takes red from 255 to
    // about 247 and leaves green at 255. A selected odd row gets both, the selection on top, so
    // the order of the overlays matters.
    struct Case {
        juce::TreeViewItem *item;
        bool selected;
        juce::Colour expected;
    } const cases[] = {
        {even, false, juce::Colours::white},
        {odd, false, juce::Colours::white.overlaidWith(juce::Colour(0x80F0FFF0))},
        {even, true, juce::Colours::white.overlaidWith(juce::Colour(0x80B0E0E6))},
        {odd, true,
         juce::Colours::white.overlaidWith(juce::Colour(0x80F0FFF0)).overlaidWith(juce::Colour(0x80B0E0E6))},
    };
    for (const Case &k : cases) {
        // The second argument deselects the other items first, so one case can't leave its tint to
        // the next.
        k.item->setSelected(k.selected, true);
        // Sampled near the right edge, clear of the short name at the left, so the pixel is
        // background only.
        const juce::Colour got = paint(k.item).getPixelAt(195, 10);
        SCOPED_TRACE(nameOf(k.item) + (k.selected ? " selected" : ""));
        // A difference of 2 leaves room for rounding when the colours are blended.
        EXPECT_NEAR(got.getRed(), k.expected.getRed(), 2);
        EXPECT_NEAR(got.getGreen(), k.expected.getGreen(), 2);
        EXPECT_NEAR(got.getBlue(), k.expected.getBlue(), 2);
    }
    // Ink is counted on a plain white row from here on, with no tint mixed in.
    even->setSelected(false, true);

    // Without callbacks the name shows in black; a text from the client
    // shows instead, in its colour and place.
    const int nameInk = count(paint(even), dark);
    EXPECT_GT(nameInk, 0);
    jdatatree_set_gettext_method(tree, my_gettext);
    jdatatree_set_gettextcolor_method(tree, my_gettextcolor);
    jdatatree_set_gettextstyle_method(tree, my_gettextstyle);
    heard.text = "WWWWWWWWWW";
    heard.colour = t_jrgba{1, 0, 0, 1};
    // Alignment 2 is checked as right-aligned below; 1 is the preset that draws at the left.
    heard.alignment = 2;
    const juce::Image red = paint(even);
    EXPECT_TRUE(heard.presetsSeen);
    // The limits take in the body of a red letter and leave out the white ground and the pale
    // pixels at its edges.
    const int redInk = count(red, [](juce::Colour p) { return p.getRed() > 200 && p.getGreen() < 120; });
    EXPECT_GT(redInk, 3 * nameInk) << "ten wide letters against a two-letter name";
    // No dark pixel means the name isn't drawn under the client's text.
    EXPECT_EQ(count(red, dark), 0);
    // Starts at the image width and drops to the smallest column with red in it. The ink count
    // above has already shown that there is some.
    int leftmost = 200;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 20; ++y)
            if (red.getPixelAt(x, y).getGreen() < 120)
                leftmost = std::min(leftmost, x);
    EXPECT_GT(leftmost, 60) << "right-aligned";
    // The callbacks stay set but answer with the presets, and the picture must then have exactly
    // as much ink as it had without them.
    heard.text = nullptr;
    heard.colour = t_jrgba{0, 0, 0, 1};
    heard.alignment = 1;
    EXPECT_EQ(count(paint(even), dark), nameInk) << "no text from the client: the name";

    // A paint callback leaves the item to it: nothing is drawn, not even a tint.
    jdatatree_set_paint_method(tree, my_paint);
    // An odd, selected row would otherwise get both tints, so a single pixel that isn't white
    // shows that the item still drew.
    odd->setSelected(true, true);
    EXPECT_EQ(count(paint(odd), [](juce::Colour p) { return p != juce::Colours::white; }), 0);
    // No select callback is set in this test, so a paint call is all that could land in the list.
    EXPECT_TRUE(heard.calls.empty()) << "the paint callback itself is never called";
}

TEST_F(DataTree, SelectionAndOpennessReachTheClientUntilTheTreeGoes)
{
    DataTreeComponent *c = showOwnTree(2);
    ASSERT_NE(c, nullptr);
    jdatatree_set_select_method(tree, my_select);
    jdatatree_set_openclose_method(tree, my_openclose);
    juce::TreeViewItem *i0 = c->getRootItem()->getSubItem(0);
    i0->setSelected(true, true);
    // The root was opened in showOwnTree before the callbacks were set, so closing it is the first
    // change the client hears of.
    c->getRootItem()->setOpen(false);
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"select i0 1", "open root 0"}));
    EXPECT_TRUE(c->getRootItem()->mightContainSubItems()) << "without the callback: has sub-items";
    EXPECT_FALSE(i0->mightContainSubItems());

    heard.calls.clear();
    // The component stays in the list and outlives the tree, and its items stay usable.
    object_free(tree);
    tree = nullptr;
    // Both calls undo the state set above. They are real changes, which would be reported if the
    // tree were still there.
    i0->setSelected(false, true);
    c->getRootItem()->setOpen(true);
    c->repaint();
    EXPECT_TRUE(heard.calls.empty()) << "a component outliving its tree calls nobody";
}

// A folder tree: a link to its own top folder, one to a folder beside it,
// hidden entries and a folder holding only hidden ones.
class FolderTree : public DataTree {
protected:
    void SetUp() override
    {
        DataTree::SetUp();
        top = kivtest::tempHome() + "/treetop";
        // Clears what an earlier run left, since making a link that already exists would fail.
        // Links are removed as links, so the folder beside this one isn't touched.
        fs::remove_all(top);
        kivtest::writeFile(top + "/a/a1.txt", "x");
        kivtest::writeFile(top + "/a/.hidden", "x");
        kivtest::writeFile(top + "/b.txt", "x");
        kivtest::writeFile(top + "/.dot", "x");
        kivtest::writeFile(top + "/onlydots/.x", "x");
        kivtest::writeFile(top + "/../elsewhere/e.txt", "x");
        // Leads back to the top, so a walk that followed it would never end.
        fs::create_directory_symlink(top, top + "/a/up");
        // Its target exists and holds a file, so a missing "beside" entry is down to the link and
        // not to an empty folder.
        fs::create_directory_symlink(top + "/../elsewhere", top + "/beside");
        // A link to a file, unlike one to a folder, is listed as an entry.
        fs::create_symlink(top + "/b.txt", top + "/blink.txt");
        // A box is made with its patcher's folder as the default path.
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
        // Must be set between loading the patcher and making the box, because the box takes its
        // folder at that moment.
        reinterpret_cast<t_jpatcher *>(p)->pathid = kivtest::pathIdOf(top);
        box = newobject_sprintf(p, "@kivclass jdatatreetest @patching_rect 0 0 200 200");
        ASSERT_NE(box, nullptr);
    }
    DataTreeComponent *show()
    {
        // Every call makes another component, even for the same view, and the newest is at the end
        // of the list.
        object_method(box, K("newpatcherview"), view);
        return shown().empty() ? nullptr : dynamic_cast<DataTreeComponent *>(shown().back());
    }
    std::string top;
    // Both belong to the patchers: freeAll frees the patcher and its box with it, so TearDown
    // needs no step for them.
    t_object *p = nullptr, *box = nullptr;
};

TEST_F(FolderTree, TheBoxShowsTheFoldersUnderTheDefaultPathWithoutFollowingLinkedFolders)
{
    kivtest::PostCapture cap;
    DataTreeComponent *c = show();
    ASSERT_NE(c, nullptr);
    juce::TreeViewItem *root = c->getRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(nameOf(root), "treetop");
    // The linked folder "beside" is left out altogether, not shown as an empty entry.
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"a", "b.txt", "blink.txt", "onlydots"}));
    EXPECT_EQ(childNames(child(root, "a")), std::vector<std::string>{"a1.txt"});
    EXPECT_TRUE(childNames(child(root, "onlydots")).empty());

    // The box's callbacks: sub-items from the folder itself, a line for each.
    cap.clear();
    EXPECT_TRUE(child(root, "a")->mightContainSubItems());
    EXPECT_FALSE(child(root, "onlydots")->mightContainSubItems()) << "only hidden entries";
    EXPECT_FALSE(child(root, "b.txt")->mightContainSubItems());
    child(root, "a")->setSelected(true, true);
    root->setOpen(true);
    // The exact list also shows that each question brings a single line, and that they come in the
    // order of the calls.
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"jdatatreetest: subitem callback for a",
                                                     "jdatatreetest: subitem callback for onlydots",
                                                     "jdatatreetest: subitem callback for b.txt",
                                                     "jdatatreetest: select callback for a (1)",
                                                     "jdatatreetest: openclose callback for treetop (1)"}));

    t_atom off;
    atom_setlong(&off, 0);
    object_method_typed(box, K("showroot"), 1, &off, nullptr);
    EXPECT_FALSE(c->isRootItemVisible());
    // The entries a, b.txt, blink.txt and onlydots; "a" is closed, so a1.txt takes no row.
    EXPECT_EQ(c->getNumRowsInTree(), 4) << "the top folder's entries at the top level";

    // The view goes: each item's entry is freed as its object goes.
    cap.clear();
    // The box lets go of the view before its component is deleted, and the list is emptied so that
    // TearDown doesn't delete it again.
    object_method(box, K("freepatcherview"), view);
    delete c;
    shown().clear();
    long freed = 0;
    // A match at position 0 means the line starts with these words; each such line adds 1.
    for (const std::string &t : cap.texts())
        freed += t.rfind("jdatatreetest: free called for ", 0) == 0;
    EXPECT_EQ(freed, 6) << "the top folder, a, a1.txt, b.txt, blink.txt and onlydots";
}

TEST_F(FolderTree, AnotherViewGetsItsOwnItemsAndTheBoxMayGoFirst)
{
    DataTreeComponent *first = show();
    DataTreeComponent *second = show();
    ASSERT_TRUE(first && second && first != second);
    // The message names the view both components were made for, yet the second one's items must go
    // on working.
    object_method(box, K("freepatcherview"), view);
    delete first;
    // The first component was pushed first, so it is the front entry that goes; the second stays
    // listed.
    shown().erase(shown().begin());
    // The second view's items still reach the box with entries of their own.
    kivtest::PostCapture cap;
    EXPECT_TRUE(child(second->getRootItem(), "a")->mightContainSubItems());
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"jdatatreetest: subitem callback for a"});

    // Freed before its view's component, the box hears nothing more.
    patchers.freeAll();
    cap.clear();
    // Would have brought a select line while the box lived. The loop below allows only the lines
    // of the items being freed.
    child(second->getRootItem(), "a")->setSelected(true, true);
    delete second;
    shown().clear();
    for (const std::string &t : cap.texts())
        EXPECT_EQ(t, "freeing jdatatreeitem (callback from Component)");
}

} // namespace

} // namespace KIV_TEST_UNIT
