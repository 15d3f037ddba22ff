// The colour panel on a real desktop (Xvfb): the floating picker window a
// proxy opens, what the user's picks and the panel's closing tell the
// proxy, a click on a swatch choosing its colour, the window keys, a pick
// without client recolouring the front window's selection in one undoable
// step, and the panel following the selection's colour.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/colorpanel.h"
#include "kiv/inout.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/kivobject.h"
#include "kiv/localize.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "panel_keys.h"
#include "system/cocoa_utils_colour_private.h"
#include "window_harness.h"
#include "xdotool_run.h"

// Two routes are tested. With a client, a proxy created with record as its callback logs phase and
// colour into g_calls, which the tests read after pumping the message loop. Without one, pick
// messages the panel object directly, and the result is read back from the attributes of the boxes
// and the cord in the harness window. The fixture empties the log before each test, and afterwards
// frees the proxy, hides the panel and clears the active window before the window harness is torn
// down. Tests that click, drag or type through the X server need xdotool and are skipped without
// it.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;

// A box object with one inlet and one outlet, in an object box (which has
// a colour).
struct Probe {
    t_object ob;
};

// Registers the class on the first call and returns the same pointer afterwards. The constructor
// lambda calls back into this function, which works because it runs when a box is made, after the
// static has been initialised.
t_class *probeClass()
{
    static t_class *c = [] {
        t_class *k = class_new("colourpanel_probe", as_method(+[](t_symbol *, long, t_atom *) -> void * {
                                   auto *x = static_cast<t_object *>(object_alloc(probeClass()));
                                   // The outlet is added only to an object that was really
                                   // allocated; otherwise the null goes back to the caller.
                                   if (x)
                                       outlet_new(x, nullptr);
                                   return x;
                               }),
                               nullptr, sizeof(Probe), nullptr, A_GIMME, 0);
        // The handler does nothing: these tests need a box that can sit at either end of a cord,
        // not one that computes.
        class_addmethod(k, as_method(+[](t_object *, long) {}), "int", A_LONG, 0);
        // Registered as a box class, so the "newobj" boxes in openThree can name it in their text.
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// One callback from the proxy. The tests see phase 1 for the first colour of a gesture, 2 for each
// further step of a drag, 3 for its end and 4 when the client is let go.
struct Call {
    long phase;
    juce::Colour colour;
};
// Global because the proxies are created with a null context. It keeps growing through a test, so
// a test that checks one stage by itself clears it first.
std::vector<Call> g_calls;
void record(void *, long phase, t_jrgba *c)
{
    // A null colour pointer is logged as the default Colour, so a phase that brings no colour can
    // still be recorded.
    g_calls.push_back({phase, c ? juce::Colour::fromFloatRGBA(float(c->red), float(c->green), float(c->blue),
                                                              float(c->alpha))
                                : juce::Colour()});
}

// Drops the colours, so a whole sequence can be compared with a literal such as {1, 3}.
std::vector<long> phases()
{
    std::vector<long> p;
    for (const Call &c : g_calls)
        p.push_back(c.phase);
    return p;
}

// Converts the same way as record does, so a swatch's colour and a logged one can be compared for
// exact equality.
juce::Colour colourOfSwatch(long index)
{
    t_jrgba c;
    swatches_getcolor(index, &c);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

using guitest::xdotool;

using guitest::haveXdotool;

// Takes the place of a user's pick without mouse or selector: it sends "colorchanged" to the panel
// object with four doubles, alpha fixed at 1.
void pick(double r, double g, double b)
{
    double rgba[4] = {r, g, b, 1};
    object_method(colorpanel_getinstance(), gensym("colorchanged"), rgba);
}

// Each channel starts at -1, so an attribute that can't be read or has fewer than four values
// can't pass for a real colour in the checks.
t_jrgba colourOf(t_object *o)
{
    long ac = 0;
    t_atom *av = nullptr;
    t_jrgba c = {-1, -1, -1, -1};
    if (object_attr_getvalueof(o, gensym("color"), &ac, &av) == KERNEL_ERR_NONE && ac >= 4)
        c = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    // The atom array belongs to this function once the getter has filled in the pointer, so it is
    // freed even when the values were not used.
    if (av)
        sysmem_freeptr(av);
    return c;
}

struct ColourPanelGui : windowtest::WindowTest {
    void SetUp() override
    {
        // A skip in the base SetUp returns only from that function, so it has to be checked for
        // here as well.
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        // The object behind the "kiv" symbol holds the active window attribute the tests set. It
        // is made only if an earlier test in the process has not already done so.
        if (!gensym("kiv")->thing)
            m_obj_init();
        // The class must be registered before a patcher that names it is opened.
        probeClass();
        g_calls.clear();
    }
    // Runs after a skipped SetUp too, so the proxy, the panel window and the "kiv" object are each
    // checked for null.
    void TearDown() override
    {
        if (proxy)
            object_free(proxy);
        // Hiding the window directly is not the user's close, so the panel object is sent
        // "panelclosing" separately.
        if (auto *w = kiv::colourglue::panelWindow())
            w->setVisible(false);
        object_method(colorpanel_getinstance(), gensym("panelclosing"));
        // Cleared before the base TearDown, so the attribute does not go on naming this test's
        // window.
        if (t_object *kiv = gensym("kiv")->thing)
            object_attr_setobj(kiv, gensym("activenonfloatingwindow"), nullptr);
        WindowTest::TearDown();
    }
    // Opens a patcher of three object boxes, a -> b by a cord, in front.
    void openThree()
    {
        const std::string obj = R"("text":"colourpanel_probe","color":[0.1,0.1,0.1,1])";
        ASSERT_TRUE(h.open(windowtest::patcherJson(
            {{"a", 20, 20, 120, 22, obj, "newobj"}, {"b", 20, 90, 120, 22, obj, "newobj"},
             {"c", 200, 20, 120, 22, obj, "newobj"}},
            {{"a", 0, "b", 0}})));
        // The front window is set by hand instead of waiting for a window manager to activate it;
        // a pick without client looks for its selection there.
        object_attr_setobj(gensym("kiv")->thing, gensym("activenonfloatingwindow"), h.windowObject);
        cord = jpatcher_get_firstline(h.patcher);
        ASSERT_NE(cord, nullptr);
    }
    // Sets both attributes on every call, so an empty list clears that kind: select({}, {cord})
    // leaves the cord alone selected.
    void select(std::vector<t_object *> boxes, std::vector<t_object *> cords)
    {
        std::vector<t_atom> b(boxes.size()), l(cords.size());
        for (size_t i = 0; i < boxes.size(); i++)
            atom_setobj(&b[i], boxes[i]);
        for (size_t i = 0; i < cords.size(); i++)
            atom_setobj(&l[i], cords[i]);
        object_attr_setvalueof(h.view, gensym("selectedboxes"), long(b.size()), b.data());
        object_attr_setvalueof(h.view, gensym("selectedlines"), long(l.size()), l.data());
    }
    // Opens the panel for the test's proxy (made on first use) with grey:
    // the panel once it is on the screen, else null.
    juce::DocumentWindow *showForProxy()
    {
        // The proxy is kept for the whole test, so repeated calls show the panel for the same
        // client.
        if (!proxy)
            proxy = colorproxy_new(record, nullptr);
        const t_jrgba grey = {0.5, 0.5, 0.5, 1};
        colorproxy_enable(proxy, &grey);
        // Showing is not immediate: the loop is pumped until the window has a native peer, which
        // callers use for focus, and then until it is really on the screen.
        juce::DocumentWindow *w = kiv::colourglue::panelWindow();
        if (!w || !WindowHarness::pumpUntil([&] { return w->isShowing() && w->getPeer(); }) ||
            !canvastest::waitOnScreen(*w))
            return nullptr;
        return w;
    }

    // Owned by the fixture and freed in TearDown.
    t_object *proxy = nullptr;
    // Borrowed from the patcher and set by openThree; not freed here.
    t_object *cord = nullptr;
};

TEST_F(ColourPanelGui, APickWithoutClientRecoloursTheSelectionInOneUndoableStep)
{
    openThree();
    t_object *controller = jpatcher_get_controller(h.patcher);
    ASSERT_NE(controller, nullptr);
    std::vector<t_object *> all = {h.box("a"), h.box("b"), h.box("c"), cord};
    select({h.box("a"), h.box("b"), h.box("c")}, {cord});
    // Taken before the pick as a baseline: if one undo returns to this state, the pick added a
    // single step.
    const bool couldUndo = jpatchercontroller_canundo(controller) != 0;
    std::vector<t_jrgba> before;
    for (t_object *o : all)
        before.push_back(colourOf(o));

    pick(0.2, 0.4, 0.6);
    for (t_object *o : all) {
        const t_jrgba c = colourOf(o);
        EXPECT_NEAR(c.red, 0.2, 1e-9);
        EXPECT_NEAR(c.green, 0.4, 1e-9);
        EXPECT_NEAR(c.blue, 0.6, 1e-9);
        // The pick is a finished edit: no object is left with "editactive" set.
        EXPECT_EQ(object_attr_getlong(o, gensym("editactive")), 0);
    }
    // The expected undo name comes from the same localised strings, so the check does not depend
    // on the interface language.
    const char *label = "";
    localize_lookupstring(gensym("transactions"), gensym("colorchange"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(controller), label);

    // A single undo must restore all four objects, the boxes' red going from 0.2 back to 0.1.
    jpatchercontroller_undo(controller);
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_NEAR(colourOf(all[i]).red, before[i].red, 1e-9);
        EXPECT_NEAR(colourOf(all[i]).blue, before[i].blue, 1e-9);
    }
    EXPECT_EQ(jpatchercontroller_canundo(controller) != 0, couldUndo) << "one step undid all four";
}

TEST_F(ColourPanelGui, APickWithoutClientChangesNothingWithoutASelectionOrAPatcherInFront)
{
    openThree();
    t_object *controller = jpatcher_get_controller(h.patcher);
    const char *before = jpatchercontroller_topundoname(controller);
    // A null undo name is turned into an empty string, so the names are compared by content.
    const std::string beforeName = before ? before : "";
    struct Case {
        const char *what;
        bool selected, patcherInFront;
    };
    // Each case takes away just one of the two conditions a pick needs, so neither can hide the
    // other.
    for (const Case &c : {Case{"no selection", false, true}, Case{"no patcher window in front", true, false}}) {
        SCOPED_TRACE(c.what);
        select(c.selected ? std::vector<t_object *>{h.box("a")} : std::vector<t_object *>{}, {});
        object_attr_setobj(gensym("kiv")->thing, gensym("activenonfloatingwindow"),
                           c.patcherInFront ? h.windowObject : nullptr);
        pick(0.9, 0.9, 0.9);
        // Red is 0.1 from openThree; 0.9 here would mean that the pick had landed.
        EXPECT_NEAR(colourOf(h.box("a")).red, 0.1, 1e-9);
        const char *now = jpatchercontroller_topundoname(controller);
        EXPECT_EQ(std::string(now ? now : ""), beforeName);
    }
}

TEST_F(ColourPanelGui, AProxyOpensThePanelAndHearsClicksAndTheClose)
{
    proxy = colorproxy_new(record, nullptr);
    const t_jrgba blue = {0.2, 0.4, 0.6, 1};
    colorproxy_enable(proxy, &blue);
    juce::DocumentWindow *w = kiv::colourglue::panelWindow();
    kiv::JColourSelector *s = kiv::colourglue::panelSelector();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return w->isShowing() && w->getPeer(); }));
    EXPECT_EQ(w->getName(), "Colors");
    // Exact equality holds because both sides end up in 8-bit channels: 0.2, 0.4 and 0.6 become
    // 51, 102 and 153.
    EXPECT_EQ(s->getCurrentColour(), juce::Colour::fromFloatRGBA(0.2f, 0.4f, 0.6f, 1.0f));

    // The program's own colour is shown but not echoed to the client.
    const t_jrgba green = {0.0, 0.8, 0.0, 1};
    colorproxy_setcolor(proxy, &green);
    // Gives a late echo 100 ms to arrive before the log is checked to be empty.
    WindowHarness::pump(100);
    EXPECT_EQ(s->getCurrentColour(), juce::Colour::fromFloatRGBA(0.0f, 0.8f, 0.0f, 1.0f));
    EXPECT_TRUE(g_calls.empty());

    // A click in the colour space: one colour (1), then the end (3) once
    // the button is up.
    juce::Component *space = s->getColourSpace();
    ASSERT_NE(space, nullptr);
    // The peer takes positions relative to its window, so the centre of the colour space is
    // converted to the window's coordinates.
    const auto at = w->getLocalPoint(space, space->getLocalBounds().getCentre()).toFloat();
    auto *peer = w->getPeer();
    const auto down = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    // The event goes straight to the peer and not through the X server, so JUCE's global button
    // state has to be set by hand.
    juce::ModifierKeys::currentModifiers = down;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, down,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, 1000);
    // Cleared before the release is delivered, because the gesture ends only once the button
    // counts as up.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, 1100);
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return g_calls.size() >= 2; }));
    EXPECT_EQ(phases(), (std::vector<long>{1, 3}));
    EXPECT_EQ(g_calls[0].colour, s->getCurrentColour());

    // The user closes the panel: the client is let go.
    g_calls.clear();
    w->closeButtonPressed();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(phases(), (std::vector<long>{4}));
    EXPECT_EQ(kiv::colourglue::panelReceiver(), nullptr);
}

