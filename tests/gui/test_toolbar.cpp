// The patcher toolbar on the display, built from a toolbar of an interface
// definition whose commands go to a target object made here: item order and
// kinds, icons and text items, enabling by the target and by the window's
// activity, clicks, dials and the floating caption.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bars_harness.h"
#include "eventually.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/PatcherToolbarComponent.h"
#include "jpatcherlib/windows/ToolbarCaptionComponent.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jmenu.h"
#include "kiv/obj.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"

// Builds the toolbar from an embedded interface definition and shows it in a harness window.
// Clicks and drags enter through the harness and come out as commands to the Target object and as
// toolbarclick messages to the View object; both append to file-level lists that the tests read.
// Enabling runs the other way: the toolbar asks the Target through updatecommand, and the answer
// comes from g_enabled. The definition is read once per process, while the objects, the lists and
// the toolbar are fresh for each test.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using barstest::BarsTest;
using kiv::objsys::as_method;
using kiv::PatcherToolbarComponent;
using kiv::PatcherToolbarItemComponent;
using P = juce::Point<int>;

// Both toolbars draw on the same four commands: bt_ids mixes in "-" and "--" to test the item ids,
// and bt_bar holds commands only. The icon of bt_text names a file that must stay missing, since a
// test relies on the fallback to text.
const char *kInterface = R"({"interface": {
  "commands": [
    {"message": "bt_press", "label": "Press", "target": "barstarget", "icon": "tb_copy.svg", "caption": "Press it"},
    {"message": "bt_text", "label": "Words", "target": "barstarget", "icon": "no_such_icon.svg"},
    {"message": "bt_dial", "label": "Level", "target": "barstarget", "flags": 128, "caption": "Level",
     "icon": "tb_overdrive.svg"},
    {"message": "bt_off", "label": "Off", "target": "barstarget", "icon": "tb_paste.svg"}
  ],
  "toolbars": [
    {"id": "bt_ids", "commands": ["bt_press", "-", "bt_text", "--", "bt_dial"]},
    {"id": "bt_bar", "commands": ["bt_press", "bt_text", "bt_dial", "bt_off"]}
  ]
}})";

// The object the commands go to: answers enabling from a table and
// records what it receives.
struct Target {
    // The object header has to stay the first member, because the allocated object is handled
    // through a t_object pointer.
    t_object ob;
};
// Holds only the exceptions: a command with no entry here counts as enabled.
std::map<std::string, bool> g_enabled;
// One entry per command received: the message name, then the first argument if there is one, as in
// "bt_press 7".
std::vector<std::string> g_received;
// The dial command's state at the moment each bt_dial message arrived, oldest first.
std::vector<long> g_dialValues;

// Returns the enabled state as the method's result; the third argument is left untouched.
long target_updatecommand(Target *, symbol *name, long *)
{
    auto it = g_enabled.find(name->name);
    return it == g_enabled.end() ? 1 : it->second;
}

// One handler serves all four messages and tells them apart by the selector s. For the dial it
// reads the value from the looked-up command's state, not from argv, so the tests see what the
// command held when the message was sent.
void target_command(Target *, symbol *s, long argc, t_atom *argv)
{
    g_received.push_back(std::string(s->name) + (argc ? " " + std::to_string(atom_getlong(argv)) : ""));
    if (std::string(s->name) == "bt_dial")
        if (t_jcommand *c = jcommand_lookup(gensym("bt_dial")))
            g_dialValues.push_back(c->state);
}

// A view that answers what the toolbar asks of it.
struct View {
    t_object ob;
};
std::vector<std::string> g_viewClicks;

// Writes null explicitly, so the caller reads a definite "no window" and not whatever its variable
// held before.
void view_getwind(View *, t_object **out)
{
    if (out)
        *out = nullptr;
}
void view_getframecomponent(View *, juce::Component **out)
{
    if (out)
        *out = nullptr;
}
// A null item is logged as "?", so a click without an item fails the comparison in the test and
// does not crash.
void view_toolbarclick(View *, t_jtoolbaritem *item) { g_viewClicks.push_back(item ? item->name->name : "?"); }

