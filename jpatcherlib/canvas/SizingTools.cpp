// Alignment guides, box sizing handles and the box scaling tool.
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/canvas/SizingTools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jclue.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/jpatchline.h"
#include "kiv/obex.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace kiv {

namespace {

// Without a controller the zoom counts as 1, so pixels and canvas units are then the same.
double zoomOf(ZoomController *z) { return z ? z->getZoomFactor() : 1.0; }

// The box's rect in the canvas's layout.
t_rect layoutRect(PatcherComponent *canvas, t_object *box)
{
    t_rect r{};
    // Each box keeps a separate rect for each layout, so everything below that asks for a box's
    // place gets the one the canvas is showing.
    if (canvas->getPresentation())
        jbox_get_presentation_rect(box, &r);
    else
        jbox_get_patching_rect(box, &r);
    return r;
}

double startValue(BoxComponent *bc, const juce::Identifier &id, double fallback)
{
    // A property that was never set reads as a void var, and only then does the fallback stand in;
    // a stored 0 is kept as 0.
    const juce::var v = bc->getProperties()[id];
    return v.isVoid() ? fallback : (double)v;
}

} // namespace

// ---- AlignmentGuideComponent ----

AlignmentGuideComponent::AlignmentGuideComponent(PatcherComponent *canvas, t_pt a, t_pt b)
    : ZoomableComponent(canvas->getZoomController()), from(a), to(b)
{
    // The guide is only a mark: clicks pass through it, and through anything inside it, to
    // whatever lies below.
    setInterceptsMouseClicks(false, false);
    if (auto *layer = canvas->getOverlayLayer())
        layer->addAndMakeVisible(this);
    updateComponentBounds();
}

// The two ends may come in either order. From (100, 200) to (100, 40) gives x 100, y 40, width 0
// raised to 1, and height 160.
void AlignmentGuideComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    x = std::min(from.x, to.x);
    y = std::min(from.y, to.y);
    w = std::fabs(from.x - to.x);
    h = std::fabs(from.y - to.y);
    // A straight guide has no extent across its line, so without this floor of one canvas unit the
    // component would be empty and paint() would have nothing to fill.
    if (w <= 0)
        w = 1;
    if (h <= 0)
        h = 1;
}

// The component's bounds are already the line itself, so filling it needs no transform.
void AlignmentGuideComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    g.fillAll(juce::Colours::mediumblue.withAlpha(0.6f));
}

// ---- BoxSizingComponent ----

BoxSizingComponent::BoxSizingComponent(BoxComponent *b, SizingMode m, int e)
    : ZoomableComponent(b->getZoomController()), box(b), mode(m), enabled(e)
{
    // Both calls are needed: the first keeps the handle from taking the focus, the second keeps a
    // click on it from passing the focus to a parent, as JUCE otherwise does.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // The handle has to follow its box: componentMovedOrResized() places it again on every move or
    // size change.
    b->addComponentListener(this);
    // A disabled handle keeps the ordinary cursor, since pressing it does not start a sizing
    // gesture with its mode.
    if (enabled) {
        switch (mode) {
        case SizingTop:
        case SizingBottom: setMouseCursor(juce::MouseCursor::TopEdgeResizeCursor); break;
        case SizingTopRight:
        case SizingBottomLeft: setMouseCursor(juce::MouseCursor::BottomLeftCornerResizeCursor); break;
        case SizingRight:
        case SizingLeft: setMouseCursor(juce::MouseCursor::LeftEdgeResizeCursor); break;
        default: setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor); break;
        }
    }
}

BoxSizingComponent::~BoxSizingComponent()
{
    // The box can go before its handle does; the safe pointer is then null and there is no
    // listener left to remove.
    if (auto *b = box.getComponent())
        b->removeComponentListener(this);
}

