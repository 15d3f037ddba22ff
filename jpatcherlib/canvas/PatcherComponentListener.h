// Listeners of a canvas: each adds one kind of feedback on top of the canvas
// without the canvas knowing it. The canvas makes the four below, keeps them
// in its list for its whole life and calls every hook on them from the last
// to the first. Each one deletes itself in freeingPatcherComponent.
//
// Views are always locked, so only mouseEnterLineLocked, mouseExitLineLocked,
// freeingLine and freeingPatcherComponent fire from user input; the other
// hooks are reached through the canvas's unlocked editing entry points.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "jpatcherlib/canvas/Assistance.h"
#include "jpatcherlib/canvas/Bubble.h"
#include "jpatcherlib/canvas/SignalProbe.h"
#include "kiv/jbox.h" // t_rect
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;
class PatchlineComponent;

class PatcherComponentListener {
public:
    virtual void freeingPatcherComponent(PatcherComponent *) {}
    virtual void mouseEnterOutletArea(PatcherComponent *) {}
    virtual void mouseExitOutletArea(PatcherComponent *) {}
    virtual void mouseEnterInletArea(PatcherComponent *) {}
    virtual void mouseExitInletArea(PatcherComponent *) {}
    virtual void mouseConnectBegin(PatcherComponent *) {}
    virtual void mouseConnectEnd(PatcherComponent *) {}
    virtual void mouseEnterBox(PatcherComponent *) {}
    virtual void mouseExitBox(PatcherComponent *) {}
    virtual void mouseMoveOverBox(PatcherComponent *) {}
    virtual void mouseDownOverBox(PatcherComponent *) {}
    virtual void mouseDragOnBox(PatcherComponent *) {}
    virtual void mouseUpOverBox(PatcherComponent *) {}
    virtual void mouseEnterLine(PatcherComponent *) {}
    virtual void mouseMoveOverLine(PatcherComponent *) {}
    virtual void mouseDownOverLine(PatcherComponent *) {}
    virtual void mouseUpOverLine(PatcherComponent *) {}
    virtual void mouseExitLine(PatcherComponent *) {}
    virtual void mouseEnterLineLocked(PatcherComponent *) {}
    virtual void mouseExitLineLocked(PatcherComponent *) {}
    virtual void moveBoxBegin(PatcherComponent *, bool) {}
    virtual void movedBox(PatcherComponent *) {}
    virtual void moveBoxEnd(PatcherComponent *) {}
    virtual void sizeBoxBegin(PatcherComponent *, bool) {}
    virtual void sizedBox(PatcherComponent *) {}
    virtual void sizeBoxEnd(PatcherComponent *) {}
    virtual void freeingLine(PatcherComponent *, juce::Component *cordComponent) {}
    virtual ~PatcherComponentListener() = default;
};

// Inlet and outlet assistance while cords are connected (unlocked views).
class AssistancePatcherComponentListener : public PatcherComponentListener {
public:
    AssistancePatcherComponentListener() = default;
    ~AssistancePatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterOutletArea(PatcherComponent *) override;
    void mouseExitOutletArea(PatcherComponent *) override;
    void mouseEnterInletArea(PatcherComponent *) override;
    void mouseExitInletArea(PatcherComponent *) override;
    void mouseConnectBegin(PatcherComponent *) override;
    void mouseConnectEnd(PatcherComponent *) override;

    void makeAssistanceComponent(PatcherComponent *canvas);
    AssistanceComponent *getAssistanceComponent() const { return assistance_.get(); }
    bool isConnecting() const { return connecting_; }

private:
    void enterArea(PatcherComponent *canvas, const char *idle, const char *releasing, const char *clicking);
    void exitArea();

    std::unique_ptr<AssistanceComponent> assistance_;
    bool connecting_ = false;
};

