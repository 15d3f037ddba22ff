// The floating caption under toolbar items.
#include "jpatcherlib/windows/ToolbarCaptionComponent.h"

namespace kiv {

// Holds a caption's text, its look flags and the screen rectangle it is anchored to, which
// showBelowGlobalRect stores and getShowBelowLocation reads back.
ToolbarCaptionComponent::ToolbarCaptionComponent(const juce::String &t, bool enabled, bool statusBar)
    : text(t), enabledLook(enabled), statusBarShown(statusBar)
{
}

// Hides the caption while it is still a complete object, before the base class is torn down.
ToolbarCaptionComponent::~ToolbarCaptionComponent() { setVisible(false); }

void ToolbarCaptionComponent::paint(juce::Graphics &) {}
void ToolbarCaptionComponent::showBelow(juce::Component &) {}
void ToolbarCaptionComponent::showBelowGlobalRect(int x, int y, int w, int h)
{
    anchorX = x;
    anchorY = y;
    anchorWidth = w;
    anchorHeight = h;
}
// Writes through all four pointers, so none may be null. Before any anchor is stored it gives
// zeros.
void ToolbarCaptionComponent::getShowBelowLocation(int *x, int *y, int *w, int *h) const
{
    *x = anchorX;
    *y = anchorY;
    *w = anchorWidth;
    *h = anchorHeight;
}
void ToolbarCaptionComponent::setText(const juce::String &t) { text = t; }
juce::Rectangle<int> ToolbarCaptionComponent::placeBelow(juce::Rectangle<int>, juce::Rectangle<int>, int, int, bool)
{
    return {};
}
void ToolbarCaptionComponent::reposition() {}

} // namespace kiv