// Works out where the handle for a mode sits, in canvas units. It is static so that
// isPointOverBox() can test a place where no handle component exists yet. Without a box or a
// canvas all four results are 0, which callers take as "no handle".
void BoxSizingComponent::getBoundsCanvasRelativeForBox(BoxComponent *bc, SizingMode mode, double &x, double &y,
                                                       double &w, double &h)
{
    x = y = w = h = 0;
    PatcherComponent *canvas = bc ? bc->getPatcherComponent() : nullptr;
    if (!canvas)
        return;
    const double zoom = canvas->getZoomFactor();
    // A handle is 8 canvas units wide but at least 2 pixels on screen. At zoom 0.2, 8 units would
    // be 1.6 pixels, so the size becomes 2 / 0.2 = 10 units. paint() uses the same threshold and
    // must change along with this one.
    const double s = zoom * 8 < 2 ? 2 / zoom : 8;
    const bool presentation = canvas->getPresentation();
    // Outside presentation a box has just the one handle at its bottom right, whatever mode was
    // asked for.
    if (!presentation)
        mode = SizingBottomRight;
    // The inner rect: the component less its margin, in canvas units.
    const int m = BoxComponent::pixelMargin(zoom);
    // The floor at 0 covers a component smaller than its two margins.
    const double iw = std::max(0, bc->getWidth() - 2 * m) / zoom;
    const double ih = std::max(0, bc->getHeight() - 2 * m) / zoom;
    double ix = 0, iy = 0;
    canvas->componentPositionToCanvas(bc, m, m, ix, iy);
    double b = 0;
    // The border's thickness is needed because the handles are centred on the middle of the
    // border, not on the box's outer edge.
    if (t_object *box = bc->getBox()) {
        t_jboxdrawparams params{};
        jbox_getdrawparams(box, canvas->getView(), &params);
        b = params.d_borderthickness;
    }
    double ox = 0, oy = 0;
    // First the horizontal offset. With a width of 100, a border of 2 and a handle of 8, the right
    // side gives 100 - 1 - 4 = 95: the handle spans 95 to 103, and its centre, 99, is the middle
    // of the border.
    switch (mode) {
    case SizingTopLeft:
    case SizingBottomLeft:
    case SizingLeft: ox = b / 2 - s / 2; break;
    case SizingTop:
    case SizingBottom: ox = iw / 2 - s / 2; break;
    default: ox = iw - b / 2 - s / 2; break;
    }
    switch (mode) {
    case SizingTopLeft:
    case SizingTop:
    case SizingTopRight: oy = b / 2 - s / 2; break;
    case SizingRight:
    case SizingLeft: oy = ih / 2 - s / 2; break;
    case SizingBottomRight:
        // In the patching layout the handle stays inside the box, one unit above the border. With
        // height 22, handle 8 and border 1 it starts at 12 and ends at 20. In presentation it is
        // centred on the border and so reaches past the edge.
        oy = presentation ? ih - b / 2 - s / 2 : ih - s - b - 1;
        break;
    default: oy = ih - b / 2 - s / 2; break;
    }
    x = ix + ox;
    y = iy + oy;
    w = h = s;
}

bool BoxSizingComponent::isPointOverBox(BoxComponent *bc, SizingMode mode, t_pt *p)
{
    if (!bc || !p)
        return false;
    double x, y, w, h;
    getBoundsCanvasRelativeForBox(bc, mode, x, y, w, h);
    // The width test turns down the all-zero answer for a box without a canvas. The ranges leave
    // out the far edge, so two rects that touch never both claim a point.
    return w > 0 && p->x >= x && p->x < x + w && p->y >= y && p->y < y + h;
}

void BoxSizingComponent::mouseEnter(const juce::MouseEvent &)
{
    if (preferences_getlong("layoutbubbles"))
        jclue_writemessage("jpatcher", "growbox");
}

void BoxSizingComponent::mouseExit(const juce::MouseEvent &)
{
    // The clue is cleared whatever the preference says, and before the canvas is called, because
    // this handle may not outlive that call.
    jclue_clear();
    if (auto *b = box.getComponent())
        if (PatcherComponent *canvas = b->getPatcherComponent())
            canvas->removeBoxSizingTool(this); // may delete this
}

void BoxSizingComponent::mouseDown(const juce::MouseEvent &e)
{
    auto *b = box.getComponent();
    PatcherComponent *canvas = b ? b->getPatcherComponent() : nullptr;
    if (!canvas)
        return;
    // The canvas runs the whole gesture as if its box had been pressed. Only this first call
    // carries the sizing mode; drag and release just pass the event and the box on.
    if (enabled)
        canvas->mouseDown(e, b, 4, (int)mode, false);
    else
        canvas->mouseDown(e, b, 1, 0, false);
}

void BoxSizingComponent::mouseDrag(const juce::MouseEvent &e)
{
    // Box and canvas are looked up again for each event, since either may have gone since the
    // press.
    if (auto *b = box.getComponent())
        if (PatcherComponent *canvas = b->getPatcherComponent())
            canvas->mouseDrag(e, b);
}