// The panel's native window is made once, at the panel's size: remade
// step by step, a window manager could show the first one's size first.
TEST_F(ColourPanelGui, ThePanelIsMadeInOneNativeWindowShownAtItsSize)
{
    delete kiv::colourglue::panelWindow(); // made afresh below
    // The watch must be running before the proxy opens the panel, or the creation of its window
    // would go unseen.
    apptest::RootWatch watch;
    ASSERT_TRUE(watch.ok());
    proxy = colorproxy_new(record, nullptr);
    const t_jrgba blue = {0.2, 0.4, 0.6, 1};
    colorproxy_enable(proxy, &blue);
    juce::DocumentWindow *w = kiv::colourglue::panelWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return w->isShowing() && w->getPeer(); }));
    EXPECT_TRUE(windowtest::madeOnceAtItsSize(watch, *w));
    // The one window that was mapped must be the one the panel still has; a remade peer would have
    // another id.
    const auto id = reinterpret_cast<unsigned long>(w->getPeer()->getNativeHandle());
    const std::vector<apptest::MappedSize> shown = watch.mapped();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, id);
}

TEST_F(ColourPanelGui, ADragInThePanelThroughTheXServerIsOneGesture)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(showForProxy()) << "the panel is not on the screen";
    juce::Component *space = kiv::colourglue::panelSelector()->getColourSpace();
    ASSERT_NE(space, nullptr);
    const auto r = space->getScreenBounds();
    const auto p = [](int v) { return std::to_string(v); };
    ASSERT_TRUE(xdotool({"mousemove", "--sync", p(r.getX() + 20), p(r.getY() + 20), "mousedown", "1"}));
    // Each move is seen as a step of the drag before the next.
    for (int i = 1; i <= 4; i++) {
        // Waiting for the log to grow after each move keeps several moves from being merged into
        // one step.
        const size_t before = g_calls.size();
        ASSERT_TRUE(xdotool({"mousemove", "--sync", p(r.getX() + 20 + 25 * i), p(r.getY() + 20 + 10 * i)}));
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return g_calls.size() > before; })) << "move " << i << " unseen";
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return !g_calls.empty() && g_calls.back().phase == 3; }));
    // Leaves time for a stray callback after the end, which would then show up as the last phase.
    WindowHarness::pump(300);
    const std::vector<long> got = phases();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), 1);
    EXPECT_EQ(got.back(), 3);
    // Checks only what lies between the first and last entries: in 1, 2, 2, 2, 2, 3 those are
    // indices 1 to 4.
    for (size_t i = 1; i + 1 < got.size(); i++)
        EXPECT_EQ(got[i], 2) << "at " << i;
}

