// The desktop window on a real screen (Xvfb, no window manager): cascade
// placement, title, content, background, native rebuilds, always-on-top,
// the off-screen correction, resizing limits and the title-bar click. The
// owner is a small test object answering the owner messages, so each answer
// can be set and each message seen.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "guilib-ext/EventContext.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

// Drives desktop windows on a live X display and compares what they report with the owner's
// messages, the peer's state and pixels read back from the screen. The fixture makes one owner
// object, and the window under test asks it for title, colour and components and sends its events
// back into a shared log. Most tests pass that owner as the window object too, while the last ones
// go through the registered window class. Cascade slot counts are shared by all windows, so a test
// can only start when earlier windows have given theirs back. Native changes take effect through
// the message loop, which is why many checks follow a pump.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using kiv::KivTopLevelWindow;
using kiv::objsys::as_method;

// ---- the test owner ----

struct Owner {
    // The object header has to stay first: object_alloc's result is cast to Owner and &ob is
    // handed out as the t_object. The fields after it are published as attributes by offset, so a
    // changed type here needs the matching change in ownerClass.
    t_object ob;
    symbol *title;
    t_atom_long dirty;
    symbol *filepath;
    t_atom_long titleoverride;
    double bgcolor[4];
    t_object *commandtarget;
};

// Neither pointer owns its component. They are file-level, so a test can swap or null an answer at
// any time, and TearDown clears them before the next test.
juce::Component *s_content = nullptr; // what "getcomponent" answers
juce::Component *s_canvas = nullptr;  // what "patchercomponent" answers
std::vector<std::string> s_log;

// The answer goes out twice, through the out pointer and as the return value, so a caller may use
// either. A null out is accepted, and a null s_content means the owner has no component to show.
void *ownerGetcomponent(Owner *, juce::Component **out)
{
    if (out)
        *out = s_content;
    return s_content;
}

void *ownerPatchercomponent(Owner *, juce::Component **out)
{
    if (out)
        *out = s_canvas;
    return s_canvas;
}

void ownerAtbclick(Owner *, double x, double y)
{
    // The coordinates are cut to whole numbers, so a click at 12.0, 7.0 is logged as "atbclick 12
    // 7" and can be compared as a string.
    s_log.push_back("atbclick " + std::to_string(long(x)) + " " + std::to_string(long(y)));
}
void ownerRecreateInvis(Owner *) { s_log.push_back("recreate_invis"); }
void ownerRecreateVis(Owner *) { s_log.push_back("recreate_vis"); }
void ownerClose(Owner *) { s_log.push_back("close"); }
void ownerActivate(Owner *, t_atom_long state) { s_log.push_back("activate " + std::to_string(state)); }

