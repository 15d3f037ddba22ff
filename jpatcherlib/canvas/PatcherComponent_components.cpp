// What the canvas does to its box and cord components as a whole: the
// layout switch, the cord layer's flag, cached images, the selections'
// component side and destruction.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/CPUUsage.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/colorpanel.h"
#include "kiv/dictfiles.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace kiv {

using box::sym;

PatcherComponent::~PatcherComponent()
{
    // An edit still open is ended first, while the box components and the listeners are there;
    // deleteAllComponents below would otherwise take the boxes away under it.
    if (currentEditBox)
        currentEditBox->endEdit();
    currentEditBox = nullptr;
    // Listeners hear of it before any component goes; each may delete
    // itself, so the list is copied first.
    const auto toldListeners = listeners;
    // The walk goes over the copy, so a listener that takes itself off `listeners` can't shift the
    // entries still to come.
    for (int i = toldListeners.size(); --i >= 0;)
        if (auto *l = toldListeners[i])
            l->freeingPatcherComponent(this);
    listeners.clear();
    // Its last look clears the tints, so it goes while the boxes are here.
    delete cpuUsage;
    cpuUsage = nullptr;
    deleteAllComponents();
    BoxComponent::hideCaption();
}

// Drops the pointers into the components first, then the components, then the lookup maps and
// queue elements. Pointers are nulled as their targets go, because other methods test members such
// as viewport and linesLayer to learn whether they exist.
void PatcherComponent::deleteAllComponents()
{
    boxSelection.clearQuietly();
    lineSelection.clearQuietly();
    currentBoxes.clear();
    mouseNearComponent = nullptr;
    mouseDownBox = nullptr;
    currentUseBox = nullptr;

    // Decorations live in these layers and go with them.
    delete overlayLayer;
    delete patchingOnlyLayer;
    delete presentationOnlyLayer;
    overlayLayer = patchingOnlyLayer = presentationOnlyLayer = nullptr;
    paletteTarget = nullptr;
    // These sat in the layers just deleted, so they are only nulled; deleting them here would free
    // them twice.
    inspectorButton = circleMenu = boxSizingTool = boxScalingTool = nullptr;

    // Cords go before the boxes. The vector is cleared only after the loop, so a cord component's
    // destructor must not erase its own entry: that would break the iterator.
    for (auto it = patchlineComponents.rbegin(); it != patchlineComponents.rend(); ++it)
        delete *it;
    patchlineComponents.clear();
    for (auto it = boxComponents.rbegin(); it != boxComponents.rend(); ++it)
        delete *it;
    boxComponents.clear();

    deleteAllChildren(); // the viewport (with content, world, the other layers) and a disable screen
    viewport = nullptr;
    content = nullptr;
    world = nullptr;
    backgroundLayer = foregroundLayer = linesLayer = nullptr;
    disableScreen = nullptr;
    delete inletOutletHiliter;
    inletOutletHiliter = nullptr;

    boxMap.clear();
    patchlineMap.clear();
    zoomController.reset();
    if (boundsQelem)
        qelem_free(boundsQelem);
    if (patchlineHandleQelem)
        qelem_free(patchlineHandleQelem);
    // notifySelectionChanged tests patchlineHandleQelem before it queues it, so the null keeps a
    // freed element from being set.
    boundsQelem = patchlineHandleQelem = nullptr;
}

// The listeners are made with new and no pointer to them is kept here. The destructor of the
// canvas doesn't delete them either; it calls freeingPatcherComponent, where a listener has its
// chance to delete itself.
void PatcherComponent::addCanvasListeners()
{
    addPatcherComponentListener(new AssistancePatcherComponentListener());
    addPatcherComponentListener(new SizingPatcherComponentListener(this));
    addPatcherComponentListener(new SignalProbePatcherComponentListener(this));
    addPatcherComponentListener(new PatchlinePatcherComponentListener(this));
}

void PatcherComponent::updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *x)
{
    x->doUpdatePatchlineHandleComponents();
}

void PatcherComponent::invalidateAllBoxLayers()
{
    for (auto *bc : boxComponents)
        bc->invalidateAllLayers();
}

SelectableComponent *PatcherComponent::selectableForBox(t_object *b) const
{
    return boxComponentFromBox(b);
}

SelectableComponent *PatcherComponent::selectableForLine(t_object *cord) const
{
    return PatchlineComponentFromPatchline(cord);
}

