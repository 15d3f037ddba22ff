// Events of a patcher's real window run in event contexts whose object is
// the window object, also after the window was rebuilt with a new peer.
#include <vector>

#include "guilib-ext/EventContext.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/jboxgeometry.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"
#include "eventcontext_seen.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace windowtest;

using kivtest::Seen;
Seen current() { return kivtest::currentEventContext(); }

void windowWords(t_object *patcher, std::vector<const char *> words)
{
    std::vector<t_atom> av(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        atom_setsym(&av[i], gensym(words[i]));
    object_method_typed(patcher, gensym("window"), long(av.size()), av.data(), nullptr);
}

struct WindowEvents : WindowTest {
    void TearDown() override
    {
        canvastest::onProbePaint() = nullptr;
        WindowTest::TearDown();
    }
    // The probe box's paint after a redraw, seen from inside it.
    bool repaintSeen(Seen &seen)
    {
        std::vector<Seen> paints;
        canvastest::onProbePaint() = [&](canvastest::Probe *) { paints.push_back(current()); };
        jbox_redraw(reinterpret_cast<t_jbox *>(h.box("p1")));
        const bool ok = WindowHarness::pumpUntil([&] {
            h.flushPaint();
            return !paints.empty();
        });
        canvastest::onProbePaint() = nullptr;
        if (ok)
            seen = paints.back();
        return ok;
    }
};

TEST_F(WindowEvents, PaintRunsInAPaintContextOfTheWindowObjectAlsoAfterARebuild)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 40, 40, 60, 30, ""}})));
    if (!h.windowObject)
        GTEST_SKIP() << "no window object class in this build";
    t_eventcontext *const before = eventcontext_get();

    Seen seen;
    ASSERT_TRUE(repaintSeen(seen));
    EXPECT_EQ(seen.cls, EVENTCONTEXT_CLASS_UI);
    EXPECT_EQ(seen.variant, EVENTCONTEXT_VARIANT_PAINT);
    EXPECT_EQ(seen.object, h.windowObject);

    // A style change rebuilds the desktop window: a new peer, the same
    // window object.
    const long rebuilds = kiv::KivTopLevelWindow::rebuildCount();
    windowWords(h.patcher, {"flags", "nogrow"});
    windowWords(h.patcher, {"notitle"});
    windowWords(h.patcher, {"exec"});
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return h.window->getPeer() && h.window->isShowing(); }));
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), rebuilds + 1);
    EXPECT_EQ(kiv::ui::getPeerEventContextParam(h.window->getPeer()), h.windowObject);
    ASSERT_TRUE(repaintSeen(seen));
    EXPECT_EQ(seen.variant, EVENTCONTEXT_VARIANT_PAINT);
    EXPECT_EQ(seen.object, h.windowObject);

    // A click on the box runs in a mouse context of the same object.
    std::vector<Seen> downs;
    canvastest::onProbeMouseDown() = [&](canvastest::Probe *) { downs.push_back(current()); };
    h.click(60, 50);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].variant, EVENTCONTEXT_VARIANT_MOUSE);
    EXPECT_EQ(downs[0].object, h.windowObject);

    EXPECT_EQ(eventcontext_get(), before);
}

} // namespace

} // namespace KIV_TEST_UNIT
