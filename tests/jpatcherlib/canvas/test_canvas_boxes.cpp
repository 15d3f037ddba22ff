// The canvas over real box and cord components: the lock and the layout
// decide what shows and what takes clicks, selections hold components of
// this canvas, Tab follows the boxes' focus names, zoom keeps the selected
// box in view, and box decorations stand where their box is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchline.h"
#include "kiv/attrattr.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/canvas/canvas_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using kiv::BoxComponent;
using kiv::PatcherComponent;

// Adds real boxes and a cord to the canvas fixture. Call build first: it fills boxes and cord and
// makes their components, which comp then finds. After changing a box or the view directly, a test
// has to call the matching update itself.
class CanvasBoxes : public CanvasTest {
protected:
    // Three boxes, a cord from the first to the second; components made as
    // the view makes them.
    // boxExtra: more keys for each box's dictionary.
    PatcherComponent &build(bool locked = true, const std::vector<std::string> &boxExtra = {})
    {
        const double rects[3][2] = {{20, 20}, {20, 100}, {200, 20}};
        std::string json = R"({"patcher":{"boxes":[)";
        // Writes each box's dictionary as text. The extra keys go in after the rect with a comma
        // of their own, and an empty string adds nothing, so boxExtra may be shorter than three.
        for (int i = 0; i < 3; i++)
            json += std::string(i ? "," : "") + R"({"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(i + 1) +
                    R"(","text":"kivcanvas_add 1","patching_rect":[)" + std::to_string(rects[i][0]) + "," +
                    std::to_string(rects[i][1]) + ",60,20]" +
                    (i < (int)boxExtra.size() && !boxExtra[i].empty() ? "," + boxExtra[i] : "") + "}}";
        json += R"(],"lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
        auto &c = make(json, 400, 300, locked, {{"boxanimatetime", {0}}});
        boxes.clear();
        for (const char *id : {"obj-1", "obj-2", "obj-3"})
            boxes.push_back(patcherprobe::boxWithId(patcher, id));
        // The canvas is told of the boxes before the cord that joins them, so both end components
        // exist when the cord's component is made. The visibility pass comes last, when all of
        // them are there.
        for (t_object *b : boxes)
            c.boxnotify_newobject(b);
        cord = jpatcher_get_firstline(patcher);
        if (cord)
            c.linenotify_newobject(cord);
        c.updateVisibilityOfContent(false, true);
        return c;
    }
    // Looked up at each use and not stored, since a component goes when the canvas is told that
    // its box is freed.
    BoxComponent *comp(size_t i) { return canvas->boxComponentFromBox(boxes[i]); }

    // In the order of their ids: boxes[0] is obj-1, boxes[1] is obj-2 and boxes[2] is obj-3.
    std::vector<t_object *> boxes;
    t_object *cord = nullptr;
};

TEST_F(CanvasBoxes, LockDecidesWhatShowsAndWhatTakesClicks)
{
    auto &c = build(true);
    ASSERT_EQ(c.getBoxComponents().size(), 3u);
    ASSERT_EQ(c.getPatchlineComponents().size(), 1u);
    jbox_set_hidden(boxes[0], 1);
    jbox_set_ignoreclick(boxes[1], 1);
    // The flags on the boxes reach their components only through this pass.
    c.updateVisibilityOfContent(false, true);
    EXPECT_FALSE(comp(0)->isVisible()) << "hidden on lock";
    EXPECT_TRUE(comp(1)->isVisible());
    bool self = true, children = true;
    comp(1)->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "ignoreclick in a locked view";
    comp(2)->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self && children);

    // Both flags stay set on the boxes; unlocking alone makes them ineffective.
    view->locked = 0;
    c.updateVisibilityOfContent(false, true);
    EXPECT_TRUE(comp(0)->isVisible());
    comp(1)->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self && children) << "unlocked, every box takes clicks";
}

TEST_F(CanvasBoxes, PresentationShowsOnlyItsBoxesAndNoCords)
{
    auto &c = build(true);
    jbox_set_presentation(boxes[2], 1);
    // Unlike the patching position (200, 20), so the bounds checked below tell which of the two
    // rects was used.
    t_rect r{10, 10, 60, 20};
    jbox_set_presentation_rect(boxes[2], &r);
    view->presentation = 1;
    c.updateVisibilityOfContent(true, true);
    EXPECT_FALSE(comp(0)->isVisible());
    EXPECT_FALSE(comp(1)->isVisible());
    EXPECT_TRUE(comp(2)->isVisible());
    EXPECT_FALSE(c.getPatchlineComponents()[0]->isVisible());
    EXPECT_FALSE(c.getLinesLayer()->isBuffered());
    // The component is larger than its box by a margin of 3, so the box's 10 becomes 32768 + 10 -
    // 3 on both axes.
    EXPECT_EQ(comp(2)->getBounds().getTopLeft(), juce::Point<int>(32768 + 10 - 3, 32768 + 10 - 3))
        << "placed at its presentation rect, margin included";

    view->presentation = 0;
    c.updateVisibilityOfContent(true, true);
    EXPECT_TRUE(comp(0)->isVisible());
    EXPECT_TRUE(c.getPatchlineComponents()[0]->isVisible());
}