void PatcherComponent::updateVisibilityOfContent(bool animate, bool updateBounds)
{
    // Without animation the shared default fade time applies; with it the patcher's own attribute
    // does, or 0 when there is no patcher.
    int fade = (int)s_boxfadetime;
    if (animate) {
        fade = patcher ? (int)object_attr_getlong(patcher, sym<"boxanimatetime">()) : 0;
        // With this modifier bit set the fade lasts seven times as long: 200 becomes 1400.
        if (jkeyboard_getcurrentmodifiers() & 2)
            fade *= 7;
    }
    if (viewport)
        viewport->repaint();
    const bool locked = getLocked(), presentation = getPresentation();
    grabKeyboardFocus();

    // The two notifications bracket both selection updates, so any further selection change made
    // here belongs between them.
    if (view)
        object_notify(view, sym<"startdrag">(), nullptr);
    boxSelection.updateSelectionForView();
    lineSelection.updateSelectionForView();
    if (view)
        object_notify(view, sym<"enddrag">(), nullptr);

    // The zoom controller's animation time holds only for the box loop. It is set back to 0
    // afterwards, so the later bounds changes don't use it.
    if (animate)
        zoomController->setAnimationTime(fade);
    for (auto *bc : boxComponents) {
        t_object *b = bc->getBox();
        // The hidden flag counts only when locked, the presentation flag only in presentation, and
        // both must allow the box. A hidden box flagged for presentation shows in an unlocked
        // presentation but not in a locked one.
        bool shown = true;
        if (locked)
            shown = !jbox_get_hidden(b);
        if (shown && presentation)
            shown = jbox_get_presentation(b) != 0;
        if (shown) {
            // A box that will show learns the locked state before it fades in; one that goes
            // learns it after its fade-out has been started.
            bc->notify_locked(locked);
            fadeInComponent(bc, fade);
            bc->repaint();
        } else {
            fadeOutComponent(bc, fade);
            bc->notify_locked(locked);
        }
        if (updateBounds)
            bc->updateComponentBounds();
        // Clicks pass through a box only when the view is locked and the box ignores clicks. The
        // second argument applies the same rule to its child components.
        const bool clicks = !(locked && jbox_get_ignoreclick(b));
        bc->setInterceptsMouseClicks(clicks, clicks);
    }
    if (animate)
        zoomController->setAnimationTime(0);

    // Locked, the cords lie just behind the foreground layer; unlocked, just behind the overlay.
    // connectionsVisible has a say only while unlocked.
    linesLayer->toBehind(locked ? foregroundLayer : overlayLayer);
    linesLayer->setVisible(locked || connectionsVisible);
    patchingOnlyLayer->setVisible(!presentation);
    presentationOnlyLayer->setVisible(presentation);

    for (auto *pc : patchlineComponents) {
        t_object *cord = pc->getObject();
        // Presentation shows no cords. Outside it, a cord's hidden flag counts only when locked,
        // and just the cords that show get their bounds worked out again.
        if (presentation || (locked && cord && jpatchline_get_hidden(cord))) {
            fadeOutComponent(pc, fade);
        } else {
            pc->updateComponentBounds();
            fadeInComponent(pc, fade);
        }
    }

    updateBackgroundClicks();

    if (locked || presentation) {
        // The hover tools and the sizing and moving gestures belong to
        // unlocked editing; none of them outlives a switch to locked. A
        // gesture under way ends as a release would end it.
        if (moving)
            endMoveBoxes();
        if (sizing)
            endSizeBoxes();
        delete inspectorButton;
        inspectorButton = nullptr;
        delete circleMenu;
        circleMenu = nullptr;
        delete boxSizingTool;
        boxSizingTool = nullptr;
        // endMoveBoxes and endSizeBoxes have already reset this if a gesture was running; the
        // assignments cover the case where none was.
        moving = sizing = false;
        boundsUpdatesSuspended = false;
        currentBoxes.clear();
        content->setMouseCursor(juce::MouseCursor::NormalCursor);
    }

    if (viewport) {
        // The canvas point at the view's top left is noted before doUpdateBounds, which can change
        // how canvas points map to content positions. Afterwards the view scrolls to wherever that
        // same point now lies, so the content doesn't jump.
        double cx = 0, cy = 0;
        componentPositionToCanvas(content, viewport->getViewPositionX(), viewport->getViewPositionY(), cx, cy);
        const auto origin = contentPositionOfCanvas(0, 0);
        viewport->setViewPosition(origin.x, origin.y);
        doUpdateBounds();
        const auto keep = contentPositionOfCanvas(cx, cy);
        viewport->setViewPosition(keep.x, keep.y);
        viewport->constrainVisibleArea();
    }
    repaint();
}

void PatcherComponent::updateWhetherCordsLayerIsBufferedToImage()
{
    if (!linesLayer)
        return;
    // The flag is wanted as soon as one cord could show: unlocked, any cord will do; locked, it
    // takes one that isn't hidden. The image is invalidated only when the flag changes.
    bool want = false;
    if (!getPresentation()) {
        const bool locked = getLocked();
        for (auto *pc : patchlineComponents) {
            t_object *cord = pc->getObject();
            if (!locked || (cord && !jpatchline_get_hidden(cord))) {
                want = true;
                break;
            }
        }
    }
    // Only a flag: buffering a 65,536-pixel square layer would take 16 GiB.
    if (linesLayer->isBuffered() != want) {
        linesLayer->setBuffered(want);
        linesLayer->invalidateBufferedImage();
    }
}

