// Windows paint what they have pending while they have some and nothing runs
// at rest: a window is taken on when it is mapped (these are plain library
// windows nobody announced), a repaint reaches the screen, an area the server
// exposes is painted again, and an area nobody announced still paints at the
// library's slow heartbeat. A window whose component has an image of its own
// (an OpenGL context's, a buffer) still paints at the frame rate.
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "dispatch_until.h"
#include "gui_process.h"
#include "guilib-ext/RepaintPacer.h"

// X11's macros come last.
#include <X11/Xlib.h>

#include "guilib-ext/X11Errors.h"

namespace {

using canvastest::dispatchUntil;

struct Swatch : juce::Component {
    explicit Swatch(juce::Colour c) : colour(c) { setOpaque(true); }
    void paint(juce::Graphics &g) override { g.fillAll(colour); }
    juce::Colour colour;
};

long rgb(juce::Colour c)
{
    return long(c.getARGB() & 0xFFFFFF);
}

struct RepaintPacer : ::testing::Test {
    void SetUp() override
    {
        startGuiForProcess();
        if (!juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            GTEST_SKIP() << "no display";
    }
    static void show(Swatch &s, juce::Rectangle<int> at)
    {
        s.setBounds(at);
        s.addToDesktop(0);
        s.setVisible(true);
    }
};

TEST_F(RepaintPacer, RepaintsReachTheScreenAndNothingIsPacedAtRest)
{
    EXPECT_GT(kiv::ui::repaintPacerFrameHz(), kiv::ui::repaintPacerHeartbeatHz());
    // The library's own frame timer reads the slow rate.
    const auto *display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_TRUE(display->verticalFrequencyHz.has_value());
    EXPECT_EQ(*display->verticalFrequencyHz, kiv::ui::repaintPacerHeartbeatHz());

    Swatch s(juce::Colours::red);
    show(s, {40, 40, 120, 80});
    ASSERT_TRUE(dispatchUntil([] { return screenPixel(100, 80) == rgb(juce::Colours::red); }));
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); })) << "idle once painted";

    // A child's repaint reaches the pacer through its window at once: the
    // window was taken on when it was mapped.
    Swatch inner(juce::Colours::blue);
    inner.setBounds(10, 10, 40, 40);
    s.addAndMakeVisible(inner);
    EXPECT_TRUE(kiv::ui::repaintPacerBusy());
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(70, 70) == rgb(juce::Colours::blue); }));
    inner.colour = juce::Colours::green;
    inner.repaint();
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(70, 70) == rgb(juce::Colours::green); }));
    EXPECT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
    EXPECT_EQ(screenPixel(150, 110), rgb(juce::Colours::red));
}

TEST_F(RepaintPacer, ExposedAreasAndUnannouncedOnesArePaintedAgain)
{
    Swatch under(juce::Colours::yellow), over(juce::Colours::black);
    show(under, {200, 40, 120, 80});
    ASSERT_TRUE(dispatchUntil([] { return screenPixel(260, 80) == rgb(juce::Colours::yellow); }));
    show(over, {230, 60, 40, 40});
    ASSERT_TRUE(dispatchUntil([] { return screenPixel(250, 80) == rgb(juce::Colours::black); }));
    // Without a window manager the area under a window that goes is left to
    // the window beneath, which hears of it only from the server.
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
    const unsigned long asked = kiv::ui::repaintPacerRequests();
    over.removeFromDesktop();
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(250, 80) == rgb(juce::Colours::yellow); }));
    EXPECT_GT(kiv::ui::repaintPacerRequests(), asked) << "the expose is heard, not left to the heartbeat";

    // An area handed to the peer directly, which the pacer never hears of,
    // paints on the library's heartbeat.
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
    under.colour = juce::Colours::cyan;
    const unsigned long before = kiv::ui::repaintPacerRequests();
    under.getPeer()->repaint(under.getLocalBounds());
    EXPECT_EQ(kiv::ui::repaintPacerRequests(), before);
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(260, 80) == rgb(juce::Colours::cyan); }));
}

// Repaints itself at a steady rate, as an animation does, and counts the
// paints made the way the case paints it: by its window, on the message
// thread, or by an OpenGL context, on the context's own thread.
struct Animated : juce::Component, private juce::Timer {
    Animated() { startTimerHz(40); }
    ~Animated() override { stopTimer(); }
    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colours::orange);
        const bool byGL = !juce::MessageManager::getInstance()->isThisTheMessageThread();
        if (byGL == countGL)
            ++paints;
    }
    void timerCallback() override
    {
        if (running)
            repaint();
    }
    std::atomic<bool> countGL{false};
    std::atomic<bool> running{true};
    std::atomic<long> paints{0};
};

