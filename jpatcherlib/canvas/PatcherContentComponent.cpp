/*
 * Gives the canvas its surface: it hands mouse and key events to the canvas and paints the
 * background under the boxes. Locked painting is one colour or nothing, while unlocked painting
 * can add a frame and a grid tiled from a cached image, rebuilt when its step, style or colour
 * changes. The world and layers delete their children, and the traverser picks the next focus from
 * attributes of the focused box. The tinge and the palette target run on timers, and the tinge
 * deletes itself once it has faded.
 */
#include "jpatcherlib/canvas/PatcherContentComponent.h"

#include <cmath>

#include "guilib-ext/EventContext.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace kiv {

using box::sym;

namespace {

// Whole pixels here take the nearest integer of v + 1.5e-8.
double nearestOf(double v)
{
    // Halves go up, so 2.5 gives 3 and -2.5 gives -2. The small extra lifts values that arithmetic
    // left just under a half: 2.49999999 also gives 3.
    return std::floor(v + 0.5 + 1.5e-8);
}

juce::Colour fromJrgba(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA((float)c.red, (float)c.green, (float)c.blue, (float)c.alpha);
}

bool sameJrgba(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// The editing background: the patcher's editing colour, white when it
// cannot be read.
juce::Colour editingColour(t_object *patcher)
{
    t_jrgba c{1, 1, 1, 1};
    if (!patcher || jpatcher_get_editing_bgcolor(patcher, &c) != KERNEL_ERR_NONE)
        return juce::Colours::white;
    return fromJrgba(c);
}

} // namespace

// ---- PatcherContentComponent ----

PatcherContentComponent::PatcherContentComponent(PatcherComponent *c) : canvas(c)
{
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
}

PatcherContentComponent::~PatcherContentComponent()
{
    // A JUCE component only detaches its children when it dies, so they are deleted here.
    deleteAllChildren();
}

void PatcherContentComponent::mouseMove(const juce::MouseEvent &e)
{
    // The scope lasts until the method returns, so the canvas does all its work for the event
    // inside it. The other mouse methods keep the same order.
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseMove(e);
}

void PatcherContentComponent::mouseEnter(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseEnter(e);
}

void PatcherContentComponent::mouseExit(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseExit(e);
}

void PatcherContentComponent::mouseDown(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseDown(e);
}

void PatcherContentComponent::mouseDrag(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseDrag(e);
}

void PatcherContentComponent::mouseUp(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseUp(e);
}

void PatcherContentComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    canvas->mouseDoubleClick(e);
}

std::unique_ptr<juce::ComponentTraverser> PatcherContentComponent::createKeyboardFocusTraverser()
{
    // A component that is no focus container passes this request to its parent, so a focused box
    // further down can end up with this traverser.
    return std::make_unique<PatcherKeyboardFocusTraverser>(canvas);
}

bool PatcherContentComponent::keyPressed(const juce::KeyPress &key)
{
    return canvas->keyPressedFromContentComponent(key);
}

bool PatcherContentComponent::keyStateChanged(bool isKeyDown)
{
    canvas->keyStateChangedFromContentComponent(isKeyDown);
    // The canvas is told, but the event is never claimed, so JUCE passes it on to the parents.
    // keyPressed differs: there the canvas's answer decides.
    return false;
}

void PatcherContentComponent::focusGained(FocusChangeType) {}

void PatcherContentComponent::focusLost(FocusChangeType) {}

void PatcherContentComponent::paint(juce::Graphics &g)
{
    kiv::ui::EventContextScope scope(this, eventContextPaint);
    if (canvas->getLocked())
        paintLocked(g);
    else
        paintUnlocked(g);
}

