// The sidebar drawer of a patcher window: its tabs come from the patcher's
// associated object or are the four defaults; a tab click reaches the
// associated object first; opening widens the window by drawer and divider
// with the canvas unchanged, closing gives the old width back; the divider
// drags the shared width, which is saved as "drawerwidth" and kept within
// 0 .. 4,096.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/DrawerComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "window_harness.h"

// Declared outside KIV_TEST_UNIT because the definition is in the global namespace; inside, it
// would name a different function and fail to link.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

// Symbols are unique per string, so the tests compare the results of K by pointer.
symbol *K(const char *s) { return gensym(s); }

// A patcher at (100, 100), 300 × 200, on a blue background.
const char *kPlain = R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"bgcolor":[0.2,0.4,0.6,1.0],)"
                     R"("boxes":[],"lines":[]}})";
// The tool patcher shown in the drawer: red.
const char *kTool = R"({"patcher":{"fileversion":1,"rect":[0,0,200,150],"bgcolor":[1.0,0.0,0.0,1.0],)"
                    R"("boxes":[],"lines":[]}})";

// ---- an associated object with its own tabs ----

std::vector<std::string> g_clicks;
// The tabs that the associated object reports. tabsGet reads this list at each query, so a test
// can change the tabs without making a new object.
std::vector<symbol *> g_tabs;
t_object *g_toolView = nullptr; // what "Show" opens in the drawer

// Holds nothing but the header; tabs and clicks are in the globals above, so the instances would
// share them.
struct Assoc {
    t_object ob;
};

t_atom_long tabsGet(Assoc *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    // Asks for at least one atom, so an empty list still gets an array. The real count is written
    // afterwards: with no tabs the caller receives an array and a count of 0.
    if (atom_alloc_array(long(std::max<size_t>(g_tabs.size(), 1)), ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    *ac = long(g_tabs.size());
    for (size_t i = 0; i < g_tabs.size(); ++i)
        atom_setsym(*av + i, g_tabs[i]);
    return KERNEL_ERR_NONE;
}

// Logs the click, then claims it only for "Show", by opening g_toolView in the view's drawer and
// setting handled to something non-null. For other names handled is left alone, which leaves the
// click to the drawer's own tools.
void tabclicked(Assoc *, t_object *view, symbol *name, void **handled)
{
    g_clicks.push_back(name->name);
    if (name == K("Show")) {
        object_method(view, K("opendrawerwithpatcherview"), g_toolView);
        *handled = view;
    }
}

void *assocNew() { return object_alloc(class_findbyname(CLASS_NOBOX, K("drawertest_assoc"))); }

// Registers the class on first use, then resets the shared tabs and clicks before making the
// object, so a test starts with its own tabs and an empty log.
t_object *makeAssoc(std::vector<const char *> tabs)
{
    if (!class_findbyname(CLASS_NOBOX, K("drawertest_assoc"))) {
        using kiv::objsys::as_method;
        t_class *c = class_new("drawertest_assoc", as_method(assocNew), nullptr, sizeof(Assoc), nullptr, 0);
        class_addmethod(c, as_method(tabclicked), "drawertabclicked", A_CANT, 0);
        // The attribute has a getter and no setter: its value is computed from g_tabs and not
        // stored in the object.
        class_addattr(c, attribute_new("drawertabs", K("symbol"), 0, as_method(tabsGet), nullptr));
        class_register(CLASS_NOBOX, c);
    }
    g_tabs.clear();
    for (const char *t : tabs)
        g_tabs.push_back(K(t));
    g_clicks.clear();
    return static_cast<t_object *>(object_new(CLASS_NOBOX, K("drawertest_assoc")));
}

t_object *parsePatcher(const char *json)
{
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    // Starts as a number, so if the parser stores no object the type check below fails and the
    // function returns null.
    atom_setlong(&result, 0);
    jsonreader_parse(r, json, &result);
    object_free(r);
    if (atom_gettype(&result) != A_OBJ)
        return nullptr;
    auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
    t_dictionary *pd = nullptr;
    dictionary_getdictionary(d, K("patcher"), reinterpret_cast<t_object **>(&pd));
    t_atom a;
    atom_setobj(&a, pd);
    t_object *p = jpatcher_new(K("jpatcher"), 1, &a);
    // The patcher's dictionary pd belongs to d, so d may be freed only after jpatcher_new has read
    // it.
    object_free(d);
    return p;
}

// A view of the patcher without a window of its own.
t_object *windowlessView(t_object *patcher)
{
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, K(""));
    return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, K("patcherview"), 2, av));
}

