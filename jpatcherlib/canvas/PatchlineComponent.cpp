/*
 * Puts one patch cord on the canvas and keeps its badge, message bubble and sliding dot in step
 * with it. The cord object supplies bounds, path, hit testing and drawing through messages; the
 * component converts coordinates and lends a drawing context. When the cord changes,
 * notify_linechanged places the component and badge at once, then sends a change message on which
 * badge and dot recompute themselves. The badge also measures how far along the path it sits, and
 * the dot uses that distance as its stopping point. Badge, bubble and dot hold plain pointers to
 * the cord component, so they have to go before it does.
 */
#include "jpatcherlib/canvas/PatchlineComponent.h"

#include <cmath>
#include <cstdio>

#include "kiv/jclue.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinepaint.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Reads the object as the cord structure without any check, so callers must have ruled out null
// first.
t_jpatchline *record(t_object *cord) { return reinterpret_cast<t_jpatchline *>(cord); }

bool cordDisabled(t_object *cord) { return cord && record(cord)->disabled; }

bool tracing() { return g_kiv_trace != 0; }

} // namespace

const juce::Identifier PatchlineComponent::PROP_PATCHLINECOMPONENT("PatchlineComponent");

// ---- PatchlineComponent ----

PatchlineComponent::PatchlineComponent(PatcherComponent *canvas, t_object *cord)
    : SelectableComponent(canvas->getZoomController()), canvas_(canvas), cord_(cord)
{
    getProperties().set(PROP_PATCHLINECOMPONENT, 1);
    getProperties().set(PROP_SELECTED, 0);
    // Takes the cord out of JUCE's own mouse dispatch; a cord is found through the three-argument
    // hitTest, which follows its line and not its bounding box.
    setInterceptsMouseClicks(false, false);
    // A cord that is already disabled or watched when its component is made gets its badge here,
    // provided the layer exists.
    updateBadge();
}

PatchlineComponent::~PatchlineComponent()
{
    // A component keeps only a plain pointer to its effect, so it is detached before the effect
    // objects are destroyed.
    setComponentEffect(nullptr);
    shadow_.reset();
    glow_.reset();
    // Badge and dot unregister from this broadcaster in their destructors, so they are deleted
    // while it still exists. The safe pointers give null for one that is already gone, such as a
    // dot that finished its slide, and deleting null does nothing.
    delete badge_.getComponent();
    delete watchpointDisplay_.getComponent();
    delete animation_.getComponent();
    repaint();
}

t_symbol *PatchlineComponent::getType()
{
    static t_symbol *const s = gensym("patchline");
    return s;
}

PatchlineBadgeComponent *PatchlineComponent::getBadge() const { return badge_.getComponent(); }

WatchpointDisplayComponent *PatchlineComponent::getWatchpointDisplay() const
{
    return watchpointDisplay_.getComponent();
}

PatchlineMessageAnimation *PatchlineComponent::getMessageAnimation() const { return animation_.getComponent(); }

void PatchlineComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    static t_symbol *const s = gensym("getbounds");
    // Stays all zero without a cord, which gives the component empty bounds.
    t_rect r{0, 0, 0, 0};
    if (cord_)
        object_method(cord_, s, &r);
    x = r.x, y = r.y, width = r.width, height = r.height;
}

void PatchlineComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    static t_symbol *const s_paint = gensym("paint");
    t_object *view = canvas_->getView();
    if (!cord_ || !view)
        return;
    auto *zc = getZoomController();
    // Drawing under t is then in canvas coordinates.
    const auto origin = getLocalPoint(zc->getWorldComponent(),
                                      juce::Point<int>(zc->getWorldOriginX(), zc->getWorldOriginY()));
    g.setOrigin(origin);
    double x = 0, y = 0, w = 0, h = 0;
    getBoundsCanvasRelative(x, y, w, h);
    t_jgraphics *jg = jgraphics_create_internal(g, t, w, h);
    if (!jg)
        return;
    // The view carries the context only for the length of the paint call. It is taken back before
    // the context is destroyed, so that the view is not left with a dangling pointer.
    patcherview_set_jgraphics(view, jg);
    // The selected and hover states travel as integers widened to pointer size, the form in which
    // the message passes its arguments.
    object_method(cord_, s_paint, view, (void *)(t_atom_long)(isSelected() ? 1 : 0),
                  (void *)(t_atom_long)(mouseOver_ ? 1 : 0));
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
}

