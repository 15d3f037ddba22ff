// The clue window and the about box on the screen: what they show, their
// colours, and what closing them by hand does.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jclue_private.h"
#include "kiv/attr.h"
#include "core/app/sysabout_internal.h"
#include "kiv/jbox.h"
#include "kiv/jclue.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jwind.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysabout.h"
#include "kiv/toolboxes.h"
#include "window_harness.h"

// Drives the clue window and the about box through their public calls, then checks them in two
// ways: by reading object attributes and by sampling pixels of the real screen. Both fixtures
// prepare the GUI in SetUp and take down what was opened in TearDown, so that one test's window or
// texts don't leak into the next. Painting and closing take effect as messages are pumped, so the
// tests poll for a condition before they judge it. A negative pixel value counts neither as a
// matching colour nor as a dark pixel.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

// The view writes its component into c in answer to the message. A null patcher or one without a
// view gives null, so callers can poll this before the window exists.
juce::Component *canvasOf(t_object *patcher)
{
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    juce::Component *c = nullptr;
    if (view)
        object_method(view, gensym("patchercomponent"), &c);
    return c;
}

// Compares channel by channel, limits included: with the default tolerance a wanted 250 accepts
// 248 to 252. The sign test comes first, so a negative rgb fails before its bits are split into
// channels.
bool near(long rgb, int r, int g, int b, int tolerance = 2)
{
    return rgb >= 0 && std::abs(int((rgb >> 16) & 0xFF) - r) <= tolerance &&
           std::abs(int((rgb >> 8) & 0xFF) - g) <= tolerance && std::abs(int(rgb & 0xFF) - b) <= tolerance;
}

// Pixels darker than mid-grey in a screen rectangle.
int darkPixels(juce::Rectangle<int> r)
{
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x) {
            const long p = screenPixel(x, y);
            // The three channels are summed, so the limit is an average below 100: (99, 99, 99)
            // sums to 297 and counts, (100, 100, 100) does not. The pale note colours, such as 250
            // + 255 + 206 = 711, stay far above it.
            if (p >= 0 && ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 100)
                ++n;
        }
    return n;
}

struct ClueWindow : windowtest::WindowTest {
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // set-up below would still run.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        toolboxes_initclass(); // the clue window's boxes
    }
    void TearDown() override
    {
        jclue_shutdown();
        // The texts outlive the window, so they are blanked too; otherwise the next test's window
        // would open with this test's words.
        jclue_writetext(0, "", "");
        WindowHarness::pump(50);
        windowtest::WindowTest::TearDown();
    }
    // The canvas once the window is painted.
    juce::Component *shown()
    {
        juce::Component *c = nullptr;
        // The canvas is looked up afresh at each poll, because patcher, view and component may
        // appear at different moments.
        WindowHarness::pumpUntil([&] {
            c = canvasOf(kiv::clue::instancePatcher());
            return c && c->isShowing() && kiv::clue::instanceView();
        });
        // A window that doesn't reach the screen gives null, which stops the test at its ASSERT_NE
        // before any pixel is read.
        if (c && !canvastest::waitOnScreen(*c->getTopLevelComponent()))
            return nullptr;
        WindowHarness::pump(150);
        return c;
    }
};

TEST_F(ClueWindow, ShowsTheLastTextsOnItsColours)
{
    // Written while no window exists: shown when it opens.
    jclue_writetext(0, "Headline", "The text written before the window opened.");
    jclue_show();
    juce::Component *canvas = shown();
    ASSERT_NE(canvas, nullptr);
    const juce::Rectangle<int> r = canvas->getScreenBounds();
    EXPECT_TRUE(kiv::clue::startupFlag());
    t_object *clue = jclue_getinstance();
    EXPECT_STREQ(object_attr_getsym(clue, gensym("headline"))->name, "Headline");
    EXPECT_STREQ(object_attr_getsym(clue, gensym("text"))->name, "The text written before the window opened.");

    // Halfway across and 10 pixels above the bottom edge, clear of the text: a canvas at (0, 0) of
    // 200 by 100 gives (100, 90).
    const juce::Point<int> empty = r.getBottomLeft().translated(r.getWidth() / 2, -10);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return near(screenPixel(empty.x, empty.y), 250, 255, 206); }))
        << std::hex << screenPixel(empty.x, empty.y);
    // The two bands don't overlap (rows 0 to 17 and 20 to 59), so the headline can't pass for the
    // text or the reverse.
    EXPECT_GT(darkPixels({r.getX(), r.getY(), r.getWidth(), 18}), 20) << "the headline";
    EXPECT_GT(darkPixels({r.getX(), r.getY() + 20, r.getWidth(), 40}), 20) << "the text";

    // A box annotation: the user's colour until a program text comes.
    jclue_writetext(1, "note", "my own words");
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return near(screenPixel(empty.x, empty.y), 255, 227, 167); }))
        << std::hex << screenPixel(empty.x, empty.y);
    jclue_clear();
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return darkPixels({r.getX(), r.getY(), r.getWidth(), 60}) == 0; }))
        << "cleared";
    // Clearing removes the words but keeps the colour of the last write; only the next write with
    // 0 brings the first colour back.
    EXPECT_TRUE(near(screenPixel(empty.x, empty.y), 255, 227, 167));
    jclue_writetext(0, "h", "t");
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return near(screenPixel(empty.x, empty.y), 250, 255, 206); }));
}