// One left click on a swatch chooses its colour, as anywhere the swatches
// show: no menu comes between.
TEST_F(ColourPanelGui, ALeftClickOnASwatchChoosesItsColour)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(showForProxy()) << "the panel is not on the screen";
    kiv::JColourSelector *s = kiv::colourglue::panelSelector();
    ASSERT_NE(s, nullptr);
    // The first of the second row.
    kiv::SwatchComponent *swatch = s->getSwatchComponent(8);
    ASSERT_NE(swatch, nullptr);
    const juce::Colour chosen = colourOfSwatch(8);
    // The swatch must differ from the grey the panel was opened with, or the later colour check
    // could pass without any click.
    ASSERT_NE(chosen, s->getCurrentColour());
    panelkeys::click(swatch->getScreenBounds().getCentre());
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return !g_calls.empty(); })) << "the click chose nothing";
    EXPECT_EQ(g_calls[0].phase, 1);
    EXPECT_EQ(g_calls[0].colour, chosen);
    EXPECT_EQ(s->getCurrentColour(), chosen);
    // The call returns true if a menu was open, so it is the check and also closes such a menu.
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus()) << "a menu opened";
}

// The window keys reach the panel as they reach every window, before a
// click inside and after one: Escape and Ctrl+W close it (the client is let
// go, the window behind stays), the menus' other keys run their commands.
TEST_F(ColourPanelGui, ThePanelTakesTheWindowKeysBeforeAndAfterAClickInside)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    panelkeys::install();
    ASSERT_TRUE(h.open(windowtest::patcherJson({}))); // a window showing the menus
    enum Click { Nothing, ColourSpace, Swatch };
    const struct {
        const char *key;
        Click click;
        bool closes; // else the menus' command runs
    } cases[] = {
        {"Escape", Nothing, true}, {"ctrl+w", Nothing, true},      {"Escape", ColourSpace, true},
        {"ctrl+w", Swatch, true},  {"ctrl+k", ColourSpace, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) +
                     (c.click == Nothing ? "" : c.click == Swatch ? ", swatch" : ", colour space"));
        // Without this, the phase 4 left by the previous case would satisfy the wait at the end of
        // the next one.
        g_calls.clear();
        juce::DocumentWindow *w = showForProxy();
        ASSERT_NE(w, nullptr) << "the panel is not on the screen";
        // Shown in front with the keyboard.
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return w->getPeer()->isFocused(); }))
            << "the panel never had the keyboard";
        if (c.click != Nothing) {
            kiv::JColourSelector *s = kiv::colourglue::panelSelector();
            // Both arms are cast to the common base class, since the conditional operator needs
            // one type.
            juce::Component *part = c.click == Swatch ? static_cast<juce::Component *>(s->getSwatchComponent(8))
                                                      : static_cast<juce::Component *>(s->getColourSpace());
            ASSERT_NE(part, nullptr);
            panelkeys::click(part->getScreenBounds().getCentre());
            ASSERT_TRUE(WindowHarness::pumpUntil([] { return !g_calls.empty(); })) << "the click chose nothing";
        }
        panelkeys::typeAndCheck(c.key, c.closes, *w, *h.window);
        // A closing key must end the log with phase 4. After a command key the panel is still
        // open, so the test closes it itself.
        if (c.closes)
            EXPECT_TRUE(WindowHarness::pumpUntil([] { return !g_calls.empty() && g_calls.back().phase == 4; }))
                << "the client was not let go";
        else
            w->closeButtonPressed();
    }
}