bool PatchlineComponent::hitTest(int x, int y, int *segment)
{
    // Single precision, halves to even, as the square has always been sized.
    const float scaled = (float)getZoomController()->getZoomFactor() * 3.0f;
    // At zoom 1 the side is 3, at zoom 1.5 it is 4 (4.5 goes to the even neighbour), and at zoom
    // 0.1 it rounds to 0 and is raised to 1, so there is still a square to test.
    int side = (int)std::nearbyint(scaled);
    if (side < 1)
        side = 1;
    // Adding the component's position turns local coordinates into the parent's, as intersects
    // expects. With side 3 the offset is 1, so the square covers x-1 to x+1.
    const juce::Rectangle<int> square(x + getX() - side / 2, y + getY() - side / 2, side, side);
    return intersects(square, segment);
}

// Goes from cheap to exact: a rectangle that misses the bounds fails, one that encloses them
// succeeds, and only the cases between are put to the cord object.
bool PatchlineComponent::intersects(const juce::Rectangle<int> &r, int *segment)
{
    static t_symbol *const s_hittest = gensym("hittest");
    const auto bounds = getBounds();
    if (!r.intersects(bounds))
        return false;
    // No particular segment is hit here, so *segment keeps the caller's value even though the
    // result is true.
    if (r.contains(bounds))
        return true;
    if (!cord_)
        return false;
    auto *zc = getZoomController();
    juce::Component *parent = getParentComponent() ? getParentComponent() : zc->getWorldComponent();
    // Both corners are converted and the size is taken as their difference, so the width and
    // height come out in canvas units at any zoom.
    double l = 0, t = 0, rr = 0, b = 0;
    zc->componentPositionToCanvas(parent, r.getX(), r.getY(), l, t);
    zc->componentPositionToCanvas(parent, r.getRight(), r.getBottom(), rr, b);
    t_atom av[4];
    atom_setfloat(av, l);
    atom_setfloat(av + 1, t);
    atom_setfloat(av + 2, rr - l);
    atom_setfloat(av + 3, b - t);
    t_atom rv;
    // Preset to -1, the value for no hit, so a cord that leaves the result untouched counts as
    // missed. 0 is a real hit on segment 0.
    atom_setlong(&rv, -1);
    if (object_method_typed(cord_, s_hittest, 4, av, &rv) != KERNEL_ERR_NONE)
        return false;
    const long hit = (long)atom_getlong(&rv);
    if (segment && hit != -1)
        *segment = (int)hit;
    return hit != -1;
}

void PatchlineComponent::getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2)
{
    static t_symbol *const s_allpoints = gensym("allpoints");
    x1 = y1 = x2 = y2 = 0;
    if (!cord_)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(cord_, s_allpoints, &ac, &av) != KERNEL_ERR_NONE || !av) {
        sysmem_freeptr(av);
        return;
    }
    double best = 0;
    // The list holds x, y pairs, and a step of 2 makes neighbouring segments share a point. Three
    // points give 6 atoms, so i takes 0 and 2 and then stops, which is two segments.
    for (long i = 0; i + 3 < ac; i += 2) {
        const double ax = atom_getfloat(av + i), ay = atom_getfloat(av + i + 1);
        const double bx = atom_getfloat(av + i + 2), by = atom_getfloat(av + i + 3);
        // Squared lengths are enough for comparing. Because best starts at 0 and the test is
        // strict, a segment of zero length is not picked.
        const double d = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
        if (d > best) {
            best = d;
            x1 = ax, y1 = ay, x2 = bx, y2 = by;
        }
    }
    sysmem_freeptr(av);
}

