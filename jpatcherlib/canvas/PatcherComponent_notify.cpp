// How the canvas keeps its box and cord components in step with the model:
// one handler per box, cord, patcher and view notification. Every change
// of a box's place, visibility, layer or existence asks for one bounds
// update later, so a pass that moves a thousand boxes costs one.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include <algorithm>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/attr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"

namespace kiv {

using box::sym;

namespace {

t_jbox *asBox(t_object *box) { return reinterpret_cast<t_jbox *>(box); }

} // namespace

// ---- boxes ----

void PatcherComponent::boxnotify_rect(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->notify_rect();
    // Asked for even when the box has no component here.
    requestBoundsUpdate();
}

void PatcherComponent::boxnotify_presentation_rect(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->notify_presentation_rect();
    requestBoundsUpdate();
}

void PatcherComponent::boxnotify_hidden(t_object *box)
{
    // The model's flag is not used alone: jbox_hiddenforview decides for this view, so the same
    // box can be shown in one view and hidden in another.
    if (BoxComponent *c = boxComponentFromBox(box)) {
        const bool show = !jbox_hiddenforview(asBox(box), view);
        c->setVisible(show);
        if (show)
            c->repaint();
    }
    requestBoundsUpdate();
}

void PatcherComponent::boxnotify_canhilite(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->notify_canhilite(getLocked());
}

void PatcherComponent::boxnotify_background(t_object *box)
{
    // Moving between the background and foreground layers happens inside boxnotify_zorder, which
    // reads the background flag afresh and changes the parent when it no longer fits.
    boxnotify_zorder(box);
    requestBoundsUpdate();
}

void PatcherComponent::boxnotify_ignoreclick(t_object *box)
{
    BoxComponent *c = boxComponentFromBox(box);
    // The flag counts only while locked. In an unlocked view the component's click setting is left
    // as it is, so a box that ignores clicks can still be reached for editing.
    if (!c || !getLocked())
        return;
    const bool takes = !jbox_get_ignoreclick(box);
    c->setInterceptsMouseClicks(takes, takes);
}

void PatcherComponent::boxnotify_newobject(t_object *box)
{
    // A second notification for the same box does nothing, which keeps one component per box in
    // this canvas.
    if (!box || boxComponentFromBox(box))
        return;
    // The first box changes the look of the whole canvas, so all of it is repainted;
    // boxnotify_free does the same when the last box goes.
    if (boxComponents.empty())
        repaint();
    boxSelection.deselectAll();
    lineSelection.deselectAll();
    auto *c = new BoxComponent(this, box);
    // Registered before any handler runs: the calls below pass the box, not the component, and
    // each looks the component up again.
    boxMap[box] = c;
    boxComponents.push_back(c);
    boxnotify_canhilite(box);
    // This gives the component its parent layer. The visibility and bounds steps after it work on
    // a component that already sits in its place.
    boxnotify_zorder(box);
    requestBoundsUpdate();
    boxnotify_ignoreclick(box);
    boxnotify_hidden(box);
    boxnotify_presentation(box);
    c->updateComponentBounds();
    // Not every box class has this method, so it is looked up before it is called.
    if (view && zgetfn(box, sym<"newpatcherview">()))
        object_method(box, sym<"newpatcherview">(), view);
    requestBoundsUpdate();
}

// Takes a component out of everything that points to it, then deletes it. The order matters: the
// canvas's references and a running mouse press are settled while the component is still whole and
// registered, and the delete comes last.
void PatcherComponent::boxnotify_free(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box)) {
        currentBoxes.erase(std::remove(currentBoxes.begin(), currentBoxes.end(), c), currentBoxes.end());
        // The inspector button of unlocked views sits on a box and goes
        // with it (the circle menu and the sizing tool come with unlocked
        // editing).
        if (inspectorButton && static_cast<InspectorButtonComponent *>(inspectorButton)->getBoxComponent() == c) {
            delete inspectorButton;
            inspectorButton = nullptr;
        }
        if (mouseIsDown && mouseDownBox == c) {
            // The press ends before its box goes.
            const auto now = juce::Time::getCurrentTime();
            // The press position is kept in world coordinates, while a mouse event needs them
            // relative to its component, here the box that goes.
            const juce::Point<float> at = c->getLocalPoint(world, mouseDownPosition).toFloat();
            juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, mouseDownModifiers,
                               juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, c, c, now, at, now,
                               1, false);
            // The release runs the normal mouseUp path with the box as its component, so whatever
            // the press began is ended there. The two fields are cleared only afterwards, so
            // mouseUp still finds them set and no later drag or release can reach the deleted box.
            mouseUp(e, c);
            mouseDownBox = nullptr;
            mouseIsDown = false;
        }
        if (mouseNearComponent == c)
            clearMouseNearState();
        // A use box that goes must not be kept.
        if (currentUseBox == c)
            currentUseBox = nullptr;
        c->repaint();
        fadeOutComponent(c, int(s_boxfadetime));
        boxSelection.deselect(c);
        boxComponents.erase(std::remove(boxComponents.begin(), boxComponents.end(), c), boxComponents.end());
        boxMap.erase(box);
        // The JUCE destructor also takes the component out of its layer.
        delete c;
    }
    requestBoundsUpdate();
    // Tested after the erase, so it is true when the last box has just gone. It also holds, and
    // costs one repaint, when an unknown box is freed on an empty canvas.
    if (boxComponents.empty())
        repaint();
}

