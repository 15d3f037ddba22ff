// The object explorer in a patcher window's drawer, by icon: the count
// label follows the search field ("m": one icon, "TRO": none) and the
// categories that are open; a clicked icon shows its catalogue text in the
// details; switching between the icon and name views keeps the search and
// its count.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/documentation/HypertextComponent.h"
#include "jpatcherlib/documentation/MarkupComponent.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/palette/IconPalette.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/iconpalette.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using windowtest::WindowHarness;

// Drives an explorer that lives in a patcher window's drawer and reads its state back from the
// boxes of the explorer's own patcher. The fixture loads a small catalogue from a temporary
// folder, and open() then brings up the window and fills the pointers that the other helpers need,
// so it comes first in each test. Input arrives as object messages, commands or mouse events, and
// settle() lets the message loop and the painting catch up before anything is checked. The view
// preference and the open categories carry over between tests, so SetUp and TearDown put them
// back.
symbol *K(const char *s) { return gensym(s); }

// The window's own patcher is empty; the boxes the tests look for belong to the explorer's
// patcher.
const char *kPlain = R"({"patcher":{"fileversion":1,"rect":[100,100,300,300],"boxes":[],"lines":[]}})";

// Seven entries in five categories: one "m" name, nothing holding "tro".
const char *kCatalogue = R"({
  "mix": {"category": ["Basic"], "digest": "mixes two signals"},
  "line": {"category": ["Basic"], "digest": "ramps"},
  "newobj": {"category": ["Basic"], "digest": "Make an object"},
  "hux.osc": {"category": ["Hux Sources"]},
  "hux.gain": {"category": ["Hux Sources"]},
  "rvx.grab": {"category": ["Ravlix"]},
  "slider": {"palette": {"category": ["Sliders"], "caption": "Slider"}}
})";