void PatcherContentComponent::paintLocked(juce::Graphics &g)
{
    t_object *patcher = canvas->getPatcher();
    // White stands in when there is no patcher.
    t_jrgba b{1, 1, 1, 1};
    if (patcher)
        jpatcher_get_bgcolor(patcher, &b);
    t_object *holder = nullptr;
    if (t_object *view = canvas->getView())
        object_method(view, sym<"getholder">(), &holder);
    // A window that paints the patcher background itself is left to do so,
    // unless a snapshot needs the colour in the image.
    if (!canvas->isSnapshotInProgress() && holder && object_method(holder, sym<"paintsbackground">())) {
        auto *assoc = (t_object *)object_method(holder, sym<"getassoc">());
        // Two cases leave the fill out: the holder has no associated object, or that object's
        // background equals the patcher's exactly. If its colour differs or cannot be read, the
        // patcher's own colour is painted over it.
        if (!assoc)
            return;
        t_jrgba other{};
        if (object_attr_getcolor(assoc, sym<"bgcolor">(), &other) == KERNEL_ERR_NONE && sameJrgba(other, b))
            return;
    }
    g.fillAll(fromJrgba(b));
}

void PatcherContentComponent::paintUnlocked(juce::Graphics &g)
{
    t_object *patcher = canvas->getPatcher();
    t_object *view = canvas->getView();
    const juce::Colour c = editingColour(patcher);
    int ox = 0, oy = 0;
    // Canvas point 0, 0 in this component's pixels. Both the frame and the grid are measured from
    // it.
    canvas->canvasToComponentPosition(this, 0, 0, ox, oy);

    const bool presenting = view && patcherview_get_presentation(view) != 0;
    const bool opensInPresentation = patcher && object_attr_getlong(patcher, sym<"openinpresentation">()) != 0;
    // The frame shows the size the patcher opens at, so it is drawn only in the mode it opens in.
    // A patcher that opens in presentation has no frame while it is being patched.
    const bool frame = presenting == opensInPresentation;
    int ex = 0, ey = 0;
    if (frame && patcher) {
        const double dw = object_attr_getfloat(patcher, sym<"devicewidth">());
        const double dh = object_attr_getfloat(patcher, sym<"deviceheight">());
        t_rect open{};
        if (object_attr_get_rect(patcher, sym<"openrect">(), &open) != KERNEL_ERR_NONE)
            open = t_rect{};
        // Each axis chooses for itself, the device size before the open size. A device width of
        // 320, no device height and an open size of 500 by 400 put the corner at canvas point 320,
        // 400.
        if (dw != 0 || open.width > 0 || dh != 0 || open.height > 0)
            canvas->canvasToComponentPosition(this, dw != 0 ? dw : open.width, dh != 0 ? dh : open.height, ex, ey);
    }
    // Zero means that no corner was found, so the area reaches to the component's own edge on that
    // axis.
    if (ex == 0)
        ex = getWidth();
    if (ey == 0)
        ey = getHeight();
    const juce::Rectangle<int> r(ox, oy, ex - ox, ey - oy);

    if (frame) {
        // The part beyond the opening size gets a slightly different shade. Subtracting the area
        // first avoids painting it twice.
        juce::RectangleList<int> outside(getLocalBounds());
        outside.subtract(r);
        g.setColour(c.contrasting(0.05f));
        g.fillRectList(outside);
    }
    g.setColour(c);
    g.fillRect(r);

    if (auto *vp = canvas->getViewport()) {
        const juce::Rectangle<int> v(vp->getViewPositionX(), vp->getViewPositionY(), vp->getMaximumVisibleWidth(),
                                     vp->getMaximumVisibleHeight());
        // Must come before the step and the image are read, since it refreshes both and sets the
        // step to zero when there is no grid.
        makeGridBrushImageCurrent();
        if (gridStepX > 0 && gridStepY > 0 && gridBrush.isValid()) {
            // The part of a step by which the origin is off the grid. With the origin at 37 and a
            // step of 15, 37 / 15 leaves 0.4667, which is 7 pixels, so the tiles start 7 pixels
            // in.
            const double fx = std::fmod(ox / gridStepX, 1.0), fy = std::fmod(oy / gridStepY, 1.0);
            // Each tile is off the true grid by the drift, and the error grows with every tile
            // left of the view. The whole-number division counts those tiles: with a drift of 0.4,
            // tiles 100 wide and a view starting at 250, it is 2 * 0.4 = 0.8, so the pattern moves
            // 1 pixel left.
            const double tx = nearestOf(fx * gridStepX) - nearestOf(brushDriftX * (v.getX() / gridBrush.getWidth()));
            const double ty =
                nearestOf(fy * gridStepY) - nearestOf(brushDriftY * (v.getY() / gridBrush.getHeight()));
            g.setFillType(juce::FillType(gridBrush, juce::AffineTransform::translation((float)tx, (float)ty)));
            g.setOpacity(1.0f);
            // Only the visible part is filled, which suits the drift correction, as that is worked
            // out for the view's left and top edges.
            g.fillRect(v);
        }
    }
    if (frame) {
        g.setColour(c.contrasting(0.7f));
        // Drawn last, so the grid does not cover it, and one pixel outside the area: 100 by 80 at
        // 10, 10 gets a line around 102 by 82 at 9, 9.
        g.drawRect(r.getX() - 1, r.getY() - 1, std::max(0, r.getWidth() + 2), std::max(0, r.getHeight() + 2), 1);
    }
}