t_class *ownerClass(bool withAtbclick)
{
    static t_class *with = nullptr, *without = nullptr;
    // The reference picks which static is tested and later filled, so each variant is registered
    // once per process and then reused. Assigning to c below writes straight into "with" or
    // "without".
    t_class *&c = withAtbclick ? with : without;
    if (c)
        return c;
    c = class_new(withAtbclick ? "toplevelowner" : "toplevelowner_noatb", nullptr, nullptr, sizeof(Owner), nullptr,
                  0);
    symbol *symT = gensym("symbol"), *lng = gensym("long"), *f64 = gensym("float64"), *obj = gensym("object");
    class_addattr(c, attr_offset_new("title", symT, 0, nullptr, nullptr, long(offsetof(Owner, title))));
    class_addattr(c, attr_offset_new("dirty", lng, 0, nullptr, nullptr, long(offsetof(Owner, dirty))));
    class_addattr(c, attr_offset_new("filepath", symT, 0, nullptr, nullptr, long(offsetof(Owner, filepath))));
    class_addattr(c,
                  attr_offset_new("titleoverride", lng, 0, nullptr, nullptr, long(offsetof(Owner, titleoverride))));
    // Published as an array of four float64 values, matching double bgcolor[4]; the tests fill it
    // as red, green, blue, alpha, each from 0 to 1.
    class_addattr(c, attr_offset_array_new("bgcolor", f64, 4, 0, nullptr, nullptr, 0, long(offsetof(Owner, bgcolor))));
    class_addattr(c,
                  attr_offset_new("commandtarget", obj, 0, nullptr, nullptr, long(offsetof(Owner, commandtarget))));
    class_addmethod(c, as_method(ownerGetcomponent), "getcomponent", A_CANT, 0);
    class_addmethod(c, as_method(ownerPatchercomponent), "patchercomponent", A_CANT, 0);
    if (withAtbclick)
        class_addmethod(c, as_method(ownerAtbclick), "atbclick", A_CANT, 0);
    class_addmethod(c, as_method(ownerRecreateInvis), "recreate_invis", A_CANT, 0);
    class_addmethod(c, as_method(ownerRecreateVis), "recreate_vis", A_CANT, 0);
    class_addmethod(c, as_method(ownerClose), "close", A_CANT, 0);
    class_addmethod(c, as_method(ownerActivate), "activate", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    return c;
}

// An owner that is its own window object's command target, so that the
// window reads "bgcolor" from it.
Owner *makeOwner(bool withAtbclick = true)
{
    auto *o = static_cast<Owner *>(object_alloc(ownerClass(withAtbclick)));
    o->title = gensym("");
    o->filepath = gensym("");
    o->bgcolor[0] = o->bgcolor[1] = o->bgcolor[2] = o->bgcolor[3] = 1.0;
    o->commandtarget = &o->ob;
    return o;
}

struct TopLevelTest : ::testing::Test {
    // The skip and the failed assertion both leave before the owner exists. GoogleTest still runs
    // TearDown then, so that has to cope with a null owner and no windows. The display check comes
    // before startOnce so that a machine without a screen never starts the GUI.
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        windowtest::startOnce();
        s_log.clear();
        for (int i = 0; i < KivTopLevelWindow::numSlots; ++i)
            ASSERT_EQ(KivTopLevelWindow::s_wind_canons[i], 0) << "a window of an earlier test still holds slot " << i;
        owner = makeOwner();
        content = std::make_unique<juce::Component>();
        s_content = content.get();
        s_canvas = content.get();
    }
    void TearDown() override
    {
        // The windows go first, while the owner and content they were given still exist. Only then
        // are the answers cleared, the content deleted and the owner freed; the last pump lets
        // messages still queued run before the next test begins.
        windows.clear();
        s_content = s_canvas = nullptr;
        content.reset();
        if (owner)
            object_free(owner);
        windowtest::WindowHarness::pump(20);
    }

    // A window whose owner and window object are the test owner.
    KivTopLevelWindow *make()
    {
        windows.push_back(std::make_unique<KivTopLevelWindow>(&owner->ob, &owner->ob));
        return windows.back().get();
    }
    void show(KivTopLevelWindow *w)
    {
        w->makeVisible();
        windowtest::WindowHarness::pumpUntil([w] { return w->isShowing() && w->getPeer(); });
        windowtest::WindowHarness::pump(50);
    }
    // Reads the X screen, not the component: pending repaints are flushed, the pump gives them
    // time to arrive, and the local point is turned into a screen point just before the read. The
    // result is compared as 0xRRGGBB, without alpha.
    static long pixel(KivTopLevelWindow *w, int x, int y)
    {
        if (auto *peer = w->getPeer())
            peer->performAnyPendingRepaintsNow();
        windowtest::WindowHarness::pump(30);
        const auto p = w->localPointToGlobal(juce::Point<int>(x, y));
        return screenPixel(p.x, p.y);
    }

    // A plain pointer, freed by TearDown. The two members after it are destroyed in reverse order,
    // so windows goes before content even if TearDown has not emptied them.
    Owner *owner = nullptr;
    std::unique_ptr<juce::Component> content;
    std::vector<std::unique_ptr<KivTopLevelWindow>> windows;
};

juce::Rectangle<int> workArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

// ---- cascade ----