// Copies the names out of a symbol attribute and frees the atoms. A failed read and an empty
// attribute both give an empty vector.
std::vector<std::string> symbolsOf(t_object *x, const char *attr)
{
    std::vector<std::string> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, K(attr), &ac, &av) == KERNEL_ERR_NONE && av) {
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_getsym(av + i)->name);
        sysmem_freeptr(av);
    }
    return out;
}

// The view writes its component through the pointer. The result is null if it gives none or one of
// another type, so callers check it before use.
kiv::PatcherFrameComponent *frameOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, K("getframecomponent"), &c);
    return dynamic_cast<kiv::PatcherFrameComponent *>(c);
}

// Opening and closing are animated, so sizes read before this returns may be halfway values. It
// returns false if the animation doesn't stop in the time pumpUntil allows.
bool settle(kiv::PatcherFrameComponent *f)
{
    return WindowHarness::pumpUntil([f] { return !f->isAnimating(); });
}

// The kiv object holds the preferences: made first, as at start-up, then
// the drawer's preferences are defined on its class.
void definePreferences()
{
    m_obj_init(); // once: later calls make nothing
    drawercontroller_initclass();
}

// A window with a tool patcher (and its windowless view) for the drawer, and
// the patcher's associated object.
struct DrawerTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        definePreferences();
        // The width is shared by all drawers and outlives a window, so it is put back to 400
        // before the window opens; the expected sizes below build on it.
        drawercontroller_setwidth(400);
        ASSERT_TRUE(h.open(kPlain));
        frame = frameOf(h.view);
        ASSERT_NE(frame, nullptr);
        controller = static_cast<t_object *>(object_attr_getobj(h.view, K("drawercontroller")));
        ASSERT_NE(controller, nullptr);
        tool = parsePatcher(kTool);
        ASSERT_NE(tool, nullptr);
        g_toolView = windowlessView(tool);
        ASSERT_NE(g_toolView, nullptr);
    }
    void TearDown() override
    {
        // The window closes first, so its drawer lets go of the tool view before the tool patcher
        // is freed with that view. The associated object goes last, after the patcher that was
        // given it.
        h.close();
        if (tool)
            object_free(tool); // its view goes with it
        g_toolView = nullptr;
        if (assoc)
            object_free(assoc);
        WindowTest::TearDown();
    }
    void withAssoc(std::vector<const char *> tabs)
    {
        // The fixture remembers one associated object for TearDown to free, so a test calls this
        // once, either directly or through openTool.
        assoc = makeAssoc(std::move(tabs));
        object_method(h.patcher, K("setassoc"), assoc);
    }
    kiv::DrawerComponent *drawer() const { return dynamic_cast<kiv::DrawerComponent *>(frame->getDrawer()); }
    // Opens the tool view through a tab the associated object handles.
    void openTool()
    {
        withAssoc({"Show", "Pass"});
        // "Show" reaches tabclicked, which opens g_toolView. The click goes straight to the
        // controller, not through the mouse.
        drawercontroller_clicked(controller, K("Show"));
        ASSERT_TRUE(settle(frame));
        // Lets the window take its final size and paint, because some tests read pixels from the
        // screen next.
        h.pump(50);
        h.flushPaint();
    }
    // A press, a drag by dx and a release on the divider, through the peer.
    void dragDivider(int dx)
    {
        auto *peer = h.window->getPeer();
        ASSERT_NE(peer, nullptr);
        // The middle of the divider, in window coordinates, as the peer expects them.
        const auto start = h.window->getLocalPoint(frame->getDivider(), frame->getDivider()->getLocalBounds().getCentre());
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        auto send = [&](juce::Point<int> at, juce::ModifierKeys mods) {
            juce::ModifierKeys::currentModifiers = mods;
            // Each event is a second later than the one before, and the clock runs on between
            // drags, so two presses in one test are not taken for a double click.
            clock += 1000;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                   juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                   clock);
            juce::ModifierKeys::currentModifiers = {};
        };
        // First a move without a button, to bring the mouse over the divider, then the press, two
        // drag steps and the release. With dx at -50 the steps are at -25 and -50.
        send(start, {});
        send(start, left);
        send(start.translated(dx / 2, 0), left);
        send(start.translated(dx, 0), left);
        send(start.translated(dx, 0), {});
        h.pump(30);
    }

    // frame and controller belong to the window and are gone once it closes; tool and assoc belong
    // to the fixture, which frees them.
    kiv::PatcherFrameComponent *frame = nullptr;
    t_object *controller = nullptr;
    t_object *tool = nullptr;
    t_object *assoc = nullptr;
    juce::int64 clock = 0;
};

