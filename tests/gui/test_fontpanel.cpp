// The font panel on the screen: it follows the active patcher window and
// its selection, shows what is mixed, a real click on a family sets it on
// the selected boxes in one undo step, and it takes the window keys.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/fontpanel_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/cocoa_utils.h"
#include "kiv/dictionary.h"
#include "kiv/fontpanel.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/toolboxes.h"
#include "panel_keys.h"
#include "system/cocoa_utils_font_private.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;
symbol *S(const char *s) { return gensym(s); }

using guitest::xdotool;

using guitest::haveXdotool;

// The result is a run of JSON members without enclosing braces, so it is only valid spliced into a
// box's object. std::to_string prints six decimals: 12 becomes "fontsize":12.000000.
std::string comment(double size)
{
    return R"("text":"font","fontname":"Arial","fontface":0,"fontsize":)" + std::to_string(size);
}

// Fixture for the panel tests. The kiv object, the panel and the font glue are reached through
// globals that outlast one test, so TearDown puts each back before the window harness finishes.
struct FontPanelScreen : windowtest::WindowTest {
    t_object *kiv = nullptr;

    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested again
        // here. On this path kiv stays null, which TearDown allows for.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        toolboxes_initclass();
        // The symbol "kiv" holds the object once it is made, so a later test in the same process
        // takes the existing one instead of initialising twice.
        if (!S("kiv")->thing)
            m_obj_init();
        kiv = static_cast<t_object *>(S("kiv")->thing);
    }
    void TearDown() override
    {
        // The active window is cleared first, while the panel still exists, so that neither the
        // panel nor the next test is left with this test's window as the active one.
        if (kiv)
            object_attr_setobj(kiv, S("activewindow"), nullptr);
        // A test that was skipped or stopped early may have made no panel, hence the null check.
        if (t_object *x = kiv::fontpanel::instance())
            object_free(x);
        kiv::fontglue::reset();
        WindowHarness::pump(50);
        windowtest::WindowTest::TearDown();
    }
    // Sets the view's whole selection to the boxes with these ids. It replaces what was selected
    // rather than adding to it: after four boxes, select({"c4"}) leaves one target.
    void select(std::initializer_list<const char *> ids)
    {
        std::vector<t_atom> atoms;
        for (const char *id : ids) {
            t_atom a;
            atom_setobj(&a, h.box(id));
            atoms.push_back(a);
        }
        object_attr_setvalueof(h.view, S("selectedboxes"), long(atoms.size()), atoms.data());
    }
};

// Three boxes at size 12 and one at 10 share a family, so the family is uniform while the size is
// mixed. The boxes are selected before their window becomes active, which means the panel has to
// pick up a selection that already exists; the later calls to select cover changes made while it
// is active.
TEST_F(FontPanelScreen, ThePanelShowsTheSelectionAndARealClickSetsTheFamily)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({
        {"c1", 20, 20, 80, 20, comment(12), "comment"},
        {"c2", 20, 50, 80, 20, comment(12), "comment"},
        {"c3", 20, 80, 80, 20, comment(12), "comment"},
        {"c4", 20, 110, 80, 20, comment(10), "comment"},
    })));
    t_object *panel = fontpanel_getinstance();
    ASSERT_NE(panel, nullptr);
    select({"c1", "c2", "c3", "c4"});
    object_attr_setobj(kiv, S("activewindow"), h.windowObject);
    EXPECT_EQ(kiv::fontpanel::client(), h.view) << "the window's view is the client";
    ASSERT_EQ(kiv::fontpanel::targetCount(), 4);

    // The watch has to exist before "show", since it can only record windows created from then on.
    apptest::RootWatch watch;
    ASSERT_TRUE(watch.ok());
    object_method(panel, S("show"));
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return cocoa_utils_fontpanel_isvisible() != 0; }));
    juce::DocumentWindow *w = kiv::fontglue::window();
    ASSERT_NE(w, nullptr);
    // Made in one native window, shown at the panel's size.
    EXPECT_TRUE(windowtest::madeOnceAtItsSize(watch, *w));
    EXPECT_TRUE(w->isAlwaysOnTop()) << "a floating panel";
    // The selection reports 12 although c4 has 10, so its size alone does not reveal the mix; the
    // empty size text checked below does.
    EXPECT_EQ(kiv::fontglue::selection().name, "Arial");
    EXPECT_EQ(kiv::fontglue::selection().size, 12);
    EXPECT_EQ(kiv::fontglue::selection().multiple, 4);
    EXPECT_EQ(kiv::fontglue::shownFamily(), "Liberation Sans") << "Arial draws with it";
    EXPECT_EQ(kiv::fontglue::shownSize(), "") << "mixed sizes show no size";

    // A new selection in the view reaches the panel.
    select({"c4"});
    EXPECT_EQ(kiv::fontpanel::targetCount(), 1);
    EXPECT_EQ(kiv::fontglue::shownSize(), "10");
    select({"c1", "c2", "c3", "c4"});
    EXPECT_EQ(kiv::fontglue::shownSize(), "");

    // The checks above need no real pointer. Skipping only here lets them run, and fail, on a
    // machine without xdotool.
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    // An empty rectangle would still yield a centre point, and the click would then land on
    // something other than the row.
    const juce::Rectangle<int> row = kiv::fontglue::familyRowOnScreen("Liberation Mono");
    ASSERT_FALSE(row.isEmpty());
    // The panel is mapped and on top at the row before the pointer goes there.
    ASSERT_TRUE(WindowHarness::pumpUntil(
        [&] {
            juce::Component *at = juce::Desktop::getInstance().findComponentAt(row.getCentre());
            return at && w->isParentOf(at);
        }));
    // findComponentAt answers from JUCE's own component tree, which can be ahead of the X server,
    // so the window is also awaited on the real screen before a real click is sent.
    ASSERT_TRUE(canvastest::waitOnScreen(*w)) << "the panel is not on the screen";
    // With --sync, xdotool waits for the pointer to arrive before it goes on to the click in the
    // same command.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(row.getCentreX()), std::to_string(row.getCentreY()),
                         "click", "1"}));
    // The click comes back as an X event through the message loop, so the first box is polled. The
    // loop after it does not wait: once c1 has changed, the other three must have changed too.
    EXPECT_TRUE(WindowHarness::pumpUntil(
        [&] { return object_attr_getsym(h.box("c1"), S("fontname")) == S("Liberation Mono"); }));
    for (const char *id : {"c1", "c2", "c3", "c4"})
        EXPECT_EQ(object_attr_getsym(h.box(id), S("fontname")), S("Liberation Mono")) << id;
    EXPECT_EQ(object_attr_getfloat(h.box("c4"), S("fontsize")), 10) << "mixed sizes stay as they were";
    EXPECT_EQ(object_attr_getfloat(h.box("c1"), S("fontsize")), 12);
    EXPECT_STREQ(jpatchercontroller_topundoname(jpatcher_get_controller(h.patcher)), "changefont");
    EXPECT_EQ(dictionary_hasentry(fontpanel_getrecent(), S("Liberation Mono")), 1);

    object_method(panel, S("hide"));
    EXPECT_EQ(cocoa_utils_fontpanel_isvisible(), 0);
}