// The canvas's colour command opens the panel with the selection's colour
// and no client: a pick then goes onto the selection.
TEST_F(ColourPanelGui, TheCanvasColourCommandOpensThePanelForTheSelection)
{
    openThree();
    t_atom v[4];
    const double red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; i++)
        atom_setfloat(v + i, red[i]);
    // Only c is made red, so a red panel shows that the colour came from the selection and not
    // from the other boxes' 0.1 grey.
    object_attr_setvalueof(h.box("c"), gensym("color"), 4, v);
    select({h.box("c")}, {});
    h.canvas->menu_colorpopup();
    juce::DocumentWindow *w = kiv::colourglue::panelWindow();
    kiv::JColourSelector *s = kiv::colourglue::panelSelector();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return w->isShowing(); }));
    EXPECT_EQ(s->getCurrentColour(), juce::Colours::red);
    // With no client the receiver is the panel object itself, unlike the null left after the user
    // closes the panel.
    EXPECT_EQ(kiv::colourglue::panelReceiver(), colorpanel_getinstance());

    pick(0.2, 0.4, 0.6);
    const t_jrgba c = colourOf(h.box("c"));
    EXPECT_NEAR(c.red, 0.2, 1e-9);
    EXPECT_NEAR(c.blue, 0.6, 1e-9);
}