void PatchlineComponent::setMouseIsOver(bool over)
{
    // A component has one effect slot, so the hover shadow takes the place of a glow, and leaving
    // clears whichever of them is set.
    if (over)
        shadow();
    else
        setComponentEffect(nullptr);
    mouseOver_ = over;
    updateBadge();
}

void PatchlineComponent::shadow()
{
    if (!shadow_)
        shadow_ = std::make_unique<kiv::BoundedDropShadowEffect>();
    shadow_->setShadowProperties(juce::DropShadow(juce::Colours::black, 3, {0, 0}));
    setComponentEffect(shadow_.get());
}

// Only detaches the effect; the shadow object is kept for the next hover.
void PatchlineComponent::noShadow() { setComponentEffect(nullptr); }

void PatchlineComponent::glowColour(juce::Colour colour)
{
    if (!glow_)
        glow_ = std::make_unique<juce::GlowEffect>();
    glow_->setGlowProperties(5.0f, colour);
    if (getComponentEffect() != glow_.get())
        setComponentEffect(glow_.get());
}

void PatchlineComponent::glow() { glowColour(juce::Colours::limegreen); }

void PatchlineComponent::glowMeter(double x)
{
    // Runs from hue 0.25 (green) at 0 down to 0 (red) at 1 or -1; 0.5 gives 0.125, an orange.
    // Values outside that range, and NaN, which fails both comparisons, give 0.75 (violet).
    const double hue = (x >= -1.0 && x <= 1.0) ? (1.0 - std::fabs(x)) * 0.25 : 0.75;
    glowColour(juce::Colour::fromHSV((float)hue, 1.0f, 0.82f, 1.0f));
    // With the glow already installed, glowColour changes just its properties, so the new hue
    // needs an explicit repaint.
    repaint();
}

void PatchlineComponent::noGlow() { setComponentEffect(shadow_.get()); }

// Can be called at any time: it creates, refreshes or deletes the badge to suit the cord's present
// state. Without a layer nothing is made, and a later call tries again.
void PatchlineComponent::updateBadge()
{
    const bool wanted = cord_ && (jpatchline_get_wiretap(cord_) || cordDisabled(cord_));
    if (wanted) {
        if (!badge_) {
            juce::Component *layer = canvas_->getPatchingOnlyLayer();
            if (!layer)
                return;
            auto *b = new PatchlineBadgeComponent(this);
            badge_ = b;
            layer->addAndMakeVisible(b);
        }
        badge_->updateComponentBounds();
        badge_->repaint();
    } else if (badge_) {
        delete badge_.getComponent();
        badge_ = nullptr;
    }
}

// The change message is delivered later, from the message loop. By then updateBadge has already
// moved an existing badge, so the dot's listener reads the badge's new path position.
void PatchlineComponent::notify_linechanged()
{
    updateComponentBounds();
    repaint();
    updateBadge();
    sendChangeMessage();
}

void PatchlineComponent::updatePulsation()
{
    if (!cord_)
        return;
    // While the flag is set, each call starts the slide to the stopping point afresh. Once it is
    // clear, a remaining dot is sent on to the end, where it deletes itself and so empties
    // animation_.
    if (record(cord_)->pulsate) {
        if (!animation_) {
            juce::Component *layer = canvas_->getPatchingOnlyLayer();
            if (!layer)
                return;
            auto *a = new PatchlineMessageAnimation(this, badge_.getComponent());
            animation_ = a;
            layer->addAndMakeVisible(a);
        }
        animation_->triggerBreakpointAnimation();
    } else if (animation_) {
        animation_->triggerContinueAnimation();
    }
}

