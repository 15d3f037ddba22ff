// The thin bar at the bottom of a patcher window (above the toolbar) that
// shows the clue text while its window is the active one. It hears of clue
// changes through a "jcluelistener" attached to the clue object.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv {
class StatusBarComponent;
}

// Makes the listener for a status bar (the class is registered on first
// use) and attaches it to the clue object, made when missing.
t_object *jcluelistener_new(kiv::StatusBarComponent *bar);
void jcluelistener_free(t_object *x);
void jcluelistener_initclass(void);

namespace kiv {

class StatusBarComponent : public juce::Component, public juce::TooltipClient {
public:
    static constexpr int defaultHeight = 20;

    StatusBarComponent();
    ~StatusBarComponent() override;

    void paint(juce::Graphics &) override;
    void resized() override;
    juce::String getTooltip() override { return message; }

    // Shows the text while the enclosing window is active; empties it else.
    void setMessage(const juce::String &text);
    const juce::String &getMessage() const { return message; }

    // Fields, in order.
    juce::Font font;
    juce::String message;
    int horizontalMargin = 6;
    int verticalMargin = 6;
    t_object *clueListener = nullptr;
};

} // namespace kiv