void PatcherComponent::boxnotify_redraw(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->repaintCanvasInset(0);
}

void PatcherComponent::boxnotify_redrawcontents(t_object *box)
{
    BoxComponent *c = boxComponentFromBox(box);
    if (!c)
        return;
    t_jboxdrawparams params{};
    jbox_getdrawparams(box, view, &params);
    // Leaves the border out of the repaint: a thickness of 2 gives an inset of 2. A negative
    // thickness becomes 0, since a negative inset would reach beyond the box.
    c->repaintCanvasInset(std::max(0.0, double(params.d_borderthickness)));
}

void PatcherComponent::boxnotify_color(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->repaint();
}

void PatcherComponent::boxnotify_grabfocus(t_object *box)
{
    BoxComponent *c = boxComponentFromBox(box);
    if (!c)
        return;
    // A contained component, such as an editor placed in the box, takes the keys in preference to
    // the box itself.
    juce::Component *target = c->getContainedComponent() ? c->getContainedComponent() : c;
    // With false, focus held by a child of the target does not count, so the target then takes the
    // focus from that child.
    if (!target->hasKeyboardFocus(false))
        target->grabKeyboardFocus();
}

// Puts the component in the layer its background flag asks for and stacks it there as in the
// patcher's list. It is also what first gives a new component a parent, so boxnotify_newobject
// depends on it.
void PatcherComponent::boxnotify_zorder(t_object *box)
{
    BoxComponent *c = boxComponentFromBox(box);
    if (!c)
        return;
    const bool background = jbox_get_background(box) != 0;
    PatcherLayerComponent *layer = background ? backgroundLayer : foregroundLayer;
    if (!layer)
        return;
    // The component to stack behind: the next box of the patcher's list in
    // the same layer (a foreground box skips background boxes).
    t_object *next = jbox_get_nextobject(box);
    // For a list F1, B1, F2 with B1 in the background, F1 skips B1 and goes behind F2. B1 is
    // followed by a foreground box, so it has no neighbour and goes to the front of its own layer.
    if (!background)
        while (next && jbox_get_background(next))
            next = jbox_get_nextobject(next);
    else if (next && !jbox_get_background(next))
        next = nullptr;
    BoxComponent *neighbour = next ? boxComponentFromBox(next) : nullptr;
    // JUCE can stack a component only behind a sibling. A neighbour that has not yet been moved to
    // this layer is dropped, and the box goes to the front instead.
    if (neighbour && neighbour->getParentComponent() != layer)
        neighbour = nullptr;
    if (c->getParentComponent() != layer) {
        // Hidden while it changes parents, so it does not flash at the wrong depth. The test at
        // the end shows it again once it is stacked, unless the box is hidden for this view.
        c->setVisible(false);
        layer->addChildComponent(c);
        // A box that lands in an invisible layer must not stay selected, since the user could not
        // see what an edit would touch.
        if (!layer->isVisible())
            boxSelection.deselect(c);
    }
    if (neighbour)
        c->toBehind(neighbour);
    else
        c->toFront(false);
    if (!jbox_hiddenforview(asBox(box), view))
        c->setVisible(true);
}