// The server's answers to what was asked so far, read and handled now.
void handleWhatTheServerSent()
{
    ::Display *d = kiv::ui::x11::display();
    ASSERT_NE(d, nullptr);
    XSync(d, False);
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(d));
}

// A window and what it holds; the context goes first (it must leave the
// component before the component goes).
struct Scene {
    Swatch window{juce::Colours::grey};
    Animated animated;
    juce::OpenGLContext gl;

    // The animation alone in a window of its own, or in a window's middle.
    void showAlone(juce::Rectangle<int> at)
    {
        animated.setBounds(at);
        animated.addToDesktop(0);
        animated.setVisible(true);
    }
    void showInside(juce::Rectangle<int> at)
    {
        animated.setBounds(20, 20, at.getWidth() - 40, at.getHeight() - 40);
        window.addAndMakeVisible(animated);
        RepaintPacer::show(window, at);
    }
    ~Scene() { animated.running = false; }
};

// Frames a second over a span the clock measures: from the first paint
// counted until `frames` more are.
double framesPerSecond(Animated &a, long frames)
{
    if (!dispatchUntil([&] { return a.paints > 0; }))
        return 0.0;
    const long first = a.paints;
    const auto start = std::chrono::steady_clock::now();
    if (!dispatchUntil([&] { return a.paints >= first + frames; }))
        return 0.0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(a.paints - first) / took.count();
}

TEST_F(RepaintPacer, WindowsWithImagesOfTheirOwnStillPaintAtTheFrameRate)
{
    const juce::Rectangle<int> at{40, 40, 160, 120};
    // Shown alone, painted by its window and left idle; the count then
    // starts again.
    const auto shownAndIdle = [&](Scene &s) {
        const bool countGL = s.animated.countGL;
        s.animated.running = false;
        s.animated.countGL = false;
        s.showAlone(at);
        ASSERT_TRUE(dispatchUntil([&] { return s.animated.paints > 0 && !kiv::ui::repaintPacerBusy(); }));
        s.animated.paints = 0;
        s.animated.countGL = countGL;
        s.animated.running = true;
    };
    struct Case {
        const char *name;
        bool countGL;
        std::function<void(Scene &)> arrange;
    };
    const Case cases[] = {
        {"a component buffered to an image, in a window", false,
         [&](Scene &s) {
             s.animated.setBufferedToImage(true);
             s.showInside(at);
         }},
        {"a window buffered to an image", false,
         [&](Scene &s) {
             s.animated.setBufferedToImage(true);
             s.showAlone(at);
         }},
        // The pacer stood in for the buffer, and goes with it.
        {"a window no longer buffered to an image", false,
         [&](Scene &s) {
             s.animated.setBufferedToImage(true);
             shownAndIdle(s);
             s.animated.setBufferedToImage(false);
         }},
        {"a component with an OpenGL context, in a window", true,
         [&](Scene &s) {
             s.gl.attachTo(s.animated);
             s.showInside(at);
         }},
        {"a window with an OpenGL context", true,
         [&](Scene &s) {
             s.gl.attachTo(s.animated);
             s.showAlone(at);
         }},
        // Shown, given a context, hidden, shown and hidden again before the
        // library reads what the server said of it; then shown once more.
        // The context attaches only to a component without a cached image,
        // and the window's map comes in while it is hidden.
        {"a window with an OpenGL context, hidden and shown again", true,
         [&](Scene &s) {
             shownAndIdle(s);
             s.gl.attachTo(s.animated);
             s.animated.setVisible(false);
             s.animated.setVisible(true);
             s.animated.setVisible(false);
             handleWhatTheServerSent();
             s.animated.setVisible(true);
         }},
        // The context's image stood in the pacer's place; once it goes the
        // window paints by itself again.
        {"a window whose OpenGL context went", false,
         [&](Scene &s) {
             s.gl.attachTo(s.animated);
             s.animated.countGL = true;
             s.showAlone(at);
             ASSERT_TRUE(dispatchUntil([&] { return s.animated.paints > 0; }));
             s.gl.detach();
             s.animated.countGL = false;
             s.animated.paints = 0;
         }},
    };
    // The heartbeat alone would paint a window at most that often.
    const double floor = 3.0 * kiv::ui::repaintPacerHeartbeatHz();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.animated.countGL = c.countGL;
        c.arrange(s);
        if (HasFatalFailure())
            return;
        EXPECT_GT(framesPerSecond(s.animated, 20), floor);
        s.animated.running = false;
        s.gl.detach();
    }
}

} // namespace