void BoxSizingComponent::mouseUp(const juce::MouseEvent &e)
{
    if (auto *b = box.getComponent())
        if (PatcherComponent *canvas = b->getPatcherComponent())
            canvas->mouseUp(e, b);
}

void BoxSizingComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    const double zoom = zoomOf(getZoomController());
    // The outline is one unit smaller than the handle and starts half a unit in, so it fits within
    // the bounds: 0.5 to 7.5 of 8 units, or a side of 9 in a handle of 10 at zoom 0.2.
    const float c = zoom * 8 < 2 ? (float)(2 / zoom - 1) : 7.0f;
    juce::Path square;
    square.addRectangle(0.5f, 0.5f, c, c);
    g.setColour(juce::Colours::white.withAlpha(0.35f));
    g.fillPath(square, transform);
    g.setColour(enabled ? juce::Colours::black : juce::Colours::lightgrey);
    g.strokePath(square, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                 transform);
}

void BoxSizingComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    // If the box has gone this passes null, and the handle shrinks to an empty rect.
    getBoundsCanvasRelativeForBox(box.getComponent(), mode, x, y, w, h);
}

void BoxSizingComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

// ---- BoxScalingComponent ----

BoxScalingComponent::BoxScalingComponent(PatcherComponent *c, int m)
    : ZoomableComponent(c->getZoomController()), canvas(c), mode(m)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // Mode 2 starts from the point of the last press rather than from the selection: a 20 by 20
    // rect there decides which boxes are taken. It collects no cords, as its drags only move boxes
    // and never reach scaleTo().
    if (mode == 2) {
        const juce::Point<int> p = canvas->getMouseDownPosition();
        double cx = 0, cy = 0;
        canvas->worldToCanvas(p.x, p.y, cx, cy);
        rect = {cx, cy, 20, 20};
        selectObjectsBelowAndToTheRight();
    } else {
        // The modes that scale take the current selection as it stands now. Both lists belong to
        // this tool until its destructor frees them.
        canvas->getSelectedBoxes(&boxcount, &boxes, 0, 0);
        if (boxcount > 0)
            jpatcher_getfullyconnectedlines(canvas->getPatcher(), boxcount, boxes, &linecount, &lines);
    }
}

BoxScalingComponent::~BoxScalingComponent()
{
    // Taken away mid-drag (the selection changed under it): the move it
    // began ends here, or its undo step would stay open.
    if (gestureBegun && canvas->isMoving())
        canvas->endMoveBoxes();
    freeMidpoints();
    // The bubble sits on the desktop and is not a child component, so it has to be taken away by
    // hand.
    freeScaleAssistanceComponent();
    sysmem_freeptr(boxes);
    sysmem_freeptr(lines);
}

// Takes each box of which a good part lies below and to the right of the rect's corner, then makes
// those boxes the selection. The list it replaces is freed first, so it can be called again.
void BoxScalingComponent::selectObjectsBelowAndToTheRight()
{
    sysmem_freeptr(boxes);
    boxes = nullptr;
    boxcount = 0;
    std::vector<t_object *> found;
    for (t_object *b = jpatcher_get_firstobject(canvas->getPatcher()); b; b = jbox_get_nextobject(b)) {
        const t_rect r = layoutRect(canvas, b);
        // A box counts if the corner is no further in than 66% of its width and height. With the
        // corner at x 100, a box at x 40 that is 100 wide reaches 106 and is taken; one that is 80
        // wide reaches 92.8 and is not.
        if (rect.x <= r.x + 0.66 * r.width && rect.y <= r.y + 0.66 * r.height)
            found.push_back(b);
    }
    if (!found.empty()) {
        // With nothing found the list stays null and the count 0, and the selection is then set to
        // that empty list.
        boxes = (t_atom *)sysmem_newptrclear((long)(found.size() * sizeof(t_atom)));
        for (size_t i = 0; i < found.size(); ++i)
            atom_setobj(boxes + i, found[i]);
        boxcount = (long)found.size();
    }
    // The selection changes after the list is taken: the canvas drops any
    // other scaling tool when its selection changes.
    canvas->setSelectedBoxes(boxcount, boxes);
}

