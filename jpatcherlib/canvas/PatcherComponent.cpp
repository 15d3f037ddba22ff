/*
 * Implements the canvas that shows a patcher: a scrolling viewport holds a content component,
 * which holds a much larger world component with stacked layers for boxes, lines and overlays.
 * Positions pass between screen, world and canvas units through the zoom controller, and the
 * scrolling, zooming and snapshot code builds on those conversions. doUpdateBounds is the centre
 * of it: it sizes the content around the boxes, shifts the world beneath it and restores the
 * scroll position, so code that changes the size or zoom runs it before scrolling. The viewport
 * can animate a scroll, and meanwhile reports its destination as its position. Colours and times
 * are statics shared by the canvases and exposed as preferences through the C functions at the
 * end.
 */
#include "jpatcherlib/canvas/PatcherComponent.h"

#include <algorithm>
#include <cmath>

#include "guilib-ext/EventContext.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/Bubble.h"
#include "jpatcherlib/canvas/CPUUsage.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"

namespace kiv {

using box::sym;

// These statics are the storage behind the preferences: the setters at the end of the file write
// them directly, so a change applies to every canvas in the process.
long PatcherComponent::s_boxfadetime = 200;
long PatcherComponent::s_scrollanimatetime = 200;
juce::Colour PatcherComponent::s_box_selectioncolor = juce::Colours::lightgrey.withAlpha(0.5f);
juce::Colour PatcherComponent::s_box_activeselectioncolor = juce::Colours::skyblue.withAlpha(0.5f);
juce::Colour PatcherComponent::s_assistance_bgcolor = juce::Colours::black.withAlpha(0.55f);
juce::Colour PatcherComponent::s_assistance_textcolor = juce::Colours::white;
bool PatcherComponent::preferencesDefined = false;

// Built once as statics because making a juce::Identifier looks its text up in a string pool,
// while comparing two of them is only a pointer comparison.
const juce::Identifier PatcherComponent::PROP_SELECTED("selected");
const juce::Identifier PatcherComponent::PROP_START_X("start_x");
const juce::Identifier PatcherComponent::PROP_START_Y("start_y");
const juce::Identifier PatcherComponent::PROP_DRAGSTART_X("drag_start_x");
const juce::Identifier PatcherComponent::PROP_DRAGSTART_Y("drag_start_y");
const juce::Identifier PatcherComponent::PROP_START_WIDTH("start_width");
const juce::Identifier PatcherComponent::PROP_START_HEIGHT("start_height");
const juce::Identifier PatcherComponent::PROP_START_FONTSIZE("start_fontsize");
const juce::Identifier PatcherComponent::PROP_SIZING_BOX("sizing_box");
const juce::Identifier PatcherComponent::PROP_DRAGGING_BOX("dragging_box");
const juce::Identifier PatcherComponent::PROP_SELECTED_AT_DRAG_START("selected_at_drag_start");

namespace {

template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

// Rounds halves upwards for both signs: 2.5 gives 3 and -2.5 gives -2. The tiny extra term lifts
// values that fall just short of a half through floating-point error, so 2.49999999 also gives 3.
int nearest(double v)
{
    return (int)std::floor(v + 0.5 + 1.5e-8);
}

juce::Colour fromJrgba(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA((float)c.red, (float)c.green, (float)c.blue, (float)c.alpha);
}

t_jrgba toJrgba(juce::Colour c)
{
    return t_jrgba{c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

} // namespace

// ---- preference accessors (attribute getter and setter shapes) ----

t_atom_long getColourPref(const juce::Colour &c, long *argc, t_atom **argv)
{
    if (!argc || !argv)
        return KERNEL_ERR_GENERIC;
    // A buffer with room for four atoms is filled in place. Otherwise a new one is allocated and
    // handed to the caller, and *argc is set to 4 only once there is a buffer to match.
    if (!*argv || *argc < 4) {
        *argv = (t_atom *)sysmem_newptr(4 * sizeof(t_atom));
        if (!*argv)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *argc = 4;
    const t_jrgba j = toJrgba(c);
    jrgba_to_atoms(&j, *argv);
    return KERNEL_ERR_NONE;
}

t_atom_long setColourPref(juce::Colour &c, long argc, t_atom *argv)
{
    // Parsed into a temporary first, so atoms that are not a valid colour return the error and
    // leave the current colour as it was.
    t_jrgba j{};
    const long err = atoms_to_jrgba(argc, argv, &j);
    if (err)
        return err;
    c = fromJrgba(j);
    return KERNEL_ERR_NONE;
}

t_atom_long getLongPref(long v, long *argc, t_atom **argv)
{
    char alloc = 0;
    if (!argc || !argv || atom_alloc(argc, argv, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*argv, v);
    *argc = 1;
    return KERNEL_ERR_NONE;
}

t_atom_long setLongPref(long &v, long argc, t_atom *argv)
{
    // An empty argument list keeps the old value and still reports success.
    if (argc > 0 && argv)
        v = (long)atom_getlong(argv);
    return KERNEL_ERR_NONE;
}


bool PatcherComponent::definePreferences()
{
    // Null until the kiv object's class exists; then a later canvas tries again.
    const bool made = preferences_define("box_inactiveselectioncolor", "atom", "Box Select-Highlight Color", "rgba",
                                         "Patching", 0, asMethod(patchercomponent_getboxselectioncolor),
                                         asMethod(patchercomponent_setboxselectioncolor), 0) != nullptr;
    // The first definition serves as the probe. Leaving here means that none of the others has
    // been made, so the retry by a later canvas cannot define one twice.
    if (!made)
        return false;
    preferences_define("box_activeselectioncolor", "atom", "Box Select-Highlight Color (Active)", "rgba", "Patching",
                       0, asMethod(patchercomponent_getboxactiveselectioncolor),
                       asMethod(patchercomponent_setboxactiveselectioncolor), 0);
    preferences_define("assistance_bgcolor", "atom", "Assistance Background Color", "rgba", "Assistance", 0,
                       asMethod(patchercomponent_getassistancebgcolor), asMethod(patchercomponent_setassistancebgcolor), 0);
    preferences_define("assistance_textcolor", "atom", "Assistance Text Color", "rgba", "Assistance", 0,
                       asMethod(patchercomponent_getassistancetextcolor),
                       asMethod(patchercomponent_setassistancetextcolor), 0);
    preferences_define("patcher_boxfadetime", "long", "Box Fade Time (ms)", nullptr, "Patching", 0,
                       asMethod(patchercomponent_getboxfadetime), asMethod(patchercomponent_setboxfadetime), 0);
    preferences_define("patcher_scrollanimatetime", "long", "Scroll Animation Time (ms)", nullptr, "Patching", 0,
                       asMethod(patchercomponent_getscrollanimatetime), asMethod(patchercomponent_setscrollanimatetime),
                       0);
    return true;
}

// ---- PatcherViewport ----

PatcherViewport::PatcherViewport(PatcherComponent *o) : juce::Viewport(juce::String()), owner(o)
{
    // The keyboard focus belongs to the content component, where grabKeyboardFocus and focusGained
    // send it.
    setWantsKeyboardFocus(false);
}

PatcherViewport::~PatcherViewport()
{
    // The timer callback scrolls the content, so it is stopped before the content is deleted.
    stopTimer();
    // The content is owned (setViewedComponent with ownership): letting go
    // of it here deletes it before the viewport's own members go.
    setViewedComponent(nullptr);
}

void PatcherViewport::setViewPosition(int x, int y, int milliseconds)
{
    // A new request replaces a running animation rather than queueing behind it, and a time of 0
    // or less jumps at once.
    stopTimer();
    animationEnd = 0;
    if (milliseconds <= 0) {
        juce::Viewport::setViewPosition(x, y);
        return;
    }
    // 0 means "no animation", so a counter at 0 is nudged.
    animationEnd = std::max<juce::uint32>(1, juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds);
    targetX = x;
    targetY = y;
    startTimer(animationInterval);
}

void PatcherViewport::setViewPosition(int x, int y)
{
    // During an animation this form only changes the destination, and the timer carries on with
    // the same end time. That lets constrainVisibleArea correct an animated scroll without cutting
    // it short.
    if (animationEnd != 0) {
        targetX = x;
        targetY = y;
        return;
    }
    juce::Viewport::setViewPosition(x, y);
}

// Reports the destination while an animation runs, so callers clamp and compare against where the
// view will land and not against a position halfway.
int PatcherViewport::getViewPositionX() const
{
    return animationEnd != 0 ? targetX : juce::Viewport::getViewPositionX();
}

int PatcherViewport::getViewPositionY() const
{
    return animationEnd != 0 ? targetY : juce::Viewport::getViewPositionY();
}

void PatcherViewport::constrainVisibleArea()
{
    if (!constrainViewPosition)
        return;
    auto *c = getViewedComponent();
    const int cw = c ? c->getWidth() : 0, ch = c ? c->getHeight() : 0;
    const int x = getViewPositionX(), y = getViewPositionY();
    // With content 1000 wide and 400 visible, x is held within 0 to 600. Content narrower than the
    // view would give a negative upper limit, which the inner max turns into 0, so the view stays
    // at the left edge.
    const int nx = juce::jlimit(0, std::max(0, cw - getMaximumVisibleWidth()), x);
    const int ny = juce::jlimit(0, std::max(0, ch - getMaximumVisibleHeight()), y);
    if (nx != x || ny != y)
        setViewPosition(nx, ny);
}

void PatcherViewport::notifyLocked()
{
    repaint();
}

void PatcherViewport::paint(juce::Graphics &g)
{
    const int mvw = getMaximumVisibleWidth(), mvh = getMaximumVisibleHeight();
    // The corner exists only where both scroll bars take room. With one bar or none, one of the
    // differences is 0 and nothing is drawn.
    if (getWidth() - mvw >= 1 && getHeight() - mvh >= 1)
        if (auto *lf = dynamic_cast<KivLookAndFeel *>(&juce::LookAndFeel::getDefaultLookAndFeel()))
            lf->drawViewportCorner(g, mvw, mvh, getWidth() - mvw, getHeight() - mvh);
}

void PatcherViewport::visibleAreaChanged(const juce::Rectangle<int> &)
{
    if (owner && owner->getView())
        object_method(owner->getView(), sym<"visiblecanvasrectnotify">());
}

void PatcherViewport::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    const int interval = std::max(1, getTimerInterval());
    // Comparing before subtracting matters because the counters are unsigned: past the end time
    // the difference would wrap to a huge number of steps.
    const int steps = animationEnd > now ? (int)((animationEnd - now) / (juce::uint32)interval) : 0;
    if (steps > 0) {
        const int cx = juce::Viewport::getViewPositionX(), cy = juce::Viewport::getViewPositionY();
        // Spreads the remaining distance over the remaining ticks: 100 pixels with 200 ms left at
        // a 20 ms interval is 10 steps, so this tick moves 10 pixels. Recomputing it each tick
        // absorbs late callbacks and a changed destination.
        const int dx = nearest((targetX - cx) / (double)steps), dy = nearest((targetY - cy) / (double)steps);
        if (dx != 0 || dy != 0) {
            juce::Viewport::setViewPosition(cx + dx, cy + dy);
            return;
        }
    }
    // Reached when time is up or when both steps round to 0, such as 3 pixels over 10 steps.
    // Jumping to the target guarantees the exact end position whatever the rounding did.
    juce::Viewport::setViewPosition(targetX, targetY);
    stopTimer();
    animationEnd = 0;
}

// ---- PatcherComponent ----

PatcherComponent::PatcherComponent(t_object *p, t_object *v)
    : patcher(p), view(v), boxSelection(this), lineSelection(this)
{
    // JUCE 7 has no "last component under the mouse" to seed, so that step
    // is left out.
    if (!preferencesDefined)
        preferencesDefined = definePreferences();
    // Interned once; the symbols live for the process.
    sym<"minimumviewspan">(), sym<"devicewidth">(), sym<"deviceheight">();
    sym<"boxmouseenter">(), sym<"boxmousemove">(), sym<"boxmouseleave">();

    // Both run later with this canvas as their argument. The first serves requestBoundsUpdate, the
    // second refreshes the patchline handles.
    boundsQelem = qelem_new(this, asMethod(updateBoundsForPatcherComponent));
    patchlineHandleQelem = qelem_new(this, asMethod(updatePatchlineHandleComponentsForPatcherComponent));

    content = new PatcherContentComponent(this);
    world = new PatcherWorldComponent();
    backgroundLayer = new PatcherLayerComponent(this);
    foregroundLayer = new PatcherLayerComponent(this);
    linesLayer = new PatcherLayerComponent(this);
    overlayLayer = new PatcherLayerComponent(this);
    patchingOnlyLayer = new PatcherLayerComponent(this);
    presentationOnlyLayer = new PatcherLayerComponent(this);
    // The first flag is for the component itself, the second for its children: boxes in these
    // layers get clicks, while empty space lets them through. The lines layer refuses both, so
    // cords never block a click meant for something beneath them.
    world->setInterceptsMouseClicks(false, true);
    foregroundLayer->setInterceptsMouseClicks(false, true);
    backgroundLayer->setInterceptsMouseClicks(false, true);
    linesLayer->setInterceptsMouseClicks(false, false);

    // Needs the world component, so it follows the layers. The coordinate functions further down
    // use it without a null check.
    zoomController = std::make_unique<ZoomController>(this, world);

    controller = patcher ? jpatcher_get_controller(patcher) : nullptr;

    addCanvasListeners();

    content->addAndMakeVisible(world);
    // The order of this list is the stacking order, since each child is added in front of the
    // earlier ones: lines lie over the foreground boxes, and the overlay over both.
    for (auto *layer : {backgroundLayer, foregroundLayer, linesLayer, overlayLayer, patchingOnlyLayer,
                        presentationOnlyLayer})
        world->addAndMakeVisible(layer);

    viewport = new PatcherViewport(this);
    addAndMakeVisible(viewport);
    // Passing true hands the content to the viewport, which deletes it. The canvas must not delete
    // it as well.
    viewport->setViewedComponent(content, true);

    // Puts world point (worldOrigin, worldOrigin) at the content's top left corner. Starting well
    // inside the world leaves room for boxes at negative canvas positions; doUpdateBounds shifts
    // the world afterwards.
    world->setBounds(-ZoomController::worldOrigin, -ZoomController::worldOrigin, ZoomController::worldSize,
                     ZoomController::worldSize);
    // Each layer covers the world exactly, so a position in a layer is also a world position.
    // screenToWorld and worldToScreen depend on this when they convert through the foreground
    // layer.
    for (auto *layer : {backgroundLayer, foregroundLayer, linesLayer, overlayLayer, patchingOnlyLayer,
                        presentationOnlyLayer})
        layer->setBounds(0, 0, world->getWidth(), world->getHeight());
}

void PatcherComponent::initBoundsAndVisibility()
{
    resized();
    updateVisibilityOfContent(false, true);
}

double PatcherComponent::getZoomFactor() const
{
    return zoomController ? zoomController->getZoomFactor() : 1.0;
}

bool PatcherComponent::getLocked() const
{
    // A canvas without a view counts as locked and, in getPresentation below, as not in
    // presentation.
    return view ? patcherview_get_locked(view) != 0 : true;
}

bool PatcherComponent::getPresentation() const
{
    return view ? patcherview_get_presentation(view) != 0 : false;
}

bool PatcherComponent::getUnlockedInteraction() const
{
    return view && object_attr_getchar(view, sym<"unlockedinteraction">()) != 0;
}

bool PatcherComponent::getBackgroundVisible() const
{
    return backgroundLayer && backgroundLayer->isVisible();
}

bool PatcherComponent::getForegroundVisible() const
{
    return foregroundLayer && foregroundLayer->isVisible();
}

BoxComponent *PatcherComponent::boxComponentFromBox(t_object *b) const
{
    auto it = boxMap.find(b);
    return it == boxMap.end() ? nullptr : it->second;
}

PatchlineComponent *PatcherComponent::PatchlineComponentFromPatchline(t_object *cord) const
{
    auto it = patchlineMap.find(cord);
    return it == patchlineMap.end() ? nullptr : it->second;
}

void PatcherComponent::setLocked(bool) {}

PatcherComponent *PatcherComponent::getTopLevelPatcherComponent()
{
    // Keeps climbing after a match, so a canvas nested several levels deep gets the outermost one.
    // With no canvas above it, it returns itself.
    PatcherComponent *top = this;
    for (auto *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c))
            top = pc;
    return top;
}

t_object *PatcherComponent::patcherFromContentComponent(juce::Component *component)
{
    if (auto *c = dynamic_cast<PatcherContentComponent *>(component))
        return c->getCanvas() ? c->getCanvas()->getPatcher() : nullptr;
    return nullptr;
}

void PatcherComponent::addPatcherComponentListener(PatcherComponentListener *listener)
{
    if (listener)
        listeners.addIfNotAlreadyThere(listener);
}

void PatcherComponent::removePatcherComponentListener(PatcherComponentListener *listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void PatcherComponent::requestBoundsUpdate()
{
    // Defers the work to the qelem, so a run of requests need not cost a layout each.
    // doUpdateBounds clears a pending request when it is called directly.
    if (boundsQelem)
        qelem_set(boundsQelem);
}

void PatcherComponent::tingeDeleted(TingeComponent *t)
{
    // Temporary tinges are not recorded here, so the end of one of them must leave the recorded
    // one alone.
    if (currentTinge == t)
        currentTinge = nullptr;
}

void PatcherComponent::updateBoundsForPatcherComponent(PatcherComponent *x)
{
    if (x)
        x->doUpdateBounds();
}

// ---- coordinates ----

void PatcherComponent::worldToCanvas(int x, int y, double &cx, double &cy) const
{
    zoomController->worldToCanvas(x, y, cx, cy);
}

void PatcherComponent::canvasToWorld(double cx, double cy, int &x, int &y) const
{
    zoomController->canvasToWorld(cx, cy, x, y);
}

void PatcherComponent::componentPositionToCanvas(juce::Component *c, int x, int y, double &cx, double &cy) const
{
    zoomController->componentPositionToCanvas(c, x, y, cx, cy);
}

void PatcherComponent::canvasToComponentPosition(juce::Component *c, double cx, double cy, int &x, int &y) const
{
    zoomController->canvasToComponentPosition(c, cx, cy, x, y);
}

void PatcherComponent::screenToWorld(int sx, int sy, int &x, int &y) const
{
    const auto p = foregroundLayer->getLocalPoint(nullptr, juce::Point<int>(sx, sy));
    x = p.x;
    y = p.y;
}

void PatcherComponent::worldToScreen(int x, int y, int &sx, int &sy) const
{
    const auto p = foregroundLayer->localPointToGlobal(juce::Point<int>(x, y));
    sx = p.x;
    sy = p.y;
}

void PatcherComponent::screenToCanvas(int sx, int sy, double &cx, double &cy) const
{
    // Goes through whole world pixels, so the result is only as fine as one world pixel at the
    // current zoom.
    int x = 0, y = 0;
    screenToWorld(sx, sy, x, y);
    worldToCanvas(x, y, cx, cy);
}

void PatcherComponent::canvasToScreen(double cx, double cy, int &sx, int &sy) const
{
    int x = 0, y = 0;
    canvasToWorld(cx, cy, x, y);
    worldToScreen(x, y, sx, sy);
}

void PatcherComponent::getVisibleCenterPoint(double &cx, double &cy) const
{
    if (!viewport) {
        cx = cy = 100;
        return;
    }
    // Measured from the canvas's own corner, which the viewport shares, so no scroll offset is
    // added. visibleCanvasRect measures from the content and has to add it.
    componentPositionToCanvas(const_cast<PatcherComponent *>(this), viewport->getMaximumVisibleWidth() / 2,
                              viewport->getMaximumVisibleHeight() / 2, cx, cy);
}

juce::Point<int> PatcherComponent::contentPositionOfCanvas(double cx, double cy) const
{
    int x = 0, y = 0;
    canvasToComponentPosition(content, cx, cy, x, y);
    return {x, y};
}

void PatcherComponent::visibleCanvasRect(double &x0, double &y0, double &x1, double &y1) const
{
    // While a scroll is animated these are the destination, so the rectangle describes what will
    // be visible at its end.
    const int vx = viewport->getViewPositionX(), vy = viewport->getViewPositionY();
    const int vw = viewport->getMaximumVisibleWidth(), vh = viewport->getMaximumVisibleHeight();
    componentPositionToCanvas(content, vx, vy, x0, y0);
    componentPositionToCanvas(content, vx + vw, vy + vh, x1, y1);
}

// ---- bounds, zoom and scrolling ----

void PatcherComponent::doUpdateBounds()
{
    // Comes before the early return, so the scaling tool follows its box even while bounds updates
    // are suspended.
    if (auto *tool = dynamic_cast<ZoomableComponent *>(boxScalingTool))
        tool->updateComponentBounds();
    if (boundsUpdatesSuspended || !viewport)
        return;

    const double zoom = getZoomFactor() > 0 ? getZoomFactor() : 1.0;
    // The canvas's own size, in canvas units like everything compared below.
    const double W = getWidth() / zoom, H = getHeight() / zoom;
    // Taken before anything moves: (x0, y0) is the canvas point at the view's top left corner, and
    // the end of this method scrolls back to it.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    visibleCanvasRect(x0, y0, x1, y1);

    t_rect span{0, 0, 0, 0};
    if (patcher)
        jpatcher_boxspan(patcher, view, 0, nullptr, &span);
    const double sx = span.x, sy = span.y, sw = span.width, sh = span.height;
    // The bounds take in the canvas origin, the canvas's own size and the boxes. With W 400 and
    // boxes from -50 to 250, left becomes -50 and right stays 400.
    double left = std::min(0.0, sx), top = std::min(0.0, sy);
    double right = std::max(W, sx + sw), bottom = std::max(H, sy + sh);

    t_rect minspan{};
    // The view's minimum span can only widen the bounds, never cut into what was found so far.
    if (view && object_attr_get_rect(view, sym<"minimumviewspan">(), &minspan) == KERNEL_ERR_NONE) {
        left = std::min(minspan.x, left);
        top = std::min(minspan.y, top);
        right = std::max(minspan.x + minspan.width, right);
        bottom = std::max(minspan.y + minspan.height, bottom);
    }
    // What is visible now stays inside the bounds. Otherwise deleting a far box would shrink the
    // content and make the view jump.
    right = std::max(x1, right);
    bottom = std::max(y1, bottom);

    if (zoom <= 1.0) {
        // Pixels throughout this step: spans scale by the zoom, the bar
        // thickness goes back to canvas units when it widens the bounds.
        const double t = viewport->getScrollBarThickness();
        const double vw = viewport->getWidth(), vh = viewport->getHeight();
        const bool hEnabled = viewport->isHorizontalScrollBarShown();
        const bool vEnabled = viewport->isVerticalScrollBarShown();
        // Works out which bars will appear. One bar takes t pixels from the other direction, which
        // may then need a bar too. That second test uses the boxes alone, because the bounds
        // already include the full canvas size and would always exceed the reduced room. If a
        // single bar remains, the bounds give up its thickness: 400 high with a 12 pixel bar at
        // zoom 1 becomes 388, so the bar does not cause a second one.
        bool hShown = false, vShown = false;
        if ((right - left) * zoom > vw && hEnabled) {
            hShown = true;
            if ((nearest(sy + sh) - nearest(std::min(0.0, sy))) * zoom > vh - t && vEnabled) {
                bottom += t / zoom;
                vShown = true;
            }
        } else if ((bottom - top) * zoom > vh && vEnabled) {
            vShown = true;
            if ((nearest(sx + sw) - nearest(std::min(0.0, sx))) * zoom > vw - t && hEnabled) {
                right += t / zoom;
                hShown = true;
            }
        }
        // Classic bars take room from the view (no overlay bars yet).
        if (hShown && !vShown)
            bottom -= t / zoom;
        else if (vShown && !hShown)
            right -= t / zoom;
    }

    int wl = 0, wt = 0, wr = 0, wb = 0;
    canvasToWorld(left, top, wl, wt);
    // The boxes are compared once more because the bar correction above may have pulled the edge
    // in over one of them.
    canvasToWorld(std::max(sx + sw, right), std::max(sy + sh, bottom), wr, wb);
    if (content->getWidth() != wr - wl || content->getHeight() != wb - wt)
        content->setBounds(0, 0, wr - wl, wb - wt);
    // Shifts the world so that canvas point (left, top) lies at the content's origin. If wl is
    // 9950, the world goes to x = -9950.
    world->setTopLeftPosition(-wl, -wt);

    // The same canvas point now has another content position, so it is converted again after the
    // shift. If left went from 0 to -50 at zoom 1, canvas x 0 moved from content x 0 to 50, and
    // the view must follow to 50.
    const auto keep = contentPositionOfCanvas(x0, y0);
    viewport->setViewPosition(keep.x, keep.y);
    viewport->constrainVisibleArea();

    updateWhetherCordsLayerIsBufferedToImage();
    // This run has done the work, so a request still waiting is dropped.
    if (boundsQelem)
        qelem_unset(boundsQelem);
}

void PatcherComponent::ZoomTo(double zoom)
{
    // Snaps values close to 1 to exactly 1, so 0.995 gives an unscaled canvas and repeated zoom
    // steps do not miss it by rounding.
    if (zoom > 0.99 && zoom < 1.01)
        zoom = 1.0;
    const double current = getZoomFactor();
    if (current > zoom - 0.001 && current < zoom + 0.001)
        return;
    // Written as a negation so that NaN is refused too: it fails every comparison and so gets past
    // both tests above.
    if (!(zoom > 0) || !std::isfinite(zoom))
        return;

    // (kx, ky) is the canvas point to centre after zooming: the middle of the selected boxes, or
    // else of the visible area. It has to be found before the zoom changes, while the view
    // position still fits the old scale.
    double kx = 0, ky = 0;
    const int vw = viewport ? viewport->getMaximumVisibleWidth() : 0;
    const int vh = viewport ? viewport->getMaximumVisibleHeight() : 0;
    long count = 0;
    t_atom *atoms = nullptr;
    if (boxselectcount() > 0 && getSelectedBoxes(&count, &atoms, 0, 0) == 0 && count > 0) {
        t_rect r{};
        jpatcher_boxspan(patcher, view, count, atoms, &r);
        kx = r.x + r.width / 2;
        ky = r.y + r.height / 2;
    } else if (viewport) {
        componentPositionToCanvas(content, nearest(viewport->getViewPositionX() + vw * 0.5),
                                  nearest(viewport->getViewPositionY() + vh * 0.5), kx, ky);
    }
    if (atoms)
        sysmem_freeptr(atoms);

    zoomController->ZoomTo(zoom);
    // The old pixel offset means another canvas position at the new zoom: 1000 pixels is 500 units
    // at zoom 2 but 2000 at 0.5. Since doUpdateBounds keeps the visible area inside the bounds,
    // leaving the offset would stretch the content for nothing.
    if (viewport)
        viewport->setViewPosition(0, 0);
    doUpdateBounds();
    if (viewport) {
        int px = 0, py = 0;
        // Only now are the content's size and the world's position final, so the pixel position of
        // the kept point is read here. Near an edge the clamp wins over exact centring.
        canvasToComponentPosition(content, kx, ky, px, py);
        viewport->setViewPosition(nearest(px - vw * 0.5), nearest(py - vh * 0.5));
        viewport->constrainVisibleArea();
    }
    invalidateAllBoxLayers();
    repaint();
}

void PatcherComponent::scrollViewportTo(t_pt *canvasPoint, bool animate)
{
    if (!canvasPoint || !viewport)
        return;
    const auto p = contentPositionOfCanvas(canvasPoint->x, canvasPoint->y);
    viewport->setViewPosition(p.x, p.y, animate ? (int)s_scrollanimatetime : 0);
    // Clamps the destination of an animated scroll, since the position getters report that while
    // the timer runs.
    viewport->constrainVisibleArea();
}

void PatcherComponent::scrollViewportToShow(t_rect *r, bool animate)
{
    if (!viewport || !r)
        return;
    // Brings the content up to date first, so that a box just moved or created outside the old
    // bounds can be scrolled to.
    doUpdateBounds();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    visibleCanvasRect(x0, y0, x1, y1);
    // Moves each axis by the least amount needed. With 0 to 400 visible and a rect from 450 to
    // 550, the view goes to 550 - 400 = 150; an axis that already shows the rect stays put.
    double nx = x0, ny = y0;
    if (r->x < x0)
        nx = r->x;
    else if (r->x + r->width > x1)
        nx = std::min(r->x, r->x + r->width - (x1 - x0)); // a rect wider than the view shows its left

    if (r->y < y0)
        ny = r->y;
    else if (r->y + r->height > y1)
        ny = std::min(r->y, r->y + r->height - (y1 - y0));
    const auto p = contentPositionOfCanvas(nx, ny);
    // If an animation is already heading for this position, the getters report it as reached, and
    // the scroll is not restarted.
    if (p.x != viewport->getViewPositionX() || p.y != viewport->getViewPositionY())
        viewport->setViewPosition(p.x, p.y, animate ? (int)s_scrollanimatetime : 0);
    viewport->constrainVisibleArea();
}

void PatcherComponent::scrollSelectedObjectsIntoView(bool animate)
{
    if (boxselectcount() <= 0)
        return;
    long count = 0;
    t_atom *atoms = nullptr;
    if (getSelectedBoxes(&count, &atoms, 0, 0) == 0 && count > 0) {
        t_rect r{};
        jpatcher_boxspan(patcher, view, count, atoms, &r);
        scrollViewportToShow(&r, animate);
    }
    if (atoms)
        sysmem_freeptr(atoms);
}

// ---- display ----

void PatcherComponent::fadeInComponent(juce::Component *c, int milliseconds)
{
    if (!c || c->isVisible())
        return;
    if (milliseconds > 0) {
        zoomController->getAnimator().fadeIn(c, milliseconds);
    } else {
        // An earlier fade out left it at alpha 0, or is still running and
        // would hide it when it ends.
        zoomController->getAnimator().cancelAnimation(c, false);
        c->setAlpha(1.0f);
        c->setVisible(true);
    }
}

void PatcherComponent::fadeOutComponent(juce::Component *c, int milliseconds)
{
    if (!c)
        return;
    // A component that is already hidden, or a time of 0 or less, needs no animation.
    if (milliseconds > 0 && c->isVisible())
        zoomController->getAnimator().fadeOut(c, milliseconds);
    else
        c->setVisible(false);
}

void PatcherComponent::updateBackgroundClicks()
{
    // The layer itself never takes clicks; this switches its boxes. They are refused only when the
    // canvas is unlocked and the patcher's background is locked, so that editing clicks pass
    // through them.
    if (backgroundLayer)
        backgroundLayer->setInterceptsMouseClicks(false, getLocked() || !(patcher && jpatcher_get_bglocked(patcher)));
}

void PatcherComponent::setPatcherDisabled(bool disabled)
{
    // The old screen goes first, so repeated calls with true leave one screen and not a stack.
    // Deleting a component also removes it from its parent.
    delete disableScreen;
    disableScreen = nullptr;
    if (disabled) {
        disableScreen = new PatcherComponentDisableScreen(this);
        addAndMakeVisible(disableScreen);
    }
}

void PatcherComponent::showTarget(int x, int y)
{
    hideTarget();
    paletteTarget = new PaletteTargetComponent(this, x, y);
    overlayLayer->addAndMakeVisible(paletteTarget);
    paletteTarget->updateComponentBounds();
}

void PatcherComponent::hideTarget()
{
    delete paletteTarget;
    paletteTarget = nullptr;
}

void PatcherComponent::setRubberBand(bool shown, juce::Rectangle<int> band)
{
    if (content && world) {
        // The band is in world coordinates while the content does the repainting, hence the
        // offset. The old area is repainted before rubberBand is overwritten, or its outline would
        // stay on screen; the extra pixel on each side covers the line's edge.
        const auto offset = world->getPosition();
        if (rubberBandShown)
            content->repaint(rubberBand.expanded(1) + offset);
        if (shown)
            content->repaint(band.expanded(1) + offset);
    }
    rubberBandShown = shown;
    rubberBand = band;
}

void PatcherComponent::setDragAndDropActive(int active)
{
    const bool on = active != 0;
    // Repeated calls with the same state cost no repaint.
    if (on == dropHighlight)
        return;
    dropHighlight = on;
    if (content)
        content->repaint();
    repaint();
}

TingeComponent *PatcherComponent::tinge(t_rect *canvasRect, bool scroll, bool animate, bool temporary)
{
    if (!canvasRect)
        return nullptr;
    // These two report whether the bars are enabled, not whether they are visible now, so a view
    // with either bar switched off is not scrolled.
    if (scroll && viewport && viewport->isHorizontalScrollBarShown() && viewport->isVerticalScrollBarShown())
        scrollViewportToShow(canvasRect, animate);
    auto *t = new TingeComponent(canvasRect, this);
    // At most one lasting tinge exists per canvas, and a new one replaces it. A temporary one is
    // left out of currentTinge and does not disturb it.
    if (!temporary) {
        delete currentTinge; // its destructor clears currentTinge
        currentTinge = t;
    }
    t->show(temporary);
    return t;
}

void PatcherComponent::fadeTinge(void *t)
{
    // The pointer comes back from the view; a tinge that already faded away
    // is no longer among the overlay's children and is left alone.
    if (!t || !overlayLayer)
        return;
    // The cast only converts the pointer; nothing is read through it until it matches a living
    // child.
    for (auto *child : overlayLayer->getChildren())
        if (child == static_cast<juce::Component *>(static_cast<TingeComponent *>(t))) {
            static_cast<TingeComponent *>(t)->startFading();
            return;
        }
}

juce::Image PatcherComponent::createPatcherSnapshot(t_rect *r)
{
    // The selection is saved, cleared and put back at the end, so that its highlight does not show
    // in the picture.
    long bc = 0, lc = 0;
    t_atom *bv = nullptr, *lv = nullptr;
    getSelectedBoxes(&bc, &bv, 0, 0);
    getSelectedLines(&lc, &lv);
    boxSelection.deselectAll();
    lineSelection.deselectAll();

    juce::Rectangle<int> area = content->getLocalBounds();
    // A missing or empty rect means the whole content, including the parts scrolled out of view.
    if (r && r->width > 0 && r->height > 0) {
        const auto a = contentPositionOfCanvas(r->x, r->y);
        const auto b = contentPositionOfCanvas(r->x + r->width, r->y + r->height);
        area = juce::Rectangle<int>(a, b);
    }
    snapshotInProgress = true;
    const bool wasBuffered = linesLayer->isBuffered();
    // Turns off the layer's cached image so that the cords are drawn straight into the snapshot,
    // then restores it with a fresh cache.
    if (wasBuffered) {
        linesLayer->setBuffered(false);
        linesLayer->invalidateBufferedImage();
    }
    juce::Image image = content->createComponentSnapshot(area, true, 1.0f);
    if (wasBuffered) {
        linesLayer->setBuffered(true);
        linesLayer->invalidateBufferedImage();
    }
    snapshotInProgress = false;
    // The arrays are copies made for this call: they must be used to restore the selection before
    // they are freed below.
    setSelectedBoxes(bc, bv);
    setSelectedLines(lc, lv);
    if (bv)
        sysmem_freeptr(bv);
    if (lv)
        sysmem_freeptr(lv);
    return image;
}

juce::Colour PatcherComponent::getBoxSelectionColour() const
{
    const bool active = view && object_attr_getlong(view, sym<"active">()) != 0;
    return active ? s_box_activeselectioncolor : s_box_selectioncolor;
}

juce::Colour PatcherComponent::getAssistanceBackgroundColor() const
{
    return s_assistance_bgcolor;
}

juce::Colour PatcherComponent::getAssistanceTextColor() const
{
    return s_assistance_textcolor;
}

juce::Colour PatcherComponent::getCurrentBackgroundColour() const
{
    // White unless the patcher supplies a colour. The locked and editing states have separate
    // ones.
    t_jrgba c{1, 1, 1, 1};
    if (patcher) {
        if (getLocked())
            jpatcher_get_bgcolor(patcher, &c);
        else
            jpatcher_get_editing_bgcolor(patcher, &c);
    }
    return fromJrgba(c);
}

// ---- GUI library overrides ----

void PatcherComponent::resized()
{
    // The viewport gets its size first, because doUpdateBounds derives the scroll bars and the
    // visible area from it.
    if (viewport)
        viewport->setBounds(0, 0, getWidth(), getHeight());
    if (view)
        object_method(view, sym<"resizenotify">());
    doUpdateBounds();
}

void PatcherComponent::paint(juce::Graphics &g)
{
    kiv::ui::EventContextScope scope(this, eventContextPaint);
    // Keeps the grey out of the area the viewport paints itself, so those pixels are not filled
    // twice.
    if (viewport)
        g.excludeClipRegion(viewport->getBounds());
    g.fillAll(juce::Colours::lightgrey);
}

void PatcherComponent::paintOverChildren(juce::Graphics &) {}

void PatcherComponent::visibilityChanged()
{
    if (!isShowing()) {
        // Nothing is under the mouse on a hidden canvas: the listeners hear
        // the exit, so hover feedback does not outlive the showing.
        clearMouseNearState();
        freeCachedImages();
    }
}

void PatcherComponent::parentHierarchyChanged()
{
    // A parent being hidden or removed can take the canvas off screen without changing its own
    // visible flag, so the same check runs here.
    visibilityChanged();
}

void PatcherComponent::lookAndFeelChanged()
{
    if (view)
        object_method(view, sym<"updatelookandfeel">());
}

void PatcherComponent::grabKeyboardFocus()
{
    // A canvas not on screen yet (still being built) cannot take the focus;
    // showing it gives the focus again.
    if (!isShowing())
        return;
    if (content)
        content->grabKeyboardFocus();
    else
        juce::Component::grabKeyboardFocus();
}

void PatcherComponent::focusGained(FocusChangeType)
{
    // The canvas does not keep the focus itself: it passes it on to the content.
    kiv::ui::EventContextScope scope(this, eventContextWindow);
    if (content)
        content->grabKeyboardFocus();
}

void PatcherComponent::focusLost(FocusChangeType) {}

void PatcherComponent::focusOfChildComponentChanged(FocusChangeType) {}

bool PatcherComponent::keyPressed(const juce::KeyPress &)
{
    // Returning false lets the key go on to the parent component.
    return false;
}

bool PatcherComponent::keyStateChanged(bool)
{
    return false;
}

} // namespace kiv

extern "C" {
// These functions have the shape of attribute accessors. The object and attribute arguments are
// ignored because the values are static, and the setters only store the value without repainting
// any canvas.
t_atom_long patchercomponent_getboxselectioncolor(void *, void *, long *ac, t_atom **av)
{
    return kiv::getColourPref(kiv::PatcherComponent::s_box_selectioncolor, ac, av);
}
t_atom_long patchercomponent_setboxselectioncolor(void *, void *, long ac, t_atom *av)
{
    return kiv::setColourPref(kiv::PatcherComponent::s_box_selectioncolor, ac, av);
}
t_atom_long patchercomponent_getboxactiveselectioncolor(void *, void *, long *ac, t_atom **av)
{
    return kiv::getColourPref(kiv::PatcherComponent::s_box_activeselectioncolor, ac, av);
}
t_atom_long patchercomponent_setboxactiveselectioncolor(void *, void *, long ac, t_atom *av)
{
    return kiv::setColourPref(kiv::PatcherComponent::s_box_activeselectioncolor, ac, av);
}
t_atom_long patchercomponent_getassistancebgcolor(void *, void *, long *ac, t_atom **av)
{
    return kiv::getColourPref(kiv::PatcherComponent::s_assistance_bgcolor, ac, av);
}
t_atom_long patchercomponent_setassistancebgcolor(void *, void *, long ac, t_atom *av)
{
    return kiv::setColourPref(kiv::PatcherComponent::s_assistance_bgcolor, ac, av);
}
t_atom_long patchercomponent_getassistancetextcolor(void *, void *, long *ac, t_atom **av)
{
    return kiv::getColourPref(kiv::PatcherComponent::s_assistance_textcolor, ac, av);
}
t_atom_long patchercomponent_setassistancetextcolor(void *, void *, long ac, t_atom *av)
{
    return kiv::setColourPref(kiv::PatcherComponent::s_assistance_textcolor, ac, av);
}
t_atom_long patchercomponent_getboxfadetime(void *, void *, long *ac, t_atom **av)
{
    return kiv::getLongPref(kiv::PatcherComponent::s_boxfadetime, ac, av);
}
t_atom_long patchercomponent_setboxfadetime(void *, void *, long ac, t_atom *av)
{
    return kiv::setLongPref(kiv::PatcherComponent::s_boxfadetime, ac, av);
}
t_atom_long patchercomponent_getscrollanimatetime(void *, void *, long *ac, t_atom **av)
{
    return kiv::getLongPref(kiv::PatcherComponent::s_scrollanimatetime, ac, av);
}
t_atom_long patchercomponent_setscrollanimatetime(void *, void *, long ac, t_atom *av)
{
    // Stored without a range check: 0 or a negative time makes animated scrolls jump at once, as
    // setViewPosition treats it as no animation.
    return kiv::setLongPref(kiv::PatcherComponent::s_scrollanimatetime, ac, av);
}
} // extern "C"
