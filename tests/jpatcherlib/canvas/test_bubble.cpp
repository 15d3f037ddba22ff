// Speech bubbles painted into images and driven by a test clock (no display).
#include <gtest/gtest.h>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/Bubble.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::canvas::MyBubbleComponent;
using kiv::canvas::MyBubbleMessageComponent;

// One fixed work area makes the expected positions independent of the machine's real displays.
const juce::Rectangle<int> kScreen{0, 0, 1000, 800};

// A text bubble on a fixed 1000 × 800 work area with a test clock; deletion is
// recorded instead of done so the tests own the object.
struct TestBubble : MyBubbleMessageComponent {
    // Time moves when a test adds to this value, so fades can be stepped to an exact point without
    // waiting.
    juce::uint32 clock = 10000;
    // The first two answer the bubble's questions on whether it may appear; deleted records that
    // deleteNow was reached.
    bool foreground = true, uncovered = true, deleted = false;
    juce::Rectangle<int> area = kScreen;

    juce::uint32 now() const override { return clock; }
    bool applicationInForeground() const override { return foreground; }
    bool targetUncovered(juce::Component &) override { return uncovered; }
    // The bubbles in these tests live on the stack, so a real delete here would be invalid.
    void deleteNow() override { deleted = true; }
    juce::Rectangle<int> workAreaFor(juce::Point<int>) override { return area; }

    // The body's top-left corner in screen coordinates.
    juce::Point<int> bodyOnScreen() const { return getPosition() + getContentRect().getPosition(); }
    juce::Image render()
    {
        // A bubble that has not been shown may have no size, and JUCE does not allow an image of
        // zero width or height, so each side is at least 1.
        juce::Image img(juce::Image::ARGB, std::max(getWidth(), 1), std::max(getHeight(), 1), true);
        juce::Graphics g(img);
        // Passing true makes JUCE ignore the component's alpha level, so translucent pixels in the
        // result come from the bubble's own drawing.
        paintEntireComponent(g, true);
        return img;
    }
};