// Copies every cord's points as they are now, so that each later drag step can map from the same
// start points.
void BoxScalingComponent::initMidpoints()
{
    static t_symbol *const s_midpoints = gensym("midpoints");
    freeMidpoints();
    for (long i = 0; i < linecount; ++i) {
        std::vector<t_atom> points;
        if (t_object *cord = (t_object *)atom_getobj(lines + i)) {
            long ac = 0;
            t_atom *av = nullptr;
            // The points are copied out so that the array the attribute call handed over can be
            // freed at once.
            if (object_attr_getvalueof(cord, s_midpoints, &ac, &av) == KERNEL_ERR_NONE && av)
                points.assign(av, av + ac);
            sysmem_freeptr(av);
        }
        // A cord without points still gets an empty entry: entry i here must belong to cord i in
        // lines.
        midpoints.push_back(std::move(points));
    }
}

void BoxScalingComponent::freeMidpoints()
{
    midpoints.clear();
    scratch.clear();
}

void BoxScalingComponent::makeScaleAssistanceComponent()
{
    freeScaleAssistanceComponent();
    // The bubble is held by a safe pointer, so one that is deleted elsewhere reads as null and is
    // made again on the next use.
    auto *b = new canvas::MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    // With no display attached the bubble is made but not put on the desktop.
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        ui::addToDesktopClickThrough(b);
    bubble = b;
}

void BoxScalingComponent::freeScaleAssistanceComponent()
{
    if (auto *b = bubble.getComponent())
        b->deleteMe();
    bubble = nullptr;
}

void BoxScalingComponent::showScaleAssistanceComponentAt(t_rect *r, const char *text)
{
    // The bubble is made on first need, so a gesture that never shows text creates no window.
    if (!bubble)
        makeScaleAssistanceComponent();
    if (auto *b = bubble.getComponent())
        b->showAt(SizingPatcherComponentListener::screenRectForCanvasRect(canvas, r),
                  juce::String::fromUTF8(text));
}

// Finds the handle at a point in component pixels, or -1. The point is turned into canvas units
// counted from the rect's corner: at zoom 2, pixel 14 becomes 14 / 2 - 6 = 1, which lies in handle
// 0, spanning -4 to 4.
int BoxScalingComponent::whichSizingRect(int x, int y)
{
    const double zoom = zoomOf(getZoomController());
    const juce::Point<float> p((float)(x / zoom - inset), (float)(y / zoom - inset));
    // The whole inner area is the last of the nine, so where a handle overlaps it the handle wins.
    for (int i = 0; i < 9; ++i) {
        const auto &r = handleRects[i];
        if (p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom())
            return i;
    }
    return -1;
}

// Clicks in the margin between the handles miss this component and reach the canvas below.
bool BoxScalingComponent::hitTest(int x, int y) { return whichSizingRect(x, y) >= 0; }

// Lays out the handles in canvas units counted from the rect's corner, not from the component's.
// mouseDrag() compares the index with the SizingMode values, so the order here must match that
// enum: clockwise from the top left, with the inner area as 8.
void BoxScalingComponent::resized()
{
    const float d = (float)handleSize, f = 4;
    const float w = (float)rect.width, h = (float)rect.height;
    // The middle handles sit on whole units: a width of 101 has its middle at 51, so handle 1 runs
    // from 47 to 55.
    const float hw = std::round(w / 2), hh = std::round(h / 2);
    handleRects[0] = {-f, -f, d, d};
    handleRects[1] = {hw - f, -f, d, d};
    handleRects[2] = {w - f, -f, d, d};
    handleRects[3] = {w - f, hh - f, d, d};
    handleRects[4] = {w - f, h - f, d, d};
    handleRects[5] = {hw - f, h - f, d, d};
    handleRects[6] = {-f, h - f, d, d};
    handleRects[7] = {-f, hh - f, d, d};
    handleRects[8] = {0, 0, w, h};
}

void BoxScalingComponent::mouseMove(const juce::MouseEvent &e)
{
    // Handles opposite each other share a cursor, since they stretch along the same line.
    switch (whichSizingRect(e.x, e.y)) {
    case 1:
    case 5: setMouseCursor(juce::MouseCursor::UpDownResizeCursor); break;
    case 2:
    case 6: setMouseCursor(juce::MouseCursor::TopRightCornerResizeCursor); break;
    case 3:
    case 7: setMouseCursor(juce::MouseCursor::LeftRightResizeCursor); break;
    case 8: setMouseCursor(juce::MouseCursor::DraggingHandCursor); break;
    case 0:
    case 4: setMouseCursor(juce::MouseCursor::TopLeftCornerResizeCursor); break;
    default: setMouseCursor(juce::MouseCursor::NormalCursor); break;
    }
}

