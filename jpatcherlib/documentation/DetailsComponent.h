// The component a "details" box shows in a patcher view: a title line, a
// description below it and up to three link buttons along the bottom edge,
// each telling the box's observers its action when clicked.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/documentation/TextLayout.h"
#include "kiv/types.h"

namespace kiv {

class DetailsComponent : public juce::Component, public juce::Button::Listener {
public:
    explicit DetailsComponent(t_object *owner);
    ~DetailsComponent() override;

    // An empty name shows the box's defaults.
    void setNameAndRole(symbol *name, symbol *role);
    void update();
    symbol *getShownName() const { return name; }
    bool isDefaultMode() const { return defaultMode; }
    const TextLayout *getTitleLayout() const { return title.get(); }
    const juce::String &getDescription() const { return description; }
    juce::HyperlinkButton *getActionButton(int i) const { return buttons[i]; }
    // The owner went: nothing is read from it or reported to it any more.
    void forgetOwner() { owner = nullptr; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void buttonClicked(juce::Button *b) override;

private:
    juce::HyperlinkButton *makeActionButton(const juce::String &label);

    t_object *owner;
    symbol *name;
    symbol *role;
    juce::HyperlinkButton *buttons[3] = {nullptr, nullptr, nullptr};
    symbol *actions[3];
    std::unique_ptr<TextLayout> title;
    juce::String description;
    juce::Font linkFont{"Arial", 13.0f, juce::Font::underlined};
    bool defaultMode = false;
};

} // namespace kiv