int countPixels(juce::Image const &img, juce::Rectangle<int> r, std::function<bool(juce::Colour)> pred)
{
    int n = 0;
    // Clipping to the image keeps a rectangle that hangs over its edge from counting pixels that
    // do not exist; an empty overlap gives 0.
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += pred(img.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

// Blue is not tested, so a strong yellow such as (255, 230, 128) counts as light as well as white
// text does.
bool isLight(juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() > 200; }

// The look-and-feel is a member that dies with the fixture. TearDown runs before that and resets
// the default, so JUCE is not left using a destroyed object.
class BubbleTest : public ::testing::Test {
protected:
    kiv::KivLookAndFeel lnf;
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel(&lnf); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
};

TEST_F(BubbleTest, PlacementBesideARectanglePicksTheRoomiestSide)
{
    struct Case {
        const char *what;
        juce::Rectangle<int> screen, target;
        int side;
    };
    // The side names the edge of the bubble that faces the target, so kLeft means the bubble sits
    // to the right of it. Near the left edge there are 10 pixels free on the left and 1000 - 50 =
    // 950 on the right, hence kLeft. Ties, such as 480 against 480 or 490 against 490, go to kLeft
    // and kTop.
    const Case cases[] = {
        {"near the left edge", kScreen, {10, 400, 40, 20}, MyBubbleComponent::kLeft},
        {"near the right edge", kScreen, {950, 400, 40, 20}, MyBubbleComponent::kRight},
        {"equal room left and right", {0, 0, 1000, 100}, {480, 40, 40, 20}, MyBubbleComponent::kLeft},
        {"top of a tall screen", {0, 0, 100, 1000}, {30, 10, 40, 20}, MyBubbleComponent::kTop},
        {"bottom of a tall screen", {0, 0, 100, 1000}, {30, 960, 40, 20}, MyBubbleComponent::kBottom},
        {"equal room above and below", {0, 0, 100, 1000}, {30, 490, 40, 20}, MyBubbleComponent::kTop},
    };
    for (auto const &c : cases) {
        TestBubble b;
        // The work area must be set before showAt, which uses it to choose the side.
        b.area = c.screen;
        b.showAt(c.target, "hello");
        SCOPED_TRACE(c.what);
        ASSERT_EQ(b.getSide(), c.side);
        // The content rectangle is relative to the component; adding the component's position
        // makes it comparable with the target, which is in screen coordinates.
        const auto body = b.getContentRect() + b.getPosition();
        int w = 0, h = 0;
        b.getContentSize(w, h);
        // The body is the measured text size plus 16 pixels in each direction.
        EXPECT_EQ(body.getWidth(), w + 16);
        EXPECT_EQ(body.getHeight(), h + 16);
        switch (c.side) {
        case MyBubbleComponent::kLeft:
            // A gap of 6 pixels separates body and target on whichever side is chosen, and the
            // arrow has to bridge it.
            EXPECT_EQ(body.getX(), c.target.getRight() + 6);
            EXPECT_EQ(body.getY(), c.target.getCentreY() - body.getHeight() / 2);
            break;
        case MyBubbleComponent::kRight:
            EXPECT_EQ(body.getRight(), c.target.getX() - 6);
            break;
        case MyBubbleComponent::kTop:
            EXPECT_EQ(body.getY(), c.target.getBottom() + 6);
            EXPECT_EQ(body.getX(), c.target.getCentreX() - body.getWidth() / 2);
            break;
        case MyBubbleComponent::kBottom:
            EXPECT_EQ(body.getBottom(), c.target.getY() - 6);
            break;
        }
        // The arrow reaches the target: the tip lies inside the bubble's bounds.
        const juce::Point<int> tip = c.side == MyBubbleComponent::kLeft    ? juce::Point<int>{c.target.getRight(), c.target.getCentreY()}
                                     : c.side == MyBubbleComponent::kRight ? juce::Point<int>{c.target.getX(), c.target.getCentreY()}
                                     : c.side == MyBubbleComponent::kTop   ? juce::Point<int>{c.target.getCentreX(), c.target.getBottom()}
                                                                           : juce::Point<int>{c.target.getCentreX(), c.target.getY()};
        // Rectangle::contains leaves out the right and bottom edges, so the bounds must reach past
        // the tip and not merely end at it.
        EXPECT_TRUE(b.getBounds().contains(tip));
    }
}

TEST_F(BubbleTest, PlacementAtAPointGoesAboveOrBelowAndSideways)
{
    struct Case {
        const char *what;
        int x, y;
        juce::Rectangle<int> target;
        bool above, left;
    };
    // The vertical choice compares y with the target's centre, 410 in the first case: 402 goes
    // above and 418 below, unless there is no room on that side. Sideways the bubble goes right
    // from the centre onwards and left before it, but at x = 990 the body would start at 1065,
    // beyond the 1000-pixel screen, so it goes left.
    const Case cases[] = {
        {"upper half of the target, room above", 500, 402, {450, 400, 100, 20}, true, false},
        {"lower half of the target", 500, 418, {450, 400, 100, 20}, false, false},
        {"upper half, no room above", 500, 12, {450, 10, 100, 20}, false, false},
        {"lower half, no room below", 500, 795, {450, 780, 100, 20}, true, false},
        {"left of centre with room on the left", 460, 418, {450, 400, 100, 20}, false, true},
        {"right of centre near the right edge", 990, 418, {900, 400, 95, 20}, false, true},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.what);
        TestBubble b;
        b.showAt(c.x, c.y, c.target, "assist");
        const auto body = b.getContentRect() + b.getPosition();
        if (c.above)
            EXPECT_EQ(body.getBottom(), c.target.getY() - 10);
        else
            EXPECT_EQ(body.getY(), c.target.getBottom() + 10);
        if (c.left) {
            // The body stays 75 pixels to the side of the point and 10 pixels clear of the target
            // vertically. For x = 460 its right edge is at 385, and the arrow then leaves from its
            // right side.
            EXPECT_EQ(body.getRight(), c.x - 75);
            EXPECT_EQ(b.getSide(), MyBubbleComponent::kRight);
        } else {
            EXPECT_EQ(body.getX(), c.x + 75);
            EXPECT_EQ(b.getSide(), MyBubbleComponent::kLeft);
        }
        EXPECT_TRUE(b.getBounds().contains(c.x, c.y)) << "the arrow reaches the point";
    }
}

TEST_F(BubbleTest, PaintsTheArrowTheGradientAndTheText)
{
    TestBubble b;
    b.showAt({10, 400, 40, 20}, "Signal value 0.5000");
    ASSERT_EQ(b.getSide(), MyBubbleComponent::kLeft);
    const auto img = b.render();
    const auto body = b.getContentRect();
    // The target's centre is at 400 + 20 / 2 = 410 on the screen; subtracting the bubble's top
    // gives the row in the rendered image.
    const int tipY = 410 - b.getY();
    // Arrow on the body's left edge at the tip's height, none away from it.
    EXPECT_GT(img.getPixelAt(body.getX() - 2, tipY).getAlpha(), 200);
    // The same column near the body's top must be clear, which shows that the dark pixel at the
    // tip's row belongs to an arrow and not to a wider body.
    EXPECT_EQ(img.getPixelAt(body.getX() - 2, body.getY() + 3).getAlpha(), 0);
    // Light grey at the top of the body, near black at its bottom.
    const auto top = img.getPixelAt(body.getCentreX(), body.getY() + 2);
    const auto bottom = img.getPixelAt(body.getCentreX(), body.getBottom() - 2);
    EXPECT_GT(top.getRed(), 125);
    EXPECT_LE(top.getRed(), 151);
    EXPECT_NEAR(bottom.getRed(), 18, 8);
    // Equal red and blue mean the gradient is a neutral grey without a tint.
    EXPECT_EQ(top.getRed(), top.getBlue());
    // White text ink in the content rectangle, none outside the body.
    EXPECT_GT(countPixels(img, body, isLight), 30);
    // The strip left of the body holds the arrow, which is dark, so light pixels there would be
    // text that has spilled out.
    EXPECT_EQ(countPixels(img, {0, 0, body.getX() - 3, img.getHeight()}, isLight), 0);
}

TEST_F(BubbleTest, MinimumWidthWidensTheBubbleAndKeepsTheTextCentred)
{
    TestBubble b;
    b.setMinimumWidth(300);
    b.showAt({10, 400, 40, 20}, "hi");
    const auto body = b.getContentRect();
    // The minimum applies to the whole body including its padding, so the result is 300 and not
    // 316.
    EXPECT_EQ(body.getWidth(), 300);
    const auto img = b.render();
    // The average x of the light pixels gives the centre of the text as drawn, whatever font is in
    // use.
    long sum = 0, n = 0;
    for (int y = body.getY(); y < body.getBottom(); ++y)
        for (int x = body.getX(); x < body.getRight(); ++x)
            if (isLight(img.getPixelAt(x, y))) {
                sum += x;
                ++n;
            }
    // This also guards the division below against a count of zero.
    ASSERT_GT(n, 5);
    // A few pixels of slack are needed because the ink of the letters is not symmetrical within
    // their measured width.
    EXPECT_NEAR((double)sum / (double)n, body.getCentreX(), 4.0);
}

TEST_F(BubbleTest, RepositionedCircleStaysOneCircleAtTheTip)
{
    TestBubble b;
    b.setUseCircle(true, 5.0, 3.0, MyBubbleComponent::kCircleCentre, true);
    // Each show places the circle again. If the old path were kept, 20 shows would leave 20
    // subpaths, and the bounds would no longer centre on the last point, 500 + 19 = 519.
    for (int i = 0; i < 20; ++i)
        b.showAt(500 + i, 410, {450, 400, 100, 20}, "x");
    int subpaths = 0;
    for (juce::Path::Iterator it(b.getCirclePath()); it.next();)
        subpaths += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
    EXPECT_EQ(subpaths, 1);
    // The path is in the bubble's own coordinates, so its position is added to compare the centre
    // with the screen point.
    const auto centre = b.getCirclePath().getBounds().getCentre() + b.getPosition().toFloat();
    EXPECT_NEAR(centre.x, 519, 0.01);
    EXPECT_NEAR(centre.y, 410, 0.01);
    EXPECT_EQ(b.getCircleColour(), juce::Colours::blue.withAlpha(0.3f));
    // Placement beside a rectangle turns it off.
    b.showAt({450, 400, 100, 20}, "x");
    const auto img = b.render();
    // The bubble's greys and white text have nearly equal channels, so pixels with blue well above
    // red could come from the circle alone.
    EXPECT_EQ(countPixels(img, img.getBounds(), [](juce::Colour c) { return c.getBlue() > c.getRed() + 40; }), 0);
}

TEST_F(BubbleTest, FadesFollowTheClockAndEndInDeletion)
{
    // A fade needs something that shows the bubble, and this parent serves as that. It is declared
    // first so that it outlives the bubble.
    juce::Component holder; // something shows the fade
    TestBubble b;
    holder.addChildComponent(b);
    // The fade-in takes 100 clock units and the fade-out 250; the steps below are chosen against
    // these two lengths.
    b.setFadeTimes(100, 250);
    b.showAt({450, 400, 100, 20}, "fade");
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.getAlpha(), 0.0);
    EXPECT_TRUE(b.isTimerRunning(MyBubbleMessageComponent::kFadeTimer));
    double last = 0;
    for (int i = 0; i < 2; ++i) {
        // The clock is moved first and the timer callback then called by hand, since no message
        // loop runs here. The two rounds stand at 30 and 60 of 100, so alpha must rise yet stay
        // below 1.
        b.clock += 30;
        b.timerCallback(MyBubbleMessageComponent::kFadeTimer);
        EXPECT_GT(b.getAlpha(), last);
        EXPECT_LT(b.getAlpha(), 1.0);
        last = b.getAlpha();
    }
    // Half way through the fade the painted snapshot is translucent.
    auto img = b.render();
    const auto c = b.getContentRect().getCentre();
    EXPECT_GT(img.getPixelAt(c.x, c.y).getAlpha(), 0);
    EXPECT_LT(img.getPixelAt(c.x, c.y).getAlpha(), 250);
    // 60 + 40 reaches exactly 100, the end of the fade, where alpha must be 1 and the timer must
    // stop itself.
    b.clock += 40; // past the fade's end
    b.timerCallback(MyBubbleMessageComponent::kFadeTimer);
    EXPECT_EQ(b.getAlpha(), 1.0);
    EXPECT_FALSE(b.isTimerRunning(MyBubbleMessageComponent::kFadeTimer));

    // With a fade-out time set, deleteMe merely starts the fade; deleteNow follows when the fade
    // has run its course.
    b.deleteMe();
    EXPECT_TRUE(b.isDeleting());
    EXPECT_FALSE(b.deleted);
    b.clock += 100;
    b.timerCallback(MyBubbleMessageComponent::kFadeTimer);
    EXPECT_LT(b.getAlpha(), 1.0);
    // Fading in again during the fade-out cancels the deletion.
    b.fadeIn();
    EXPECT_FALSE(b.isDeleting());
    // 200 is longer than the whole 100-unit fade-in, so it ends at full alpha. The end of a fade
    // must not delete the bubble once the deletion has been cancelled.
    b.clock += 200;
    b.timerCallback(MyBubbleMessageComponent::kFadeTimer);
    EXPECT_FALSE(b.deleted);
    EXPECT_EQ(b.getAlpha(), 1.0);

    b.deleteMe();
    // 300 passes the 250-unit fade-out, so a single callback is enough to reach the deletion.
    b.clock += 300;
    b.timerCallback(MyBubbleMessageComponent::kFadeTimer);
    EXPECT_TRUE(b.deleted);
    // Deletion is merely recorded here and the bubble lives on, so the test stops the timer
    // itself.
    b.stopTimer(MyBubbleMessageComponent::kFadeTimer);
}

