// The patcher frame: layout of the bars around the canvas, window
// animations, focus and obtrusive errors.
#include "jpatcherlib/windows/PatcherFrameComponent.h"

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"

namespace kiv {

ComponentAnimationSequence::ComponentAnimationSequence() : animator(juce::Desktop::getInstance().getAnimator())
{
    animator.addChangeListener(this);
}
ComponentAnimationSequence::~ComponentAnimationSequence() { animator.removeChangeListener(this); }
void ComponentAnimationSequence::clear() {}
void ComponentAnimationSequence::addAnimationStep(juce::Component *, juce::Rectangle<int>, float, int, bool, double,
                                                  double)
{
}
void ComponentAnimationSequence::startAnimating() {}
juce::Rectangle<int> ComponentAnimationSequence::getComponentDestination(juce::Component *) const { return {}; }
void ComponentAnimationSequence::changeListenerCallback(juce::ChangeBroadcaster *) {}
void ComponentAnimationSequence::startNextStep() {}

BookmarksBarComponent::BookmarksBarComponent(PatcherFrameComponent &f) : frame(f) { setBounds(0, 0, 0, 26); }
void BookmarksBarComponent::paint(juce::Graphics &) {}

PatcherFrameComponentFocusContainer::PatcherFrameComponentFocusContainer(PatcherFrameComponent &f) : frame(f) {}
PatcherFrameComponentFocusContainer::~PatcherFrameComponentFocusContainer() {}
void PatcherFrameComponentFocusContainer::focusGained(FocusChangeType) {}
void PatcherFrameComponentFocusContainer::focusOfChildComponentChanged(FocusChangeType) {}
void PatcherFrameComponentFocusContainer::globalFocusChanged(juce::Component *) {}

PatcherFrameComponent::PatcherFrameComponent(t_object *v) : view(v) {}
PatcherFrameComponent::~PatcherFrameComponent() {}
juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) const
{
    return r;
}
void PatcherFrameComponent::resized() {}
void PatcherFrameComponent::setToolbarVisible(bool) {}
void PatcherFrameComponent::setBookmarksBarVisible(bool) {}
void PatcherFrameComponent::setStatusbarVisible(bool) {}
void PatcherFrameComponent::openDrawer(juce::Component *) {}
void PatcherFrameComponent::closeDrawer() {}
void PatcherFrameComponent::updateDrawerButtonState(symbol *) {}
void PatcherFrameComponent::updateTabs() {}
void PatcherFrameComponent::setFindVisible(bool, bool) {}
bool PatcherFrameComponent::isFindVisible() const { return false; }
void PatcherFrameComponent::updateObtrusiveErrors() {}
void PatcherFrameComponent::toolbarChanged() {}
void PatcherFrameComponent::invalidateToolbar() {}
void PatcherFrameComponent::ensureWindowIsStillOnMonitor() {}
juce::Rectangle<int> PatcherFrameComponent::getMonitorRectReducedByWindowBorders() const { return {}; }
void PatcherFrameComponent::messageBarClicked(MessageBarComponent *) {}
void PatcherFrameComponent::messageBarClearButtonClicked(MessageBarComponent *) {}
void PatcherFrameComponent::componentMovedOrResized(juce::Component &, bool, bool) {}
void PatcherFrameComponent::changeListenerCallback(juce::ChangeBroadcaster *) {}
PatcherComponent *PatcherFrameComponent::getCanvas() const { return canvas.getComponent(); }
PatcherTabbedComponent *PatcherFrameComponent::getTabBar() const
{
    return dynamic_cast<PatcherTabbedComponent *>(tabBar.getComponent());
}
t_object *PatcherFrameComponent::viewToActivate() const { return view; }
juce::Component *PatcherFrameComponent::content() const { return nullptr; }
juce::Component *PatcherFrameComponent::window() const { return nullptr; }
void PatcherFrameComponent::animateWindowTo(juce::Rectangle<int>) {}
void PatcherFrameComponent::setBarVisible(juce::Component *, bool &, bool &, bool, bool, bool) {}

namespace frame {
juce::Rectangle<int> keepOnMonitor(juce::Rectangle<int> w, juce::Rectangle<int>, juce::Rectangle<int>, bool &)
{
    return w;
}
juce::Rectangle<int> reduceByTopBorder(juce::Rectangle<int> area, int) { return area; }
} // namespace frame

} // namespace kiv
