// Popup holders on a real desktop: a patcher view shown as a popup under a
// toolbar item of an owner view, following the owner's window, brought back
// onto the monitor, dragged by its background, dismissed by a click
// elsewhere, and its border and elliptical clipping.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/ClippedToPathComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

// Last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "xdotool_run.h"

// The result holds blue in its low byte, so pure blue compares as 0x0000ff.
long screenPixel(int x, int y); // x11_screen.cpp

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;

// The owner view: answers the screen bounds of a toolbar item and its
// component, which sits in a top-level component of the test.
struct OwnerView {
    // The header comes first so that a pointer to the view also serves as a t_object pointer, as
    // the cast in newOwnerView needs.
    t_object ob;
};
// The owner view's answers live in these two globals, not in the object, so a test can move the
// item between popups. The rectangle is in screen coordinates and has to be set before the popup
// is first shown.
t_rect g_item{0, 0, 0, 0};
juce::Component *g_ownerComponent = nullptr;

// The command's name is ignored: whatever item is asked for, the answer is g_item.
void owner_itembounds(OwnerView *, symbol *, t_rect *r) { *r = g_item; }
void *owner_getcomponent(OwnerView *, juce::Component **out)
{
    if (out)
        *out = g_ownerComponent;
    return g_ownerComponent;
}

