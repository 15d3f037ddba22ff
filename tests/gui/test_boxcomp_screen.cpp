// Box components on a real desktop (Xvfb): the caption shown below a box and
// the recentred pointer of boxes that take drag deltas.
#include <cstdlib>

#include <gtest/gtest.h>

#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "tests/jpatcherlib/canvas/boxcomp_fixture.h"
#include "gui_process.h"

namespace KIV_TEST_UNIT {


namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// Fixture that gives the main canvas a desktop window of its own, so that screen positions, the
// window's peer and keyboard focus are real. Both set-up steps check DISPLAY themselves: the suite
// step returns before the GUI starts, and each test then skips.
struct BoxCompScreen : BoxCompTest {
    static void SetUpTestSuite()
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            return;
        startGuiForProcess();
        BoxCompTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        BoxCompTest::SetUp();
        main->canvas->setBounds(0, 0, 600, 400);
        main->canvas->addToDesktop(0);
        main->canvas->setVisible(true);
    }
    void TearDown() override
    {
        BoxComponent::hideCaption();
        // GoogleTest runs TearDown even after a skip in SetUp, so there may be no canvas to take
        // off the desktop.
        if (main && main->canvas)
            main->canvas->removeFromDesktop();
        BoxCompTest::TearDown();
    }
    // The event a component gets for a screen point.
    static juce::MouseEvent atScreen(BoxComponent *bc, juce::Point<int> screen, juce::ModifierKeys mods)
    {
        // A null source component makes getLocalPoint read the point as screen coordinates. The
        // result is relative to the box as it is placed now.
        const auto local = bc->getLocalPoint(nullptr, screen).toFloat();
        return mouseAt(*bc, local.x, local.y, mods);
    }
};

// Counts the top-level components that are not patcher canvases, since the fixture's own canvas is
// on the desktop too. Another kind of window would count as well, so callers compare with a number
// taken beforehand.
int captionsOnDesktop()
{
    int n = 0;
    auto &d = juce::Desktop::getInstance();
    for (int i = 0; i < d.getNumComponents(); ++i)
        n += dynamic_cast<kiv::PatcherComponent *>(d.getComponent(i)) == nullptr;
    return n;
}

TEST_F(BoxCompScreen, TheCaptionIsKeptForTheSameTextAndPlaceAndReplacedOtherwise)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    const int before = captionsOnDesktop();
    bc->showCaption("volume", 0, 0, 0, 0);
    juce::Component *first = juce::Desktop::getInstance().getComponent(juce::Desktop::getInstance().getNumComponents() - 1);
    EXPECT_EQ(captionsOnDesktop(), before + 1);
    const auto origin = bc->getScreenPosition();
    EXPECT_EQ(first->getScreenPosition(), juce::Point<int>(origin.x, origin.y + bc->getHeight())) << "below the box";
    // A SafePointer turns null when its component is deleted. That tells a kept caption from one
    // replaced by an equal one, which the count cannot, and avoids touching a dangling pointer.
    juce::Component::SafePointer<juce::Component> kept(first);
    bc->showCaption("volume", 0, 0, 0, 0);
    EXPECT_NE(kept.getComponent(), nullptr) << "the same caption stays";
    EXPECT_EQ(captionsOnDesktop(), before + 1);
    bc->showCaption("pan", 0, 0, 0, 0);
    EXPECT_EQ(kept.getComponent(), nullptr) << "another text replaces it";
    EXPECT_EQ(captionsOnDesktop(), before + 1);
    BoxComponent::hideCaption();
    EXPECT_EQ(captionsOnDesktop(), before);
}

TEST_F(BoxCompScreen, ADeltaDragNearTheScreenEdgeRecentresThePointer)
{
    t_object *b = box(100, 50, 40, 20);
    object_attr_setchar(b, gensym("mousedragdelta"), 1);
    BoxComponent *bc = main->add(b);
    // Taken before the press, because the release must bring the pointer back to this very point.
    const auto down = bc->getScreenBounds().getCentre();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    bc->mouseDown(atScreen(bc, down, left));
    const juce::Rectangle<int> work =
        juce::Desktop::getInstance().getDisplays().getDisplayForPoint(down)->userArea;
    // Centre of the work area after 10 pixels are cut from each side. For an area of 1024 x 768 at
    // (0, 0) that is 10 + 1004 / 2 = 512 and 10 + 748 / 2 = 384.
    const juce::Point<int> centre(work.getX() + 10 + (work.getWidth() - 20) / 2,
                                  work.getY() + 10 + (work.getHeight() - 20) / 2);
    // Five pixels from the left edge lies inside that 10 pixel margin.
    const juce::Point<int> nearEdge(work.getX() + 5, down.y);
    bc->mouseDrag(atScreen(bc, nearEdge, left));
    EXPECT_EQ(juce::Desktop::getMousePosition(), centre);
    // Drops what the press and the edge drag logged, leaving the next delta alone in the log.
    log().clear();
    // The next delta is measured from the centre.
    bc->mouseDrag(atScreen(bc, centre + juce::Point<int>(4, 0), left));
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], "mousedragdelta (4, 0) 16");
    bc->mouseUp(atScreen(bc, centre, left));
    EXPECT_EQ(juce::Desktop::getMousePosition(), down) << "back where the press was";
    EXPECT_EQ(usergesture_get(), nullptr);
}

TEST_F(BoxCompScreen, ObjectsHearWhenTheirComponentIsShownOrHidden)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    settings().logMovement = true;
    log().clear();
    // Hiding comes first because the box starts out visible, and JUCE reports a visibility change
    // only when the state differs.
    bc->setVisible(false);
    bc->setVisible(true);
    const std::vector<std::string> want = {"boxvisibilitychanged 0", "boxvisibilitychanged 1"};
    EXPECT_EQ(log(), want);
}