void PatchlineComponent::watchpointGotMessage()
{
    if (!badge_)
        return;
    badge_->repaint();
    // Made on the first message and reused for later ones.
    if (!watchpointDisplay_)
        watchpointDisplay_ = new WatchpointDisplayComponent(this);
    watchpointDisplay_->show();
}

// ---- PatchlineBadgeComponent ----

const juce::Colour PatchlineBadgeComponent::monitorColour(234, 161, 88);
const juce::Colour PatchlineBadgeComponent::breakColour(221, 70, 82);
const juce::Colour PatchlineBadgeComponent::disabledColour(204, 219, 204);

PatchlineBadgeComponent::PatchlineBadgeComponent(PatchlineComponent *cord)
    : ZoomableComponent(cord->getZoomController()), cord_(cord)
{
    shadow_.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow_);
    setInterceptsMouseClicks(false, false);
    cord_->addChangeListener(this);
}

PatchlineBadgeComponent::~PatchlineBadgeComponent()
{
    setComponentEffect(nullptr);
    cord_->removeChangeListener(this);
}

// Besides the bounds, this stores the badge's distance along the path, so pathPosition_ is only as
// fresh as the last bounds update. A segment from (0, 0) to (0, 100) has its middle at (0, 50),
// which gives x -8, y 42 and a size of 18.
void PatchlineBadgeComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    static t_symbol *const s_getpath = gensym("getpath");
    double x1, y1, x2, y2;
    cord_->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
    const double cx = (x1 + x2) * 0.5, cy = (y1 + y2) * 0.5;
    x = cx - diameter_ / 2;
    y = cy - diameter_ / 2;
    width = height = diameter_ + 2;
    if (t_object *cord = cord_->getObject()) {
        if (auto *path = static_cast<t_jpath *>(object_method(cord, s_getpath))) {
            double nx = 0, ny = 0;
            pathPosition_ = (float)jgraphics_path_getnearestpoint(path, cx, cy, &nx, &ny);
        }
    }
}

void PatchlineBadgeComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    t_object *cord = cord_->getObject();
    if (!cord)
        return;
    PatcherComponent *canvas = cord_->getCanvas();
    const bool locked = canvas->getLocked();
    const bool disabled = cordDisabled(cord);
    if (jpatchline_get_hidden(cord) && locked)
        return;
    // In a locked view the badge is drawn only while tracing or on a disabled cord; in an unlocked
    // view it is drawn regardless.
    if (!(tracing() || !locked || disabled))
        return;
    const float opacity = tracing() ? 1.0f : 0.4f;

    t_object *tap = jpatchline_get_wiretap(cord);
    juce::String text;
    long flags = 0;
    if (disabled) {
        text = "x";
    } else if (tap) {
        // An id of -1 means there is no number to show, and the disc stays blank.
        const long id = (long)wiretap_get_id(tap);
        if (id != -1)
            text = juce::String(id);
        flags = (long)wiretap_get_flags(tap);
    }

    const float d = diameter_;
    const auto disc = juce::Rectangle<float>(0, 0, d, d).transformedBy(t);
    // Bit 1 selects the monitor colour and bit 2 the break colour. With both set, a break disc of
    // 60% of the diameter sits inside the monitor disc: 9.6 wide, inset by 3.2, for a diameter of
    // 16.
    if (flags == 3 && !disabled) {
        g.setColour(monitorColour.withMultipliedAlpha(opacity));
        g.fillEllipse(disc);
        g.setColour(breakColour.withMultipliedAlpha(opacity));
        g.fillEllipse(juce::Rectangle<float>(0.2f * d, 0.2f * d, 0.6f * d, 0.6f * d).transformedBy(t));
    } else {
        // Despite its name, this colour is left for a watchpoint with neither bit set; a disabled
        // cord takes the break colour.
        juce::Colour c = disabledColour;
        if ((flags & 2) || disabled)
            c = breakColour;
        else if (flags & 1)
            c = monitorColour;
        g.setColour(c.withMultipliedAlpha(opacity));
        g.fillEllipse(disc);
    }
    if (text.isEmpty())
        return;
    juce::Font font("Arial", text.length() <= 1 ? 14.0f : 12.0f, juce::Font::bold);
    const juce::Colour ink = (flags != 0 || disabled) ? juce::Colours::white : juce::Colours::darkgrey;
    juce::GlyphArrangement glyphs;
    // The text is laid out in unscaled badge units; the transform at drawing time then scales it
    // together with the disc.
    glyphs.addFittedText(font, text, 0, 0, d, d, juce::Justification::centred, 1);
    g.setColour(ink.withMultipliedAlpha(opacity));
    glyphs.draw(g, t);
}