TEST_F(TopLevelTest, SixWindowsCascadeAndTheSeventhTakesTheFirstSlotAgain)
{
    const auto area = workArea();
    // Six slots step by 25 pixels from the work area's corner. Window 3 sits at 25 + 25 * 3 = 100,
    // window 5 at 150, and window 6 wraps to slot 0 and is back at 25.
    for (int i = 0; i < 7; ++i) {
        KivTopLevelWindow *w = make();
        const int slot = i % 6;
        EXPECT_EQ(w->cascadeSlot, slot) << i;
        EXPECT_EQ(w->getPosition(), juce::Point<int>(area.getX() + 25 + 25 * slot, area.getY() + 25 + 25 * slot)) << i;
        EXPECT_EQ(w->getBounds().getWidth(), 800);
        EXPECT_EQ(w->getBounds().getHeight(), 600);
    }
    // The slots hold counts, not flags: windows 0 and 6 share slot 0, which therefore reads 2.
    // With a flag, closing one of the two would make the place look free.
    const signed char expected[6] = {2, 1, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(KivTopLevelWindow::s_wind_canons[i], expected[i]) << i;
    // Shown, the native window sits there too (no window manager: no frame).
    show(windows[3].get());
    EXPECT_EQ(windows[3]->getPeer()->getBounds().getPosition(), juce::Point<int>(area.getX() + 100, area.getY() + 100));
}

TEST_F(TopLevelTest, MovingOrHidingGivesUpTheSlot)
{
    KivTopLevelWindow *first = make();
    KivTopLevelWindow *second = make();
    ASSERT_EQ(first->cascadeSlot, 0);
    ASSERT_EQ(second->cascadeSlot, 1);
    first->setTopLeftPosition(300, 200);
    EXPECT_EQ(first->cascadeSlot, KivTopLevelWindow::noSlot);
    EXPECT_EQ(KivTopLevelWindow::s_wind_canons[0], 0);
    // Slot 0 is back at zero after the move, so the new window takes it and not slot 2. That new
    // window keeps slot 0 held, which is why the window made further down gets slot 1 once the
    // hidden one has released it.
    EXPECT_EQ(make()->cascadeSlot, 0);
    show(second);
    second->makeInvisible(0);
    EXPECT_EQ(second->cascadeSlot, KivTopLevelWindow::noSlot);
    EXPECT_EQ(KivTopLevelWindow::s_wind_canons[1], 0);
    // A window whose saved rectangle has x = y = 0 only takes the size and
    // keeps the cascade place.
    KivTopLevelWindow *sized = make();
    const auto at = sized->getPosition();
    // Only the size changes here. Giving up the slot depends on the position changing, as
    // setTopLeftPosition did above.
    sized->setSize(300, 200);
    EXPECT_EQ(sized->getPosition(), at);
    EXPECT_EQ(sized->cascadeSlot, 1);
    // Destroying a window that holds a slot frees it.
    windows.clear();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(KivTopLevelWindow::s_wind_canons[i], 0) << i;
}

// ---- title, edited state ----

TEST_F(TopLevelTest, TitleIsTheOwnersInUtf8AndFollowsIt)
{
    // Non-ASCII text on purpose: the symbol holds UTF-8 bytes, and the window must decode them as
    // such. Reading one character per byte would give a longer, different name.
    owner->title = gensym("Pätcher \xE2\x9C\x93 one");
    KivTopLevelWindow *w = make();
    EXPECT_EQ(w->getName(), juce::String::fromUTF8("Pätcher \xE2\x9C\x93 one"));
    owner->title = gensym("two");
    // The test writes the struct field directly, which notifies nobody, so the window has to be
    // told to read the title again.
    w->updateTitle();
    EXPECT_EQ(w->getName(), "two");
    // A missing title is the empty one.
    owner->title = nullptr;
    w->updateTitle();
    EXPECT_EQ(w->getName(), "");
    // The proxy icon's checks run with a file path (X11 shows no file).
    owner->filepath = gensym("Linux:/no/such/folder/a.kivpat");
    w->setProxyIcon();
}

TEST_F(TopLevelTest, EditedStateFollowsTheOwnersDirty)
{
    KivTopLevelWindow *w = make();
    EXPECT_EQ(w->edited, 0);
    owner->dirty = 1;
    // The field alone changes nothing; updateDirty fetches "dirty" from the owner and stores it in
    // edited, in both directions.
    w->updateDirty();
    EXPECT_EQ(w->edited, 1);
    owner->dirty = 0;
    w->updateDirty();
    EXPECT_EQ(w->edited, 0);
}

// ---- content ----

TEST_F(TopLevelTest, ShowingInstallsTheOwnersComponentAndHidingRemovesIt)
{
    KivTopLevelWindow *w = make();
    // A size unlike the window's 800 by 600 shows which side wins: if the window adopted its
    // content's size, the bounds check below would see 123 by 45.
    content->setSize(123, 45);
    const auto before = w->getBounds();
    show(w);
    EXPECT_TRUE(w->isShowing());
    EXPECT_EQ(w->getContentComponent(), content.get());
    // The window keeps its bounds and the content takes the whole window.
    EXPECT_EQ(w->getBounds(), before);
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(0, 0, before.getWidth(), before.getHeight()));
    w->setSize(500, 400);
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(0, 0, 500, 400));
    w->makeInvisible(0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->getContentComponent(), nullptr);
    EXPECT_EQ(content->getParentComponent(), nullptr); // removed, not deleted
    // A second component replaces the first without deleting it.
    show(w);
    juce::Component other;
    s_content = &other;
    w->updateComponent();
    EXPECT_EQ(w->getContentComponent(), &other);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->getBounds().getWidth(), 500);
    // Hiding takes "other" out of the window before this stack object goes out of scope; the
    // window itself lives on until TearDown.
    w->makeInvisible(0);
}