// Box listeners of the patcher hear the mouse over a box in every view state.
struct BoxListener {
    // Must stay the first member: the kernel's object pointer and the BoxListener pointer are the
    // same address.
    t_object ob;
};

// Writes to the same log as the probe boxes, so readers have to pick out the "boxmouse" lines.
void boxlistener_heard(BoxListener *, t_object *, const char *what) { log().push_back(what); }
void boxlistener_enter(BoxListener *x, t_object *box) { boxlistener_heard(x, box, "boxmouseenter"); }
void boxlistener_move(BoxListener *x, t_object *box) { boxlistener_heard(x, box, "boxmousemove"); }
void boxlistener_leave(BoxListener *x, t_object *box) { boxlistener_heard(x, box, "boxmouseleave"); }

// Registers the class on the first call and returns the same one afterwards. The methods are
// A_CANT because they take an object pointer, not atoms.
t_class *boxListenerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("boxcomp_boxlistener", nullptr, nullptr, sizeof(BoxListener), nullptr, 0, 0);
        class_addmethod(k, as_method(boxlistener_enter), "boxmouseenter", A_CANT, 0);
        class_addmethod(k, as_method(boxlistener_move), "boxmousemove", A_CANT, 0);
        class_addmethod(k, as_method(boxlistener_leave), "boxmouseleave", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(BoxCompScreen, BoxListenersHearTheMouseEnterMoveAndLeave)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    main->canvas->doUpdateBounds();
    auto *listener = static_cast<BoxListener *>(object_alloc(boxListenerClass()));
    jpatcher_addboxlistener(patcher, &listener->ob);
    auto *peer = main->canvas->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto origin = main->canvas->getScreenPosition();
    // The peer expects points relative to its window, so the canvas origin is subtracted from the
    // screen position.
    const auto inside = (bc->getScreenBounds().getCentre() - origin).toFloat();
    const juce::Point<float> outside(5, 5);
    log().clear();
    using Source = juce::MouseInputSource::InputSourceType;
    auto move = [&](juce::Point<float> p) {
        peer->handleMouseEvent(Source::mouse, p, {}, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    // Starting outside makes the next move a real entry into the box.
    move(outside);
    move(inside);
    move(inside + juce::Point<float>(1, 0));
    move(outside);
    std::vector<std::string> heard;
    // Runs of equal lines collapse to one, so enter, move, move, leave becomes enter, move, leave.
    // The test checks the order and not how many moves are reported.
    for (const std::string &line : log())
        if (line.rfind("boxmouse", 0) == 0 && (heard.empty() || heard.back() != line))
            heard.push_back(line);
    const std::vector<std::string> want = {"boxmouseenter", "boxmousemove", "boxmouseleave"};
    EXPECT_EQ(heard, want);
    // Unregistered before it is freed, or the patcher would keep a pointer to a dead listener.
    jpatcher_removeboxlistener(patcher, &listener->ob);
    object_free(listener);
}

// The cursor hidden while typing shows again once the mouse moves 4 pixels.
TEST_F(BoxCompScreen, TheHiddenCursorShowsAfterFourPixelsOrAPress)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    auto *hider = kiv::MouseHider::getInstance();
    juce::Desktop::setMousePosition({300, 300});
    hider->hideUntilMouseMoves();
    EXPECT_TRUE(hider->isHidden());
    // The event itself is the same each time; what changes is the desktop pointer, which is placed
    // before the hider is told.
    auto moved = [&](int x, int y) {
        juce::Desktop::setMousePosition({x, y});
        hider->mouseMove(mouseAt(*bc, 0, 0));
    };
    // (2, 1) from the starting point is about 2.2 pixels.
    moved(302, 301);
    EXPECT_TRUE(hider->isHidden()) << "under 4 pixels";
    // Exactly 4 pixels from (300, 300) but only about 2.2 from the previous stop, so the distance
    // counts from where the cursor was hidden, and 4 is already enough.
    moved(304, 300);
    EXPECT_FALSE(hider->isHidden());
    // Hidden again so that the press alone, without any movement, has to show it.
    hider->hideUntilMouseMoves();
    hider->mouseDown(mouseAt(*bc, 0, 0));
    EXPECT_FALSE(hider->isHidden());
}

// Escape that the object does not take hands the keyboard back to the canvas.
TEST_F(BoxCompScreen, AnEscapeTheObjectLeavesGivesTheFocusToTheCanvas)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20, "boxcomp_probe", JBOX_HILITE));
    main->canvas->doUpdateBounds();
    bc->grabKeyboardFocus();
    // Focus changes arrive through the window system, so the message loop runs briefly before the
    // check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_TRUE(bc->hasKeyboardFocus(true));
    // Makes the probe object decline the key, so that the box component handles Escape itself.
    settings().keyAnswer = 0;
    EXPECT_FALSE(bc->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(bc->hasKeyboardFocus(true));
    EXPECT_TRUE(main->canvas->getContentComponent()->hasKeyboardFocus(true));
    // Leaving the box reported "focuslost" after "focusgained".
    std::vector<std::string> focus;
    // The log also holds other probe messages; "focusgained" dates from the grab above, which is
    // why the log is not cleared in between.
    for (const std::string &line : log())
        if (line.rfind("focus", 0) == 0)
            focus.push_back(line);
    EXPECT_EQ(focus, (std::vector<std::string>{"focusgained", "focuslost"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
