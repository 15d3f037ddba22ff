// A component shown inside an outline: clicks inside the outline reach the
// content where they land, clicks outside it reach what lies behind, the
// content paints inside the outline only, and keys reach a text editor in
// the content through the real window.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/ClippedToPathComponent.h"
#include "canvas_harness.h"
#include "window_harness.h"
#include "gui_process.h"

namespace KIV_TEST_UNIT {

namespace {

struct Recorder : juce::Component {
    explicit Recorder(std::string name_, juce::Colour fill_ = juce::Colours::transparentBlack)
        : label(std::move(name_)), fill(fill_)
    {
    }
    void paint(juce::Graphics &g) override { g.fillAll(fill); }
    void mouseDown(const juce::MouseEvent &e) override
    {
        log->push_back(label + " " + std::to_string(e.x) + "," + std::to_string(e.y));
    }
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override
    {
        if (takesWheel)
            log->push_back(label + " wheel");
        else
            juce::Component::mouseWheelMove(e, w); // on to the parent
    }
    bool takesWheel = true;
    std::string label;
    juce::Colour fill;
    std::vector<std::string> *log = nullptr;
};

// A window at (100, 100) of 200 by 200 whose background records clicks; the
// clipped component sits at (50, 50) with a circle of diameter 100 as its
// outline and a red content that records clicks.
struct Clipped : ::testing::Test {
    std::vector<std::string> log;
    std::unique_ptr<Recorder> window, content;
    std::unique_ptr<kiv::ClippedToPathComponent> clipped;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
        window = std::make_unique<Recorder>("behind", juce::Colours::white);
        window->log = &log;
        window->setBounds(100, 100, 200, 200);
        content = std::make_unique<Recorder>("content", juce::Colours::red);
        content->log = &log;
        content->takesWheel = false;
        clipped = std::make_unique<kiv::ClippedToPathComponent>();
        clipped->setBounds(50, 50, 100, 100);
        juce::Path circle;
        circle.addEllipse(0, 0, 100, 100);
        clipped->setClippingPath(circle);
        clipped->setContentComponent(content.get());
        window->addAndMakeVisible(clipped.get());
        window->addToDesktop(0);
        window->setVisible(true);
        canvastest::Harness::pump(50);
    }

    void TearDown() override
    {
        clipped.reset();
        content.reset();
        window.reset();
    }

    void click(juce::Point<float> at)
    {
        auto *peer = window->getPeer();
        ASSERT_NE(peer, nullptr);
        using Src = juce::MouseInputSource;
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(Src::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), Src::defaultPressure,
                               Src::defaultOrientation, time);
        peer->handleMouseEvent(Src::InputSourceType::mouse, at, juce::ModifierKeys(), Src::defaultPressure,
                               Src::defaultOrientation, time + 5);
        // Far from anything, so the next click is not a double click.
        peer->handleMouseEvent(Src::InputSourceType::mouse, {199, 199}, juce::ModifierKeys(), Src::defaultPressure,
                               Src::defaultOrientation, time + 600);
    }
};

TEST_F(Clipped, ClicksInsideTheOutlineReachTheContentWhereTheyLand)
{
    const struct {
        juce::Point<float> at; // window pixels
        const char *expected;
    } cases[] = {
        {{100, 100}, "content 50,50"}, // the centre
        {{60, 100}, "content 10,50"},  // inside, near the left of the circle
        {{53, 53}, "behind 53,53"},    // inside the bounding square, outside the circle
        {{145, 147}, "behind 145,147"},
        {{20, 20}, "behind 20,20"}, // beside the clipped component
    };
    for (const auto &c : cases) {
        log.clear();
        click(c.at);
        ASSERT_EQ(log.size(), 1u) << c.expected;
        EXPECT_EQ(log[0], c.expected);
    }
}

TEST_F(Clipped, ContentPaintsInsideTheOutlineWhichIsStrokedGrey)
{
    const juce::Image shot = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    auto rgb = [&](int x, int y) { return shot.getPixelAt(x, y).getARGB() & 0xffffffu; };
    EXPECT_EQ(rgb(100, 100), 0xff0000u) << "the content inside the circle";
    EXPECT_EQ(rgb(53, 53), 0xffffffu) << "the square's corner shows what is behind";
    EXPECT_EQ(rgb(100, 51), 0x808080u) << "the outline on the circle's top";
    EXPECT_EQ(rgb(100, 149), 0x808080u) << "and bottom";

    // Without content only the outline is drawn.
    clipped->setContentComponent(nullptr);
    const juce::Image empty = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(empty.getPixelAt(100, 100).getARGB() & 0xffffffu, 0xffffffu);
    EXPECT_EQ(empty.getPixelAt(100, 51).getARGB() & 0xffffffu, 0x808080u);
    log.clear();
    click({53, 53});
    click({100, 100});
    EXPECT_EQ(log, (std::vector<std::string>{"behind 53,53"})) << "inside the outline nothing is behind it";
}

TEST_F(Clipped, ReplacedContentLeavesTheHolderUndeleted)
{
    Recorder other("other", juce::Colours::blue);
    other.log = &log;
    ASSERT_NE(clipped->getHolderComponent(), nullptr);
    EXPECT_TRUE(clipped->isComponentContentComponentOrHolderComponent(content.get()));
    EXPECT_TRUE(clipped->isComponentContentComponentOrHolderComponent(clipped->getHolderComponent()));
    clipped->setContentComponent(&other);
    EXPECT_EQ(content->getParentComponent(), nullptr) << "taken out, still alive";
    EXPECT_EQ(other.getParentComponent(), clipped->getHolderComponent());
    EXPECT_EQ(other.getBounds(), juce::Rectangle<int>(0, 0, 100, 100));
    EXPECT_FALSE(clipped->isComponentContentComponentOrHolderComponent(content.get()));
    log.clear();
    click({100, 100});
    EXPECT_EQ(log, (std::vector<std::string>{"other 50,50"}));
    clipped->setContentComponent(nullptr);
}

TEST_F(Clipped, WheelMovesNoContentTakesReachWhatIsBehind)
{
    auto *peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    juce::MouseWheelDetails wheel{0.0f, 0.5f, false, false, false};
    log.clear();
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {100, 100},
                           juce::Time::currentTimeMillis(), wheel);
    // The content passes the wheel to its parent, the holder, which hands it
    // to the clipped component's parent.
    EXPECT_EQ(log, (std::vector<std::string>{"behind wheel"}));
    log.clear();
    content->takesWheel = true;
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {100, 100},
                           juce::Time::currentTimeMillis() + 10, wheel);
    EXPECT_EQ(log, (std::vector<std::string>{"content wheel"}));
}

TEST_F(Clipped, ATextEditorInTheContentTakesFocusAndKeys)
{
    juce::TextEditor editor;
    clipped->setContentComponent(&editor);
    // The window has the focus, as the one the user works in.
    window->setWantsKeyboardFocus(true);
    window->grabKeyboardFocus();
    ASSERT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return window->getPeer()->isFocused(); }));
    click({100, 100});
    EXPECT_TRUE(editor.hasKeyboardFocus(false));
    auto *peer = window->getPeer();
    peer->handleKeyPress(juce::KeyPress('k', juce::ModifierKeys(), 'k'));
    peer->handleKeyPress(juce::KeyPress('v', juce::ModifierKeys(), 'v'));
    EXPECT_EQ(editor.getText(), juce::String("kv"));
    clipped->setContentComponent(nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
