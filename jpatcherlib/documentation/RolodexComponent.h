// The component a "rolodex" box shows in a patcher view: a column of 28
// tabs, "*" then A to Z then "-"; the pointer selects the tab under it and
// each change is written to the box's "selectedtab" attribute.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv {

class RolodexComponent : public juce::Component {
public:
    static constexpr const char *kLabels = "*ABCDEFGHIJKLMNOPQRSTUVWXYZ-";
    static constexpr int kTabs = 28;

    explicit RolodexComponent(t_object *owner);

    // No bound: a number outside the tabs is kept and reported as it is,
    // and then no tab is drawn selected.
    void setSelectedTab(int n);
    int getSelectedTab() const { return selected; }
    float getTabHeight() const { return tabHeight; }
    bool isMouseOverStrip() const { return mouseOver; }
    // The owner went: nothing is reported any more.
    void forgetOwner() { owner = nullptr; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    void selectAt(float y);
    void drawTab(juce::Graphics &g, juce::Rectangle<float> r) const;

    t_object *owner;
    float tabHeight = 0;
    juce::Font font{"Arial", 12.0f, juce::Font::plain};
    juce::String labels{kLabels};
    int selected = 0;
    bool mouseOver = false;
};

} // namespace kiv
