// The tools a user grabs to size one box or to move, scale or space out
// several in unlocked views, and the blue guides shown where a move or size
// snapped.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "jpatcherlib/canvas/Bubble.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/jbox.h"
#include "kiv/types.h"

namespace kiv {

class BoxComponent;

class AlignmentGuideComponent : public ZoomableComponent {
public:
    // Puts itself into the canvas's overlay layer and places itself.
    AlignmentGuideComponent(PatcherComponent *canvas, t_pt from, t_pt to);
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;

    t_pt from{}, to{};
};

class BoxSizingComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    BoxSizingComponent(BoxComponent *box, SizingMode mode, int enabled);
    ~BoxSizingComponent() override;

    static void getBoundsCanvasRelativeForBox(BoxComponent *box, SizingMode mode, double &x, double &y, double &w,
                                              double &h);
    static bool isPointOverBox(BoxComponent *box, SizingMode mode, t_pt *point);

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

    BoxComponent *getBoxComponent() const { return box; }
    SizingMode getMode() const { return mode; }
    bool isEnabledHandle() const { return enabled != 0; }

private:
    juce::Component::SafePointer<BoxComponent> box;
    SizingMode mode;
    int enabled;
};

class BoxScalingComponent : public ZoomableComponent {
public:
    // mode 0 scale, 1 scale spacing, 2 clear some space.
    BoxScalingComponent(PatcherComponent *canvas, int mode);
    ~BoxScalingComponent() override;

    int getMode() const { return mode; }
    int whichSizingRect(int x, int y);
    void selectObjectsBelowAndToTheRight();
    void initMidpoints();
    void freeMidpoints();
    void makeScaleAssistanceComponent();
    void freeScaleAssistanceComponent();
    void showScaleAssistanceComponentAt(t_rect *rect, const char *text);

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    bool hitTest(int x, int y) override;
    void resized() override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    // The tool's boxes and cords (owned atom lists).
    long boxCount() const { return boxcount; }
    t_atom *getBoxes() const { return boxes; }
    t_rect getRect() const { return rect; }

    // Mode 0 with the command key held, or mode 1 without: boxes keep their
    // sizes and only the gaps scale.
    bool spacingOnly() const;

private:
    // Maps every box's start rect and the cords' points from the start rect
    // onto to.
    void scaleTo(const t_rect &to);
    void showGestureText();

    PatcherComponent *canvas;
    int mode;
    long boxcount = 0;
    t_atom *boxes = nullptr;
    long linecount = 0;
    t_atom *lines = nullptr;
    std::vector<std::vector<t_atom>> midpoints;
    std::vector<t_atom> scratch;
    t_rect rect{};
    t_rect startRect{};
    int inset = 6;
    int handleSize = 8;
    int handle = -1;
    bool gestureBegun = false;
    bool pointsSaved = false;
    juce::Rectangle<float> handleRects[9];
    juce::Component::SafePointer<canvas::MyBubbleMessageComponent> bubble;
};

} // namespace kiv
