// The component of one patch cord in a canvas. It does not draw the cord: it
// places itself from the cord's bounds, lends the view a drawing context and
// asks the cord object to paint. Around that it carries the hover shadow, the
// watchpoint badge, the bubble with a watched cord's last message and the dot
// that slides along the cord while message tracing stops on it.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/BoundedDropShadowEffect.h"
#include "jpatcherlib/canvas/Bubble.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;
class PatchlineBadgeComponent;
class PatchlineMessageAnimation;
class WatchpointDisplayComponent;

class PatchlineComponent : public SelectableComponent, public juce::ChangeBroadcaster {
public:
    // Marks cord components among a layer's children.
    static const juce::Identifier PROP_PATCHLINECOMPONENT;

    PatchlineComponent(PatcherComponent *canvas, t_object *cord);
    ~PatchlineComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    t_object *getObject() override { return cord_; }
    t_symbol *getType() override;

    using juce::Component::hitTest;
    // The canvas's search for the cord under the pointer: a square of 3 units
    // (at zoom 1) around (x, y), relative to this component. The hit segment
    // goes to *segment when given.
    bool hitTest(int x, int y, int *segment);
    // r in the coordinates of this component's parent (the cord layer).
    bool intersects(const juce::Rectangle<int> &r, int *segment);
    // End points of the longest straight segment (the first of equal ones);
    // all 0 without one.
    void getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2);

    void setMouseIsOver(bool over);
    bool isMouseOver() const { return mouseOver_; }
    void shadow();
    void noShadow();
    // Glow feedback; nothing in a locked view calls these.
    void glowColour(juce::Colour colour);
    void glow();
    void glowMeter(double x);
    void noGlow();

    void updateBadge();
    void notify_linechanged();
    void updatePulsation();
    void watchpointGotMessage();

    PatcherComponent *getCanvas() const { return canvas_; }
    PatchlineBadgeComponent *getBadge() const;
    WatchpointDisplayComponent *getWatchpointDisplay() const;
    PatchlineMessageAnimation *getMessageAnimation() const;

private:
    PatcherComponent *canvas_;
    t_object *cord_;
    bool mouseOver_ = false;
    std::unique_ptr<juce::GlowEffect> glow_;
    std::unique_ptr<kiv::BoundedDropShadowEffect> shadow_;
    juce::Component::SafePointer<PatchlineBadgeComponent> badge_;
    juce::Component::SafePointer<WatchpointDisplayComponent> watchpointDisplay_;
    juce::Component::SafePointer<PatchlineMessageAnimation> animation_;
};

// A numbered disc at the middle of the cord's longest segment: the cord's
// watchpoint, or "x" on a disabled cord. A child of the patching-only layer.
class PatchlineBadgeComponent : public ZoomableComponent, public juce::ChangeListener {
public:
    static const juce::Colour monitorColour;
    static const juce::Colour breakColour;
    static const juce::Colour disabledColour;

    explicit PatchlineBadgeComponent(PatchlineComponent *cord);
    ~PatchlineBadgeComponent() override;

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;

    float getDiameter() const { return diameter_; }
    float getPathPosition() const { return pathPosition_; }
    PatchlineComponent *getCordComponent() const { return cord_; }

private:
    float diameter_ = 16.0f;
    PatchlineComponent *cord_;
    kiv::BoundedDropShadowEffect shadow_;
    float pathPosition_ = 0.0f;
};

// The dot that slides along a cord while message tracing waits on it: from
// the start to the badge (or the middle), resting and sliding again, until
// the continue slide carries it to the end and it deletes itself.
class PatchlineMessageAnimation : public ZoomableComponent, public juce::ChangeListener, public juce::Timer {
public:
    PatchlineMessageAnimation(PatchlineComponent *cord, PatchlineBadgeComponent *badge);
    ~PatchlineMessageAnimation() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;
    void timerCallback() override;

    void triggerBreakpointAnimation();
    void triggerContinueAnimation();
    void updatePath();

    bool isStopping() const { return stopping_; }
    bool isResting() const { return resting_; }
    float getCurrentDistance() const { return current_; }
    float getStartDistance() const { return start_; }
    float getEndDistance() const { return end_; }
    const juce::Path &getPath() const { return path_; }

    // The millisecond counter every slide follows; tests replace it.
    static juce::uint32 (*clock)();

private:
    float target() const;

    PatchlineComponent *cord_;
    juce::Component::SafePointer<PatchlineBadgeComponent> badge_;
    unsigned pulsePause_ = 500, frameInterval_ = 20, slideDuration_ = 250;
    float dotSize_ = 14.0f;
    juce::Path path_;
    float start_ = 0.0f, end_ = 0.0f;
    juce::uint32 startTime_ = 0;
    bool stopping_ = false;
    bool resting_ = false;
    float current_ = 0.0f;
};

// The bubble that shows the last message a watched cord carried.
class WatchpointDisplayComponent : public canvas::MyBubbleMessageComponent {
public:
    explicit WatchpointDisplayComponent(PatchlineComponent *cord);
    void show();

private:
    PatchlineComponent *cord_;
};

} // namespace kiv
