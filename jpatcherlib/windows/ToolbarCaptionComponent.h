// The floating caption shown under a toolbar item (and under a box of the
// canvas): a small rounded label in its own temporary desktop window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class ToolbarCaptionComponent : public juce::Component {
public:
    ToolbarCaptionComponent(const juce::String &text, bool enabledLook, bool statusBarShown);
    ~ToolbarCaptionComponent() override;

    void paint(juce::Graphics &) override;

    // Shows the caption under a component (under its whole parent, when it
    // has one: the caption of a toolbar item goes below the toolbar).
    void showBelow(juce::Component &c);
    // Shows the caption under a rectangle in screen coordinates.
    void showBelowGlobalRect(int x, int y, int w, int h);
    void getShowBelowLocation(int *x, int *y, int *w, int *h) const;
    void setText(const juce::String &newText);
    const juce::String &getText() const { return text; }

    // The bounds the caption takes under an anchor rectangle on a monitor
    // work area; the caption moves left to stay on it, and above the anchor
    // (higher still with a status bar) when it would pass the bottom.
    static juce::Rectangle<int> placeBelow(juce::Rectangle<int> anchor, juce::Rectangle<int> monitor,
                                           int textWidth, int fontHeight, bool statusBarShown);

private:
    void reposition();

    juce::String text;
    juce::Font font;
    bool enabledLook = true;
    bool statusBarShown = false;
    int anchorX = 0, anchorY = 0, anchorWidth = 0, anchorHeight = 0;
};

} // namespace kiv
