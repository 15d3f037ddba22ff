// A web box on a real canvas: unlocked, its page hides and the box paints
// its grey placeholder (221, 221, 221) with "jweb" for want of an address;
// locked again, the page is back.
#include <chrono>
#include <string>

#include "canvas_harness.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/documentation/WebBoxComponent.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/jweb.h"

namespace {

using namespace canvastest;
using Clock = std::chrono::steady_clock;

struct WebBoxScreen : CanvasTest {
    void setLocked(bool locked)
    {
        reinterpret_cast<t_patcherview *>(h.view)->locked = locked ? 1 : 0;
        h.canvas->patcherviewnotify_locked();
    }
    // Waits (within the paint's own time) for the screen pixel at a canvas point.
    long pixelAt(double cx, double cy, long want)
    {
        const juce::Point<int> p = h.screenPoint(cx, cy);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        long got = screenPixel(p.x, p.y);
        while (got != want && Clock::now() < deadline) {
            Harness::pump(20);
            got = screenPixel(p.x, p.y);
        }
        return got;
    }
};

TEST_F(WebBoxScreen, UnlockedItPaintsTheGreyPlaceholder)
{
    jweb_initclass();
    ASSERT_TRUE(h.open(patcherJson({{"web", 20, 20, 200, 120, "", "jweb"}})));
    kiv::BoxComponent *bc = h.componentOf("web");
    ASSERT_NE(bc, nullptr);
    auto *page = dynamic_cast<kiv::WebBoxComponent *>(bc->getContainedComponent());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible()) << "a locked view shows the page";

    setLocked(false);
    // Below the address and title lines, inside the one-pixel margin.
    EXPECT_EQ(pixelAt(20 + 100, 20 + 100, 0xDDDDDD), 0xDDDDDD);
    EXPECT_EQ(pixelAt(20 + 2, 20 + 117, 0xDDDDDD), 0xDDDDDD);
    EXPECT_FALSE(page->isVisible());
    // "jweb" in dark ink on the address line.
    const juce::Point<int> line = h.screenPoint(20, 20 + 12);
    int dark = 0;
    for (int y = line.y; y < line.y + 16; ++y)
        for (int x = line.x; x < line.x + 200; ++x)
            if ((screenPixel(x, y) & 0xFF) < 0x80)
                ++dark;
    EXPECT_GT(dark, 10) << "the address line shows jweb";

    setLocked(true);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!page->isVisible() && Clock::now() < deadline)
        Harness::pump(20);
    EXPECT_TRUE(page->isVisible());
}

} // namespace
