// What the canvas does to its box and cord components as a whole: the
// layout switch, the cord layer's flag, cached images, destruction.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "jpatcherlib/model/constsym.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace kiv {

using box::sym;

PatcherComponent::~PatcherComponent()
{
    deleteAllComponents();
}

void PatcherComponent::deleteAllComponents()
{
    boxSelection.clearQuietly();
    lineSelection.clearQuietly();
    delete overlayLayer;
    delete patchingOnlyLayer;
    delete presentationOnlyLayer;
    overlayLayer = patchingOnlyLayer = presentationOnlyLayer = nullptr;
    paletteTarget = nullptr;
    deleteAllChildren(); // the viewport (with content, world, layers) and a disable screen
    viewport = nullptr;
    content = nullptr;
    world = nullptr;
    backgroundLayer = foregroundLayer = linesLayer = nullptr;
    disableScreen = nullptr;
    boxMap.clear();
    patchlineMap.clear();
    zoomController.reset();
    if (boundsQelem)
        qelem_free(boundsQelem);
    if (patchlineHandleQelem)
        qelem_free(patchlineHandleQelem);
    boundsQelem = patchlineHandleQelem = nullptr;
}

void PatcherComponent::addCanvasListeners() {}

void PatcherComponent::updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *) {}

void PatcherComponent::invalidateAllBoxLayers() {}

void PatcherComponent::updateVisibilityOfContent(bool, bool updateBounds)
{
    const bool locked = getLocked(), presentation = getPresentation();
    if (viewport)
        viewport->repaint();
    grabKeyboardFocus();
    linesLayer->toBehind(locked ? foregroundLayer : overlayLayer);
    linesLayer->setVisible(locked || connectionsVisible);
    patchingOnlyLayer->setVisible(!presentation);
    presentationOnlyLayer->setVisible(presentation);
    updateBackgroundClicks();
    if (updateBounds)
        doUpdateBounds();
    repaint();
}

void PatcherComponent::updateWhetherCordsLayerIsBufferedToImage()
{
    const bool want = !getPresentation() && !patchlineComponents.empty();
    if (linesLayer && linesLayer->isBuffered() != want) {
        linesLayer->setBuffered(want);
        linesLayer->invalidateBufferedImage();
    }
}

void PatcherComponent::freeCachedImages()
{
    if (linesLayer)
        linesLayer->invalidateBufferedImage();
}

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
    *count = 0;
    *atoms = nullptr;
    return 0;
}

long PatcherComponent::wiretapcount() const
{
    return 0;
}

SelectableComponent *PatcherComponent::selectableForBox(t_object *) const
{
    return nullptr;
}

SelectableComponent *PatcherComponent::selectableForLine(t_object *) const
{
    return nullptr;
}

void PatcherComponent::notifySelectionChanged(t_symbol *type)
{
    for (double &d : duplicateOffsets)
        d = 0;
    if (mouseIsDown)
        selectionChangedDuringPress = true;
    delete boxScalingTool;
    boxScalingTool = nullptr;
    if (type == sym<"patchline">() && patchlineHandleQelem)
        qelem_set(patchlineHandleQelem);
    // The colour panel hears of selection changes once the patcher windows
    // (which own it) exist.
}

} // namespace kiv
