// Assistance for inlets and outlets of unlocked views: a bubble with the
// assistance text and a circle around the inlet or outlet near the pointer,
// and the circle alone (the hiliter).
#pragma once

#include "jpatcherlib/canvas/Bubble.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;

class AssistanceComponent : public juce::Component {
public:
    explicit AssistanceComponent(PatcherComponent *canvas);
    ~AssistanceComponent() override;

    // Shows the assistance of the inlet or outlet near the pointer; nothing
    // unless the canvas's mouse-near state is an inlet or outlet of a box.
    void show();

    canvas::MyBubbleMessageComponent *getBubble() const { return bubble_.getComponent(); }

private:
    PatcherComponent *canvas_;
    juce::Component::SafePointer<canvas::MyBubbleMessageComponent> bubble_;
    int fadeIn_ = 200, fadeOut_ = 250;
};

// A circle around one inlet or outlet of a box, in screen coordinates.
class InletOutletHiliter : public juce::Component {
public:
    InletOutletHiliter(PatcherComponent *canvas, t_object *box, long isOutlet, long index);

    void paint(juce::Graphics &g) override;
    void resized() override;

    bool isInletFlagSet() const { return inletFlag_ != 0; }
    // The square the circle is drawn in, centred on the inlet or outlet.
    juce::Rectangle<int> placement() const;

private:
    PatcherComponent *canvas_;
    t_object *box_;
    long isOutlet_;
    long index_;
    char inletFlag_ = 0;
};

} // namespace kiv
