// The tool windows' text boxes on the screen: a comment shows its text over
// its background, a text button its text over the colour of its state.
#include <functional>

#include <gtest/gtest.h>

#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/toolboxes.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

struct ToolBoxesScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        toolboxes_initclass();
    }
    // How many pixels of the canvas rectangle pass the test.
    int count(double x0, double y0, double x1, double y1, const std::function<bool(long)> &test)
    {
        int n = 0;
        for (double y = y0; y < y1; y += 1)
            for (double x = x0; x < x1; x += 1)
                n += test(h.pixelAt(x, y)) ? 1 : 0;
        return n;
    }
};

int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }

TEST_F(ToolBoxesScreen, CommentAndTextButtonDrawTheirTextOverTheirBackground)
{
    ASSERT_TRUE(h.open(patcherJson(
        {{"c", 20, 20, 200, 40,
          R"("text":"HHHH","fontsize":24,"textcolor":[1.0,0.0,0.0,1.0],"bgcolor":[0.0,0.0,1.0,1.0])", "comment"},
         {"t", 20, 90, 160, 30,
          R"("text":"HHHH","fontsize":20,"border":0,"textcolor":[0.0,0.0,0.0,1.0],"bgcolor":[0.0,1.0,0.0,1.0],)"
          R"("bgovercolor":[0.0,1.0,0.0,1.0],"bgoncolor":[1.0,0.0,1.0,1.0],"bgoveroncolor":[1.0,0.0,1.0,1.0])",
          "textbutton"}})));
    h.flushPaint();

    // The comment: blue where no text is, red strokes of the text.
    EXPECT_EQ(h.pixelAt(214, 55), 0x0000FF);
    EXPECT_GT(count(22, 22, 110, 55, [](long p) { return red(p) > 200 && green(p) < 60 && blue(p) < 60; }), 20);
    EXPECT_EQ(count(120, 22, 218, 58, [](long p) { return red(p) > 60; }), 0) << "the text ends where it ends";

    // The button: green around black text, centred.
    EXPECT_EQ(h.pixelAt(23, 93), 0x00FF00);
    EXPECT_GT(count(60, 95, 140, 115, [](long p) { return red(p) < 40 && green(p) < 40 && blue(p) < 40; }), 20);
    EXPECT_EQ(count(22, 92, 45, 118, [](long p) { return green(p) < 200; }), 0) << "nothing drawn at its left end";

    // Its state shows in its colours.
    object_attr_setlong(h.box("t"), gensym("state"), 1);
    h.pump(100);
    h.flushPaint();
    EXPECT_EQ(h.pixelAt(23, 93), 0xFF00FF);
}

} // namespace

} // namespace KIV_TEST_UNIT