void PatchlineBadgeComponent::changeListenerCallback(juce::ChangeBroadcaster *) { updateComponentBounds(); }

void PatchlineBadgeComponent::mouseEnter(const juce::MouseEvent &)
{
    PatcherComponent *canvas = cord_->getCanvas();
    if (!canvas->getLocked() && canvas->lineselectcount() <= 1)
        cord_->setMouseIsOver(true);
}

void PatchlineBadgeComponent::mouseExit(const juce::MouseEvent &)
{
    // The pointer may have moved from the badge onto its own cord, in which case the hover state
    // has to stay.
    if (cord_->getCanvas()->getMouseNearComponent() != cord_)
        cord_->setMouseIsOver(false);
    jclue_clear();
}

// The cord's context menu that follows belongs to the canvas's unlocked
// editing; here the cord becomes the only selected one.
void PatchlineBadgeComponent::mouseDown(const juce::MouseEvent &)
{
    PatcherComponent *canvas = cord_->getCanvas();
    if (!canvas->getLocked() && canvas->lineselectcount() <= 1)
        canvas->getLineSelection().selectOnly(cord_);
}

// ---- PatchlineMessageAnimation ----

static juce::uint32 millisecondCounter() { return juce::Time::getMillisecondCounter(); }
juce::uint32 (*PatchlineMessageAnimation::clock)() = millisecondCounter;

PatchlineMessageAnimation::PatchlineMessageAnimation(PatchlineComponent *cord, PatchlineBadgeComponent *badge)
    : ZoomableComponent(cord->getZoomController()), cord_(cord), badge_(badge)
{
    cord_->addChangeListener(this);
}

PatchlineMessageAnimation::~PatchlineMessageAnimation()
{
    stopTimer();
    cord_->removeChangeListener(this);
}

// A distance along the path. The fallback reads path_, so updatePath has to run first.
float PatchlineMessageAnimation::target() const
{
    if (auto *b = badge_.getComponent())
        return b->getPathPosition();
    return path_.getLength() * 0.5f;
}

void PatchlineMessageAnimation::updatePath()
{
    static t_symbol *const s_getpath = gensym("getpath");
    path_.clear();
    // The path is copied, so the dot slides along its own version until the next update. Without a
    // cord it stays empty, with length 0.
    if (t_object *cord = cord_->getObject())
        if (auto *p = static_cast<t_jpath *>(object_method(cord, s_getpath)))
            path_ = *juce_path(p);
}

void PatchlineMessageAnimation::triggerBreakpointAnimation()
{
    updatePath();
    start_ = 0;
    end_ = target();
    startTime_ = clock();
    current_ = start_;
    stopping_ = true;
    resting_ = false;
    startTimer((int)frameInterval_);
}

void PatchlineMessageAnimation::triggerContinueAnimation()
{
    updatePath();
    // Starts from the stopping point and not from current_, so a dot caught in mid-slide jumps
    // there first.
    start_ = target();
    end_ = path_.getLength();
    startTime_ = clock();
    current_ = start_;
    stopping_ = false;
    resting_ = false;
    startTimer((int)frameInterval_);
}