// The window holds its patcher: closing it by hand hides it, keeps the
// object and its texts, and keeps it closed at the next start.
TEST_F(ClueWindow, ClosingByHandHidesItAndKeepsItClosedAtTheNextStart)
{
    jclue_show();
    juce::Component *canvas = shown();
    ASSERT_NE(canvas, nullptr);
    // Kept from before the close, so that the same pointer afterwards proves the window was hidden
    // and not rebuilt.
    t_object *patcher = kiv::clue::instancePatcher();
    t_object *view = kiv::clue::instanceView();
    auto *w = static_cast<t_object *>(object_method(view, gensym("getwind")));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(jwind_close(w), 0);
    WindowHarness::pump(100);
    EXPECT_FALSE(canvas->isShowing());
    EXPECT_EQ(kiv::clue::instancePatcher(), patcher) << "hidden, not freed";
    EXPECT_FALSE(kiv::clue::startupFlag());
    // Written while hidden, shown when it opens again.
    jclue_writetext(0, "after", "closing");
    jclue_show();
    // The old canvas pointer is still good here because hiding left the patcher alive.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return canvas->isShowing(); }));
    EXPECT_TRUE(kiv::clue::startupFlag());
    EXPECT_STREQ(object_attr_getsym(jclue_getinstance(), gensym("text"))->name, "closing");
    // Freeing the patcher takes the object with it; the next show makes both.
    object_free(patcher);
    WindowHarness::pump(50);
    EXPECT_EQ(kiv::clue::instancePatcher(), nullptr);
    jclue_show();
    // Looks the canvas up again, since the earlier pointer went with the freed patcher.
    ASSERT_NE(shown(), nullptr);
    // Nothing was written since "closing", so the new object must have taken up the remembered
    // text.
    EXPECT_STREQ(object_attr_getsym(jclue_getinstance(), gensym("text"))->name, "closing");
}

struct AboutBox : windowtest::WindowTest {
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        toolboxes_initclass(); // the about box's texts and button
    }
    void TearDown() override
    {
        // The patcher is null here when the test was skipped or its window stayed closed.
        if (t_object *p = kiv::about::patcher())
            object_free(p);
        WindowHarness::pump(50);
        windowtest::WindowTest::TearDown();
    }
    static juce::Component *shown()
    {
        juce::Component *c = nullptr;
        WindowHarness::pumpUntil([&] {
            c = canvasOf(kiv::about::patcher());
            return c && c->isShowing();
        });
        WindowHarness::pump(100);
        return c;
    }
};

// The texts of the about patcher's boxes of a class, in order.
std::vector<std::string> textsOf(t_object *patcher, const char *cls)
{
    std::vector<std::string> out;
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box)) {
        t_object *o = jbox_get_object(box);
        // Class names are compared as pointers, which relies on gensym returning one symbol per
        // name.
        if (!o || object_classname(o) != gensym(cls))
            continue;
        symbol *t = object_attr_getsym(o, gensym("text"));
        // A box without a text still adds an empty entry, so the size equals the number of boxes
        // of that class.
        out.push_back(t ? t->name : "");
    }
    return out;
}

