// The ring of six coloured menu segments shown at the left edge of a box in
// unlocked views; each segment opens one menu of the box's menu bar.
#pragma once

#include <map>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/jbox.h"
#include "kiv/types.h"

struct _jmenubar;
struct _jmenu;
struct _jcommand;
struct _jdesktopui;
struct _jpopupmenu;
class DesktopUITimer;

namespace kiv {

class BoxComponent;
class PatcherComponent;

class CircleMenuComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    static constexpr int numSegments = 6;

    CircleMenuComponent(BoxComponent *box, PatcherComponent *canvas);
    ~CircleMenuComponent() override;

    // The hot zone at a box's left edge (canvas point).
    static bool isPointOverButton(BoxComponent *box, t_pt *point);
    // The same for a box rectangle in canvas units.
    static bool isPointOverRect(const t_rect &box, const t_pt &point);
    // The inspector button's logo in the ring's colours.
    static void paintLogoCircle(juce::Graphics &g, float size, bool hover, bool darker);
    // No popup open.
    bool canDelete() const;

    static juce::Colour getSegmentColour(int segment);
    // Ring diameter and thickness in pixels ("bigwheel" makes it larger).
    static int getDiameter();
    static int getThickness();
    // The segment under a point of a ring of W x H pixels and thickness t.
    static int point2Segment(int x, int y, int width, int height, int thickness);
    static void getEdgePoint(const juce::Rectangle<int> &rect, int index, double offset, double angle, double &x,
                             double &y);

    // Where a popup of mw x mh goes for a segment: the ring's top-left on
    // the screen (sx, sy), its canvas size (w, h), its pixel size (W, H) and
    // the work area of its monitor. warp: the pointer should follow.
    static juce::Point<int> placePopup(int segment, double sx, double sy, double w, double h, double W, double H,
                                       int mw, int mh, const t_rect &area, bool &warp);

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    // The same place at its pixel size (diameter + 2).
    void getRealBoundsCanvasRelative(double &x, double &y, double &width, double &height);
    juce::Rectangle<int> calculateRect();
    juce::Rectangle<int> calculateInnerRect();

    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void doMouseEnter();

    // Hover, press and open-menu decisions of a segment.
    void segmentAction(t_object *view, bool open, int close);
    // The popup of the current segment's menu, or null.
    _jpopupmenu *makePopup(t_object *view);
    void calculatePopupScreenPosition(t_object *view, _jpopupmenu *popup);
    void popupAction(long result);
    // The item hovered in the open popup (id 0: none).
    void trackItem(const char *text, long itemid);
    void clearSegmentPaths();

    // Called by the floating windows' owners.
    void paintCaption(juce::Graphics &g, int width, int height);
    void track();

    BoxComponent *getBoxComponent() const { return box; }
    int getCurrentSegment() const { return currentSegment; }
    void setCurrentSegment(int s) { currentSegment = s; }
    bool isShown() const { return shown; }
    _jmenubar *getMenuBar() const { return menuBar; }
    // The current segment's menu, or null.
    _jmenu *getSegmentMenu(int segment) const;
    _jdesktopui *getCaptionWindow() const { return caption; }
    juce::Point<int> getPopupPosition() const { return {popupX, popupY}; }
    bool getWarpPointer() const { return warpPointer; }

private:
    void buildSegmentPaths(int width, int height);
    void showCaption();
    void hideCaption();
    t_object *getView() const;

    BoxComponent *box;
    PatcherComponent *canvas;
    int currentSegment = -1;

    t_object *captionOwner = nullptr;
    _jdesktopui *caption = nullptr;
    t_object *trackerOwner = nullptr;
    _jdesktopui *tracker = nullptr;
    DesktopUITimer *trackTimer = nullptr;

    bool shown = false;
    int openMenuDepth = 0;
    bool closing = false;
    bool pointerInside = false;
    bool warpPointer = false;

    juce::Path segmentPaths[numSegments];
    int pathWidth = 0, pathHeight = 0;

    int popupX = 0, popupY = 0, popupWidth = 0, popupHeight = 0;

    t_object *popupView = nullptr;
    _jpopupmenu *popup = nullptr;
    long trackedItemId = 0;
    _jcommand *trackedCommand = nullptr;
    void *enumExtra = nullptr;
    // The names an enumeration gave, by their item's id.
    std::map<long, juce::String> enumTexts;

    _jmenubar *menuBar = nullptr;
};

} // namespace kiv
