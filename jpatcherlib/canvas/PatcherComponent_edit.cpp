// The editing gestures of unlocked views: selecting, moving, sizing,
// drawing and re-attaching cords, hover tools and the editing keys.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/symbol.h"

namespace kiv {

t_symbol *PatcherComponent::getLayoutRectAttribute() const
{
    return gensym(getPresentation() ? "presentation_rect" : "patching_rect");
}

void PatcherComponent::beginMoveBoxes(long, t_atom *, const char *, bool) {}
void PatcherComponent::beginMoveSelectedBoxes(bool) {}
void PatcherComponent::moveBoxes(double, double) {}
void PatcherComponent::endMoveBoxes() {}
void PatcherComponent::beginSizeBoxes(long, t_atom *, bool, SizingMode) {}
void PatcherComponent::beginSizeSelectedBoxes(bool, SizingMode) {}
void PatcherComponent::sizeBoxes(double, double) {}
void PatcherComponent::endSizeBoxes() {}
void PatcherComponent::finishMoveOrSizeObjects() {}
void PatcherComponent::constrainAspectRatio(int, double &, double &, double &, double &, const t_rect &) {}
void PatcherComponent::selectWithin(bool, bool, const juce::Rectangle<int> *, bool) {}
void PatcherComponent::deleteSelection() {}
void PatcherComponent::updateDragoverFeedback(bool) {}
void PatcherComponent::startConnecting(t_object *, long, bool) {}
void PatcherComponent::updatePendingLinesEndpoint(juce::Point<int>) {}
void PatcherComponent::insertPendingLineEndpoint(t_object *, juce::Point<int>) {}
void PatcherComponent::finishPendingLine(const juce::MouseEvent &) {}
void PatcherComponent::abandonPendingLine() {}
void PatcherComponent::updateHighlightedInletOrOutlet(double, double) {}
void PatcherComponent::handleDragConnection(const juce::MouseEvent &) {}
void PatcherComponent::handleDragPatchline(const juce::MouseEvent &) {}

} // namespace kiv