void PatcherComponent::boxnotify_outline(t_object *box)
{
    if (boxComponentFromBox(box))
        jbox_redraw(asBox(box));
}

void PatcherComponent::boxnotify_fontchanged(t_object *) {}

void PatcherComponent::boxnotify_inletoutlet(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->invalidateFrame();
}

void PatcherComponent::boxnotify_presentation(t_object *box)
{
    BoxComponent *c = boxComponentFromBox(box);
    if (!c)
        return;
    c->notify_presentation();
    // Whether the box belongs to the current mode is read from its visibility after the update, so
    // this must follow notify_presentation.
    if (!c->isVisible())
        boxSelection.deselect(c);
}

void PatcherComponent::boxnotify_opaque(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box))
        c->setOpaque(object_attr_getlong(box, sym<"opaque">()) != 0);
}

void PatcherComponent::boxnotify_useimagebuffer(t_object *box)
{
    // Box-sized, so buffering it is safe (unlike the cord layer).
    if (BoxComponent *c = boxComponentFromBox(box))
        c->setBufferedToImage(object_attr_getlong(box, sym<"useimagebuffer">()) != 0);
}

void PatcherComponent::boxnotify_annotation(t_object *box)
{
    if (BoxComponent *c = boxComponentFromBox(box)) {
        c->invalidateFrame();
        c->repaint();
    }
}

// Makes one forwarding handler per name: textcolor defines boxnotify_textcolor, which calls
// notify_textcolor on the component. A new text notification therefore needs a BoxComponent method
// of the matching name.
#define KIV_TEXT_NOTIFICATION(name)                                                                                    \
    void PatcherComponent::boxnotify_##name(t_object *box)                                                            \
    {                                                                                                                  \
        if (BoxComponent *c = boxComponentFromBox(box))                                                                \
            c->notify_##name();                                                                                        \
    }
KIV_TEXT_NOTIFICATION(textmargins)
KIV_TEXT_NOTIFICATION(textchanged)
KIV_TEXT_NOTIFICATION(textcolor)
KIV_TEXT_NOTIFICATION(readonly)
KIV_TEXT_NOTIFICATION(wordwrap)
KIV_TEXT_NOTIFICATION(useellipsis)
KIV_TEXT_NOTIFICATION(autoscroll)
KIV_TEXT_NOTIFICATION(wantsreturn)
KIV_TEXT_NOTIFICATION(wantstab)
KIV_TEXT_NOTIFICATION(editonclick)
#undef KIV_TEXT_NOTIFICATION

void PatcherComponent::boxnotify_showcaption(t_object *box)
{
    BoxComponent *c = boxComponentFromBox(box);
    t_object *o = c ? jbox_get_object(box) : nullptr;
    // Covers both a box without a component in this canvas and a box without an object.
    if (!o)
        return;
    char text[128] = {0};
    long x = 0, y = 0, width = 0, height = 0;
    // The object fills in the text and the rectangle. The buffer size travels as a pointer-sized
    // argument, because the untyped call passes its arguments that way.
    object_method(o, sym<"getcaptioninfo">(), text, reinterpret_cast<void *>(intptr_t(sizeof text)), &x, &y, &width,
                  &height);
    // Ends the text even if the object filled the whole buffer, so at most 127 bytes are read. An
    // object that writes nothing leaves an empty text and a zero rectangle.
    text[sizeof text - 1] = 0;
    c->showCaption(juce::String::fromUTF8(text), int(x), int(y), int(width), int(height));
}

void PatcherComponent::boxnotify_hidecaption(t_object *) { BoxComponent::hideCaption(); }

// ---- cords ----

void PatcherComponent::linenotify_linechanged(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord)) {
        l->notify_linechanged();
        // The end handles of a selected cord must follow it. The qelem defers that work, and
        // several changes before it runs lead to one update.
        if (lineSelection.isSelected(l) && patchlineHandleQelem)
            qelem_set(patchlineHandleQelem);
    }
    requestBoundsUpdate();
}

void PatcherComponent::linenotify_color(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord))
        l->repaint();
}