struct ExplorerIcons : windowtest::WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base class returns only from the base's SetUp, so it has to be checked
        // again here.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        jsonreader_initclass();
        m_obj_init();
        drawercontroller_initclass();
        object_free(object_new(CLASS_BOX, K("explorer"))); // defines the preferences
        // Comes after the explorer above has defined the preference. 1 is the icon view, 2 the
        // name view.
        preferences_setlong("explorer_tab", 1);
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // literal.
        char tmpl[] = "/tmp/kivexplorericonsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", kCatalogue);
        kiv::objdata::unload();
        ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"), {}), 0);
    }
    // GoogleTest runs this even after SetUp failed or skipped, so patcher may still be null here.
    void TearDown() override
    {
        // Which categories are open is kept for the next palette: all of them.
        if (t_object *list = patcher ? one("iconpalette") : nullptr)
            object_method(jbox_get_object(list), K("disclosecategory"), K(""));
        // The window closes before the catalogue it displays is unloaded, and the pumping lets
        // messages left by the close run.
        h.close();
        h.pump(30);
        preferences_setlong("explorer_tab", 2);
        kiv::objdata::unload();
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the teardown.
        fs::remove_all(root, ec);
        WindowTest::TearDown();
    }
    // Clicks the drawer's Explorer tab, then follows the controller's active view to its owner,
    // the explorer, and to the patcher with the explorer's boxes.
    void open()
    {
        // At 400 the row of tags does not wrap, which the y of 48 checked in the last test depends
        // on.
        drawercontroller_setwidth(400);
        ASSERT_TRUE(h.open(kPlain));
        auto *frame = dynamic_cast<kiv::PatcherFrameComponent *>(frameComponent());
        ASSERT_NE(frame, nullptr);
        t_object *controller = static_cast<t_object *>(object_attr_getobj(h.view, K("drawercontroller")));
        drawercontroller_clicked(controller, K("Explorer"));
        // The drawer slides open over several turns of the message loop; positions are only worth
        // reading once it rests.
        ASSERT_TRUE(WindowHarness::pumpUntil([frame] { return !frame->isAnimating(); }));
        view = static_cast<t_object *>(object_attr_getobj(controller, K("activeview")));
        ASSERT_NE(view, nullptr);
        explorer = static_cast<t_object *>(object_attr_getobj(view, K("owner")));
        ASSERT_NE(explorer, nullptr);
        patcher = static_cast<t_object *>(object_attr_getobj(view, K("patcher")));
        settle();
    }
    juce::Component *frameComponent()
    {
        juce::Component *c = nullptr;
        object_method(h.view, K("getframecomponent"), &c);
        return c;
    }
    void settle()
    {
        h.pump(30);
        h.flushPaint();
    }
    // Returns the first box of the class, or null if there is none or open() has not run. Symbols
    // are unique per name, so comparing pointers is enough. The result is the box; messages and
    // attributes go to its jbox_get_object().
    t_object *one(const char *cls)
    {
        for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b))
            if (object_classname(jbox_get_object(b)) == K(cls))
                return b;
        return nullptr;
    }
    // The count label's text: the label that is neither "Category" nor "Show".
    std::string count()
    {
        for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
            if (object_classname(jbox_get_object(b)) != K("comment"))
                continue;
            long ac = 0;
            t_atom *av = nullptr;
            if (object_attr_getvalueof(jbox_get_object(b), K("text"), &ac, &av) != 0)
                continue;
            std::string text;
            // Joins the atoms with single spaces: the number 7 followed by the symbol Items reads
            // "7 Items".
            for (long i = 0; i < ac; ++i)
                text += (i ? " " : "") + std::string(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name
                                                                                 : std::to_string(atom_getlong(av + i)));
            // The attribute call allocated the atoms for the caller, so they are freed before
            // either way out of this pass.
            sysmem_freeptr(av);
            if (text != "Category" && text != "Show")
                return text;
        }
        return "?";
    }
    // Sends one key message per character, adding to what the field already holds; an empty string
    // only settles.
    void type(const std::string &keys)
    {
        t_object *search = jbox_get_object(one("searchentry"));
        for (char k : keys)
            object_method(search, K("key"), view, long(k), 0L, long(k));
        settle();
    }
    void clearSearch()
    {
        const long escape = -3; // the key code of Escape
        object_method(jbox_get_object(one("searchentry")), K("key"), view, escape, 0L, 0L);
        settle();
    }
    void command(const char *name)
    {
        object_handlecommand(explorer, K(name), 0, nullptr, nullptr);
        settle();
    }

    // Rebuilds the text from the markup component's laid-out tokens, with newline tokens as "\n",
    // so the result is what is displayed and not its markup source. Gives "?" when there is no
    // such component or no layout yet.
    std::string details()
    {
        juce::Component *c = nullptr;
        object_method(view, K("getcontainedcomponent"), jbox_get_object(one("markup")), &c);
        auto *m = dynamic_cast<kiv::MarkupComponent *>(c);
        if (!m || !m->getLayout())
            return "?";
        const kiv::TextLayout &layout = m->getLayout()->getTextLayout();
        juce::String text;
        for (int i = 0; i < layout.getTokenCount(); ++i)
            text += layout.getToken(i).newline ? juce::String("\n") : layout.getToken(i).text;
        return text.toStdString();
    }

    std::string root;
    // Set by open() and not freed by the fixture: view takes the keys, explorer the commands, and
    // patcher holds the boxes.
    t_object *view = nullptr, *explorer = nullptr, *patcher = nullptr;
};

TEST_F(ExplorerIcons, TheCountFollowsTheSearchFieldAndTheOpenCategories)
{
    open();
    ASSERT_NE(one("iconpalette"), nullptr) << "the icon view";
    EXPECT_EQ(one("obc"), nullptr);
    EXPECT_EQ(count(), "7 Items");
    struct Case {
        const char *typed;
        const char *count;
    };
    // "m" finds only "mix": a single letter leaves digests such as "ramps" out. "RAMP" finds
    // "line" through that digest, whatever the case.
    for (const Case c : {Case{"m", "1 Item"}, Case{"TRO", "0 Items"}, Case{"RAMP", "1 Item"}, Case{"", "7 Items"}}) {
        clearSearch();
        type(c.typed);
        EXPECT_EQ(count(), c.count) << "typed \"" << c.typed << "\"";
    }
    // Only the icons of open categories count.
    t_object *list = jbox_get_object(one("iconpalette"));
    // Leaves hux.osc and hux.gain, hence 2; the empty name further down opens every category
    // again.
    object_method(list, K("disclosecategory"), K("Hux Sources"));
    settle();
    EXPECT_EQ(count(), "2 Items");
    object_method(list, K("disclosecategory"), K(""));
    settle();
    EXPECT_EQ(count(), "7 Items");
}