TEST_F(AboutBox, ShowsOneWindowAtTheDisplayCentreAndRebuildsItAfterClosing)
{
    t_object *about = sysabout_show(nullptr);
    ASSERT_NE(about, nullptr);
    t_object *patcher = kiv::about::patcher();
    ASSERT_NE(patcher, nullptr);
    ASSERT_NE(shown(), nullptr);

    t_rect display{};
    jmonitor_getdisplayrect(1, 0, &display);
    double rect[4] = {};
    ASSERT_EQ(object_attr_getdouble_array(jpatcher_get_firstview(patcher), gensym("rect"), 4, rect), 4);
    // The offsets are half the window size rounded down: 545 / 2 gives 272 and 499 / 2 gives 249.
    // On a 1920 by 1080 display at (0, 0) the window lands at (688, 291).
    EXPECT_DOUBLE_EQ(rect[0], display.x + display.width / 2 - 272);
    EXPECT_DOUBLE_EQ(rect[1], display.y + display.height / 2 - 249);
    EXPECT_DOUBLE_EQ(rect[2], 545);
    EXPECT_DOUBLE_EQ(rect[3], 499);

    const std::vector<std::string> comments = textsOf(patcher, "comment");
    EXPECT_EQ(comments.size(), 3u) << "the version, the credits and the legal notice";
    EXPECT_NE(std::find(comments.begin(), comments.end(), "Version 6.1.6 (f0a4364) (64-bit)"), comments.end());
    EXPECT_EQ(textsOf(patcher, "textbutton"), std::vector<std::string>{"Copy support information to clipboard"});

    EXPECT_EQ(sysabout_show(nullptr), about);
    EXPECT_EQ(kiv::about::patcher(), patcher) << "showing again brings up the same window";

    auto *w = static_cast<t_object *>(object_method(jpatcher_get_firstview(patcher), gensym("getwind")));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(jwind_close(w), 0);
    // Unlike the clue window, this one gives up its patcher on closing, which may happen only once
    // messages are pumped.
    WindowHarness::pumpUntil([] { return kiv::about::patcher() == nullptr; });
    ASSERT_EQ(kiv::about::patcher(), nullptr) << "closing frees the patcher";
    EXPECT_EQ(sysabout_show(nullptr), about) << "the object stays";
    // Checked for non-null only, since a new patcher may be given the freed one's address.
    EXPECT_NE(kiv::about::patcher(), nullptr) << "a new patcher";
    EXPECT_NE(shown(), nullptr);
}

} // namespace

namespace {

TEST_F(AboutBox, ShowsItsPictureBehindTheTexts)
{
    // The application finds its pictures in its interfaces folder.
    static const bool added = [] {
        // Inside a static initialiser, so a repeated run in the same process doesn't add the
        // folder twice. The cache is built after the folder is added, so that it covers it.
        path_addnamed(PATHLIST_SEARCH, (std::string(KIV_TEST_SOURCE_DIR) + "/resources/interfaces").c_str(), 0);
        path_buildcache();
        return true;
    }();
    (void)added;
    ASSERT_NE(sysabout_show(nullptr), nullptr);
    juce::Component *c = shown();
    ASSERT_NE(c, nullptr);
    t_object *first = jpatcher_get_firstobject(kiv::about::patcher());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(jbox_get_kivclass(first), gensym("fpic")) << "the picture is the backmost box";
    EXPECT_EQ(textsOf(kiv::about::patcher(), "comment").size(), 3u);
    // The light stem of the picture's "K", and its dark lower part.
    const juce::Point<int> k = c->localPointToGlobal(juce::Point<int>(376, 80));
    // The points are canvas coordinates, while screenPixel takes screen ones: with the canvas at
    // (688, 291), (272, 470) becomes (960, 761).
    const juce::Point<int> low = c->localPointToGlobal(juce::Point<int>(272, 470));
    // The result is dropped on purpose: the checks below sample again, so a failure tells which
    // point was wrong and prints its colour.
    WindowHarness::pumpUntil(
        [&] { return near(screenPixel(k.x, k.y), 232, 238, 243) && near(screenPixel(low.x, low.y), 12, 18, 24); });
    EXPECT_TRUE(near(screenPixel(k.x, k.y), 232, 238, 243)) << std::hex << screenPixel(k.x, k.y);
    EXPECT_TRUE(near(screenPixel(low.x, low.y), 12, 18, 24)) << std::hex << screenPixel(low.x, low.y);
}

} // namespace

} // namespace KIV_TEST_UNIT