t_object *newOwnerView()
{
    // The static local registers the class once per process; the later tests' owner views are
    // further instances of it.
    static t_class *c = [] {
        t_class *k = class_new("pptest_ownerview", nullptr, nullptr, sizeof(OwnerView), nullptr, 0);
        class_addmethod(k, as_method(owner_itembounds), "gettoolbaritemscreenbounds", A_CANT, 0);
        class_addmethod(k, as_method(owner_getcomponent), "getcomponent", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// Builds an empty patcher by way of JSON text, a dictionary and jpatcher_new; null if the text
// does not parse to an object. The caller owns the result.
t_object *newPatcher(double w, double h)
{
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    // Preset to a number, so that a parse which stores nothing fails the A_OBJ check below.
    atom_setlong(&result, 0);
    // The text takes whole numbers, so 94.5 would be written as 94; the default rectangle set
    // further down keeps the full value.
    const std::string json = R"({"patcher":{"fileversion":1,"rect":[0,0,)" + std::to_string(int(w)) + "," +
                             std::to_string(int(h)) + R"(],"boxes":[],"lines":[]}})";
    jsonreader_parse(r, json.c_str(), &result);
    object_free(r);
    if (atom_gettype(&result) != A_OBJ)
        return nullptr;
    auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
    t_dictionary *pd = nullptr;
    // pd is part of d, so d may be freed only after jpatcher_new has read it.
    dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&pd));
    t_atom a;
    atom_setobj(&a, pd);
    t_object *p = jpatcher_new(gensym("jpatcher"), 1, &a);
    object_free(d);
    t_rect def{0, 0, w, h};
    if (p)
        jpatcher_set_defrect(p, &def);
    return p;
}

// The screen position of a component's native window, asked of the X server.
juce::Point<int> xPosition(juce::Component *c)
{
    // A connection of its own asks the server what it really holds, not what the GUI library
    // believes. On failure (-9999, -9999) comes back, which matches none of the expected places.
    Display *d = XOpenDisplay(nullptr);
    juce::Point<int> at{-9999, -9999};
    if (d && c && c->getPeer()) {
        ::Window child = 0;
        int x = 0, y = 0;
        const auto w = ::Window(reinterpret_cast<uintptr_t>(c->getPeer()->getNativeHandle()));
        // Translating the window's own origin to the root window gives its place on the screen
        // even if another window is its direct parent.
        if (XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            at = {x, y};
    }
    if (d)
        XCloseDisplay(d);
    return at;
}

::Window xTransientFor(juce::Component *c)
{
    // Gives the window that this one is marked as belonging to, or 0 if it has no such hint or no
    // peer.
    Display *d = XOpenDisplay(nullptr);
    ::Window parent = 0;
    if (d && c && c->getPeer())
        XGetTransientForHint(d, ::Window(reinterpret_cast<uintptr_t>(c->getPeer()->getNativeHandle())), &parent);
    if (d)
        XCloseDisplay(d);
    return parent;
}

using guitest::xdotool;

// What make() puts into the holder's dictionary. The tests name only the fields they change, so
// these defaults describe the usual popup: anchored, following its owner, not dismissed by clicks.
struct Settings {
    bool anchored = true;
    long autodismiss = 0;
    long follow = 1;
    long clip = 0;
    long drag = 0;
};

// Owns the owner's window, the patcher and the view. The holder is obtained from the view and is
// not freed here. TearDown also runs after a skipped or failed SetUp, which is why it checks each
// object for null.
struct PopupHolder : ::testing::Test {
    std::unique_ptr<juce::Component> ownerWindow;
    std::unique_ptr<juce::Component> ownerContent;
    t_object *owner = nullptr, *patcher = nullptr, *view = nullptr, *holder = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        windowtest::startOnce();
        // The owner's window at (150, 20), its content filling it.
        ownerWindow = std::make_unique<juce::Component>("owner");
        ownerContent = std::make_unique<juce::Component>("ownercontent");
        ownerWindow->setBounds(150, 20, 300, 200);
        ownerWindow->addAndMakeVisible(ownerContent.get());
        ownerContent->setBounds(0, 0, 300, 200);
        ownerWindow->addToDesktop(0);
        ownerWindow->setVisible(true);
        g_ownerComponent = ownerContent.get();
        g_item = {200, 40, 30, 20};
        owner = newOwnerView();
        ASSERT_TRUE(canvastest::waitOnScreen(*ownerWindow));
    }

    void TearDown() override
    {
        // The view goes before the patcher it shows and before the owner it refers to; the global
        // pointer is cleared before its component is destroyed.
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
        if (owner)
            object_free(owner);
        g_ownerComponent = nullptr;
        ownerContent.reset();
        ownerWindow.reset();
    }

    // A popup view of a 94 by 60 patcher (100 by 66 with the border).
    void make(const Settings &s, double w = 94, double h = 60)
    {
        // Overwrites patcher, view and holder without freeing them, so a test that calls this more
        // than once first frees the view and the patcher, as the loops below do.
        patcher = newPatcher(w, h);
        ASSERT_NE(patcher, nullptr);
        t_dictionary *d = dictionary_new();
        dictionary_appendobject(d, gensym("ownerview"), owner);
        // Without a toolbar command the popup has no anchor and takes its place from its own
        // rectangle.
        if (s.anchored)
            dictionary_appendsym(d, gensym("toolbarcmd"), gensym("lock"));
        dictionary_appendlong(d, gensym("followownerview"), s.follow);
        dictionary_appendlong(d, gensym("autodismiss"), s.autodismiss);
        dictionary_appendlong(d, gensym("cliptopath"), s.clip);
        dictionary_appendlong(d, gensym("candragbackground"), s.drag);
        // The view takes the patcher, the class name of its holder and the dictionary of settings,
        // in this order.
        t_atom args[3];
        atom_setobj(args, patcher);
        atom_setsym(args + 1, gensym("jpopupholder"));
        atom_setobj(args + 2, d);
        view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 3, args));
        dictionary_chuckentry(d, gensym("ownerview")); // the test's, not the dictionary's
        object_free(d);
        ASSERT_NE(view, nullptr);
        holder = static_cast<t_object *>(object_method(view, gensym("getholder")));
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(object_classname(holder), gensym("jpopupholder"));
    }

    juce::Component *popup() const
    {
        // Null while the holder has no peer, so shown() and vis() test the result before using it.
        juce::ComponentPeer *peer = nullptr;
        object_method(holder, gensym("getcomponentpeer"), &peer);
        return peer ? &peer->getComponent() : nullptr;
    }

    juce::Component *canvas() const
    {
        juce::Component *c = nullptr;
        object_method(view, gensym("patchercomponent"), &c);
        return c;
    }

    void vis()
    {
        // Showing is not complete when the call returns: the X server still has to map the window,
        // so this waits for the component, then for the screen, then pumps a little longer.
        object_method(view, gensym("vis"));
        WindowHarness::pumpUntil([this] { return popup() && popup()->isShowing(); });
        if (popup())
            canvastest::waitOnScreen(*popup());
        WindowHarness::pump(50);
    }

    bool shown() const { return popup() && popup()->isVisible() && popup()->isOnDesktop(); }

    // Hands a mouse event straight to the target's peer, without the X server, so its effect can
    // be checked on return. The position is relative to the target's window. A second call with
    // down true at another point acts as a drag, and one with down false as the release.
    void press(juce::Component *target, juce::Point<float> at, bool down, juce::int64 time)
    {
        using Src = juce::MouseInputSource;
        target->getPeer()->handleMouseEvent(
            Src::InputSourceType::mouse, at,
            down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
            Src::defaultPressure, Src::defaultOrientation, time);
    }
};