void PatcherComponent::freeCachedImages()
{
    for (auto *bc : boxComponents) {
        t_object *b = bc->getBox();
        if (b && object_attr_getlong(b, sym<"useimagebuffer">())) {
            // Switching buffering off drops the cached image; switching it on again starts an
            // empty one that the next paint fills.
            bc->setBufferedToImage(false);
            bc->setBufferedToImage(true);
        }
    }
    if (linesLayer)
        linesLayer->invalidateBufferedImage();
}

// Callers in these files pass a count of 0 and a null array, and release what they get with
// sysmem_freeptr.
long PatcherComponent::getSelectedBoxes(long *count, t_atom **atoms, long before, long after)
{
    return boxSelection.getSelectedObjects(count, atoms, before, after);
}

long PatcherComponent::getSelectedLines(long *count, t_atom **atoms)
{
    return lineSelection.getSelectedObjects(count, atoms, 0, 0);
}

long PatcherComponent::setSelectedBoxes(long count, t_atom *atoms)
{
    return boxSelection.setSelectedObjects(count, atoms);
}

long PatcherComponent::setSelectedLines(long count, t_atom *atoms)
{
    return lineSelection.setSelectedObjects(count, atoms);
}

long PatcherComponent::boxselectcount() const
{
    return boxSelection.getNumSelected();
}

long PatcherComponent::lineselectcount() const
{
    return lineSelection.getNumSelected();
}

long PatcherComponent::getCurrentBoxes(long *count, t_atom **atoms)
{
    if (!count || !atoms)
        return -1;
    const long n = (long)currentBoxes.size();
    // A non-zero count is the capacity of the caller's array, and zero asks for a new one that the
    // caller must free. With three current boxes, a count of 2 fails, while 5 fills three atoms
    // and comes back as 3.
    if (*count != 0 && *count < n)
        return -1;
    if (*count == 0) {
        *atoms = n > 0 ? (t_atom *)sysmem_newptrclear(n * (long)sizeof(t_atom)) : nullptr;
        if (n > 0 && !*atoms)
            return -1;
    }
    *count = n;
    for (long i = 0; i < n; i++)
        atom_setobj(*atoms + i, currentBoxes[(size_t)i]->getBox());
    return 0;
}

long PatcherComponent::wiretapcount() const
{
    long n = 0;
    for (auto *pc : patchlineComponents)
        if (t_object *cord = pc->getObject(); cord && jpatchline_get_wiretap(cord))
            n++;
    return n;
}

void PatcherComponent::notifySelectionChanged(t_symbol *type)
{
    for (double &d : duplicateOffsets)
        d = 0;
    // Lets the code that handles the release tell a press that changed the selection from one that
    // didn't.
    if (mouseIsDown)
        selectionChangedDuringPress = true;
    delete boxScalingTool;
    boxScalingTool = nullptr;
    if (type == sym<"patchline">()) {
        for (int i = 0; i < lineSelection.getNumSelected(); i++)
            if (auto *pc = dynamic_cast<PatchlineComponent *>(lineSelection.getSelectedItem(i)))
                pc->updateBadge();
        // The handles are brought up to date later from the queue, not inside this notification.
        if (patchlineHandleQelem)
            qelem_set(patchlineHandleQelem);
    }
    colorpanel_notify_selection_changed(this);
}

bool PatcherComponent::getColorOfSelection(t_jrgba *color)
{
    long n = 0;
    t_atom *atoms = nullptr;
    // Selected cords win over selected boxes, and only the first object of the list is asked for
    // its colour.
    getSelectedLines(&n, &atoms);
    if (n <= 0) {
        if (atoms)
            sysmem_freeptr(atoms);
        atoms = nullptr;
        n = 0;
        getSelectedBoxes(&n, &atoms, 0, 0);
    }
    t_object *first = n > 0 && atoms ? static_cast<t_object *>(atom_getobj(atoms)) : nullptr;
    if (atoms)
        sysmem_freeptr(atoms);
    if (!first || !color)
        return false;
    // An object can name the attribute that holds its colour; without a name, or with an empty
    // one, "color" is read.
    symbol *name = object_attr_getsym(first, gensym("colorattrname"));
    if (!name || name == gensym(""))
        name = gensym("color");
    long ac = 0;
    t_atom *av = nullptr;
    // At least three atoms are needed for a colour. On failure `color` is left as it was, and the
    // value array is freed either way.
    const bool got = object_attr_getvalueof(first, name, &ac, &av) == KERNEL_ERR_NONE && ac >= 3 && av;
    if (got)
        atomstojrgba(ac, av, color);
    if (av)
        sysmem_freeptr(av);
    return got;
}

} // namespace kiv