TEST_F(DrawerTest, TheTabsAreTheAssociatedObjectsOrTheFourDefaults)
{
    EXPECT_EQ(symbolsOf(controller, "tabs"), (std::vector<std::string>{"Explorer", "Inspector", "Reference", "Kiv"}));
    EXPECT_EQ(drawercontroller_defaulttab(controller), K("Explorer"));
    withAssoc({"Show", "Pass"});
    EXPECT_EQ(symbolsOf(controller, "tabs"), (std::vector<std::string>{"Show", "Pass"}));
    // The default tab is the first in the list, here "Show" and above "Explorer".
    EXPECT_EQ(drawercontroller_defaulttab(controller), K("Show"));
    // Changes the tabs behind the controller's back: the next query goes through tabsGet and sees
    // the empty list, so the controller can't be keeping an old copy.
    g_tabs.clear();
    EXPECT_EQ(drawercontroller_defaulttab(controller), K(""));
    EXPECT_NE(object_attr_setvalueof(controller, K("tabs"), 0, nullptr), KERNEL_ERR_NONE) << "read-only";
}

TEST_F(DrawerTest, AClickGoesToTheAssociatedObjectFirst)
{
    withAssoc({"Show", "Pass", "Explorer"});
    struct Case {
        const char *tab;
        bool opens;
    };
    // "Pass" is not handled and names no tool: the drawer stays closed;
    // "Explorer" is not handled and opens the explorer.
    for (const Case c : {Case{"Pass", false}, Case{"Explorer", true}, Case{"Show", true}}) {
        g_clicks.clear();
        drawercontroller_clicked(controller, K(c.tab));
        EXPECT_EQ(g_clicks, std::vector<std::string>{c.tab});
        // The clicked name becomes the active one even for "Pass", which opens nothing.
        EXPECT_EQ(object_attr_getsym(controller, K("activeviewname")), K(c.tab));
        EXPECT_EQ(frame->isDrawerOpen(), c.opens) << c.tab;
    }
    // "Show" was the last case, so its view is the one left active.
    EXPECT_EQ(object_attr_getobj(controller, K("activeview")), g_toolView);
}

TEST_F(DrawerTest, WithTheDrawerClosedKivShowsTheConsoleAndReferenceTheSidebar)
{
    // (The Inspector tab's tool: test_insp_window.cpp; the Explorer's:
    // below; the Reference tab's sidebar: here and test_sidebar_window.cpp.)
    // With the drawer closed the console opens in a window of its own.
    object_method(h.view, K("kivwindow"));
    EXPECT_FALSE(frame->isDrawerOpen());
    drawercontroller_clicked(controller, K("Kiv"));
    EXPECT_EQ(object_attr_getsym(controller, K("activeviewname")), K("Kiv"));
    EXPECT_TRUE(frame->isDrawerOpen());
    // The Reference tab shows the documentation sidebar of this window.
    drawercontroller_clicked(controller, K("Reference"));
    EXPECT_EQ(object_attr_getsym(controller, K("activeviewname")), K("Reference"));
    // The active view is a patcher view; its owner is the sidebar object, and that object's
    // ownerpatcherview leads back to the window it serves.
    auto *shown = static_cast<t_object *>(object_attr_getobj(controller, K("activeview")));
    ASSERT_NE(shown, nullptr);
    auto *sidebar = static_cast<t_object *>(object_attr_getobj(shown, K("owner")));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(object_classname(sidebar), K("refbarwindow"));
    EXPECT_EQ(object_attr_getobj(sidebar, K("ownerpatcherview")), h.view);
}