TEST_F(PopupHolder, FirstVisAnchorsUnderTheToolbarItemAndFollowsTheOwnersWindow)
{
    make({});
    vis();
    ASSERT_TRUE(shown());
    // The popup is centred under the item: the item's centre is 200 + 30 / 2 = 215, less half of
    // 100 gives x = 165, and its bottom edge 40 + 20 gives y = 60.
    EXPECT_EQ(popup()->getBounds(), juce::Rectangle<int>(165, 60, 100, 66));
    // The component knows its position at once but the server learns it later. The result of the
    // wait is not used, as the next line reports the actual position.
    WindowHarness::pumpUntil([this] { return xPosition(popup()) == juce::Point<int>(165, 60); });
    EXPECT_EQ(xPosition(popup()), juce::Point<int>(165, 60)) << "where the X server has it";
    EXPECT_EQ(xTransientFor(popup()),
              ::Window(reinterpret_cast<uintptr_t>(ownerWindow->getPeer()->getNativeHandle())))
        << "kept with the owner's window";

    // The left and bottom edges of the owner's window are followed.
    const struct {
        const char *what;
        juce::Rectangle<int> ownerBounds;
        juce::Point<int> popupAt;
    } steps[] = {
        {"moved by (30, -10)", {180, 10, 300, 200}, {195, 50}},
        {"wider to the right", {180, 10, 340, 200}, {195, 50}},
        {"taller at the bottom", {180, 10, 340, 225}, {195, 75}},
        {"wider to the left", {160, 10, 360, 225}, {175, 75}},
        {"shorter at the top", {160, 30, 360, 205}, {175, 75}},
    };
    // The steps build on each other. The window starts with its left edge at 150 and its bottom at
    // 220. The first step makes them 180 and 210, so the popup goes from (165, 60) to (195, 50).
    // The last one has its bottom at 30 + 205 = 235, as before, so the popup stays.
    for (const auto &s : steps) {
        // No messages are pumped before the check: the popup has to follow within setBounds
        // itself.
        ownerWindow->setBounds(s.ownerBounds);
        EXPECT_EQ(popup()->getPosition(), s.popupAt) << s.what;
    }
    ownerWindow->setVisible(false);
    EXPECT_FALSE(popup()->isVisible()) << "hidden with its owner";
    ownerWindow->setVisible(true);
    EXPECT_TRUE(popup()->isVisible());
}

