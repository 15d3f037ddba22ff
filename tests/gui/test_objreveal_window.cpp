// Revealing with real views: showing a box tinges it in its window, an
// object of a patcher seen only inside a bpatcher gets a window of its own,
// and the message bar shows a subpatcher's error in the subpatcher's window.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/windows/BpatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/MessageBarComponent.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "kiv/attr.h"
#include "kiv/jbpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchermethods.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

// Shows objects with object_show and through the message bar, then asks each view's canvas for its
// current tinge to learn where the highlight landed. The fixture opens a patcher with a plain
// probe and an embedding bpatcher, and keeps the inner patcher and its first box for the tests.
// Canvases are reached by message through canvasOf and windows through windowOf, so one box can be
// checked separately in the nested view and in a window of its own. The last test builds its own
// patcher instead, because it needs a subpatcher that has no view yet.
symbol *S(const char *s) { return gensym(s); }

// The view writes its component through the out pointer, so c starts null; the cast also gives
// null for a component of another kind. Callers dereference the result unchecked, so they must
// pass a view that has a canvas.
kiv::PatcherComponent *canvasOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, S("patchercomponent"), &c);
    return dynamic_cast<kiv::PatcherComponent *>(c);
}

struct RevealWindow : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base SetUp only returns from that call, so this one must leave by itself
        // before it touches h.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        // A probe at (20, 20), and a bpatcher at (100, 100) showing a patcher
        // with a probe at (10, 10).
        std::string inner = patcherJson({{"in", 10, 10, 40, 20}});
        // Drops the outer braces, so that {"a":1} becomes "a":1 and the members can be spliced
        // into the bpatcher box after its "embed" entry.
        inner = inner.substr(1, inner.size() - 2);
        ASSERT_TRUE(h.open(patcherJson(
            {{"p1", 20, 20, 40, 20}, {"bp", 100, 100, 200, 150, R"("embed":1,)" + inner, "bpatcher"}})));
        h.flushPaint();
        held = jbpatcher_getpatcher(h.box("bp"));
        ASSERT_NE(held, nullptr);
        innerBox = jpatcher_get_firstobject(held);
        ASSERT_NE(innerBox, nullptr);
    }
    // Both are looked up and not created here, so the fixture frees neither.
    t_object *held = nullptr, *innerBox = nullptr;
};

TEST_F(RevealWindow, ShowTingesTheBoxInItsWindow)
{
    // No tinge beforehand proves that the one found below comes from object_show.
    ASSERT_EQ(canvasOf(h.view)->getCurrentTinge(), nullptr);
    t_object *objs[] = {jbox_get_object(h.box("p1"))};
    object_show(1, objs, nullptr);
    kiv::TingeComponent *tinge = canvasOf(h.view)->getCurrentTinge();
    ASSERT_NE(tinge, nullptr);
    const juce::Rectangle<int> at = tinge->getScreenBounds();
    // The probe at (20, 20) is 40 by 20, so its far corner is (60, 40). Both rectangles are in
    // screen coordinates and can be compared wherever the window lies.
    const juce::Rectangle<int> boxArea(h.screenPoint(20, 20), h.screenPoint(60, 40));
    EXPECT_TRUE(at.contains(boxArea)) << at.toString() << " " << boxArea.toString();
    // The bpatcher's area: (100, 100) plus 200 by 150 ends at (300, 250).
    EXPECT_FALSE(at.intersects(juce::Rectangle<int>(h.screenPoint(100, 100), h.screenPoint(300, 250))))
        << "only the box shown";
}

TEST_F(RevealWindow, AnObjectSeenOnlyInsideABpatcherGetsAWindowOfItsOwn)
{
    auto *bp = [&]() -> kiv::BPatcherComponent * {
        juce::Component *c = nullptr;
        object_method(h.view, S("getcontainedcomponent"), h.box("bp"), &c);
        return dynamic_cast<kiv::BPatcherComponent *>(c);
    }();
    ASSERT_NE(bp, nullptr);
    t_object *nested = bp->getNestedView();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(object_reveal(jbox_get_object(innerBox), 0), nested) << "without show: the view there is";

    t_object *objs[] = {jbox_get_object(innerBox)};
    object_show(1, objs, nullptr);
    t_object *own = object_reveal(objs[0], 0);
    // The nested view and the new one make two.
    long views = object_attr_getlong(held, S("numviews"));
    EXPECT_EQ(views, 2);
    t_object *made = nullptr;
    // Takes the view that is not the nested one, whichever index it has, so the order of the views
    // does not matter.
    for (long i = 0; i < views; ++i)
        if (auto *v = static_cast<t_object *>(object_method(held, S("getnthview"), (void *)i)); v != nested)
            made = v;
    ASSERT_NE(made, nullptr) << (own == nested ? "no view of its own" : "");
    kiv::KivTopLevelWindow *w = windowtest::windowOf(made);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(canvasOf(made)->getCurrentTinge(), nullptr) << "tinged in its own window";
    EXPECT_EQ(canvasOf(nested)->getCurrentTinge(), nullptr);

    // Asked again, the window it has is used.
    object_show(1, objs, nullptr);
    EXPECT_EQ(object_attr_getlong(held, S("numviews")), 2);
}

TEST_F(WindowTest, AMessageBarClickShowsAnErrorOfASubpatcherInItsOwnWindow)
{
    windowtest::startOnce();
    ASSERT_TRUE(h.open(R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"boxes":[)"
                       R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p sub","patching_rect":[10,10,50,20],)"
                       R"("patcher":{"fileversion":1,"rect":[400,100,200,150],"boxes":[)"
                       R"({"box":{"kivclass":"testprobe","id":"in","patching_rect":[30,30,40,20]}}],"lines":[]}}})"
                       R"(],"lines":[]}})"));
    t_object *sub = jbox_get_object(h.box("obj-1"));
    ASSERT_NE(sub, nullptr);
    t_object *inner = jbox_get_object(jpatcher_get_firstobject(sub));
    ASSERT_NE(inner, nullptr);
    // With a view already there, finding one after the click would prove nothing.
    ASSERT_EQ(jpatcher_get_firstview(sub), nullptr);
    jpatcher_error_obtrusive(sub, inner, "inside went wrong", nullptr);
    h.pump(50);
    juce::Component *c = nullptr;
    object_method(h.view, S("getframecomponent"), &c);
    auto *frame = dynamic_cast<kiv::PatcherFrameComponent *>(c);
    ASSERT_NE(frame, nullptr);
    kiv::MessageBarComponent *bar = frame->getMessageBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->getMessage(), "inside went wrong") << "shown in the enclosing window";

    // Calls the click handler directly, so the result does not depend on where the bar lies in the
    // window.
    frame->messageBarClicked(bar);
    h.pump(30);
    t_object *subview = jpatcher_get_firstview(sub);
    ASSERT_NE(subview, nullptr) << "the subpatcher's window opened";
    kiv::KivTopLevelWindow *w = windowtest::windowOf(subview);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(canvasOf(subview)->getCurrentTinge(), nullptr) << "the box highlighted there";
    // The enclosing window showed the message, but the highlight belongs only to the window that
    // shows the box.
    EXPECT_EQ(canvasOf(h.view)->getCurrentTinge(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