void PatcherComponent::linenotify_hidden(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord)) {
        // Three cases: in presentation no cord shows, in a locked view those not marked hidden
        // show, and in an unlocked view all show, so that a hidden cord can still be edited.
        bool show = true;
        if (getPresentation())
            show = false;
        else if (getLocked())
            show = !jpatchline_get_hidden(cord);
        // Bounds come first, so a cord that was hidden while its boxes moved does not appear at
        // its old place.
        if (show)
            l->updateComponentBounds();
        l->setVisible(show);
    }
    requestBoundsUpdate();
}

void PatcherComponent::linenotify_newobject(t_object *cord)
{
    if (!cord || PatchlineComponentFromPatchline(cord) || !linesLayer)
        return;
    auto *l = new PatchlineComponent(this, cord);
    patchlineMap[cord] = l;
    patchlineComponents.push_back(l);
    // Added invisible; linenotify_hidden then decides whether it shows and computes its bounds
    // first.
    linesLayer->addChildComponent(l);
    linenotify_hidden(cord);
    requestBoundsUpdate();
}

void PatcherComponent::linenotify_free(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord)) {
        if (mouseNearComponent == l)
            clearMouseNearState();
        // Listeners hear of it while the cord is still in its layer, the selection and the map, so
        // they can examine it and drop their own pointers before the delete.
        callListeners([this, l](PatcherComponentListener *listener) { listener->freeingLine(this, l); });
        fadeOutComponent(l, int(s_boxfadetime));
        if (linesLayer)
            linesLayer->removeChildComponent(l);
        lineSelection.deselect(l);
        patchlineComponents.erase(std::remove(patchlineComponents.begin(), patchlineComponents.end(), l),
                                  patchlineComponents.end());
        patchlineMap.erase(cord);
        // Cord end handles belong to unlocked editing; a locked view has none.
        delete l;
    }
    requestBoundsUpdate();
}

void PatcherComponent::linenotify_addwiretap(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord))
        l->updateBadge();
}

// Adding and removing share one path, because updateBadge is not told which of the two happened.
void PatcherComponent::linenotify_removewiretap(t_object *cord) { linenotify_addwiretap(cord); }

void PatcherComponent::linenotify_pulsate(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord))
        l->updatePulsation();
}

void PatcherComponent::linenotify_watchpoint_gotmessage(t_object *cord)
{
    if (PatchlineComponent *l = PatchlineComponentFromPatchline(cord))
        l->watchpointGotMessage();
}

// ---- the patcher ----

void PatcherComponent::patchernotify_rect() {}
void PatcherComponent::patchernotify_free() {}
void PatcherComponent::patchernotify_dirty() {}
void PatcherComponent::patchernotify_bgcolor() { repaint(); }
void PatcherComponent::patchernotify_bglocked() { updateBackgroundClicks(); }

// ---- the view ----

void PatcherComponent::patcherviewnotify_viewspan() { doUpdateBounds(); }

void PatcherComponent::patcherviewnotify_presentation() { updateVisibilityOfContent(true, true); }

void PatcherComponent::patcherviewnotify_activate(bool)
{
    // A cord being drawn (unlocked views only) would be abandoned here on
    // deactivation; a locked view draws none.
    repaint();
}

void PatcherComponent::patcherviewnotify_locked()
{
    // The content takes the keyboard before the edit ends, so the focus does not stay with an
    // editor that is about to close.
    if (content)
        content->grabKeyboardFocus();
    if (currentEditBox)
        endEditBox();
    // What was near the mouse while the view was unlocked may not apply once it is locked, or the
    // other way round, so the state starts afresh.
    clearMouseNearState();
    updateVisibilityOfContent(false, false);
}

void PatcherComponent::patcherviewnotify_grid() { repaint(); }

void PatcherComponent::patcherviewnotify_useselected()
{
    BoxComponent *first = nullptr;
    // The first selected box is found before the selection is emptied; selected items of other
    // kinds are passed over.
    for (int i = 0; i < boxSelection.getNumSelected() && !first; ++i)
        first = dynamic_cast<BoxComponent *>(boxSelection.getSelectedItem(i));
    boxSelection.deselectAll();
    // Works as a toggle: choosing box A makes it the use box, and choosing A again clears it. With
    // no box selected the use box is cleared as well.
    setCurrentUseBox(first && first != currentUseBox ? first : nullptr);
}

} // namespace kiv