TEST_F(PopupHolder, TheBackgroundDragsThePopupAndALaterVisKeepsItsPlace)
{
    make({.drag = 1});
    vis();
    ASSERT_EQ(popup()->getPosition(), juce::Point<int>(165, 60));
    // On the border, which belongs to the popup itself.
    const auto t = juce::Time::currentTimeMillis();
    // x = 1 lies within the 3 px border. The drag from (1, 30) to (41, 60) is 40 right and 30
    // down, which takes the popup from (165, 60) to (205, 90).
    press(popup(), {1, 30}, true, t);
    press(popup(), {41, 60}, true, t + 20);
    press(popup(), {41, 60}, false, t + 40);
    EXPECT_EQ(popup()->getPosition(), juce::Point<int>(205, 90));

    // Hiding stores the popup's place in the patcher's default rectangle, and the next vis takes
    // it from there.
    object_method(view, gensym("invis"));
    EXPECT_FALSE(shown());
    t_rect def{0, 0, 0, 0};
    jpatcher_get_defrect(patcher, &def);
    EXPECT_EQ(juce::Rectangle<double>(def.x, def.y, def.width, def.height),
              juce::Rectangle<double>(205, 90, 100, 66))
        << "the popup's outer bounds";
    vis();
    EXPECT_EQ(popup()->getPosition(), juce::Point<int>(205, 90)) << "not anchored again";

    // Without the setting the background does not move it.
    object_attr_setlong(holder, gensym("candragbackground"), 0);
    press(popup(), {1, 30}, true, t + 1000);
    press(popup(), {41, 60}, true, t + 1020);
    press(popup(), {41, 60}, false, t + 1040);
    EXPECT_EQ(popup()->getPosition(), juce::Point<int>(205, 90));
}

TEST_F(PopupHolder, APopupOffTheMonitorIsBroughtBackBesideItsAnchor)
{
    // The expected places are worked out from the monitor's usable area, so they do not depend on
    // one screen size.
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const int r = area.getRight(), b = area.getBottom();
    const struct {
        const char *what;
        bool anchored;
        t_rect item;
        t_rect content; // the popup's content rectangle before the first vis
        juce::Point<int> expected;
    } cases[] = {
        {"no anchor, beyond the right edge", false, {0, 0, 0, 0}, {r + 500.0, 303, 94, 60}, {r - 100, 300}},
        {"anchor at the bottom right: to its left", true, {r - 30.0, b - 10.0, 30, 20}, {0, 0, 94, 60},
         {r - 30 - 100 - 5, b - 66}},
        {"anchor at the bottom left: to its right", true, {-20, b - 10.0, 30, 20}, {0, 0, 94, 60}, {15, b - 66}},
        {"on the monitor: left alone", false, {0, 0, 0, 0}, {403, 303, 94, 60}, {400, 300}},
    };
    // To the left of an anchor, x is the item's left edge less the popup's width and a gap of 5: r
    // - 30 - 100 - 5. To the right, it is the item's right edge plus the gap: -20 + 30 + 5 = 15.
    // In both cases the popup's bottom meets the area's bottom, hence b - 66.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_item = c.item;
        make({.anchored = c.anchored, .follow = 0});
        t_rect content = c.content;
        // Takes the content rectangle, which the 3 px border surrounds: content at (403, 303) puts
        // the popup itself at (400, 300).
        object_method(holder, gensym("setrect"), &content);
        vis();
        EXPECT_EQ(popup()->getPosition(), c.expected);
        object_free(view);
        object_free(patcher);
        // Cleared so that TearDown does not free them a second time after the last case.
        view = patcher = nullptr;
    }
}

TEST_F(PopupHolder, AutodismissHidesThePopupOnAClickElsewhere)
{
    const struct {
        long autodismiss, clip;
        bool onPopup; // else on the owner's window
        bool staysShown;
    } cases[] = {
        {1, 0, false, false},
        {0, 0, false, true},
        {1, 0, true, true},
        {1, 1, true, true}, // into the clipped content, which sits outside the popup's children
        {1, 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "autodismiss " << c.autodismiss << " clip " << c.clip << " on popup "
                                        << c.onPopup);
        make({.autodismiss = c.autodismiss, .clip = c.clip});
        vis();
        ASSERT_TRUE(shown());
        juce::Component *target = c.onPopup ? popup() : ownerWindow.get();
        // Each point is relative to its target's window. (50, 33) is the centre of the 100 by 66
        // popup; (250, 150) on the owner's window is (400, 170) on the screen, clear of the popup,
        // which ends at (265, 126).
        const juce::Point<float> at = c.onPopup ? juce::Point<float>(50, 33) : juce::Point<float>(250, 150);
        const auto t = juce::Time::currentTimeMillis();
        press(target, at, true, t);
        press(target, at, false, t + 10);
        EXPECT_EQ(shown(), c.staysShown);
        // The view's own attribute has to agree with the window, whichever way the popup was
        // hidden.
        EXPECT_EQ(object_attr_getchar(view, gensym("visible")), c.staysShown ? 1 : 0);
        object_free(view);
        object_free(patcher);
        view = patcher = nullptr;
    }
}