void BoxScalingComponent::mouseExit(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::NormalCursor); }

void BoxScalingComponent::mouseDown(const juce::MouseEvent &e)
{
    // The press only records the handle and the start rect. The undo step is opened by the first
    // drag, so a plain click leaves none.
    handle = whichSizingRect(e.x, e.y);
    startRect = rect;
}

bool BoxScalingComponent::spacingOnly() const
{
    // The key is read afresh on every call, so pressing or letting go of it during a drag changes
    // the behaviour from the next step on.
    const bool command = juce::ModifierKeys::currentModifiers.isCommandDown();
    return (mode == 0 && command) || (mode == 1 && !command);
}

void BoxScalingComponent::mouseDrag(const juce::MouseEvent &e)
{
    const double zoom = zoomOf(getZoomController());
    // Distances are measured from the press, not from the last event, so rounding does not add up.
    // 30 pixels at zoom 1.5 are 20 canvas units.
    const double dx = e.getDistanceFromDragStartX() / zoom, dy = e.getDistanceFromDragStartY() / zoom;
    if (handle < 0)
        return;
    // Dragging the inner area moves the boxes in every mode, and in mode 2 so does dragging any of
    // the handles.
    if (handle == 8 || mode == 2) {
        if (!gestureBegun) {
            canvas->beginMoveBoxes(boxcount, boxes, mode == 2 ? "Move" : "Scale", true);
            gestureBegun = true;
        }
        canvas->moveBoxes(dx, dy);
        // Only mode 2 keeps its own rect. In the other modes getBoundsCanvasRelative() takes it
        // from the boxes after they have moved.
        if (mode == 2) {
            if (handle == 8) {
                rect.x = startRect.x + dx;
                rect.y = startRect.y + dy;
            } else {
                // The rect stops at zero size while the boxes go on following the pointer: a start
                // width of 20 dragged by -30 gives 0.
                rect.width = std::max(0.0, startRect.width + dx);
                rect.height = std::max(0.0, startRect.height + dy);
            }
        }
        updateComponentBounds();
        return;
    }
    // Work on edges rather than on sizes: each handle shifts only the edges it touches, and the
    // opposite ones stay where they were.
    double left = startRect.x, top = startRect.y;
    double right = startRect.x + startRect.width, bottom = startRect.y + startRect.height;
    switch (handle) {
    case SizingTopLeft: left += dx, top += dy; break;
    case SizingTop: top += dy; break;
    case SizingTopRight: right += dx, top += dy; break;
    case SizingRight: right += dx; break;
    case SizingBottomRight: right += dx, bottom += dy; break;
    case SizingBottom: bottom += dy; break;
    case SizingBottomLeft: left += dx, bottom += dy; break;
    case SizingLeft: left += dx; break;
    default: break;
    }
    // The proportions must be settled before the edges are turned into the target rect below.
    if (e.mods.isShiftDown())
        PatcherComponent::constrainAspectRatio(handle, left, top, right, bottom, startRect);
    if (!gestureBegun) {
        canvas->beginMoveBoxes(boxcount, boxes, "Scale", true);
        gestureBegun = true;
    }
    const t_rect to{left, top, right - left, bottom - top};
    scaleTo(to);
    updateComponentBounds();
}

// Maps v along one axis from the tool's start span onto its new span. A
// start span of zero length has no ratio: everything lands on the new edge.
static double mapAxis(double v, double from, double fromSize, double to, double toSize)
{
    if (fromSize == 0)
        return to;
    // Example: 150 in a span from 100 of length 200, mapped to one from 100 of length 400, is 50 *
    // 400 / 200 + 100 = 200.
    return (v - from) * toSize / fromSize + to;
}