// ---- background ----

struct BackgroundCase {
    const char *name;
    bool noTitleBar;
    double alpha;
    // On the 0 to 255 scale. An alpha of 0.5 gives 127.5, so 128 is expected with a tolerance of
    // 1; a title bar turns the same 0.5 into 255.
    int expectedAlpha;
};

TEST_F(TopLevelTest, BackgroundIsOpaqueWithTitleBarAndAsItIsWithout)
{
    owner->bgcolor[0] = 0.2, owner->bgcolor[1] = 0.4, owner->bgcolor[2] = 0.6;
    const BackgroundCase cases[] = {
        {"title bar, opaque", false, 1.0, 255},
        {"title bar, half transparent", false, 0.5, 255},
        {"no title bar, half transparent", true, 0.5, 128},
    };
    for (const auto &c : cases) {
        owner->bgcolor[3] = c.alpha;
        KivTopLevelWindow *w = make();
        w->noTitleBar = c.noTitleBar ? 1 : 0;
        // The image starts fully transparent, so whatever alpha the pixel has afterwards came from
        // paint alone.
        juce::Image img(juce::Image::ARGB, 20, 20, true);
        {
            juce::Graphics g(img);
            w->paint(g);
        }
        const juce::Colour px = img.getPixelAt(10, 10);
        EXPECT_NEAR(px.getAlpha(), c.expectedAlpha, 1) << c.name;
        // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, which is 0x33, 0x66 and 0x99. The colour is
        // compared only for opaque results, because JUCE stores ARGB pixels premultiplied and a
        // translucent one can come back slightly rounded.
        if (c.expectedAlpha == 255)
            EXPECT_EQ(px.getARGB() & 0xFFFFFFu, 0x336699u) << c.name;
    }
}

TEST_F(TopLevelTest, ATranslucentBackgroundSettlesAfterOneUpdate)
{
    owner->bgcolor[0] = 0.2, owner->bgcolor[1] = 0.4, owner->bgcolor[2] = 0.6, owner->bgcolor[3] = 0.5;
    // With no component from the owner nothing covers the window, so its own background is what
    // gets painted.
    s_content = nullptr;
    KivTopLevelWindow *w = make();
    w->noTitleBar = 1;
    // noTitleBar is a plain field; the rebuild is what carries it over to the native window.
    w->recreateDesktopWindow();
    show(w);
    // Each paint compares the colour with the window's state; once the
    // background is set, painting asks for nothing more (no repaint loop).
    windowtest::WindowHarness::pump(50);
    juce::Image img(juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g(img);
        w->paint(g);
    }
    // If paint found a difference it would ask for another asynchronous update. None pending after
    // a paint means that colour and window state agree.
    EXPECT_FALSE(w->isUpdatePending());
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, BackgroundShowsOnScreenWhereNoContentCovers)
{
    owner->bgcolor[0] = 0.2, owner->bgcolor[1] = 0.4, owner->bgcolor[2] = 0.6, owner->bgcolor[3] = 1.0;
    s_content = nullptr;
    KivTopLevelWindow *w = make();
    w->updateBackgroundColor();
    show(w);
    EXPECT_EQ(pixel(w, 200, 200), 0x336699);
    owner->bgcolor[0] = 1.0, owner->bgcolor[1] = 0.0, owner->bgcolor[2] = 0.0;
    // The new colour is only in the owner's struct so far. This call makes the window fetch it,
    // and the next pixel read shows red.
    w->updateBackgroundColor();
    EXPECT_EQ(pixel(w, 200, 200), 0xFF0000);
    w->makeInvisible(0);
}