TEST_F(BubbleTest, ZeroFadeTimesShowAndDeleteAtOnce)
{
    TestBubble b;
    // No fade times have been set, so the bubble is at full alpha as soon as showAt returns,
    // without a timer callback.
    b.showAt({450, 400, 100, 20}, "now");
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.getAlpha(), 1.0);
    EXPECT_FALSE(b.isTimerRunning(MyBubbleMessageComponent::kFadeTimer));
    b.deleteMe();
    EXPECT_TRUE(b.deleted);

    // With a fade but nothing showing it (headless canvases), it goes at once.
    TestBubble loose;
    // The fade times match those of the fade test; what differs is that this bubble has no parent,
    // so deleteMe does not wait for a fade.
    loose.setFadeTimes(100, 250);
    loose.showAt({450, 400, 100, 20}, "loose");
    loose.deleteMe();
    EXPECT_TRUE(loose.deleted);
}

TEST_F(BubbleTest, ShowAtAComponentFollowsItAndHoverHoldsTheDuration)
{
    juce::Component box;
    box.setBounds(450, 400, 100, 20);
    box.setVisible(true);
    TestBubble b;
    b.setMessageDuration(1500);
    b.showAt(&box, "popup");
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.getTarget(), &box);
    EXPECT_TRUE(b.isTimerRunning(MyBubbleMessageComponent::kDurationTimer));

    const auto src = juce::Desktop::getInstance().getMainMouseSource();
    // A hand-made event with the bubble as its target stands for the pointer, so that the enter
    // and exit handlers can be called directly.
    const juce::MouseEvent e(src, {}, {}, 0, 0, 0, 0, 0, &b, &b, juce::Time(), {}, juce::Time(), 0, false);
    b.mouseEnter(e);
    // Hovering stops the countdown so the text can be read, and leaving starts it again.
    EXPECT_FALSE(b.isTimerRunning(MyBubbleMessageComponent::kDurationTimer));
    b.mouseExit(e);
    EXPECT_TRUE(b.isTimerRunning(MyBubbleMessageComponent::kDurationTimer));

    // Moving the target moves the bubble with it.
    const auto before = b.bodyOnScreen();
    box.setTopLeftPosition(450, 380);
    // The target moved up from y = 400 to 380, so the body must move up by the same 20 pixels with
    // no change in x, and before setTopLeftPosition returns to the test.
    EXPECT_EQ(b.bodyOnScreen(), before - juce::Point<int>(0, 20));

    // The duration ends in deleteMe; with no fade-out that deletes at once.
    b.timerCallback(MyBubbleMessageComponent::kDurationTimer);
    EXPECT_TRUE(b.deleted);
    b.stopTimer(MyBubbleMessageComponent::kDurationTimer);
}