// "view" gives a View; any other string gives a Target. Both classes are registered on the first
// call, whichever is asked for, and the static locals keep that from happening twice in one
// process.
t_object *makeObject(const char *cls)
{
    static t_class *target = [] {
        t_class *c = class_new("barstest_target", nullptr, nullptr, sizeof(Target), nullptr, 0);
        class_addmethod(c, as_method(target_updatecommand), "updatecommand", A_CANT, 0);
        // A_GIMME hands the handler the selector and the raw arguments, which is what lets the
        // four names share target_command.
        for (const char *m : {"bt_press", "bt_text", "bt_dial", "bt_off"})
            class_addmethod(c, as_method(target_command), m, A_GIMME, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    static t_class *view = [] {
        t_class *c = class_new("barstest_view", nullptr, nullptr, sizeof(View), nullptr, 0);
        class_addmethod(c, as_method(view_getwind), "getwind", A_CANT, 0);
        class_addmethod(c, as_method(view_getframecomponent), "getframecomponent", A_CANT, 0);
        class_addmethod(c, as_method(view_toolbarclick), "toolbarclick", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return static_cast<t_object *>(object_alloc(std::string(cls) == "view" ? view : target));
}

// The result of the single run is kept, so a definition that fails to parse fails this assertion
// in each later test as well, without being parsed again.
void readInterfaceOnce()
{
    static bool done = [] {
        jmenu_init();
        t_dictionary *d = nullptr;
        if (dictobj_dictionaryfromstring(&d, kInterface, 1, nullptr) != 0 || !d)
            return false;
        t_object *interface = nullptr;
        // The definition is wrapped in an outer dictionary; the menu code is given the inner
        // "interface" one.
        dictionary_getdictionary(d, gensym("interface"), &interface);
        jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(interface));
        // The shipped icons are found on the search path.
        path_build(path_getlist(PATHLIST_SEARCH),
                   kivtest::pathIdOf(std::string(KIV_TEST_SOURCE_DIR) + "/resources/interfaces"), 0);
        // The folder has to be on the search path before the cache is built, or the cache would
        // not cover the icons.
        if (!path_getcache())
            path_buildcache();
        return true;
    }();
    ASSERT_TRUE(done);
}

struct Toolbar : BarsTest {
    t_object *target = nullptr, *view = nullptr;
    std::unique_ptr<PatcherToolbarComponent> toolbar;

    void SetUp() override
    {
        BarsTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before anything is built.
        if (IsSkipped())
            return;
        readInterfaceOnce();
        target = makeObject("target");
        view = makeObject("view");
        // The definition names its target "barstarget"; binding the object to that symbol is what
        // lets the commands find it.
        gensym("barstarget")->thing = target;
        g_enabled.clear();
        g_received.clear();
        g_dialValues.clear();
        g_viewClicks.clear();
    }
    void TearDown() override
    {
        BarsTest::TearDown();
        // The toolbar was built on the view, so it goes before the view is freed. The symbol is
        // unbound before the target is freed, so it never points to a dead object. The null checks
        // matter after a skip, when neither object was made.
        toolbar.reset();
        gensym("barstarget")->thing = nullptr;
        if (target)
            object_free(target);
        if (view)
            object_free(view);
    }
    // The window is 80 high, which leaves room under the toolbar for the tests to move the mouse
    // off it while staying in the window.
    bool showBar(const char *id, bool active = true)
    {
        toolbar = std::make_unique<PatcherToolbarComponent>(view, gensym(id));
        toolbar->setSize(400, PatcherToolbarComponent::depth);
        return h.show(*toolbar, {100, 300, 400, 80}, active);
    }
    PatcherToolbarItemComponent *item(const char *name) { return toolbar->getToolbarItemComponent(gensym(name)); }
    // The name must belong to the toolbar being shown, as the item is used unchecked. The result
    // is in toolbar coordinates, which the tests pass to the harness as they are.
    juce::Rectangle<int> boundsOf(const char *name) { return item(name)->getBoundsInParent(); }
    void repaintNow()
    {
        toolbar->repaint();
        h.pump(30);
        h.holder->getPeer()->performAnyPendingRepaintsNow();
        h.pump(30);
    }
};

TEST_F(Toolbar, ItemIdsFollowTheDefinitionWithSeparatorsAndSpacers)
{
    ASSERT_TRUE(showBar("bt_ids"));
    juce::Array<int> defaults, all;
    toolbar->getFactory()->getDefaultItemSet(defaults);
    toolbar->getFactory()->getAllToolbarItemIds(all);
    // A command's id is its one-based place in the definition, with separators counted: bt_press
    // is 1, bt_text 3 and bt_dial 5. "-" and "--" take JUCE's fixed ids for a separator bar (-1)
    // and a flexible spacer (-3). The full list puts the commands first.
    EXPECT_EQ(defaults, juce::Array<int>({1, -1, 3, -3, 5}));
    EXPECT_EQ(all, juce::Array<int>({1, 3, 5, -1, -3}));
    EXPECT_EQ(toolbar->getNumItems(), 5);

    // An id naming no toolbar gives an empty one.
    PatcherToolbarComponent none(view, gensym("no_such_toolbar"));
    EXPECT_EQ(none.getNumItems(), 0);
}

TEST_F(Toolbar, IconsAreSquaresAndAMissingIconShowsItsNameAsWideAsTheText)
{
    ASSERT_TRUE(showBar("bt_bar"));
    EXPECT_EQ(boundsOf("bt_press").getWidth(), 26);
    EXPECT_EQ(boundsOf("bt_dial").getWidth(), 26);
    // The expected width is measured with the same kind of font, not written as a number, because
    // the default sans serif differs between machines.
    const juce::Font font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    EXPECT_EQ(boundsOf("bt_text").getWidth(), font.getStringWidth("no_such_icon.svg"));
    EXPECT_EQ(item("bt_dial")->getKind(), PatcherToolbarItemComponent::dial);
    EXPECT_EQ(item("bt_press")->getKind(), PatcherToolbarItemComponent::button);
    // The copy icon's dark strokes and the text item's letters are on the screen.
    EXPECT_TRUE(canvastest::eventually([&] { return h.ink(boundsOf("bt_press").reduced(2)) > 12; }));
    EXPECT_TRUE(canvastest::eventually([&] { return h.ink(boundsOf("bt_text").reduced(0, 4)) > 12; }));
}

TEST_F(Toolbar, TheTargetEnablesItemsOfTheActiveWindowOnly)
{
    g_enabled["bt_off"] = false;
    ASSERT_TRUE(showBar("bt_bar"));
    toolbar->updateToolbar();
    repaintNow();
    EXPECT_TRUE(item("bt_press")->isEnabled());
    EXPECT_FALSE(item("bt_off")->isEnabled());
    // A disabled icon is faded: no dark strokes left.
    EXPECT_TRUE(canvastest::eventually([&] { return h.ink(boundsOf("bt_press").reduced(2)) > 12; }));
    EXPECT_TRUE(canvastest::eventually([&] { return h.ink(boundsOf("bt_off").reduced(2)) == 0; }));

    // The refresh timer follows the enabler while the window is active.
    g_enabled["bt_off"] = true;
    EXPECT_TRUE(h.pumpUntil([&] { return item("bt_off")->isEnabled(); }));
}

TEST_F(Toolbar, ABackgroundWindowEnablesItsItemsOnlyWhileTheMouseIsOverTheToolbar)
{
    // g_enabled is empty here, so the target allows each item; any disabling seen below comes from
    // the window's activity. The second window starts at x 600, clear of this one, which ends at
    // 500, so the mouse can still reach the items.
    ASSERT_TRUE(showBar("bt_bar"));
    // Another window takes the front.
    barstest::Holder front({600, 100, 200, 100});
    front.addToDesktop(0);
    front.setVisible(true);
    front.toFront(true);
    ASSERT_TRUE(h.pumpUntil([&] { return front.isActiveWindow(); }));
    EXPECT_FALSE(h.holder->isActiveWindow());
    // The refresh timer or the next paint sees the window go to the back.
    EXPECT_TRUE(h.pumpUntil([&] { return !item("bt_press")->isEnabled(); }));
    h.mouseMove(boundsOf("bt_press").getCentre());
    EXPECT_TRUE(h.pumpUntil([&] { return toolbar->isMouseInsideToolbar() && item("bt_press")->isEnabled(); }))
        << toolbar->isMouseInsideToolbar();
    h.mouseMove({200, 60}); // below the toolbar, still in the window
    EXPECT_TRUE(h.pumpUntil([&] { return !toolbar->isMouseInsideToolbar() && !item("bt_press")->isEnabled(); }))
        << toolbar->isMouseInsideToolbar();
}

TEST_F(Toolbar, AClickSendsTheCommandOnceAndTellsTheView)
{
    ASSERT_TRUE(showBar("bt_bar"));
    const P at = boundsOf("bt_press").getCentre();
    h.mouseDown(at);
    h.mouseUp(at);
    h.pump(30);
    t_jcommand *c = jcommand_lookup(gensym("bt_press"));
    ASSERT_NE(c, nullptr);
    // Comparing the whole list also catches a second send. The argument is the command's id,
    // looked up because it is assigned at run time.
    EXPECT_EQ(g_received, (std::vector<std::string>{"bt_press " + std::to_string(c->id)}));
    EXPECT_EQ(g_viewClicks, (std::vector<std::string>{"bt_press"}));

    // A disabled item takes no click.
    g_received.clear();
    g_enabled["bt_off"] = false;
    // Applies the new answer at once, so the click does not depend on when the refresh timer next
    // runs.
    toolbar->updateToolbar();
    const P off = boundsOf("bt_off").getCentre();
    h.mouseDown(off);
    h.mouseUp(off);
    h.pump(30);
    EXPECT_TRUE(g_received.empty());
}

TEST_F(Toolbar, DialsTurnWithinZeroTo127AndADisabledDialStays)
{
    ASSERT_TRUE(showBar("bt_bar"));
    PatcherToolbarItemComponent *dial = item("bt_dial");
    const P at = boundsOf("bt_dial").getCentre();
    // The cases run in order on one dial, each starting from the state the last one left. Up 200
    // exceeds the range and stops at 127; down 40 gives 127 - 40 = 87, one step per pixel; down
    // 300 stops at 0, where the disabled dial must stay.
    struct Case {
        const char *what;
        bool enabled;
        int dy;
        long expected;
    } cases[] = {
        {"up 200 stops at 127", true, -200, 127},
        {"down 40", true, 40, 87},
        {"down 300 stops at 0", true, 300, 0},
        {"disabled", false, -50, 0},
    };
    for (const Case &c : cases) {
        g_enabled["bt_dial"] = c.enabled;
        // Cleared for each case, so that back() is a value from this drag and an empty list proves
        // that the disabled dial sent nothing.
        g_dialValues.clear();
        h.mouseDown(at);
        // In steps, as a mouse moves.
        const int steps = 10;
        // Multiplying before dividing keeps the steps even and lands exactly on dy: for 40 the
        // offsets are 4, 8, up to 40.
        for (int i = 1; i <= steps; ++i)
            h.mouseDrag(at + P(0, c.dy * i / steps));
        h.mouseUp(at + P(0, c.dy));
        h.pump(30);
        EXPECT_EQ(dial->getState(), c.expected) << c.what;
        if (c.enabled) {
            ASSERT_FALSE(g_dialValues.empty()) << c.what;
            EXPECT_EQ(g_dialValues.back(), c.expected) << c.what;
        } else {
            EXPECT_TRUE(g_dialValues.empty()) << c.what;
        }
    }
    // The pointer went back to where the press began.
    EXPECT_EQ(juce::Desktop::getMousePosition(), h.holder->localPointToGlobal(at));
}

TEST_F(Toolbar, PointingAtAnItemShowsItsCaptionBelowTheToolbar)
{
    ASSERT_TRUE(showBar("bt_bar"));
    const auto b = boundsOf("bt_press");
    h.mouseMove(b.getCentre());
    h.pump(30);
    kiv::ToolbarCaptionComponent *caption = item("bt_press")->getCaptionComponent();
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->getText(), "Press it");
    EXPECT_TRUE(caption->isOnDesktop());
    const auto screen = caption->getScreenBounds();
    const auto toolbarScreen = toolbar->getScreenBounds();
    // 3 pixels below the toolbar's bottom, then 2 more; centred on the item.
    EXPECT_EQ(screen.getY(), toolbarScreen.getBottom() + 3 + 2);
    EXPECT_NEAR(screen.getCentreX(), toolbar->localPointToGlobal(b.getCentre()).x, 3);
    // Its dark label is on the screen.
    const auto label = [&] { return (screenPixel(screen.getX() + 2, screen.getCentreY()) >> 16) & 255; };
    // The wait's own result is dropped; the check after it reads the pixel again, so a failure
    // reports the actual red value.
    canvastest::eventually([&] { return label() < 100; });
    EXPECT_LT(label(), 100);

    h.mouseMove({200, 60});
    h.pump(30);
    EXPECT_EQ(item("bt_press")->getCaptionComponent(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