// ---- rebuilding the native window ----

TEST_F(TopLevelTest, RebuildKeepsBoundsVisibilityAndContent)
{
    KivTopLevelWindow *w = make();
    w->setBounds(200, 150, 420, 330);
    show(w);
    // The counter is shared by all windows and keeps running across tests, so only the difference
    // from this value means anything.
    const long before = KivTopLevelWindow::rebuildCount();
    // The handle is saved, not the peer, because the rebuild replaces the peer and a pointer to
    // the old one could not be used afterwards.
    void *oldNative = w->getPeer()->getNativeHandle();
    w->recreateDesktopWindow();
    windowtest::WindowHarness::pump(50);
    EXPECT_EQ(KivTopLevelWindow::rebuildCount(), before + 1);
    // The exact list fixes the order too: the owner hears about the hidden phase before the
    // visible one, once each per rebuild.
    EXPECT_EQ(s_log, (std::vector<std::string>{"recreate_invis", "recreate_vis"}));
    EXPECT_EQ(w->getBounds(), juce::Rectangle<int>(200, 150, 420, 330));
    EXPECT_TRUE(w->isShowing());
    ASSERT_NE(w->getPeer(), nullptr);
    EXPECT_NE(w->getPeer()->getNativeHandle(), oldNative); // a new X window
    EXPECT_EQ(w->getContentComponent(), content.get());
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(0, 0, 420, 330));
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, SuspendedRebuildsOnlyMarkThemPending)
{
    KivTopLevelWindow *w = make();
    show(w);
    const long before = KivTopLevelWindow::rebuildCount();
    // While this is set, a rebuild request only sets rebuildPending. Two requests leave it at 1,
    // so it is a flag and not a count, and the owner gets no message.
    w->rebuildSuspended = 1;
    w->noTitleBar = 1;
    w->recreateDesktopWindow();
    w->floating = 1;
    w->recreateDesktopWindow();
    EXPECT_EQ(KivTopLevelWindow::rebuildCount(), before);
    EXPECT_EQ(w->rebuildPending, 1);
    EXPECT_TRUE(s_log.empty());
    // Nothing is rebuilt by clearing the two fields; the explicit call after them does it. That
    // one rebuild applies both waiting changes, the missing title bar and floating, so the count
    // rises by 1.
    w->rebuildSuspended = 0;
    w->rebuildPending = 0;
    w->recreateDesktopWindow();
    EXPECT_EQ(KivTopLevelWindow::rebuildCount(), before + 1);
    EXPECT_EQ(w->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_TRUE(w->isAlwaysOnTop()); // floating
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, StyleFieldsNeverBecomePeerStyleBits)
{
    KivTopLevelWindow *w = make();
    show(w);
    w->floating = w->hud = 1;
    w->recreateDesktopWindow();
    const int withTitle = w->getDesktopWindowStyleFlags();
    EXPECT_NE(withTitle & juce::ComponentPeer::windowHasTitleBar, 0);
    w->noTitleBar = 1;
    w->recreateDesktopWindow();
    // The flags are checked as asked for with and without a title bar, and as the live peer has
    // them. The mask joins three bits that must stay clear even with floating and hud set.
    for (int flags : {withTitle, w->getDesktopWindowStyleFlags(), w->getPeer()->getStyleFlags()})
        EXPECT_EQ(flags & (0x800 | 0x1000 | 0x2000), 0);
    // Title-bar buttons follow the flags while there is a title bar.
    w->noTitleBar = 0;
    // Only zoom and minimise are switched off, so the close button must survive. The title bar was
    // put back first because the buttons depend on it.
    w->hasZoom = 0;
    w->hasMinimise = 0;
    w->recreateDesktopWindow();
    const int flags = w->getPeer()->getStyleFlags();
    EXPECT_NE(flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ(flags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_EQ(flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, RebuildOfAHiddenWindowKeepsItHidden)
{
    KivTopLevelWindow *w = make();
    // The window has not been shown, so the rebuild has to restore "hidden" and must not end by
    // making it visible.
    w->noTitleBar = 1;
    w->recreateDesktopWindow();
    windowtest::WindowHarness::pump(50);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->isShowing());
}

// ---- always on top, full screen, off-screen correction ----

TEST_F(TopLevelTest, TopmostSetsAlwaysOnTop)
{
    KivTopLevelWindow *w = make();
    show(w);
    // Always-on-top must not hide the window, and it has to outlive a rebuild, since a new native
    // window starts without the old one's state.
    w->setTopmost(true);
    EXPECT_TRUE(w->isAlwaysOnTop());
    EXPECT_TRUE(w->isShowing());
    // A rebuild keeps it.
    w->recreateDesktopWindow();
    EXPECT_TRUE(w->isAlwaysOnTop());
    w->setTopmost(false);
    EXPECT_FALSE(w->isAlwaysOnTop());
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, ReallyFullScreenDropsTheTitleBarAndBringsItBack)
{
    KivTopLevelWindow *w = make();
    w->setBounds(100, 100, 400, 300);
    show(w);
    const long before = KivTopLevelWindow::rebuildCount();
    w->setReallyFullScreen(true);
    windowtest::WindowHarness::pump(50);
    // Entering and leaving each cost exactly one rebuild, since the title bar goes and comes back:
    // before + 1 here, before + 2 after the second call.
    EXPECT_EQ(KivTopLevelWindow::rebuildCount(), before + 1);
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_EQ(w->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    w->setReallyFullScreen(false);
    windowtest::WindowHarness::pump(50);
    EXPECT_EQ(KivTopLevelWindow::rebuildCount(), before + 2);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_NE(w->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_TRUE(w->isShowing());
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, AWindowBelowTheScreenMovesUpHalfItsHeightAboveTheBottom)
{
    const auto area = workArea();
    KivTopLevelWindow *w = make();
    show(w);
    // Starts wholly below the work area. With its bottom at 1080, the window goes to y = 1180, and
    // the correction brings it to 1080 - 300 / 2 = 930; x and size stay as they were.
    w->setBounds(100, area.getBottom() + 100, 400, 300);
    windowtest::WindowHarness::pump(30);
    w->moveIfOffDisplay();
    windowtest::WindowHarness::pump(30);
    // The title strip's bottom (the window's top) ends 150 above the bottom.
    EXPECT_EQ(w->getBounds(), juce::Rectangle<int>(100, area.getBottom() - 150, 400, 300));
    // Checked on the peer as well, so that a component moved without its native window would be
    // noticed.
    EXPECT_EQ(w->getPeer()->getBounds().getY(), area.getBottom() - 150);
    // On the screen already: nothing moves.
    w->moveIfOffDisplay();
    EXPECT_EQ(w->getY(), area.getBottom() - 150);
    w->makeInvisible(0);
}

// ---- resizing limited by the canvas ----

TEST_F(TopLevelTest, ResizingClampsTheCanvasAndTheWindowHeight)
{
    KivTopLevelWindow *w = make();
    // The owner answered "patchercomponent" with a component, so the window installed its own
    // constrainer. The limits below act through it.
    ASSERT_EQ(w->getConstrainer(), &w->constrainer);
    w->setBounds(100, 100, 400, 300);
    show(w);
    // Dragging the bottom edge clamps the window height.
    w->constrainer.setBoundsForComponent(w, {100, 100, 400, 10}, false, false, true, false);
    EXPECT_EQ(w->getBounds(), juce::Rectangle<int>(100, 100, 400, 50));
    // Dragging the right edge clamps the canvas width.
    w->constrainer.setBoundsForComponent(w, {100, 100, 20, 50}, false, false, false, true);
    EXPECT_EQ(w->getWidth(), 50);
    EXPECT_EQ(content->getWidth(), 50);
    w->makeInvisible(0);
}

TEST_F(TopLevelTest, WithoutCanvasNoConstrainerIsInstalled)
{
    // Has to be cleared before make(), because the check follows directly on construction. The
    // constrainer member still carries its limits of 50 and 32768; it is just not attached.
    s_canvas = nullptr;
    KivTopLevelWindow *w = make();
    EXPECT_NE(w->getConstrainer(), &w->constrainer);
    EXPECT_EQ(w->constrainer.getMinimumWidth(), 50);
    EXPECT_EQ(w->constrainer.getMaximumHeight(), 32768);
}

// ---- title-bar click ----

// The window object made for an owner, as a view makes its own; null when
// the class is not there.
t_object *makeWindowObject(Owner *o)
{
    t_atom a;
    // The owner is the only argument passed to the new window object. The caller owns the result
    // and must free it before the owner.
    atom_setobj(&a, &o->ob);
    return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jwind"), 1, &a));
}

KivTopLevelWindow *desktopWindowOf(t_object *w)
{
    // A null or foreign object yields a null window here, which lets the tests skip where window
    // objects are not available.
    t_jwind *x = kiv::wind::asWind(w);
    return x ? x->window : nullptr;
}

TEST_F(TopLevelTest, TitleBarClickReachesAnOwnerWithAtbclickOnly)
{
    t_object *w = makeWindowObject(owner);
    if (!desktopWindowOf(w))
        GTEST_SKIP() << "no window objects";
    desktopWindowOf(w)->altTitleBarClicked({12, 7});
    EXPECT_EQ(s_log, (std::vector<std::string>{"atbclick 12 7"}));
    // This owner's class lacks "atbclick", so a click on its window must add nothing: the log
    // stays at the single entry from the first window.
    Owner *plain = makeOwner(false);
    t_object *other = makeWindowObject(plain);
    ASSERT_NE(desktopWindowOf(other), nullptr);
    desktopWindowOf(other)->altTitleBarClicked({3, 4});
    EXPECT_EQ(s_log.size(), 1u);
    // The window object goes before the owner it refers to. The fixture's owner is freed later
    // still, in TearDown, after w is gone.
    object_free(other);
    object_free(plain);
    object_free(w);
}

TEST_F(TopLevelTest, EveryNewNativeWindowReportsTheWindowObject)
{
    t_object *w = makeWindowObject(owner);
    KivTopLevelWindow *top = desktopWindowOf(w);
    if (!top)
        GTEST_SKIP() << "no window objects";
    // The peer is looked up afresh on each call, since every step below may replace it and a
    // stored pointer would be stale.
    auto param = [top] { return kiv::ui::getPeerEventContextParam(top->getPeer()); };
    EXPECT_EQ(param(), w);
    top->recreateDesktopWindow();
    EXPECT_EQ(param(), w) << "rebuilt";
    top->setTopmost(true);
    EXPECT_EQ(param(), w) << "made again for always-on-top";
    top->setResizable(false, false);
    EXPECT_EQ(param(), w) << "made again for resizability";
    object_free(w);
}

TEST_F(TopLevelTest, ShowingMakesTheWindowActiveAndTheCloseButtonClosesThroughTheWindowObject)
{
    t_object *w = makeWindowObject(owner);
    KivTopLevelWindow *top = desktopWindowOf(w);
    if (!top)
        GTEST_SKIP() << "no window objects";
    if (!gensym("kiv")->thing)
        m_obj_init(); // the kiv object, which records the active window
    // The window takes no focus itself; its content does, as a canvas does.
    content->setWantsKeyboardFocus(true);
    top->makeVisible();
    ASSERT_TRUE(windowtest::WindowHarness::pumpUntil([top] { return top->isActiveWindow(); }));
    windowtest::WindowHarness::pump(30);
    // The kiv object records the window object, not the owner or the desktop window, so the
    // comparison is with w.
    EXPECT_EQ(object_attr_getobj(gensym("kiv")->thing, gensym("activewindow")), static_cast<void *>(w));
    // Searched for and not compared with the whole log, because showing may log other messages
    // around it. The log is then cleared so that the close check can demand an exact match.
    EXPECT_NE(std::find(s_log.begin(), s_log.end(), "activate -1"), s_log.end());
    s_log.clear();
    // The owner is not edited and not retained: closing tells it "close".
    top->closeButtonPressed();
    EXPECT_EQ(s_log, (std::vector<std::string>{"close"}));
    // Hiding also has to clear the recorded active window. It is done before w is freed, so the
    // attribute is not left pointing at a dead object.
    top->makeInvisible(0);
    EXPECT_EQ(object_attr_getobj(gensym("kiv")->thing, gensym("activewindow")), nullptr);
    object_free(w);
}

} // namespace

} // namespace KIV_TEST_UNIT