void PatcherContentComponent::makeGridBrushImageCurrent()
{
    t_object *patcher = canvas->getPatcher();
    const juce::Colour c = editingColour(patcher);
    double gw = 0, gh = 0;
    if (patcher)
        jpatcher_get_gridsize(patcher, &gw, &gh);
    // A grid size of zero means no grid. The zero step tells paintUnlocked so, and also makes the
    // next real size rebuild the image.
    if (gw == 0 || gh == 0) {
        gridStepX = gridStepY = 0;
        return;
    }
    const double zoom = canvas->getZoomFactor();
    const double sx = gw * zoom, sy = gh * zoom;
    if (sx <= 0 || sy <= 0)
        return;
    t_object *view = canvas->getView();
    const bool lines = view && object_attr_getlong(view, sym<"grid">()) != 0;
    // Everything the image is drawn from is compared here. Anything new that affects its look must
    // join this test, or the old image stays in use.
    if (gridBrush.isValid() && sx == gridStepX && sy == gridStepY && lines == brushLines && c == brushColour)
        return;

    gridBrush = {};
    // Finds a tile size in whole pixels and the error this brings. Small steps are gathered so
    // that fewer tiles are needed: for a target of 100, a step of 7.3 gives 14 steps, 102.2
    // pixels, a width of 102 and a drift of -0.2. A step of 150.4 makes a tile of its own, 150
    // wide with a drift of -0.4.
    auto span = [](double step, int target, double &drift) {
        if (step < target) {
            const double n = nearestOf(target / step);
            const double width = nearestOf(n * step);
            drift = width - n * step;
            return (int)width;
        }
        const double width = nearestOf(step);
        drift = width - step;
        return (int)width;
    };
    // An image needs at least one pixel each way.
    const int w = std::max(1, span(sx, gridImageTargetWidth, brushDriftX));
    const int h = std::max(1, span(sy, gridImageTargetHeight, brushDriftY));
    gridStepX = sx;
    gridStepY = sy;
    brushLines = lines;
    brushColour = c;
    gridBrush = juce::Image(juce::Image::ARGB, w, h, true);

    juce::Graphics bg(gridBrush);
    if (lines) {
        bg.setColour(c.contrasting(0.1f));
        // The exact step is added and only the drawn position is rounded, so rounding errors do
        // not build up. The test leaves out the line that belongs to the next tile: at step 7.3
        // and width 102 the last line is at 95, and 102 is not drawn.
        for (double x = 0; nearestOf(x) < w; x += sx)
            bg.fillRect((int)nearestOf(x), 0, 1, h);
        for (double y = 0; nearestOf(y) < h; y += sy)
            bg.fillRect(0, (int)nearestOf(y), w, 1);
    } else {
        const juce::Colour dot = c.contrasting(0.2f);
        for (double y = 0; nearestOf(y) < h; y += sy)
            for (double x = 0; nearestOf(x) < w; x += sx)
                gridBrush.setPixelAt((int)nearestOf(x), (int)nearestOf(y), dot);
    }
}