TEST_F(DrawerTest, OpeningWithNothingToShowClicksTheDefaultTabWhichShowsTheExplorer)
{
    // A null view asks for the drawer without saying what to show. There is no associated object
    // here, so the default tab is the first of the four defaults.
    object_method(h.view, K("opendrawerwithpatcherview"), nullptr);
    ASSERT_TRUE(settle(frame));
    EXPECT_TRUE(frame->isDrawerOpen());
    EXPECT_EQ(object_attr_getsym(controller, K("activeviewname")), K("Explorer"));
    auto *shown = static_cast<t_object *>(object_attr_getobj(controller, K("activeview")));
    ASSERT_NE(shown, nullptr);
    auto *explorer = static_cast<t_object *>(object_attr_getobj(shown, K("owner")));
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(object_classname(explorer), K("explorer"));
    EXPECT_EQ(object_attr_getobj(explorer, K("ownerpatcherview")), h.view);
    // A second click shows the same explorer again.
    drawercontroller_clicked(controller, K("Explorer"));
    // The same view pointer shows that the explorer is kept and reused, not made anew by the
    // second click.
    EXPECT_EQ(object_attr_getobj(controller, K("activeview")), shown);
}

TEST_F(DrawerTest, OpeningWidensTheWindowByDrawerAndDividerAndClosingGivesTheWidthBack)
{
    // Taken before opening, to be compared after opening and again after closing.
    const auto w0 = h.window->getBounds();
    const auto c0 = h.canvas->getScreenBounds();
    openTool();
    ASSERT_TRUE(frame->isDrawerOpen());
    // 406 is the drawer's 400 plus the divider's 6.
    EXPECT_EQ(h.window->getBounds(), w0.withWidth(w0.getWidth() + 406));
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
    auto *d = drawer();
    ASSERT_NE(d, nullptr);
    // The drawer starts 6 to the right of the canvas, past the divider. Its top is taken from the
    // drawer itself, so this checks left edge, width and height but not the vertical position.
    EXPECT_EQ(d->getScreenBounds(), juce::Rectangle<int>(c0.getRight() + 6, d->getScreenY(), 400, frame->getHeight()));
    // The tab bar shows the associated object's tabs, the clicked one lit.
    auto *bar = d->getTabBar();
    ASSERT_EQ(bar->getNumButtons(), 2);
    EXPECT_EQ(bar->getButton(0)->getButtonText(), "Show");
    EXPECT_TRUE(bar->getButton(0)->getToggleState());
    EXPECT_FALSE(bar->getButton(1)->getToggleState());
    // The tool patcher's red canvas below the tab bar, the blue one beside it.
    const auto inDrawer = d->getScreenBounds().getTopLeft() + juce::Point<int>(100, 26 + 60);
    EXPECT_EQ(screenPixel(inDrawer.x, inDrawer.y), 0xFF0000);
    // The background 0.2, 0.4, 0.6 times 255 is 51, 102 and 153, or 0x33, 0x66 and 0x99.
    EXPECT_EQ(h.pixelAt(150, 100), 0x336699);
    EXPECT_EQ(object_attr_getlong(g_toolView, K("visible")), 1);
    // The divider's grey gradient, lighter at its left than at its right.
    const long left = screenPixel(c0.getRight(), c0.getY() + 5), right = screenPixel(c0.getRight() + 5, c0.getY() + 5);
    // Multiplying the lowest byte by 0x010101 repeats it in all three channels, so 0xCA becomes
    // 0xCACACA; equality means that red, green and blue are the same.
    EXPECT_EQ(left, (left & 0xFF) * 0x010101) << "grey";
    EXPECT_NEAR(left & 0xFF, 202, 8);
    // The right sample is the last of the divider's six columns, offsets 0 to 5, and has to be
    // more than 30 levels darker than the first.
    EXPECT_LT((right & 0xFF) + 30, left & 0xFF);

    frame->closeDrawer();
    ASSERT_TRUE(settle(frame));
    h.pump(50);
    EXPECT_FALSE(frame->isDrawerOpen());
    EXPECT_EQ(h.window->getBounds(), w0);
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
    // Closing hides the drawer component but keeps it, so d can still be used here.
    EXPECT_FALSE(d->isVisible());
}

