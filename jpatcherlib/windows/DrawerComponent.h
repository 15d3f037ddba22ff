// The sidebar drawer at the right of a patcher window's frame: a centred row
// of tab buttons above one tool view, and the divider at its left that
// drags its width.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv {

class PatcherFrameComponent;

// The tab buttons, one segmented control; a click goes to the controller.
class DrawerBarComponent : public juce::Component, public juce::Button::Listener {
public:
    static constexpr int kHeight = 26;

    explicit DrawerBarComponent(t_object *controller);
    ~DrawerBarComponent() override;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void buttonClicked(juce::Button *button) override;

    // Lights the button with this name (none for null), without notifying.
    void updateButtonState(symbol *name);

    int getNumButtons() const { return buttons.size(); }
    juce::TextButton *getButton(int i) const { return buttons[i]; }

private:
    t_object *controller;
    juce::OwnedArray<juce::TextButton> buttons;

    JUCE_DECLARE_NON_COPYABLE(DrawerBarComponent)
};

class DrawerComponent : public juce::Component {
public:
    explicit DrawerComponent(PatcherFrameComponent &frame);
    ~DrawerComponent() override;

    void resized() override;
    // Shows a tool view's component; the old one is removed, not deleted.
    void setContentComponent(juce::Component *c);
    juce::Component *getContentComponent() const { return content.getComponent(); }
    DrawerBarComponent *getTabBar() const { return tabBar.get(); }

private:
    PatcherFrameComponent &frame;
    std::unique_ptr<DrawerBarComponent> tabBar;
    juce::Component::SafePointer<juce::Component> content;
    t_object *controller;

    JUCE_DECLARE_NON_COPYABLE(DrawerComponent)
};

// The 6-pixel strip left of the drawer; dragging it sets the drawer's width
// (the canvas takes the change, the window keeps its size).
class DividerComponent : public juce::Component {
public:
    static constexpr int kWidth = 6;

    explicit DividerComponent(DrawerComponent &drawer);

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

    // The width a drag gives the drawer: the width at the press less the
    // distance dragged, within 0 .. parent width - divider width.
    static int dragWidth(int widthAtPress, int dx, int parentWidth);

private:
    juce::Rectangle<int> boundsAtPress;
    DrawerComponent &drawer;

    JUCE_DECLARE_NON_COPYABLE(DividerComponent)
};

} // namespace kiv