TEST_F(BubbleTest, TargetGoingDeletesTheBubble)
{
    enum How { kHide, kDelete };
    for (How how : {kHide, kDelete}) {
        // The target is on the heap so that one pass of the loop can destroy it while the bubble
        // still exists.
        auto box = std::make_unique<juce::Component>();
        box->setBounds(450, 400, 100, 20);
        box->setVisible(true);
        TestBubble b;
        b.showAt(box.get(), "x");
        if (how == kHide)
            box->setVisible(false);
        else
            box.reset();
        EXPECT_TRUE(b.deleted) << how;
        // The bubble has to let go of its target in both cases; after a real deletion a kept
        // pointer would dangle.
        EXPECT_EQ(b.getTarget(), nullptr) << how;
    }
}

TEST_F(BubbleTest, HiddenTargetsOrBackgroundAppShowNothing)
{
    // Pass 0 puts the application in the background and pass 1 covers the target, so each
    // condition is shown to block the bubble while the other one is met.
    for (int covered = 0; covered < 2; ++covered) {
        juce::Component box;
        box.setBounds(450, 400, 100, 20);
        TestBubble b;
        b.setMessageDuration(1500);
        (covered ? b.uncovered : b.foreground) = false;
        b.showAt(&box, "x");
        EXPECT_FALSE(b.isVisible());
        // A bubble that was not shown must not start its countdown either, even though a duration
        // is set.
        EXPECT_FALSE(b.isTimerRunning(MyBubbleMessageComponent::kDurationTimer));
    }
}

