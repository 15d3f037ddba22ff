// The message bar on the display: its height follows the message, it shows
// the class and the message, its clear button and a press on the text reach
// the listeners, and a link over the text opens without a shell.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bars_harness.h"
#include "jpatcherlib/windows/MessageBarComponent.h"
#include "kiv/reveal.h"

namespace KIV_TEST_UNIT {

namespace {

using barstest::BarsTest;
using P = juce::Point<int>;

struct Listener : kiv::MessageBarComponentListener {
    std::vector<std::string> calls;
    void messageBarClicked(kiv::MessageBarComponent *) override { calls.push_back("clicked"); }
    void messageBarClearButtonClicked(kiv::MessageBarComponent *) override { calls.push_back("clear"); }
};

std::vector<std::string> g_spawned;
int recordSpawn(const char *const *argv)
{
    std::string line;
    for (; *argv; ++argv)
        line += std::string(line.empty() ? "" : " ") + *argv;
    g_spawned.push_back(line);
    return 0;
}

struct MessageBar : BarsTest {
    static constexpr int W = 400;
    kiv::MessageBarComponent bar;
    Listener first, second;
    void SetUp() override
    {
        BarsTest::SetUp();
        if (IsSkipped())
            return;
        bar.setBounds(0, 0, W, 0);
        bar.addListener(&first);
        bar.addListener(&second);
    }
    bool showMessage(const char *cls, const char *msg, const char *link = "")
    {
        bar.setMessage(cls, msg, link);
        return h.show(bar, {200, 200, W, 40});
    }
};

TEST_F(MessageBar, HeightAndLinkFollowEachMessage)
{
    struct Step {
        const char *cls, *msg, *link;
        int height;
        bool hasLink;
    } steps[] = {
        {"", "", "", 0, false},
        {"print", "", "https://example.org/", 0, false}, // empty message: hidden whatever else
        {"print", "bad argument", "", 26, false},
        {"print", "bad argument", "https://example.org/", 26, true},
        {"", "no class now", "", 26, false}, // a message without a link drops the old link
        {"", "", "", 0, false},
    };
    for (const Step &s : steps) {
        bar.setMessage(s.cls, s.msg, s.link);
        EXPECT_EQ(bar.getHeight(), s.height) << s.msg;
        EXPECT_EQ(bar.getHyperlinkButton() != nullptr, s.hasLink) << s.msg;
        EXPECT_EQ(bar.getWidth(), W);
    }
}

TEST_F(MessageBar, ShowsClassColonAndMessageOnItsYellowBar)
{
    ASSERT_TRUE(showMessage("print", "bad argument"));
    // Background gradient, the bottom line, the grey clear button.
    const long top = h.pixel({300, 1}), line = h.pixel({300, 25}), button = h.pixel({W - 13, 8});
    EXPECT_NEAR((top >> 16) & 255, 255, 2);
    EXPECT_NEAR((top >> 8) & 255, 242, 2);
    EXPECT_NEAR(top & 255, 182, 3);
    EXPECT_EQ(line, 0xB6BAC0);
    EXPECT_NEAR((button >> 16) & 255, 128, 10);
    EXPECT_EQ((button >> 16) & 255, button & 255);
    // The class name starts at x = 10, the text goes on after it.
    EXPECT_GT(h.ink({10, 4, 6, 18}), 3);
    EXPECT_GT(h.ink({40, 4, 100, 18}), 30);

    // Without a class the message alone starts at x = 16.
    bar.setMessage("", "bad argument", "");
    canvastest::pumpUntil([&] { return h.ink({0, 4, 15, 18}) == 0 && h.ink({16, 4, 60, 18}) > 30; });
    EXPECT_EQ(h.ink({0, 4, 15, 18}), 0);
    EXPECT_GT(h.ink({16, 4, 60, 18}), 30);
}

TEST_F(MessageBar, PressOnTextAndClearButtonReachEveryListener)
{
    ASSERT_TRUE(showMessage("print", "bad argument"));
    const P text(60, 13), clear(W - 13, 13), away(W - 100, 13);
    struct Case {
        const char *what;
        std::vector<P> drags;
        P down, up;
        std::vector<std::string> expected;
    } cases[] = {
        {"press on the text", {}, text, text, {"clicked"}},
        {"clear button", {}, clear, clear, {"clear"}},
        {"released outside", {away}, clear, away, {}},
        {"out and back in", {away, clear}, clear, clear, {"clear"}},
    };
    for (const Case &c : cases) {
        first.calls.clear();
        second.calls.clear();
        h.mouseDown(c.down);
        // A press on the text is reported at once, on the press.
        if (c.down == text)
            EXPECT_EQ(first.calls, c.expected) << c.what;
        for (P d : c.drags)
            h.mouseDrag(d);
        h.mouseUp(c.up);
        h.pump(20);
        EXPECT_EQ(first.calls, c.expected) << c.what;
        EXPECT_EQ(second.calls, c.expected) << c.what;
    }
}

TEST_F(MessageBar, ALinkOpensWithXdgOpenAndABadOneDoesNothing)
{
    kiv_spawnfn previous = kiv_spawn_setfn(recordSpawn);
    for (const char *link : {"https://example.org/doc?a=1;b=2", "javascript:alert(1)"}) {
        g_spawned.clear();
        first.calls.clear();
        ASSERT_TRUE(showMessage("print", "bad argument", link));
        ASSERT_NE(bar.getHyperlinkButton(), nullptr);
        // The link lies over the text from x = 16.
        EXPECT_EQ(bar.getHyperlinkButton()->getBounds(), juce::Rectangle<int>(16, 0, bar.hyperLinkWidth(), 26));
        h.mouseDown({40, 13});
        h.mouseUp({40, 13});
        h.pump(50);
        if (std::string(link).rfind("https", 0) == 0)
            EXPECT_EQ(g_spawned, (std::vector<std::string>{std::string("xdg-open ") + link}));
        else
            EXPECT_TRUE(g_spawned.empty());
    }
    kiv_spawn_setfn(previous);
}

} // namespace

} // namespace KIV_TEST_UNIT