TEST_F(PopupHolder, ARealClickOnTheOwnersWindowDismissesThePopup)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    make({.autodismiss = 1});
    vis();
    ASSERT_TRUE(shown());
    // On the owner's window, away from the popup.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "400", "170", "click", "1"}));
    // This click travels through the X server and arrives as an ordinary event, so the popup goes
    // only while messages are pumped.
    WindowHarness::pumpUntil([this] { return !shown(); });
    EXPECT_FALSE(shown());
    EXPECT_EQ(object_attr_getchar(view, gensym("visible")), 0);
}

TEST_F(PopupHolder, TheBorderInsetsTheCanvasAndClippingUsesAnEllipse)
{
    make({});
    vis();
    ASSERT_TRUE(shown());
    EXPECT_EQ(canvas()->getBounds(), popup()->getLocalBounds().reduced(3)) << "the default border";
    // A new thickness lays out the canvas at once, as the bounds are checked without pumping.
    object_attr_setfloat(holder, gensym("borderthickness"), 0);
    EXPECT_EQ(canvas()->getBounds(), popup()->getLocalBounds()) << "no border: the canvas fills the popup";
    object_attr_setfloat(holder, gensym("borderthickness"), 4);
    EXPECT_EQ(canvas()->getBounds(), popup()->getLocalBounds().reduced(4));
    t_rect r{0, 0, 0, 0};
    object_method(holder, gensym("getrect"), &r);
    EXPECT_EQ(juce::Rectangle<double>(r.x, r.y, r.width, r.height),
              popup()->getBounds().toDouble().reduced(4.0))
        << "the content rectangle lies inside the border";

    // A blue border of 4, on the screen.
    object_attr_setfloat(holder, gensym("bordercornersize"), 0);
    const float blue[4] = {0, 0, 1, 1};
    object_attr_setfloat_array(holder, gensym("bordercolor"), 4, blue);
    popup()->repaint();
    const auto at = popup()->getScreenPosition();
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(at.x + 1, at.y + 30) == 0x0000ffL; }))
        << "the border";
    EXPECT_NE(screenPixel(at.x + 50, at.y + 30), 0x0000ffL) << "the canvas";
    object_method(view, gensym("invis"));
    object_free(view);
    object_free(patcher);
    view = patcher = nullptr;

    make({.clip = 1});
    vis();
    kiv::ClippedToPathComponent *clip = nullptr;
    // With clipping on, the canvas is not a direct child of the popup but the content of this
    // wrapper, so the search is for the wrapper.
    for (auto *child : popup()->getChildren())
        if (auto *c = dynamic_cast<kiv::ClippedToPathComponent *>(child))
            clip = c;
    ASSERT_NE(clip, nullptr) << "the canvas is wrapped";
    EXPECT_EQ(clip->getContentComponent(), canvas());
    EXPECT_TRUE(popup()->hitTest(50, 33)) << "the centre";
    // With half axes of 50 and 33, the point (4, 4) gives (46/50)² + (29/33)², about 1.6. Anything
    // above 1 lies outside the ellipse.
    EXPECT_FALSE(popup()->hitTest(4, 4)) << "a corner outside the ellipse";
    // A point that the popup's own hit test refuses reaches none of its children either.
    EXPECT_EQ(popup()->getComponentAt(4, 4), nullptr);
}

} // namespace
