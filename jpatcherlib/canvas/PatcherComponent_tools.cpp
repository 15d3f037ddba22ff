// The canvas's side of its editing tools: the box sizing handle, the box
// scaling tool, cord end handles and the cord deleter.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include <algorithm>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/PatchlineDecorations.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "kiv/atom.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/qelem.h"

namespace kiv {

void PatcherComponent::removeBoxSizingTool(juce::Component *tool)
{
    if (!tool || tool != boxSizingTool)
        return;
    boxSizingTool = nullptr;
    delete tool;
}

void PatcherComponent::createPatchlineHandleComponent(PatchlineComponent *cord)
{
    if (activePatchlineHandle || !cord || !overlayLayer)
        return;
    for (int end = 0; end < 2; ++end) {
        auto *handle = new PatchlineHandleComponent(this, cord, end);
        overlayLayer->addAndMakeVisible(handle);
        handle->updateComponentBounds();
        patchlineHandles.push_back(handle);
    }
}

void PatcherComponent::doUpdatePatchlineHandleComponents()
{
    freePatchlineHandleComponents();
    if (activePatchlineHandle) {
        activePatchlineHandle->updateComponentBounds();
        return;
    }
    if (getLocked())
        return;
    for (int i = 0; i < lineSelection.getNumSelected(); ++i)
        if (auto *cord = dynamic_cast<PatchlineComponent *>(lineSelection.getSelectedItem(i)))
            if (cord->isVisible())
                createPatchlineHandleComponent(cord);
}

void PatcherComponent::freePatchlineHandleComponents()
{
    std::vector<PatchlineHandleComponent *> handles;
    handles.swap(patchlineHandles);
    for (auto *handle : handles) {
        if (handle == activePatchlineHandle)
            patchlineHandles.push_back(handle);
        else
            delete handle;
    }
}

void PatcherComponent::releasePatchlineHandleComponentLine(PatchlineComponent *cord)
{
    for (auto *handle : patchlineHandles)
        if (handle->getLine() == cord)
            handle->moveHandleToPatchline(nullptr);
}

void PatcherComponent::setPatchlineHandleComponent(PatchlineHandleComponent *handle)
{
    if (handle) {
        activePatchlineHandle = handle;
        return;
    }
    PatchlineHandleComponent *old = activePatchlineHandle;
    activePatchlineHandle = nullptr;
    if (old) {
        PatchlineComponent *cord = old->getLine();
        if (!cord || !cord->isSelected()) {
            // Called from the handle's own mouseExit: it goes after that
            // returns.
            patchlineHandles.erase(std::remove(patchlineHandles.begin(), patchlineHandles.end(), old),
                                   patchlineHandles.end());
            old->setVisible(false);
            juce::Component::SafePointer<juce::Component> gone(old);
            juce::MessageManager::callAsync([gone] { delete gone.getComponent(); });
        }
    }
    if (patchlineHandleQelem)
        qelem_set(patchlineHandleQelem);
}

void PatcherComponent::makeDeleterDisappear(PatchlineDeleterComponent *deleter, PatchlineComponent *cord)
{
    if (deleter && deleter == lineDeleter.get())
        lineDeleter.reset();
    t_object *line = cord ? cord->getObject() : nullptr;
    if (!line || !controller)
        return;
    t_atom a;
    atom_setobj(&a, line);
    jpatchercontroller_removelines(controller, 1, &a);
}

void PatcherComponent::lockedLineEditMouseMove(const juce::MouseEvent &e)
{
    if (!getLocked() || !getLockedLineEdit())
        return;
    PatchlineComponent *cord = getMouseNearLine();
    if (!cord)
        return;
    if (auto *old = dynamic_cast<PatchlineDeleterComponent *>(lineDeleter.get())) {
        if (old->getLine() == cord)
            return;
        lineDeleter.reset();
    }
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    auto deleter = std::make_unique<PatchlineDeleterComponent>(this, cord, p.x - 8, p.y - 8);
    addAndMakeVisible(deleter.get());
    deleter->setBounds(p.x - 8, p.y - 8, 16, 16);
    deleter->toFront(false);
    lineDeleter = std::move(deleter);
}

static int scalingToolMode(juce::Component *tool)
{
    auto *scaling = dynamic_cast<BoxScalingComponent *>(tool);
    return scaling ? scaling->getMode() : -1;
}

bool PatcherComponent::isScaleActive() const { return scalingToolMode(boxScalingTool) == 0; }
bool PatcherComponent::isScaleSpaceActive() const { return scalingToolMode(boxScalingTool) == 1; }
bool PatcherComponent::isClearSpaceActive() const { return scalingToolMode(boxScalingTool) == 2; }

} // namespace kiv