TEST_F(ExplorerIcons, AClickedIconShowsItsCatalogueText)
{
    open();
    juce::Component *c = nullptr;
    object_method(view, K("getcontainedcomponent"), jbox_get_object(one("iconpalette")), &c);
    auto *palette = dynamic_cast<kiv::iconpalette::IconPaletteComponent *>(c);
    ASSERT_NE(palette, nullptr);
    // "newobj" in the first category, clicked through the window.
    kiv::iconpalette::PaletteItem *basic = palette->paletteItems().at(0);
    // Looks the icon up by its action, so the test does not depend on the order within the
    // category.
    int i = 0;
    while (i < basic->iconCount() && basic->iconAt(i).action != "newobj")
        ++i;
    ASSERT_LT(i, basic->iconCount());
    const kiv::iconpalette::Grid grid = basic->grid();
    ASSERT_GT(grid.columns, 0);
    // Column is i modulo the columns, row is i divided by them: with 3 columns, icon 4 is in
    // column 1 of row 1. The point is half a cell across and a little below the cell's top.
    const juce::Point<double> cell((i % grid.columns) * palette->cellWidth() + palette->cellWidth() / 2.0,
                                   (i / grid.columns) * palette->cellHeight() + 0.11 * palette->cellHeight() + 10);
    // Goes from the item's place in the tree to the screen, then to the window, whose coordinates
    // sendAtWindow expects.
    const auto screen = palette->getTree()
                            .localPointToGlobal((basic->getItemPosition(true).getPosition().toDouble() + cell).toFloat())
                            .roundToInt();
    const juce::Point<float> at = (screen - h.window->getScreenPosition()).toFloat();
    // A move without buttons, a press and a release at the same point make up the click.
    h.sendAtWindow(at, {});
    h.sendAtWindow(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    h.sendAtWindow(at, {});
    settle();
    EXPECT_EQ(basic->selected(), i);
    EXPECT_EQ(details(), "newobj\n\nMake an object");
}

TEST_F(ExplorerIcons, SwitchingViewsKeepsTheSearchAndItsCount)
{
    open();
    type("m");
    ASSERT_EQ(count(), "1 Item");
    struct Case {
        const char *command, *shown, *gone;
        long tab;
    };
    // The order matters: the test starts with icons, and the last case must bring them back for
    // the checks after the loop.
    for (const Case c : {Case{"viewbyname", "obc", "iconpalette", 2}, Case{"viewbyicon", "iconpalette", "obc", 1}}) {
        command(c.command);
        EXPECT_NE(one(c.shown), nullptr) << c.command;
        EXPECT_EQ(one(c.gone), nullptr) << c.command;
        EXPECT_EQ(count(), "1 Item") << c.command;
        EXPECT_EQ(preferences_getlong("explorer_tab"), c.tab) << c.command;
        EXPECT_EQ(object_commandenabled(explorer, K("iconzoomin")), c.tab == 1 ? 1 : 0) << c.command;
    }
    // The icon list takes the list's place below the tags.
    t_rect r{};
    jbox_get_patching_rect(one("iconpalette"), &r);
    EXPECT_EQ(r.y, 48);
    // Zooming in grows the icons' cells and keeps the count.
    const t_atom_long before = object_attr_getlong(jbox_get_object(one("iconpalette")), K("xsize"));
    command("iconzoomin");
    EXPECT_GT(object_attr_getlong(jbox_get_object(one("iconpalette")), K("xsize")), before);
    EXPECT_EQ(count(), "1 Item");
    command("iconzoomout");
    EXPECT_EQ(object_attr_getlong(jbox_get_object(one("iconpalette")), K("xsize")), before);
    clearSearch();
    EXPECT_EQ(count(), "7 Items");
}

} // namespace

} // namespace KIV_TEST_UNIT