TEST_F(ColourPanelGui, ThePanelWithoutClientFollowsTheSelectionsColour)
{
    openThree();
    const double red[4] = {1, 0, 0, 1};
    t_atom v[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(v + i, red[i]);
    object_attr_setvalueof(h.box("c"), gensym("color"), 4, v);
    const t_jrgba grey = {0.5, 0.5, 0.5, 1};
    // A null client opens the panel on its own, starting from grey so that the change to red can
    // be seen.
    colorpanel_enable(nullptr, &grey);
    kiv::JColourSelector *s = kiv::colourglue::panelSelector();
    ASSERT_NE(s, nullptr);
    select({h.box("c")}, {});
    // Checked without pumping the loop: the panel follows the selection within the attribute call
    // itself.
    EXPECT_EQ(s->getCurrentColour(), juce::Colours::red);
    select({}, {cord}); // a cord's colour first
    const t_jrgba cc = colourOf(cord);
    EXPECT_EQ(s->getCurrentColour(), juce::Colour::fromFloatRGBA(float(cc.red), float(cc.green), float(cc.blue),
                                                                 float(cc.alpha)));

    // With a client the panel is the client's: the selection no longer moves it.
    proxy = colorproxy_new(record, nullptr);
    colorproxy_enable(proxy, &grey);
    // Selecting the red box again would turn the panel red if it still followed the selection; it
    // must stay at the client's grey.
    select({h.box("c")}, {});
    EXPECT_EQ(s->getCurrentColour(), juce::Colour::fromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f));
}

} // namespace

} // namespace KIV_TEST_UNIT