// Every step maps the boxes from their values at the start of the gesture, never from where the
// last step left them. Otherwise the scaling would compound with each mouse event.
void BoxScalingComponent::scaleTo(const t_rect &to)
{
    static t_symbol *const s_midpoints = gensym("midpoints");
    static t_symbol *const s_fontsize = gensym("fontsize");
    t_object *controller = canvas->getController();
    t_symbol *rectname = canvas->getLayoutRectAttribute();
    if (!rectname)
        rectname = gensym(canvas->getPresentation() ? "presentation_rect" : "patching_rect");
    // Read once, so that all boxes in this step are treated alike even if the key changes
    // meanwhile.
    const bool keepSizes = spacingOnly();
    const t_rect &from = startRect;
    // The cords of the scaled boxes are brought up to date once, at the end.
    t_object *patcher = canvas->getPatcher();
    // This must be paired with the finish call after the loop, so the loop skips a box with
    // continue and does not return.
    jpatcher_beginbulkupdate(patcher);
    for (long i = 0; i < boxcount; ++i) {
        t_object *box = (t_object *)atom_getobj(boxes + i);
        BoxComponent *bc = canvas->boxComponentFromBox(box);
        if (!box || !bc)
            continue;
        // The present rect only fills in for start values that were not stored on the component.
        const t_rect now = layoutRect(canvas, box);
        auto &props = bc->getProperties();
        const double sx = startValue(bc, PatcherComponent::PROP_START_X, now.x);
        const double sy = startValue(bc, PatcherComponent::PROP_START_Y, now.y);
        const double sw = startValue(bc, PatcherComponent::PROP_START_WIDTH, now.width);
        const double sh = startValue(bc, PatcherComponent::PROP_START_HEIGHT, now.height);
        const double nx = mapAxis(sx, from.x, from.width, to.x, to.width);
        const double ny = mapAxis(sy, from.y, from.height, to.y, to.height);
        const bool growy = jbox_get_growy(box) != 0, growboth = jbox_get_growboth(box) != 0;
        const bool sideways = !growy && !growboth;
        // Only the position is mapped here. If an earlier step of this gesture scaled the font,
        // its start size is put back, as happens when the key is pressed halfway through.
        if (keepSizes || jbox_get_nogrow(box)) {
            if (props.contains(PatcherComponent::PROP_START_FONTSIZE))
                object_attr_setfloat(box, s_fontsize, (double)props[PatcherComponent::PROP_START_FONTSIZE]);
            t_rect r{nx, ny, sw, sh};
            jpatchercontroller_setboxrect(controller, 1, box, rectname, &r);
            continue;
        }
        // The right edge is mapped like the left and the width is what lies between. Scaling 0 to
        // 100 onto 0 to 200, a box at 20 of width 30 goes from 40 to 100, so it is 60 wide.
        const double nright = mapAxis(sx + sw, from.x, from.width, to.x, to.width);
        const double nw = nright - nx;
        double nh = sh;
        // The height follows the box's way of growing: by its own axis, equal to the new width, or
        // in proportion to the width. A box of 50 by 22 that becomes 75 wide gets 22 * 75 / 50 =
        // 33; with no start width the height stays.
        if (growboth)
            nh = mapAxis(sy + sh, from.y, from.height, to.y, to.height) - ny;
        else if (growy)
            nh = nw;
        else
            nh = sw != 0 ? sh * nw / sw : sh;
        if (sideways) {
            // Before the font first changes, its size is saved into the open undo step and on the
            // component. The stored property also marks that this has been done.
            if (!props.contains(PatcherComponent::PROP_START_FONTSIZE)) {
                t_atom a;
                atom_setobj(&a, box);
                if (t_jundo_commandgroup *g = jpatchercontroller_toptransaction(controller))
                    jpatchercontroller_saveattr(controller, g, 1, &a, s_fontsize);
                props.set(PatcherComponent::PROP_START_FONTSIZE, jbox_get_fontsize(box));
            }
        } else if (props.contains(PatcherComponent::PROP_START_FONTSIZE)) {
            object_attr_setfloat(box, s_fontsize, (double)props[PatcherComponent::PROP_START_FONTSIZE]);
        }
        t_rect r{nx, ny, nw, nh};
        jbox_setrect_scalefontsize(reinterpret_cast<t_jbox *>(box), rectname, &r);
    }
    jpatcher_finishbulkupdate(patcher);
    if (linecount <= 0)
        return;
    // Once per gesture the start points are copied and handed to the controller. Copying them
    // again later would scale points that are already scaled.
    if (!pointsSaved) {
        initMidpoints();
        jpatchercontroller_savelinemidpoints(controller, linecount, lines);
        pointsSaved = true;
    }
    for (long i = 0; i < linecount && i < (long)midpoints.size(); ++i) {
        const std::vector<t_atom> &pts = midpoints[(size_t)i];
        // Fewer than two values hold no point, so such a cord has nothing to map.
        if (pts.size() < 2)
            continue;
        // The mapping is written to a work copy, since the saved points must stay as they were for
        // the next step. Values go in pairs of x and y, and a single one left at the end is not
        // mapped.
        scratch.assign(pts.begin(), pts.end());
        for (size_t k = 0; k + 1 < scratch.size(); k += 2) {
            atom_setfloat(&scratch[k], mapAxis(atom_getfloat(&pts[k]), from.x, from.width, to.x, to.width));
            atom_setfloat(&scratch[k + 1],
                          mapAxis(atom_getfloat(&pts[k + 1]), from.y, from.height, to.y, to.height));
        }
        if (t_object *cord = (t_object *)atom_getobj(lines + i))
            object_attr_setvalueof(cord, s_midpoints, (long)scratch.size(), scratch.data());
    }
}

