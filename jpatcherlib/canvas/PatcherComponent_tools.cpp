// The canvas's side of its editing tools: the box sizing handle, the box
// scaling tool, cord end handles and the cord deleter.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/PatchlineDecorations.h"
#include "jpatcherlib/canvas/SizingTools.h"

namespace kiv {

void PatcherComponent::removeBoxSizingTool(juce::Component *) {}
void PatcherComponent::createPatchlineHandleComponent(PatchlineComponent *) {}
void PatcherComponent::doUpdatePatchlineHandleComponents() {}
void PatcherComponent::freePatchlineHandleComponents() {}
void PatcherComponent::releasePatchlineHandleComponentLine(PatchlineComponent *) {}
void PatcherComponent::setPatchlineHandleComponent(PatchlineHandleComponent *) {}
void PatcherComponent::makeDeleterDisappear(PatchlineDeleterComponent *, PatchlineComponent *) {}
bool PatcherComponent::isScaleActive() const { return false; }
bool PatcherComponent::isScaleSpaceActive() const { return false; }
bool PatcherComponent::isClearSpaceActive() const { return false; }

} // namespace kiv