// One timer serves two purposes: 20 ms frames during a slide and a single 500 ms wait at the
// stopping point. The tick that ends the wait goes back to the start and restores the frame
// interval.
void PatchlineMessageAnimation::timerCallback()
{
    const juce::uint32 t = clock();
    juce::uint32 elapsed;
    if (resting_) {
        current_ = start_;
        startTime_ = t;
        resting_ = false;
        startTimer((int)frameInterval_);
        elapsed = 0;
    } else {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
        // 0x10 gives 32.
        elapsed = t - startTime_;
    }
    if (elapsed < slideDuration_) {
        // Linear in time: from 0 to 100, 50 ms into the 250 ms slide puts the dot at 20.
        current_ = start_ + (end_ - start_) * (float)elapsed / (float)slideDuration_;
        updateComponentBounds();
    } else if (stopping_) {
        resting_ = true;
        current_ = end_;
        startTimer((int)pulsePause_);
        updateComponentBounds();
    } else {
        // Must remain the last thing done here, since no member may be touched afterwards. The
        // destructor stops the timer and unregisters from the cord.
        delete this;
    }
}

void PatchlineMessageAnimation::changeListenerCallback(juce::ChangeBroadcaster *)
{
    updatePath();
    // Only the end of the slide follows the reshaped cord; start time and start distance stay, so
    // a running slide keeps its timing. A resting dot has no frames to move it and is placed
    // directly.
    if (stopping_) {
        end_ = target();
        if (resting_) {
            current_ = end_;
            updateComponentBounds();
        }
    } else {
        end_ = path_.getLength();
    }
}

void PatchlineMessageAnimation::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    const auto p = path_.getPointAlongPath(current_);
    x = p.x - dotSize_ / 2;
    y = p.y - dotSize_ / 2;
    width = height = dotSize_ + 2;
}

void PatchlineMessageAnimation::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    g.setColour(juce::Colour(36, 145, 64).withAlpha(0.7f));
    juce::Path dot;
    // The circle is centred at (7, 7) in the dot's own units. The bounds begin 7 to the left of
    // and above the path point, so the centre falls exactly on the cord.
    dot.addEllipse(1, 1, dotSize_ - 2, dotSize_ - 2);
    g.fillPath(dot, t);
}

// ---- WatchpointDisplayComponent ----

WatchpointDisplayComponent::WatchpointDisplayComponent(PatchlineComponent *cord) : cord_(cord)
{
    setUseActivityIndicator(true);
    setInterceptsMouseClicks(true, true);
    setFadeTimes(0, 250);
    setMessageDuration(1500);
}

void WatchpointDisplayComponent::show()
{
    static t_symbol *const s_lastmessage = gensym("lastmessage");
    t_object *cord = cord_->getObject();
    t_object *tap = cord ? jpatchline_get_wiretap(cord) : nullptr;
    if (!tap)
        return;
    long ac = 0, size = 0;
    t_atom *av = nullptr;
    char *text = nullptr;
    // The text is made only from a non-empty atom list. Both buffers belong to this method: the
    // atoms are released once converted, the text on each way out.
    const bool got = object_attr_getvalueof(tap, s_lastmessage, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av &&
                     atom_gettext(ac, av, &size, &text, 0) == KERNEL_ERR_NONE;
    sysmem_freeptr(av);
    if (!got || !text) {
        sysmem_freeptr(text);
        return;
    }
    if (*text) {
        // The bubble becomes a desktop window the first time it has something to show, and only if
        // a display exists. It ignores key presses, so typing still goes to the window in use.
        if (!isOnDesktop() && juce::Desktop::getInstance().getDisplays().displays.size() > 0)
            addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        showAt(cord_->getBadge(), juce::String::fromUTF8(text));
    }
    sysmem_freeptr(text);
}

} // namespace kiv