void BoxScalingComponent::mouseUp(const juce::MouseEvent &)
{
    if (gestureBegun)
        canvas->endMoveBoxes();
    // With the flag down the destructor will not end the move a second time, and the next drag
    // opens a new undo step.
    gestureBegun = false;
    pointsSaved = false;
    handle = -1;
    freeScaleAssistanceComponent();
    freeMidpoints();
}

void BoxScalingComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    const double zoom = zoomOf(getZoomController());
    juce::Colour bg = canvas->getCurrentBackgroundColour();
    // The colour is drawn from the background, so the handles stand out on light and dark canvases
    // alike.
    g.setColour(bg.contrasting(0.75f).withAlpha(0.75f));
    for (const auto &r : handleRects) {
        juce::Path p;
        // The rects count from the inner corner, which lies 6 units inside the component, so they
        // are shifted before drawing. Handle 0 goes from -4 to 1.5.
        p.addRectangle(r.translated(5.5f, 5.5f));
        // The transform scales the path's points but not the stroke's width, so the width is
        // multiplied here: 2 pixels at zoom 2, which is one canvas unit.
        g.strokePath(p, juce::PathStrokeType((float)zoom), transform);
    }
}

// More than a query: it also refreshes the rect and the handles and shows the gesture's text, so
// updating the bounds in a drag keeps all of them in step.
void BoxScalingComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    if (mode != 2) {
        if (boxcount <= 0) {
            x = y = w = h = 0;
            return;
        }
        t_rect span{};
        jpatcher_boxspan(canvas->getPatcher(), canvas->getView(), boxcount, boxes, &span);
        rect = span;
    }
    x = rect.x - inset;
    y = rect.y - inset;
    // The inset is added on both sides, so a span of 100 gives a component 112 wide, with room for
    // the handles that stick out by 4.
    w = rect.width + 2 * inset;
    h = rect.height + 2 * inset;
    // Called directly because JUCE calls it only when the component's own size changes, while the
    // handles depend on the rect.
    resized();
    if (handle >= 0 && (gestureBegun || handle == 8))
        showGestureText();
}

void BoxScalingComponent::showGestureText()
{
    char text[256];
    const char *clueTitle;
    const char *label;
    if (handle == 8) {
        std::snprintf(text, sizeof text, "\xce\x94x=%.0f \xce\x94y=%.0f", rect.x - startRect.x, rect.y - startRect.y);
        clueTitle = "Move Objects";
        label = "move";
    } else {
        // A side that started at zero has no ratio and is shown as 100%. A width gone from 80 to
        // 120 reads 150.0%.
        const double pw = startRect.width != 0 ? rect.width * 100 / startRect.width : 100;
        const double ph = startRect.height != 0 ? rect.height * 100 / startRect.height : 100;
        std::snprintf(text, sizeof text, "%s=%.1f%% %s=%.1f%%", str_tr("width"), pw, str_tr("height"), ph);
        const bool spacing = spacingOnly();
        clueTitle = spacing ? "Scale Object Spacing" : "Scale Objects";
        label = spacing ? "scale spacing" : "scale";
    }
    // The preference picks the place of the text: in a bubble beside the rect, with the label in
    // front, or in the clue with a title.
    if (preferences_getlong("layoutbubbles")) {
        char shown[320];
        std::snprintf(shown, sizeof shown, "%s: %s", str_tr(label), text);
        showScaleAssistanceComponentAt(&rect, shown);
    } else {
        jclue_writetext(0, str_tr(clueTitle), text);
    }
}

} // namespace kiv