// Layout bubbles and alignment guides while boxes are moved or sized
// (unlocked views).
class SizingPatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    explicit SizingPatcherComponentListener(PatcherComponent *canvas);
    ~SizingPatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void moveBoxBegin(PatcherComponent *, bool byMouse) override;
    void movedBox(PatcherComponent *) override;
    void moveBoxEnd(PatcherComponent *) override;
    void sizeBoxBegin(PatcherComponent *, bool byMouse) override;
    void sizedBox(PatcherComponent *) override;
    void sizeBoxEnd(PatcherComponent *) override;
    void timerCallback() override;

    void makeAssistanceComponent();
    void freeAssistanceComponent();
    void freeAlignmentGuides(bool fade);

    // Snaps the reference box (and with it the listed boxes, when moved by
    // mouse) to other boxes, straight cords and the grid. Flags: 1 left, 2
    // top, 4 right, 8 bottom edge snaps; 16 the boxes are moved, not sized.
    void snapBoxes(PatcherComponent *canvas, long count, t_atom *boxes, t_object *referenceBox, int flags);
    // The boxes other than box whose rect meets box's rect grown by 10; the
    // list is the caller's (sysmem_freeptr).
    static void getNearBoxes(t_object *patcher, bool presentation, t_object *box, long *count, t_atom **boxes);
    void showAt(PatcherComponent *canvas, t_rect *canvasRect, const char *text);
    // A canvas rect on the screen, grown by 10 pixels each side.
    static juce::Rectangle<int> screenRectForCanvasRect(PatcherComponent *canvas, const t_rect *canvasRect);

    bool isByMouse() const { return byMouse_; }
    canvas::MyBubbleMessageComponent *getBubble() const { return bubble_.getComponent(); }
    juce::Component *getVerticalGuide() const { return verticalGuide_.getComponent(); }
    juce::Component *getHorizontalGuide() const { return horizontalGuide_.getComponent(); }
    // The text of the last movedBox or sizedBox.
    const juce::String &getLastText() const { return lastText_; }

private:
    void begin(bool byMouse);
    void end();
    void report(t_rect *span, const char *text, const char *oneTitle, const char *manyTitle, long count,
                bool show);

    juce::Component::SafePointer<canvas::MyBubbleMessageComponent> bubble_;
    PatcherComponent *canvas_;
    bool byMouse_ = false;
    // Owned; safe pointers because the overlay layer deletes its children
    // when the canvas goes.
    juce::Component::SafePointer<juce::Component> verticalGuide_;
    juce::Component::SafePointer<juce::Component> horizontalGuide_;
    int guideLinger_ = 950;
    juce::String lastText_;
};

// The value of a hovered cord, with a level meter for signal cords. Works in
// locked views.
class SignalProbePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    explicit SignalProbePatcherComponentListener(PatcherComponent *canvas);
    ~SignalProbePatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterLine(PatcherComponent *) override;
    void mouseExitLine(PatcherComponent *) override;
    void mouseEnterLineLocked(PatcherComponent *) override;
    void mouseExitLineLocked(PatcherComponent *) override;
    void freeingLine(PatcherComponent *, juce::Component *cordComponent) override;
    void timerCallback() override;

    // The probed cord's value as text ("%.4f" for a number) and its level
    // (the second value when it is a float, else 0).
    void getProbeValue(char *text, double &level);

    SignalBubbleMessageComponent *getBubble() const { return bubble_.getComponent(); }
    PatchlineComponent *getProbedLine() const { return probedLine_; }
    bool isProbing() const { return probing_; }

    // Room for the probe's text.
    static constexpr int kProbeTextSize = 64;

private:
    void endProbe();
    static void endProbeOf(t_object *cord);

    juce::Component::SafePointer<SignalBubbleMessageComponent> bubble_;
    PatchlineComponent *probedLine_ = nullptr;
    // The cord object of the running probe: it gets "endprobe" even when its
    // component has gone.
    t_object *probedObject_ = nullptr;
    bool probing_ = false;
    PatcherComponent *canvas_;
};

// Hover feedback on cords of unlocked views: the cord lights up, the pointer
// shows the way its segment drags, and the cord menu button is offered.
class PatchlinePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    explicit PatchlinePatcherComponentListener(PatcherComponent *canvas);
    ~PatchlinePatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterOutletArea(PatcherComponent *) override;
    void mouseEnterInletArea(PatcherComponent *) override;
    void mouseEnterBox(PatcherComponent *) override;
    void mouseEnterLine(PatcherComponent *) override;
    void mouseDownOverLine(PatcherComponent *) override;
    void mouseUpOverLine(PatcherComponent *) override;
    void mouseExitLine(PatcherComponent *) override;
    void freeingLine(PatcherComponent *, juce::Component *cordComponent) override;
    void timerCallback() override;

    void handleMouseExitLine();
    void createMenuButtonComponent();

    PatchlineComponent *getHoveredLine() const;
    juce::Component *getMenuButton() const { return menuButton_.getComponent(); }

private:
    PatcherComponent *canvas_;
    juce::Component::SafePointer<PatchlineComponent> hovered_;
    juce::Component::SafePointer<juce::Component> menuButton_;
};

} // namespace kiv