TEST_F(BubbleTest, ActivityIndicatorFlashesOnEveryShow)
{
    TestBubble b;
    b.setUseActivityIndicator(true);
    b.showAt({450, 400, 100, 20}, "one");
    auto *ind = b.getActivityIndicator();
    ASSERT_NE(ind, nullptr);
    const auto body = b.getContentRect();
    // The indicator's disc is sampled 7 pixels in from the body's left edge, at half its height.
    const juce::Point<int> disc(body.getX() + 7, body.getY() + body.getHeight() / 2);
    EXPECT_TRUE(ind->isOn());
    EXPECT_EQ(b.render().getPixelAt(disc.x, disc.y), juce::Colour(255, 230, 128));
    // One timer tick ends the flash, and the disc turns from yellow to grey.
    ind->timerCallback();
    EXPECT_EQ(b.render().getPixelAt(disc.x, disc.y), juce::Colour(153, 153, 153));
    b.setText("two");
    // Changing the text lights the indicator again without another call to showAt.
    EXPECT_TRUE(ind->isOn());
    ind->stopTimer();
}

TEST_F(BubbleTest, PopupHandlesWithoutACanvasShowNothing)
{
    t_popup *h = popup_new();
    ASSERT_NE(h, nullptr);
    // Nothing is asserted about this call: the test passes if showing and freeing a handle without
    // a canvas simply returns.
    popup_show(h, nullptr, nullptr, "text");
    popup_free(h);
    // Freeing a null handle must be accepted and do nothing harmful.
    popup_free(nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
