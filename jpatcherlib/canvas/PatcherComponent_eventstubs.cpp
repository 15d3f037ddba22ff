// Placeholders so the canvas links before its mouse and keyboard handling
// exists; that file replaces this one.
#include "jpatcherlib/canvas/PatcherComponent.h"

namespace kiv {

// Gives the canvas's pointer, file-drag and key callbacks bodies with no effect, so input that
// reaches it changes nothing and the callbacks can be called in any order.
void PatcherComponent::mouseMove(const juce::MouseEvent &) {}
void PatcherComponent::mouseEnter(const juce::MouseEvent &) {}
void PatcherComponent::mouseExit(const juce::MouseEvent &) {}
void PatcherComponent::mouseDown(const juce::MouseEvent &) {}
void PatcherComponent::mouseDrag(const juce::MouseEvent &) {}
void PatcherComponent::mouseUp(const juce::MouseEvent &) {}
void PatcherComponent::mouseDoubleClick(const juce::MouseEvent &) {}
// With false, JUCE does not offer the drag to this component, so the four callbacks below stay
// idle.
bool PatcherComponent::isInterestedInFileDrag(const juce::StringArray &) { return false; }
void PatcherComponent::fileDragEnter(const juce::StringArray &, int, int) {}
void PatcherComponent::fileDragMove(const juce::StringArray &, int, int) {}
void PatcherComponent::fileDragExit(const juce::StringArray &) {}
void PatcherComponent::filesDropped(const juce::StringArray &, int, int) {}
// False reports the key as not used, which leaves it to the caller.
bool PatcherComponent::keyPressedFromContentComponent(const juce::KeyPress &) { return false; }
void PatcherComponent::keyStateChangedFromContentComponent(bool) {}

} // namespace kiv