void PatcherContentComponent::paintOverChildren(juce::Graphics &g)
{
    kiv::ui::EventContextScope scope(this, eventContextPaint);
    if (canvas->isRubberBandShown()) {
        // The band is in world coordinates, so the origin moves to the world for it. The saved
        // state puts the origin back before the drag border, which uses this component's
        // coordinates.
        juce::Graphics::ScopedSaveState save(g);
        if (auto *world = canvas->getWorldComponent())
            g.setOrigin(world->getPosition());
        const auto band = canvas->getRubberBand();
        g.setColour(juce::Colours::black);
        g.drawRect(band, 1);
        g.setColour(PatcherComponent::s_box_activeselectioncolor);
        g.fillRect(band);
    }
    if (canvas->isDragAndDropActive()) {
        // The content can be larger than its window, so with a viewport the border goes around the
        // part in view.
        juce::Rectangle<int> visible = getLocalBounds();
        if (auto *vp = canvas->getViewport())
            visible = vp->getViewArea();
        g.setColour(juce::Colours::mediumblue.withAlpha(0.25f));
        g.drawRect(visible, 6);
    }
}

// ---- world and layers ----

PatcherWorldComponent::PatcherWorldComponent() = default;

PatcherWorldComponent::~PatcherWorldComponent()
{
    deleteAllChildren();
}

PatcherLayerComponent::PatcherLayerComponent(PatcherComponent *c) : canvas(c)
{
    // The layer itself lets clicks through to what lies below, while its children can still take
    // them.
    setInterceptsMouseClicks(false, true);
}

PatcherLayerComponent::~PatcherLayerComponent()
{
    deleteAllChildren();
    if (buffered) {
        buffered = false;
        invalidateBufferedImage();
    }
}

void PatcherLayerComponent::invalidateBufferedImage()
{
    // The image and its recorded size are cleared together, so the size never describes an image
    // that is gone.
    if (cachedImage.isValid()) {
        cachedImage = {};
        cachedWidth = cachedHeight = 0;
    }
}

// ---- focus order ----

PatcherKeyboardFocusTraverser::PatcherKeyboardFocusTraverser(PatcherComponent *c) : canvas(c) {}

namespace {

// The component named by a box's "nextfocus" or "prevfocus" in a locked
// view, when it can take the focus.
juce::Component *focusTarget(PatcherComponent *canvas, juce::Component *current, t_symbol *attr)
{
    if (!canvas || !current || !canvas->getLocked())
        return nullptr;
    auto *sc = dynamic_cast<SelectableComponent *>(current);
    if (!sc || sc->getType() != sym<"box">())
        return nullptr;
    t_object *b = sc->getObject();
    if (!b)
        return nullptr;
    t_symbol *name = object_attr_getsym(b, attr);
    // An unset attribute counts as no target, and the callers then use their own fallback.
    if (!name || name == gensym(""))
        return nullptr;
    t_object *patcher = canvas->getPatcher();
    // The name is tried as a box's name first and as its id second, so a name wins when both would
    // match.
    t_object *target = patcher ? jpatcher_getnamedbox(patcher, name) : nullptr;
    if (!target && patcher)
        target = jpatcher_getboxfromid(patcher, name);
    SelectableComponent *tc = target ? canvas->selectableForBox(target) : nullptr;
    return tc && tc->getWantsKeyboardFocus() ? tc : nullptr;
}

} // namespace

juce::Component *PatcherKeyboardFocusTraverser::getNextComponent(juce::Component *current)
{
    if (auto *c = focusTarget(canvas, current, sym<"nextfocus">()))
        return c;
    // Without a named target, Tab gives the focus back to the content, not to a neighbouring box.
    return canvas ? canvas->getContentComponent() : nullptr;
}

juce::Component *PatcherKeyboardFocusTraverser::getPreviousComponent(juce::Component *current)
{
    if (auto *c = focusTarget(canvas, current, sym<"prevfocus">()))
        return c;
    // Shift-Tab without a target leaves the focus where it is. JUCE 7 would
    // pass a focus given to the canvas on to the content, so the current
    // component itself is the answer.
    return current;
}

juce::Component *PatcherKeyboardFocusTraverser::getDefaultComponent(juce::Component *)
{
    // No component is offered as the default.
    return nullptr;
}

// ---- disable screen ----

PatcherComponentDisableScreen::PatcherComponentDisableScreen(PatcherComponent *c) : canvas(c)
{
    // Lies over the canvas and takes its clicks, so nothing below can be pressed while it is
    // there.
    setInterceptsMouseClicks(true, true);
    setAlwaysOnTop(true);
    setBounds(0, 0, canvas->getWidth(), canvas->getHeight());
    canvas->addComponentListener(this);
}

