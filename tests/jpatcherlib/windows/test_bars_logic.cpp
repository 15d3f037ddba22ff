// The patcher window's bars without a display: which error links are
// opened and how, where a toolbar caption goes on its monitor, how far a
// dial turns, and that every toolbar icon the interface definition names
// ships and reads as a picture.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/MessageBarComponent.h"
#include "jpatcherlib/windows/PatcherToolbarComponent.h"
#include "jpatcherlib/windows/ToolbarCaptionComponent.h"
#include "kiv/reveal.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks toolbar and message bar logic through plain function calls and files on disk, without
// opening a window. The link test swaps the process launcher for recordSpawn, which stores the
// argument vector in g_spawned instead of starting a program. The caption and dial tests run
// tables of inputs and expected results through pure functions. The icon test follows the names in
// the interface definition to their files and counts the pixels they draw.
std::vector<std::vector<std::string>> g_spawned;

// argv ends with a null pointer, as for exec. The strings are copied, so the record does not
// depend on how long the caller keeps its array.
int recordSpawn(const char *const *argv)
{
    std::vector<std::string> args;
    for (; *argv; ++argv)
        args.emplace_back(*argv);
    g_spawned.push_back(args);
    return 0;
}

TEST(ErrorLink, OnlyWebAndFileLinksOpenWithAnArgumentVector)
{
    struct Case {
        const char *url;
        bool opens;
    } cases[] = {
        {"http://example.org/doc", true},
        {"https://example.org/a?b=1&c=$(rm -rf ~)", true},
        {"HTTPS://example.org/", true},
        {"file:///usr/share/doc/kiv/index.html", true},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"-h", false},
        {"--help http://x", false},
        {"example.org", false},
        {"", false},
        {"http://example.org/\nsecond", false},
    };
    kiv_spawnfn previous = kiv_spawn_setfn(recordSpawn);
    for (const Case &c : cases) {
        g_spawned.clear();
        EXPECT_EQ(kiv::openErrorLink(juce::String::fromUTF8(c.url)), c.opens) << c.url;
        if (c.opens) {
            // An assertion rather than an expectation, because the next check indexes element 0.
            ASSERT_EQ(g_spawned.size(), 1u) << c.url;
            EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"xdg-open", c.url}));
        } else {
            EXPECT_TRUE(g_spawned.empty()) << c.url;
        }
    }
    kiv_spawn_setfn(previous);
}

TEST(ToolbarCaption, StaysOnItsMonitorAndGoesAboveNearTheBottom)
{
    using R = juce::Rectangle<int>;
    const R monitor(0, 0, 1280, 800);
    struct Case {
        const char *what;
        R anchor;
        bool statusBar;
        R expected;
    } cases[] = {
        // Centred under the anchor, 2 pixels below it; 5 pixels wider than the text.
        {"centred", R(100, 300, 26, 29), false, R(113 - 30, 331, 65, 20)},
        {"left edge", R(0, 300, 26, 29), false, R(0, 331, 65, 20)},
        {"right edge", R(1270, 300, 26, 29), false, R(1280 - 65, 331, 65, 20)},
        {"top edge", R(100, -60, 26, 29), false, R(83, 0, 65, 20)},
        {"bottom, no status bar", R(100, 770, 26, 29), false, R(83, 770 - 16 - 6, 65, 20)},
        {"bottom, status bar", R(100, 770, 26, 29), true, R(83, 770 - 16 - 26, 65, 20)},
    };
    // The text size passed in is 60 by 16, which gives a caption of 65 by 20. For the first row
    // the anchor's centre is 100 + 13 = 113, the left edge 113 - 30 = 83 and the top 300 + 29 + 2
    // = 331. At the left edge 13 - 30 = -17 is moved to 0. With the anchor at 770 the top would be
    // 801, below the monitor, so the caption goes above at 748, or at 728 with a status bar.
    for (const Case &c : cases)
        EXPECT_EQ(kiv::ToolbarCaptionComponent::placeBelow(c.anchor, monitor, 60, 16, c.statusBar), c.expected)
            << c.what;
}

TEST(ToolbarDial, TurnsOnePerPixelUpwardsWithinZeroTo127)
{
    using kiv::PatcherToolbarItemComponent;
    struct Case {
        long from;
        int lastY, y;
        long expected;
    } cases[] = {
        {0, 100, 90, 10},    // up 10
        {10, 100, 104, 6},   // down 4
        {0, 300, 100, 127},  // up 200 stops at the maximum
        {127, 100, 50, 127}, // already at the maximum
        {5, 100, 200, 0},    // down past 0 stops at 0
        {0, 100, 100, 0},
    };
    // Screen y grows downwards, so the result is from + lastY - y, held to 0..127: 10 + 100 - 104
    // = 6, and 0 + 300 - 100 = 200 becomes 127.
    for (const Case &c : cases)
        EXPECT_EQ(PatcherToolbarItemComponent::dragDial(c.from, c.lastY, c.y), c.expected)
            << c.from << " " << c.lastY << " -> " << c.y;
}

TEST(ToolbarIcons, EveryIconTheDefinitionNamesShipsAndReads)
{
    const juce::File folder = juce::File(KIV_TEST_SOURCE_DIR).getChildFile("resources/interfaces");
    const juce::var definition = juce::JSON::parse(folder.getChildFile("kivinterface.json"));
    const juce::var interface = definition["interface"];
    // A missing or malformed definition parses to a void value, which has no "interface" object,
    // so it stops here.
    ASSERT_TRUE(interface.isObject());
    std::vector<juce::String> icons;
    for (const char *list : {"commands", "menus"})
        if (auto *entries = interface[list].getArray())
            for (const juce::var &e : *entries)
                for (const char *key : {"icon", "downicon"})
                    if (e[key].isString())
                        icons.push_back(e[key].toString());
    // Without this, a definition naming no icons would pass with the loop below never run.
    ASSERT_FALSE(icons.empty());
    for (const juce::String &name : icons) {
        const juce::File file = folder.getChildFile(name);
        ASSERT_TRUE(file.existsAsFile()) << name;
        std::unique_ptr<juce::Drawable> d = juce::Drawable::createFromImageFile(file);
        ASSERT_NE(d, nullptr) << name;
        // A picture that fills most of its square, not a stray dot.
        const auto bounds = d->getDrawableBounds();
        EXPECT_GE(bounds.getWidth(), 12.0f) << name;
        EXPECT_GE(bounds.getHeight(), 12.0f) << name;
        juce::Image image(juce::Image::ARGB, 24, 24, true);
        {
            // The inner scope destroys the Graphics before the pixels are read, so that pending
            // drawing has reached the image.
            juce::Graphics g(image);
            d->drawWithin(g, {0.0f, 0.0f, 24.0f, 24.0f}, juce::RectanglePlacement::centred, 1.0f);
        }
        int ink = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ink += image.getPixelAt(x, y).getAlpha() > 128;
        // 40 of 576 pixels is about 7 percent, low enough for thin line icons. Pixels at half
        // opacity or fainter are not counted.
        EXPECT_GE(ink, 40) << name;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