TEST_F(CanvasBoxes, CordLayerFlagFollowsShownCordsOnly)
{
    auto &c = build(true);
    EXPECT_TRUE(c.getLinesLayer()->isBuffered());
    EXPECT_EQ(c.getLinesLayer()->getCachedComponentImage(), nullptr) << "a flag, never an image";
    // The cord still exists and is only hidden. A count of all cords would keep the flag up, so
    // the update has to look at which ones show under the current lock.
    jpatchline_sethidden(reinterpret_cast<t_jpatchline *>(cord), 1);
    c.updateWhetherCordsLayerIsBufferedToImage();
    EXPECT_FALSE(c.getLinesLayer()->isBuffered()) << "a hidden cord does not count when locked";
    view->locked = 0;
    c.updateWhetherCordsLayerIsBufferedToImage();
    EXPECT_TRUE(c.getLinesLayer()->isBuffered());
    const auto snap = c.createPatcherSnapshot(nullptr);
    EXPECT_TRUE(c.getLinesLayer()->isBuffered()) << "restored after the snapshot";
}

TEST_F(CanvasBoxes, SelectionsHoldThisCanvasesComponents)
{
    auto &c = build(false);
    // Box, cord, box, and not in patcher order, so the list read back below also proves that the
    // order of selection is kept.
    t_atom av[3];
    atom_setobj(av, boxes[2]);
    atom_setobj(av + 1, cord);
    atom_setobj(av + 2, boxes[0]);
    EXPECT_EQ(c.setSelectedBoxes(3, av), 0);
    EXPECT_EQ(c.boxselectcount(), 3) << "a cord's atom selects its cord component";
    EXPECT_TRUE(comp(2)->isSelected());
    // Lines have a selection of their own: av + 1 is the cord's atom alone, and choosing it here
    // leaves the three in the box selection.
    EXPECT_EQ(c.setSelectedLines(1, av + 1), 0);
    EXPECT_EQ(c.lineselectcount(), 1);

    // A snapshot shows no highlight and leaves the selections as they were.
    c.createPatcherSnapshot(nullptr);
    // A count of 0 and a null pointer leave the allocation to the call, and the atoms are freed by
    // the caller.
    long n = 0;
    t_atom *out = nullptr;
    ASSERT_EQ(c.getSelectedBoxes(&n, &out, 0, 0), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getobj(out), boxes[2]);
    EXPECT_EQ(atom_getobj(out + 1), cord);
    EXPECT_EQ(atom_getobj(out + 2), boxes[0]);
    sysmem_freeptr(out);
    EXPECT_EQ(c.lineselectcount(), 1);

    // Presentation views select presentation boxes only.
    view->presentation = 1;
    jbox_set_presentation(boxes[0], 1);
    // The same three atoms now give a smaller selection: boxes[2] has no presentation flag and is
    // passed over, while the cord is still accepted, as the last count shows.
    c.setSelectedBoxes(3, av);
    EXPECT_FALSE(comp(2)->isSelected());
    EXPECT_TRUE(comp(0)->isSelected());

    // A freed box leaves the selection with its component.
    c.boxnotify_free(boxes[0]);
    EXPECT_FALSE(c.getBoxSelection().isSelected(nullptr));
    EXPECT_EQ(c.boxselectcount(), 1) << "the cord stays";
}

TEST_F(CanvasBoxes, ZoomKeepsTheSelectedBoxCentred)
{
    auto &c = build(false);
    c.getViewport()->setScrollBarsShown(false, false);
    // The first rect is the one to be centred. The second only stretches the content, so that the
    // view can centre on the first without being stopped at the edge.
    const t_rect far{1500, 1200, 60, 20}, farther{3000, 3000, 60, 20};
    jbox_set_patching_rect(boxes[2], &far);
    jbox_set_patching_rect(boxes[1], &farther);
    c.doUpdateBounds();
    t_atom a;
    atom_setobj(&a, boxes[2]);
    c.setSelectedBoxes(1, &a);
    c.ZoomTo(2.0);
    double cx = 0, cy = 0;
    c.getVisibleCenterPoint(cx, cy);
    EXPECT_EQ(c.getZoomFactor(), 2.0);
    // The centre of the selected box in canvas units: 1500 + 60 / 2 and 1200 + 20 / 2. With no
    // selection the zoom would have kept the old visible centre.
    EXPECT_NEAR(cx, 1530, 1.0);
    EXPECT_NEAR(cy, 1210, 1.0);
}

