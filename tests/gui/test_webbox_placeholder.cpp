// A web box on a real canvas: unlocked, its page hides and the box paints
// its grey placeholder (221, 221, 221) with "jweb" for want of an address;
// locked again, the page is back.
#include <chrono>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/documentation/WebBoxComponent.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "jpatcherlib/documentation/webbox_internal.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jweb.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace KIV_TEST_UNIT {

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
        const auto deadline = Clock::now() + std::chrono::seconds(20);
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
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!page->isVisible() && Clock::now() < deadline)
        Harness::pump(20);
    EXPECT_TRUE(page->isVisible());
}

} // namespace

namespace {

// The view's visible canvas rectangle as the box reads it.
std::vector<double> visibleRect(t_object *view)
{
    double v[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(view, gensym("visiblecanvasrect"), 4, v);
    return {v[0], v[1], v[2], v[3]};
}

TEST_F(WebBoxScreen, TitlesGoOnThePatcherAndAutosizeKeepsItsMarginsAndMinimum)
{
    jweb_initclass();
    ASSERT_TRUE(h.open(patcherJson({{"web", 20, 20, 200, 120,
                                     "\"patcher_title\":1,\"patcher_title_prefix\":\"Docs\"", "jweb"}}),
                       400, 300));
    t_object *box = h.box("web");
    kiv::webbox::pageTitle(reinterpret_cast<t_jweb *>(box), "Intro");
    EXPECT_STREQ(jpatcher_get_title(h.patcher)->name, "Docs: Intro");
    object_attr_setsym(box, gensym("patcher_title_prefix"), gensym(""));
    kiv::webbox::pageTitle(reinterpret_cast<t_jweb *>(box), "Plain");
    EXPECT_STREQ(jpatcher_get_title(h.patcher)->name, "Plain");

    const std::vector<double> vis = visibleRect(h.view);
    ASSERT_GT(vis[2], 250);
    object_attr_setlong(box, gensym("autosize"), 1);
    // The view grows and shrinks; its "locked" notice makes the box follow.
    t_object *lockedAttr = static_cast<t_object *>(object_attr_get(h.view, gensym("locked")));
    auto follow = [&](int w, int hgt) {
        h.holder->setSize(w, hgt);
        h.canvas->setSize(w, hgt);
        Harness::pump(50);
        object_method(box, gensym("notify"), gensym("nobox"), gensym("attr_modified"), h.view, lockedAttr);
        t_rect r{};
        jbox_get_rect_for_view(box, h.view, &r);
        return r;
    };
    t_rect r = follow(int(vis[2]) + 100, int(vis[3]) + 50);
    const std::vector<double> grown = visibleRect(h.view);
    EXPECT_GT(grown[2], vis[2]);
    EXPECT_GT(r.width, 200);
    EXPECT_DOUBLE_EQ(r.width, grown[2] - (20 - grown[0]) - (vis[2] - 220));
    EXPECT_DOUBLE_EQ(r.height, grown[3] - (20 - grown[1]) - (vis[3] - 140));
    r = follow(120, 100);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 60);
}

} // namespace

} // namespace KIV_TEST_UNIT