TEST_F(DrawerTest, ATabClickThroughTheWindowReachesTheAssociatedObject)
{
    openTool();
    auto *bar = drawer()->getTabBar();
    auto *pass = bar->getButton(1);
    const auto at = h.window->getLocalPoint(pass, pass->getLocalBounds().getCentre());
    // openTool has already logged its own click on "Show"; without this the list below would hold
    // two names.
    g_clicks.clear();
    h.sendAtWindow(at.toFloat(), {});
    h.sendAtWindow(at.toFloat(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    h.sendAtWindow(at.toFloat(), {});
    h.pump(30);
    EXPECT_EQ(g_clicks, std::vector<std::string>{"Pass"});
    EXPECT_EQ(object_attr_getsym(controller, K("activeviewname")), K("Pass"));
}

TEST_F(DrawerTest, TheDividerDragsTheSharedWidthWithinTheFrame)
{
    openTool();
    const auto w0 = h.window->getBounds();
    const int canvasWidth = h.canvas->getWidth();
    struct Case {
        int dx;
        int width; // -1: the frame's width less the divider's
    };
    for (const Case c : {Case{-50, 450}, Case{30, 370}, Case{-5000, -1}, Case{5000, 0}}) {
        // Both the shared width and the component go back to 400, because each case is worked out
        // from there and the previous one left another width.
        drawercontroller_setwidth(400);
        drawer()->setSize(400, drawer()->getHeight());
        dragDivider(c.dx);
        // Dragging left widens the drawer: -50 gives 400 + 50 = 450 and 30 gives 370. The far
        // drags stop at the frame's width less 6, and at 0.
        const int want = c.width < 0 ? frame->getWidth() - 6 : c.width;
        EXPECT_EQ(drawer()->getWidth(), want) << c.dx;
        // What the drawer gains the canvas loses. At the widest, the drawer takes the canvas's
        // width plus 400, which leaves the canvas 0.
        EXPECT_EQ(h.canvas->getWidth(), canvasWidth + 400 - want) << c.dx;
        EXPECT_EQ(h.window->getBounds(), w0) << "the window keeps its size";
        // One drag has to give the same number in the shared width, the controller's attribute and
        // the saved preference.
        EXPECT_EQ(drawercontroller_getwidth(), want);
        EXPECT_EQ(object_attr_getlong(controller, K("drawerwidth")), want);
        EXPECT_EQ(preferences_getlong("drawerwidth"), want) << "saved as a preference";
    }
}

TEST_F(DrawerTest, TheNextDrawerOpensWithTheWidthDraggedLast)
{
    openTool();
    dragDivider(-50);
    ASSERT_EQ(drawercontroller_getwidth(), 450);
    WindowHarness other;
    ASSERT_TRUE(other.open(kPlain));
    auto *f = frameOf(other.view);
    ASSERT_NE(f, nullptr);
    const auto w0 = other.window->getBounds();
    t_object *second = parsePatcher(kTool);
    ASSERT_NE(second, nullptr);
    t_object *secondView = windowlessView(second);
    object_method(other.view, K("opendrawerwithpatcherview"), secondView);
    ASSERT_TRUE(settle(f));
    // 456 is the dragged width of 450 plus the divider's 6, although this window was opened after
    // the drag and had no drawer open before.
    EXPECT_EQ(other.window->getWidth(), w0.getWidth() + 456);
    EXPECT_EQ(f->getDrawer()->getWidth(), 450);
    // The same order as in TearDown: the window that shows the view closes before the patcher
    // owning that view is freed.
    other.close();
    object_free(second);
    h.pump(30);
}

TEST(DrawerWidth, WritesAreKeptWithinZeroTo4096)
{
    // This test has no fixture and opens no window, so it starts the system itself before the
    // preferences are defined.
    windowtest::startOnce();
    definePreferences();
    struct Case {
        t_atom_long in, kept;
    };
    // Values inside the range and at its two ends are kept; -5 becomes 0 and 100000 becomes 4096.
    for (const Case c : {Case{300, 300}, Case{0, 0}, Case{-5, 0}, Case{4096, 4096}, Case{100000, 4096}}) {
        drawercontroller_setwidth(c.in);
        EXPECT_EQ(drawercontroller_getwidth(), c.kept) << c.in;
        // The preference file's value goes through the same setter.
        preferences_setlong("drawerwidth", c.in);
        EXPECT_EQ(drawercontroller_getwidth(), c.kept) << c.in;
        EXPECT_EQ(preferences_getlong("drawerwidth"), c.kept) << c.in;
    }
    // The width is shared and saved, so the last case's 4096 is not left behind for later tests.
    drawercontroller_setwidth(400);
}

TEST(DrawerWidth, ADividerDragIsClampedToTheFrame)
{
    struct Case {
        int atPress, dx, parent, width;
    };
    // The width is the one at the press minus dx, held between 0 and the parent's width less 6.
    // 400 + 700 = 1100 is cut to 994 in a parent of 1000; a parent of 3 would give a limit of -3,
    // and the result is 0.
    for (const Case c : {Case{400, -50, 1000, 450}, Case{400, 50, 1000, 350}, Case{400, 500, 1000, 0},
                         Case{400, -700, 1000, 994}, Case{400, 0, 3, 0}})
        EXPECT_EQ(kiv::DividerComponent::dragWidth(c.atPress, c.dx, c.parent), c.width)
            << c.atPress << " " << c.dx << " " << c.parent;
}

TEST_F(DrawerTest, ASecondToolViewHidesTheFirstAndAFreedOneLeavesNothingActive)
{
    openTool();
    t_object *second = parsePatcher(kTool);
    ASSERT_NE(second, nullptr);
    t_object *secondView = windowlessView(second);
    ASSERT_NE(secondView, nullptr);
    object_method(h.view, K("opendrawerwithpatcherview"), secondView);
    ASSERT_TRUE(settle(frame));
    // The first view is hidden and made inactive but not freed; its patcher still belongs to the
    // fixture.
    EXPECT_EQ(object_attr_getlong(g_toolView, K("visible")), 0) << "the first is hidden";
    EXPECT_EQ(object_attr_getlong(g_toolView, K("active")), 0);
    EXPECT_EQ(object_attr_getobj(controller, K("activeview")), secondView);
    juce::Component *c = nullptr;
    object_method(secondView, K("getcomponent"), &c);
    EXPECT_EQ(drawer()->getContentComponent(), c);

    object_free(second); // frees the shown view elsewhere
    EXPECT_EQ(object_attr_getobj(controller, K("activeview")), nullptr);
    EXPECT_EQ(drawer()->getContentComponent(), nullptr);
    // Runs events and a paint after the free, so that a drawer still holding the freed view's
    // component would show up here.
    h.pump(30);
    h.flushPaint();
}

TEST_F(DrawerTest, ClosingTheWindowLetsGoOfTheToolViewItShows)
{
    openTool();
    // From here on frame and controller point to freed objects, so the rest of the test uses only
    // g_toolView, which the fixture's tool patcher keeps alive.
    h.close(); // the window's view, frame, drawer and controller go
    h.pump(30);
    juce::Component *c = nullptr;
    object_method(g_toolView, K("getcomponent"), &c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getParentComponent(), nullptr) << "the tool view is still whole and belongs to nobody";
    // It no longer answers for the freed window.
    EXPECT_EQ(object_method(g_toolView, K("getwind")), g_toolView);
}

} // namespace

} // namespace KIV_TEST_UNIT