// The panel's size field (the one text field in it).
juce::TextEditor *sizeField(juce::Component &c)
{
    // Depth first, testing the component itself before its children and stopping at the first
    // match. Null means the subtree holds no text editor.
    if (auto *e = dynamic_cast<juce::TextEditor *>(&c))
        return e;
    for (juce::Component *child : c.getChildren())
        if (juce::TextEditor *e = sizeField(*child))
            return e;
    return nullptr;
}

// The window keys reach the panel as they reach every window, once it has
// the keyboard (brought to the front, as a window manager does, or by a
// click inside): Escape and Ctrl+W close it and leave the window behind, the
// menus' other keys run their commands.
TEST_F(FontPanelScreen, ThePanelTakesTheWindowKeysBeforeAndAfterAClickInside)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    panelkeys::install();
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"c1", 20, 20, 80, 20, comment(12), "comment"}})));
    object_attr_setobj(kiv, S("activewindow"), h.windowObject);
    t_object *panel = fontpanel_getinstance();
    ASSERT_NE(panel, nullptr);
    enum Into { Front, Family, Size };
    const struct {
        const char *key;
        Into into;
        bool closes; // else the menus' command runs
    } cases[] = {
        {"Escape", Front, true}, {"ctrl+w", Front, true}, {"Escape", Family, true},
        {"ctrl+w", Size, true},  {"Escape", Size, true},  {"ctrl+k", Family, false},
    };
    // Every round starts by showing the panel again, because the round before ended with it closed
    // by its key or hidden explicitly.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.into == Front ? "" : c.into == Family ? ", family list" : ", size field"));
        object_method(panel, S("show"));
        juce::DocumentWindow *w = kiv::fontglue::window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return w->isShowing() && w->getPeer(); }));
        ASSERT_TRUE(canvastest::waitOnScreen(*w)) << "the panel is not on the screen";
        // xdotool names a window by its X id, which is the peer's native handle written as a
        // decimal number.
        const auto id = std::to_string(reinterpret_cast<unsigned long>(w->getPeer()->getNativeHandle()));
        if (c.into == Front) {
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
        } else {
            juce::TextEditor *field = sizeField(*w);
            ASSERT_NE(field, nullptr);
            const auto at = c.into == Size ? field->getScreenBounds().getCentre()
                                           : kiv::fontglue::familyRowOnScreen("Liberation Mono").getCentre();
            panelkeys::click(at);
            // The click's part has the keyboard.
            ASSERT_TRUE(WindowHarness::pumpUntil([&] {
                // The inequality works as an exclusive or. For Size the left side is false, so the
                // focused component must be the field; for Family it is true, so it must be
                // something else inside the panel.
                juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
                return focused && w->isParentOf(focused) && (c.into == Family) != (focused == field);
            })) << "the click gave the part no keyboard";
        }
        // JUCE's focused component is not enough: the typed key goes to the window that has the X
        // keyboard focus, so that is awaited as well.
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return w->getPeer()->isFocused(); }))
            << "the panel never had the keyboard";
        panelkeys::typeAndCheck(c.key, c.closes, *w, *h.window);
        if (!c.closes)
            object_method(panel, S("hide"));
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