PatcherComponentDisableScreen::~PatcherComponentDisableScreen()
{
    // The listener must come off before this object goes, and the canvas must still exist at that
    // point.
    canvas->removeComponentListener(this);
}

void PatcherComponentDisableScreen::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour((juce::uint8)245, (juce::uint8)245, (juce::uint8)245, 0.7f));
}

void PatcherComponentDisableScreen::componentMovedOrResized(juce::Component &c, bool, bool wasResized)
{
    // The screen starts at 0, 0 in any case, so a mere move of the canvas needs nothing.
    if (wasResized)
        setBounds(0, 0, c.getWidth(), c.getHeight());
}

// ---- tinge ----

TingeComponent::TingeComponent(t_rect *r, PatcherComponent *c)
    : ZoomableComponent(c->getZoomController()), rx(r->x - 4), ry(r->y - 4), rw(r->width + 8), rh(r->height + 8),
      canvas(c)
{
    // The tinge reaches 4 canvas units past the rectangle on every side: 100 by 20 at 50, 50
    // becomes 108 by 28 at 46, 46.
    setInterceptsMouseClicks(false, false);
}

TingeComponent::~TingeComponent()
{
    stopTimer();
    // Tells the canvas however the tinge dies, including by its own timer, so it can drop its
    // pointer.
    canvas->tingeDeleted(this);
}

void TingeComponent::show(bool temporary)
{
    canvas->getOverlayLayer()->addAndMakeVisible(this);
    updateComponentBounds();
    alpha = 0.5;
    fading = false;
    // A tinge that is not temporary holds for one second and then fades by itself. A temporary one
    // has no timer and stays until startFading is called or it is deleted.
    if (!temporary)
        startTimer(1000);
}

void TingeComponent::startFading()
{
    fading = true;
    startTimer(100);
}

void TingeComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = rx;
    y = ry;
    width = rw;
    height = rh;
}

void TingeComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    // The last step can take alpha below zero, so it is clamped for the colour.
    g.setColour(juce::Colour((juce::uint8)183, (juce::uint8)255, (juce::uint8)83, (float)std::max(0.0, alpha)));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), (float)(9 * canvas->getZoomFactor()));
}

void TingeComponent::timerCallback()
{
    // The first tick after the one-second hold switches to ten ticks a second and already counts
    // as a fading step. From 0.5 in steps of 0.05 the fade lasts about a second.
    if (!fading) {
        fading = true;
        startTimer(100);
    }
    repaint();
    if (alpha <= 0) {
        // The tinge must have been made with new, and nothing may touch a member after this, hence
        // the return.
        delete this;
        return;
    }
    alpha -= 0.05;
}

// ---- palette target ----

PaletteTargetComponent::PaletteTargetComponent(PatcherComponent *c, int x, int y)
    : ZoomableComponent(c->getZoomController()), px(x), py(y)
{
    startTimer(200);
}

PaletteTargetComponent::~PaletteTargetComponent()
{
    stopTimer();
}

void PaletteTargetComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = px;
    y = py;
    width = size;
    height = size;
}

void PaletteTargetComponent::timerCallback()
{
    alpha += step;
    // The direction turns only after a limit is passed: 0.65 rises to 0.75, the step becomes
    // negative, and the next tick is back at 0.65. Below 0.3 it turns up again, so the target
    // pulses for as long as it exists.
    if (alpha > 0.7)
        step = -0.1;
    else if (alpha < 0.3)
        step = 0.1;
    repaint();
}

void PaletteTargetComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colours::red.withAlpha((float)alpha));
    // The line is 4 pixels thick and centred on its path, so an inset of 2 keeps it inside the
    // bounds.
    g.drawRoundedRectangle(2.0f, 2.0f, (float)(w - 4), (float)(h - 4), 6.0f, 4.0f);
    // A 6-pixel dot around the middle: at a width of 40 it runs from 17 to 23.
    g.fillRoundedRectangle((float)(w / 2 - 3), (float)(h / 2 - 3), 6.0f, 6.0f, 2.0f);
}

} // namespace kiv