TEST_F(CanvasBoxes, TabFollowsFocusNamesInALockedView)
{
    // Only the third box gets a scripting name, so focus names can be tried both as such a name
    // and as an id.
    auto &c = build(true, {"", "", R"("varname":"third")"});
    // Boxes of classes with focus names carry them as attributes.
    object_addattr_parse(boxes[0], "nextfocus", gensym("symbol"), 0, "third"); // by scripting name
    object_addattr_parse(boxes[1], "nextfocus", gensym("symbol"), 0, "obj-2");
    object_addattr_parse(boxes[2], "prevfocus", gensym("symbol"), 0, "obj-1"); // by id
    auto traverser = c.getContentComponent()->createKeyboardFocusTraverser();
    ASSERT_NE(traverser, nullptr);
    // The middle box does not want the focus. Its nextfocus names itself, which makes it the
    // target that has to be refused.
    for (size_t i = 0; i < 3; i++)
        comp(i)->setWantsKeyboardFocus(i != 1);

    EXPECT_EQ(traverser->getNextComponent(comp(0)), comp(2));
    EXPECT_EQ(traverser->getPreviousComponent(comp(2)), comp(0));
    EXPECT_EQ(traverser->getNextComponent(comp(1)), c.getContentComponent())
        << "a target that does not want focus: the content";
    EXPECT_EQ(traverser->getPreviousComponent(comp(1)), comp(1)) << "Shift-Tab without prevfocus stays";
    EXPECT_EQ(traverser->getDefaultComponent(c.getContentComponent()), nullptr);
    // No update follows: the traverser looks at the lock on each call, so the same box now leads
    // to the content.
    view->locked = 0;
    EXPECT_EQ(traverser->getNextComponent(comp(0)), c.getContentComponent()) << "unlocked: no focus names";
}

TEST_F(CanvasBoxes, BoxDecorationsStandOnTheirBox)
{
    auto &c = build(false);
    // A zoom other than 1 separates what scales from what does not: the button keeps its 15
    // pixels, while the badge of 16 becomes 16 * 1.5 = 24.
    c.ZoomTo(1.5);
    auto *inspector = new kiv::InspectorButtonComponent(comp(0));
    c.getOverlayLayer()->addAndMakeVisible(inspector);
    inspector->updateComponentBounds();
    EXPECT_EQ(inspector->getWidth(), 15) << "15 pixels at every zoom";
    const auto box = comp(0)->getBoundsInParent();
    // The button and the box sit in different layers, but as the layers share the same bounds
    // their positions can be compared directly.
    EXPECT_NEAR(inspector->getBounds().getCentreY(), box.getCentreY(), 1);
    EXPECT_LT(inspector->getX(), box.getX() + 5);
    EXPECT_GT(inspector->getRight(), box.getX());

    const t_rect moved{40, 40, 60, 20};
    jbox_set_patching_rect(boxes[0], &moved);
    // Only the box is updated here, not the button, so the button's new place must come from the
    // box's own update.
    comp(0)->updateComponentBounds();
    EXPECT_NEAR(inspector->getBounds().getCentreY(), comp(0)->getBounds().getCentreY(), 1) << "follows its box";
    EXPECT_FALSE(inspector->actionIsObjectList());

    auto *badge = new kiv::DragoverFeedbackBadgeComponent(comp(1), boxes[2], 16);
    c.getPatchingOnlyLayer()->addAndMakeVisible(badge);
    badge->updateComponentBounds();
    EXPECT_EQ(badge->getRight(), comp(1)->getRight()) << "top-right corner inside the box";
    EXPECT_EQ(badge->getY(), comp(1)->getY());
    EXPECT_EQ(badge->getWidth(), 24);
    // The test made both decorations with new, so it deletes them itself, while the canvas and
    // their boxes still stand.
    delete badge;
    delete inspector;
}

} // namespace

namespace {

TEST_F(CanvasBoxes, SelectedBoxesScrollIntoView)
{
    auto &c = build(false);
    c.getViewport()->setScrollBarsShown(false, false);
    const t_rect far{1500, 1200, 60, 20}, farther{3000, 3000, 60, 20};
    jbox_set_patching_rect(boxes[2], &far);
    // Stretches the content well past the target box, so the scroll is not cut short at the
    // content's edge.
    jbox_set_patching_rect(boxes[1], &farther);
    c.scrollSelectedObjectsIntoView(false);
    EXPECT_EQ(viewPosition(), juce::Point<int>(0, 0)) << "nothing selected, nothing moves";
    t_atom a;
    atom_setobj(&a, boxes[2]);
    c.setSelectedBoxes(1, &a);
    c.scrollSelectedObjectsIntoView(false);
    // Its bottom-right at the view's: canvas (1560 - 400, 1220 - 300) at the top-left.
    EXPECT_EQ(canvasAtContent(viewPosition().x, viewPosition().y), juce::Point<double>(1160, 920));
}

} // namespace

} // namespace KIV_TEST_UNIT
