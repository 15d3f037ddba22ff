/*
 * Places and paints bubbles whose arrow points at a spot on the screen, and gives them text, fades
 * and a limited time on view. The base class asks for a content size, picks a side, builds the
 * outline and sets the bounds; painting then fills that outline and hands the inner area to the
 * content painter. Text must be laid out before placement, because the size comes from the layout.
 * The message bubble can follow a component through listener callbacks, and it fades by drawing a
 * snapshot at a changing alpha. The C functions hold a popup by a weak pointer and make a new one
 * when the old one is gone.
 */
#include "jpatcherlib/canvas/Bubble.h"

#include <algorithm>
#include <cmath>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/WindowPlacement.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

namespace kiv::canvas {


namespace {

// The windows under a screen area paint it again. The X server tells them
// it was uncovered, but the GUI library reads that news while it destroys
// a window and leaves it queued until some other event arrives.
void repaintWindowsUnder(juce::Rectangle<int> area)
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (juce::Component *c = desktop.getComponent(i); c && c->isShowing()) {
            // The screen area is put in the window's own coordinates and clipped to it. For a 200
            // by 200 window at (100, 100), the area (250, 250, 100, 100) becomes (150, 150, 50,
            // 50).
            const auto local = c->getLocalArea(nullptr, area).getIntersection(c->getLocalBounds());
            if (!local.isEmpty())
                c->repaint(local);
        }
}

// A rounded body with a triangular arrow whose base is centred at `along`
// (0 … 1) of the straight part of one side and whose point is the tip.
void addBubblePath(juce::Path &p, juce::Rectangle<float> b, float cs, juce::Point<float> tip, int side, float along,
                   float arrowWidth)
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    // Corners larger than half a side would overlap, so the radius is cut down first; the arrow
    // base below relies on the reduced value.
    cs = std::min({cs, w / 2, h / 2});
    const float cs2 = 2 * cs;
    const float pi = juce::MathConstants<float>::pi;
    // Gives the start and end of the arrow's base along a side. With length 100, radius 10, along
    // 0.5 and width 6 the centre is 50 and the base runs from 47 to 53. A straight part shorter
    // than the arrow narrows the base, and rounding below zero is held at zero.
    auto base = [&](float length) {
        const float half = std::min(arrowWidth, length - cs2) * 0.5f;
        const float centre = cs + (length - cs2) * along;
        return std::pair{centre - std::max(half, 0.0f), centre + std::max(half, 0.0f)};
    };
    // The outline runs clockwise from the top left corner, and the arrow is spliced into its side
    // on the way, so body and arrow form one closed figure.
    p.startNewSubPath(x + cs, y);
    if (side == MyBubbleComponent::kTop) {
        auto [a, c] = base(w);
        p.lineTo(x + a, y);
        p.lineTo(tip);
        p.lineTo(x + c, y);
    }
    p.lineTo(x + w - cs, y);
    p.addArc(x + w - cs2, y, cs2, cs2, 0, pi / 2);
    if (side == MyBubbleComponent::kRight) {
        auto [a, c] = base(h);
        p.lineTo(x + w, y + a);
        p.lineTo(tip);
        p.lineTo(x + w, y + c);
    }
    p.lineTo(x + w, y + h - cs);
    p.addArc(x + w - cs2, y + h - cs2, cs2, cs2, pi / 2, pi);
    if (side == MyBubbleComponent::kBottom) {
        auto [a, c] = base(w);
        // The bottom and left sides are walked towards smaller coordinates, so the far end of the
        // base comes first. The other order would make the outline cross itself.
        p.lineTo(x + c, y + h);
        p.lineTo(tip);
        p.lineTo(x + a, y + h);
    }
    p.lineTo(x + cs, y + h);
    p.addArc(x, y + h - cs2, cs2, cs2, pi, pi * 1.5f);
    if (side == MyBubbleComponent::kLeft) {
        auto [a, c] = base(h);
        p.lineTo(x, y + c);
        p.lineTo(tip);
        p.lineTo(x, y + a);
    }
    p.closeSubPath();
}

} // namespace

// ---------------------------------------------------------------- MyBubbleComponent

MyBubbleComponent::MyBubbleComponent()
    : outlineColour_(juce::LookAndFeel::getDefaultLookAndFeel()
                         .findColour(juce::TooltipWindow::textColourId)
                         .withAlpha(0.4f)),
      circleColour_(juce::Colours::red.withAlpha(0.3f))
{
    setAlwaysOnTop(true);
    // Mouse events pass through to what lies below. PopupComponent turns them back on.
    setInterceptsMouseClicks(false, false);
}

MyBubbleComponent::~MyBubbleComponent()
{
    // A bubble with a window of its own leaves nothing behind on the windows below.
    if (isOnDesktop()) {
        // The area is read while the window is still up. The repaint comes after removal, when
        // this bubble is no longer in the desktop's list of windows.
        const auto area = getScreenBounds();
        removeFromDesktop();
        repaintWindowsUnder(area);
    }
}

// The margins are totals for both sides: 20 horizontal on content 100 wide gives a body of 120.
// The extra height enlarges the outline but not the content area. New values take effect at the
// next setPosition.
void MyBubbleComponent::setMargins(int horizontal, int vertical, int extraHeight)
{
    hMargin_ = horizontal;
    vMargin_ = vertical;
    extraHeight_ = extraHeight;
}

// The circle is built around the tip at the next placement by point. Placement by target alone
// switches it off again.
void MyBubbleComponent::setUseCircle(bool use, double radius, double thickness, CircleConnectionPlace place,
                                     bool blue)
{
    useCircle_ = use;
    circleRadius_ = (float)radius;
    circleThickness_ = (float)thickness;
    circlePlace_ = place;
    circleColour_ = (blue ? juce::Colours::blue : juce::Colours::red).withAlpha(0.3f);
}

juce::Rectangle<int> MyBubbleComponent::workAreaFor(juce::Point<int> p)
{
    auto const &displays = juce::Desktop::getInstance().getDisplays();
    // With no display known, a huge area makes the side comparisons work without special cases. A
    // point outside the displays falls back to the primary one.
    if (displays.displays.isEmpty())
        return {-1000000, -1000000, 2000000, 2000000};
    if (auto const *d = displays.getDisplayForPoint(p))
        return d->userArea;
    return displays.getPrimaryDisplay() ? displays.getPrimaryDisplay()->userArea : juce::Rectangle<int>();
}

void MyBubbleComponent::sizeFromContent(int &width, int &height)
{
    int cw = 0, ch = 0;
    getContentSize(cw, ch);
    width = cw + hMargin_;
    height = ch + vMargin_;
    // The minimum applies to the whole width, margins included.
    if (minimumWidth_ > 0)
        width = std::max(width, minimumWidth_);
}

// The work area is that of the display under the target's centre. A distance goes negative where
// the target sticks out: a right edge at 1950 on an area ending at 1920 gives right = -30.
void MyBubbleComponent::getAvailableSpace(int &left, int &right, int &above, int &below,
                                          juce::Rectangle<int> const &target)
{
    const auto area = workAreaFor(target.getCentre());
    left = target.getX() - area.getX();
    right = area.getRight() - target.getRight();
    above = target.getY() - area.getY();
    below = area.getBottom() - target.getBottom();
}

// Puts the body on the roomiest side of the target, 6 pixels away. The side passed on names the
// body's edge that carries the arrow, so it is the opposite of where the body lies.
void MyBubbleComponent::setPosition(juce::Rectangle<int> const &target)
{
    useCircle_ = false;
    int width = 0, height = 0;
    sizeFromContent(width, height);
    const int bodyHeight = height + extraHeight_;
    int left = 0, right = 0, above = 0, below = 0;
    getAvailableSpace(left, right, above, below, target);
    int tipX, tipY, bodyLeft, bodyTop, side;
    // Left must beat the other three outright, so a tie with right goes on to the next test. For a
    // 100 by 20 target at (200, 500) on a 1920 by 1080 area the spaces are left 200, right 1620,
    // above 500, below 560: the body starts at x = 306 with its tip at (300, 510).
    if (left > right && left > above && left > below) {
        tipX = target.getX();
        tipY = target.getY() + target.getHeight() / 2;
        bodyLeft = target.getX() - width - 6;
        bodyTop = tipY - bodyHeight / 2;
        side = kRight;
    } else if (right > above && right > below) {
        tipX = target.getRight();
        tipY = target.getY() + target.getHeight() / 2;
        bodyLeft = target.getRight() + 6;
        bodyTop = tipY - bodyHeight / 2;
        side = kLeft;
    } else if (below < above) {
        tipX = target.getX() + target.getWidth() / 2;
        tipY = target.getY();
        bodyLeft = tipX - width / 2;
        bodyTop = target.getY() - bodyHeight - 6;
        side = kBottom;
    } else {
        tipX = target.getX() + target.getWidth() / 2;
        tipY = target.getBottom();
        bodyLeft = tipX - width / 2;
        bodyTop = tipY + 6;
        side = kTop;
    }
    updatePathAndBounds(tipX, tipY, {bodyLeft, bodyTop, width, height}, side);
}

// Here the tip is the given point, while the target only steers the body clear of itself. The body
// sits 75 pixels to the side of the point and 10 above or below the target, so the arrow usually
// slants.
void MyBubbleComponent::setPosition(int x, int y, juce::Rectangle<int> const &target)
{
    int width = 0, height = 0;
    sizeFromContent(width, height);
    const auto area = workAreaFor({x, y});
    int top;
    // Above is chosen when the point is higher than the target's middle and there is room, or when
    // the space below the point is too short. Otherwise the body goes below the target.
    if (target.getY() + target.getHeight() / 2 > y && target.getY() - 10 - height > area.getY())
        top = target.getY() - 10 - height;
    else if (y + height + 10 > area.getBottom())
        top = target.getY() - 10 - height;
    else
        top = target.getBottom() + 10;
    int left, side;
    // With x = 400, width 200 and an area starting at 0, the body fits on the left and starts at
    // 125. The right side is tried next, and left is also the last resort.
    if (x < target.getX() + target.getWidth() / 2 && area.getX() + width + 75 < x) {
        left = x - 75 - width;
        side = kRight;
    } else if (x + width + 75 <= area.getRight()) {
        left = x + 75;
        side = kLeft;
    } else {
        left = x - 75 - width;
        side = kRight;
    }
    updatePathAndBounds(x, y, {left, top, width, height}, side);
}

// Takes tip and body in the target's coordinates and leaves the paths and content_ relative to the
// bubble's own top left corner. Both placement methods end here.
void MyBubbleComponent::updatePathAndBounds(int tipX, int tipY, juce::Rectangle<int> const &body, int side)
{
    content_ = body;
    side_ = side;
    bubblePath_.clear();
    if (useCircle_) {
        circlePath_.clear();
        circlePath_.addEllipse((float)tipX - circleRadius_, (float)tipY - circleRadius_, circleRadius_ * 2,
                               circleRadius_ * 2);
    }
    addBubblePath(bubblePath_, body.withHeight(body.getHeight() + extraHeight_).toFloat(), cornerSize_,
                  {(float)tipX, (float)tipY}, side, 0.5f, 6.0f);
    auto bounds = bubblePath_.getBounds().getSmallestIntegerContainer();
    if (useCircle_)
        bounds = bounds.getUnion(circlePath_.getBounds().getSmallestIntegerContainer());
    // Half of a stroke lies outside its path, so the bounds grow by the rounded thickness on each
    // side. This happens with the circle off as well.
    const int grow = juce::roundToInt(circleThickness_);
    bounds = bounds.expanded(grow);
    bounds.setSize(std::max(bounds.getWidth(), 0), std::max(bounds.getHeight(), 0));
    // The paths and the content must move by the same amount. With tip (300, 510), body (306, 483,
    // 120, 54) and thickness 2 the bounds start at (298, 481), and the content lands at (8, 2).
    const auto shift = juce::AffineTransform::translation((float)-bounds.getX(), (float)-bounds.getY());
    bubblePath_.applyTransform(shift);
    circlePath_.applyTransform(shift);
    content_.translate(-bounds.getX(), -bounds.getY());
    setBounds(bounds);
    // A captured backdrop shows what lay under the former place, so it is taken again at the next
    // paint that needs it.
    backdropStale_ = true;
    repaint();
}

bool MyBubbleComponent::drawsBackdrop() const
{
    // The GUI library gives a bubble's window see-through pixels whatever
    // the display can show: without a compositing manager they show black.
    return isOnDesktop() && !kiv::ui::compositingManagerRuns();
}

// Builds the picture from this program's own windows. Pixels that none of them covers stay
// transparent in the image.
void MyBubbleComponent::captureBackdrop()
{
    backdropStale_ = false;
    const auto area = getScreenBounds();
    if (area.isEmpty()) {
        backdrop_ = {};
        return;
    }
    backdrop_ = juce::Image(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g(backdrop_);
    auto &desktop = juce::Desktop::getInstance();
    // The desktop lists its windows from back to front, so drawing in that order keeps the
    // stacking. The bubble skips itself, or its own paint would be called from within this
    // capture.
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        juce::Component *c = desktop.getComponent(i);
        if (!c || c == this || !c->isShowing())
            continue;
        const auto local = c->getLocalArea(nullptr, area).getIntersection(c->getLocalBounds());
        if (local.isEmpty())
            continue;
        const auto at = c->localPointToGlobal(local.getPosition()) - area.getPosition();
        g.drawImageAt(c->createComponentSnapshot(local, false, 1.0f), at.x, at.y);
    }
}

void MyBubbleComponent::paintBackdrop(juce::Graphics &g)
{
    if (!drawsBackdrop())
        return;
    // Captured only when needed: after a move, or when the size no longer matches.
    if (backdropStale_ || backdrop_.getWidth() != getWidth() || backdrop_.getHeight() != getHeight())
        captureBackdrop();
    if (backdrop_.isValid())
        g.drawImageAt(backdrop_, 0, 0);
}

void MyBubbleComponent::paint(juce::Graphics &g)
{
    if (paintingBackdrop_)
        paintBackdrop(g);
    if (showBubble_) {
        const auto pb = bubblePath_.getBounds();
        const float top = pb.getY(), h = std::max(pb.getHeight(), 1.0f);
        juce::ColourGradient grad(juce::Colour(151, 151, 151), 0, top, juce::Colour(18, 18, 18), 0,
                                  pb.getBottom(), false);
        // The colour stops are tied to the content area, not to the whole path, so an arrow above
        // or below the body does not shift the shading. With the path top at 2, the content at 8
        // and a path 60 high, the first stop is at 6 / 60 = 0.1.
        const auto ct = (float)content_.getY() - top, chh = (float)content_.getHeight();
        auto stop = [&](float at, juce::Colour c) { grad.addColour(juce::jlimit(0.0, 1.0, (double)(at / h)), c); };
        stop(ct, juce::Colour(151, 151, 151));
        stop(ct + 0.45f * chh, juce::Colour(92, 92, 92));
        stop(ct + 0.55f * chh, juce::Colour(56, 56, 56));
        stop(ct + chh, juce::Colour(18, 18, 18));
        g.setGradientFill(grad);
        g.fillPath(bubblePath_);
        g.setColour(outlineColour_);
        g.strokePath(bubblePath_, juce::PathStrokeType(1.33f));
    }
    if (useCircle_) {
        g.setColour(circleColour_);
        g.strokePath(circlePath_, juce::PathStrokeType(circleThickness_));
    }
    // Content comes after the circle so that it stays on top. It gets its own origin and clip,
    // which the saved state undoes afterwards.
    if (showBubble_) {
        juce::Graphics::ScopedSaveState save(g);
        g.setOrigin(content_.getPosition());
        g.reduceClipRegion(0, 0, content_.getWidth(), content_.getHeight());
        paintContent(g, content_.getWidth(), content_.getHeight());
    }
}

// ---------------------------------------------------------------- ActivityIndicator

void ActivityIndicator::flash()
{
    // The indicator is no component, so the owning bubble repaints for it. A flash while already
    // lit restarts the 175 ms.
    on_ = true;
    owner_.repaint();
    startTimer(175);
}

void ActivityIndicator::timerCallback()
{
    on_ = false;
    owner_.repaint();
}

void ActivityIndicator::paint(juce::Graphics &g, int height) const
{
    g.setColour(on_ ? juce::Colour(255, 230, 128) : juce::Colour(153, 153, 153));
    // The dot spans x = 4 to 11, the same 11 pixels that getContentSize adds and paintContent
    // skips.
    g.fillEllipse(4.0f, (float)height / 2 - 3.5f, 7.0f, 7.0f);
}

// ---------------------------------------------------------------- MyBubbleMessageComponent

MyBubbleMessageComponent::MyBubbleMessageComponent()
    : textColour_(PatcherComponent::s_assistance_textcolor)
{
    t_symbol *s = preferences_getsym("system_fontname");
    const juce::String name = s && s->name && *s->name ? juce::String::fromUTF8(s->name) : juce::String("Arial");
    font_ = juce::Font(name, 13.0f, juce::Font::bold);
}

MyBubbleMessageComponent::~MyBubbleMessageComponent()
{
    // The target would otherwise keep a listener that no longer exists.
    stopFollowing();
    stopTimer(kFadeTimer);
    stopTimer(kDurationTimer);
}

void MyBubbleMessageComponent::setUseActivityIndicator(bool use)
{
    if (use && !indicator_)
        indicator_ = std::make_unique<ActivityIndicator>(*this);
    else if (!use)
        indicator_.reset();
}

void MyBubbleMessageComponent::layoutText(juce::String const &text)
{
    juce::AttributedString as;
    as.append(text, font_, juce::Colours::transparentBlack);
    as.setJustification(juce::Justification::centredLeft);
    layout_.createLayoutWithBalancedLineLengths(as, 250.0f);
}

void MyBubbleMessageComponent::setText(juce::String const &text)
{
    // The bounds stay as they are until the next setPosition, which showAt for a component calls
    // right after this.
    layoutText(text);
    toFront(false);
    repaint();
    if (indicator_)
        indicator_->flash();
}

void MyBubbleMessageComponent::getContentSize(int &width, int &height)
{
    // Rounded up, since cutting the fraction off could clip the last pixel or wrap the size too
    // tight.
    width = (int)std::ceil(layout_.getWidth()) + (indicator_ ? 11 : 0);
    height = (int)std::ceil(layout_.getHeight());
}

void MyBubbleMessageComponent::paintContent(juce::Graphics &g, int w, int h)
{
    int x = 0;
    if (indicator_) {
        indicator_->paint(g, h);
        x = 11;
        w -= 11;
    }
    // The layout carries transparent text so that one layout serves any colour.
    const auto area = juce::Rectangle<float>((float)x, 0, (float)w, (float)h)
                          .withSizeKeepingCentre(layout_.getWidth(), layout_.getHeight());
    juce::TextLayout coloured = layout_;
    for (auto &line : coloured)
        for (auto *run : line.runs)
            run->colour = textColour_;
    coloured.draw(g, area);
}

// Neither this form nor the one with a point starts following a component or sets the duration
// timer; they place the bubble once and show it.
void MyBubbleMessageComponent::showAt(juce::Rectangle<int> const &r, juce::String const &text)
{
    layoutText(text);
    setPosition(r);
    fadeIn();
    if (indicator_)
        indicator_->flash();
}

void MyBubbleMessageComponent::showAt(int x, int y, juce::Rectangle<int> const &r, juce::String const &text)
{
    layoutText(text);
    setPosition(x, y, r);
    fadeIn();
    if (indicator_)
        indicator_->flash();
}

// Tests the four corner pixels only. A corner counts as free when the component found there lives
// in the target's window, even if it is not the target itself. A target without a window counts as
// covered.
bool MyBubbleMessageComponent::targetUncovered(juce::Component &target)
{
    auto *peer = target.getPeer();
    if (!peer)
        return false;
    const auto r = target.getScreenBounds();
    bool self = false, children = false;
    getInterceptsMouseClicks(self, children);
    // The bubble may lie over the target and would be found in its place. The loop leaves by
    // break, not return, so that the former setting is put back.
    setInterceptsMouseClicks(false, false);
    bool all = true;
    // Right and bottom edges are exclusive: (10, 10, 20, 20) is tested at (10, 10), (29, 10), (10,
    // 29) and (29, 29).
    for (auto p : {r.getTopLeft(), r.getTopRight() - juce::Point<int>(1, 0), r.getBottomLeft() - juce::Point<int>(0, 1),
                   r.getBottomRight() - juce::Point<int>(1, 1)}) {
        auto *c = juce::Desktop::getInstance().findComponentAt(p);
        if (!c || c->getPeer() != peer) {
            all = false;
            break;
        }
    }
    setInterceptsMouseClicks(self, children);
    return all;
}

void MyBubbleMessageComponent::showAt(juce::Component *c, juce::String const &text)
{
    // The old target is let go first, so showing twice at one component does not leave two
    // registrations. A null component gets the text set but nothing placed or shown.
    stopFollowing();
    setText(text);
    if (!c)
        return;
    setPosition(c->getScreenBounds());
    target_ = c;
    c->addComponentListener(this);
    // The bubble already follows the target at this point, so it keeps its place up to date even
    // if it is not shown now.
    if (!applicationInForeground() || !targetUncovered(*c))
        return;
    fadeIn();
    if (indicator_)
        indicator_->flash();
    // A duration below 1 sets no limit. While the pointer is over the bubble the timer waits for
    // mouseExit.
    if (duration_ >= 1 && !mouseOver_)
        startTimer(kDurationTimer, duration_);
}

void MyBubbleMessageComponent::stopFollowing()
{
    if (target_)
        target_->removeComponentListener(this);
    target_ = nullptr;
}

void MyBubbleMessageComponent::updatePosition()
{
    if (target_)
        setPosition(target_->getScreenBounds());
}

// Taking the snapshot runs paint, so alpha_ must be 1 on entry. Otherwise an older snapshot would
// be drawn, faded, into the new one.
void MyBubbleMessageComponent::takeSnapshot()
{
    // At the scale of the display the bubble is on, so the fade stays sharp.
    float scale = 1.0f;
    if (auto const *d = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
        scale = (float)d->scale;
    // The fade draws the backdrop itself, at full strength.
    setPaintingBackdrop(false);
    snapshot_ = createComponentSnapshot(getLocalBounds(), false, scale);
    setPaintingBackdrop(true);
}

void MyBubbleMessageComponent::fadeIn()
{
    // During a fade-out the target alpha is 0, so the call goes on, and it cancels the pending
    // deletion below.
    if (isVisible() && alpha_ == 1.0 && targetAlpha_ == 1.0)
        return;
    // Dropped even without a fade, so that a later fade-out captures the bubble as it then looks.
    snapshot_ = juce::Image();
    if (fadeIn_ < 1) {
        alpha_ = targetAlpha_ = 1.0;
        deleting_ = false;
        stopTimer(kFadeTimer);
        setVisible(true);
        repaint();
        return;
    }
    // The snapshot is taken at full opacity: paint draws it with the fade's alpha.
    alpha_ = 1.0;
    takeSnapshot();
    alpha_ = 0.0;
    targetAlpha_ = 1.0;
    fadeEnd_ = now() + (juce::uint32)fadeIn_;
    deleting_ = false;
    startTimer(kFadeTimer, frameInterval_);
    setVisible(true);
}

void MyBubbleMessageComponent::deleteMe()
{
    // A bubble neither on the desktop nor in a parent shows no fade, and no
    // loop may be running to end one: it goes at once.
    if (fadeOut_ > 0 && isVisible() && (isOnDesktop() || getParentComponent())) {
        // Already fading out: a repeated call must not push the end further away.
        if (targetAlpha_ == 0.0)
            return;
        // A bubble shown without a fade has no snapshot yet. The current alpha is put back so the
        // fade starts from what is on screen.
        if (!snapshot_.isValid()) {
            const double a = alpha_;
            alpha_ = 1.0;
            takeSnapshot();
            alpha_ = a;
        }
        targetAlpha_ = 0.0;
        fadeEnd_ = now() + (juce::uint32)fadeOut_;
        deleting_ = true;
        startTimer(kFadeTimer, frameInterval_);
        return;
    }
    deleteNow();
}

void MyBubbleMessageComponent::timerCallback(int id)
{
    if (id == kDurationTimer) {
        stopTimer(kDurationTimer);
        deleteMe();
        return;
    }
    if (id != kFadeTimer)
        return;
    const juce::uint32 t = now();
    // The signed difference survives the wrap of the 32-bit millisecond counter: an end of 10 seen
    // from 4294967286 is still 20 ms ahead.
    if ((juce::int32)(fadeEnd_ - t) > 0) {
        // Each tick covers the remaining alpha divided by the remaining frames, so late ticks
        // catch up. With a 25 ms interval and 100 ms left, alpha goes from 1 to 0.75 on its way to
        // 0, and with 75 ms left to 0.5. The floor of one frame prevents overshoot.
        const double frames = (double)(fadeEnd_ - t) / frameInterval_;
        alpha_ += (targetAlpha_ - alpha_) / std::max(frames, 1.0);
        alpha_ = juce::jlimit(0.0, 1.0, alpha_);
        repaint();
        return;
    }
    // Landing exactly on the target matters: at 1, paint leaves the snapshot and draws live again.
    alpha_ = targetAlpha_;
    stopTimer(kFadeTimer);
    if (deleting_)
        deleteNow();
    else
        repaint();
}

void MyBubbleMessageComponent::paint(juce::Graphics &g)
{
    if (alpha_ >= 1.0 || !snapshot_.isValid()) {
        MyBubbleComponent::paint(g);
        paintExtraContent(g);
        return;
    }
    // The backdrop is drawn before the opacity is set, so only the bubble fades. The extra content
    // is already in the snapshot.
    paintBackdrop(g);
    g.setOpacity((float)alpha_);
    g.drawImage(snapshot_, getLocalBounds().toFloat());
}

void MyBubbleMessageComponent::mouseEnter(juce::MouseEvent const &)
{
    mouseOver_ = true;
    if (duration_ > 0)
        stopTimer(kDurationTimer);
}

void MyBubbleMessageComponent::mouseExit(juce::MouseEvent const &)
{
    mouseOver_ = false;
    // Leaving the bubble starts the full duration again, not the rest of it.
    if (duration_ > 0)
        startTimer(kDurationTimer, duration_);
}

void MyBubbleMessageComponent::componentMovedOrResized(juce::Component &, bool, bool) { updatePosition(); }

void MyBubbleMessageComponent::componentBeingDeleted(juce::Component &)
{
    // The listener is removed while the target can still be reached, and the bubble goes without a
    // fade.
    stopFollowing();
    deleteNow();
}

void MyBubbleMessageComponent::componentVisibilityChanged(juce::Component &c)
{
    if (!c.isVisible()) {
        stopFollowing();
        deleteNow();
    }
}

void MyBubbleMessageComponent::componentParentHierarchyChanged(juce::Component &c)
{
    // Unlike the visibility callback, this also catches a target taken out of its window or put
    // under a hidden parent.
    if (!c.isShowing()) {
        stopFollowing();
        deleteNow();
    }
}

// ---------------------------------------------------------------- PopupComponent

PopupComponent::PopupComponent(juce::Component *boxComponent) : box_(boxComponent)
{
    setUseActivityIndicator(true);
    // Mouse events are needed here so that resting the pointer on the popup holds off its duration
    // timer.
    setInterceptsMouseClicks(true, true);
    // No fade in, so fadeIn takes its immediate branch; the fade out lasts 250 ms, after 1500 ms
    // on view.
    setFadeTimes(0, 250);
    setMessageDuration(1500);
}

} // namespace kiv::canvas

// ---------------------------------------------------------------- C interface

struct t_popup {
    // Turns null when the popup is deleted elsewhere, so the handle stays usable and the
    // destructor then deletes nothing.
    juce::Component::SafePointer<kiv::canvas::PopupComponent> popup;
    ~t_popup() { delete popup.getComponent(); }
};

t_popup *popup_new(void) { return new t_popup; }

// Null handle, view or text does nothing. The box is looked up only when a popup is made, so while
// one lives, later calls change its text but keep its first box.
void popup_show(t_popup *handle, t_object *box, t_object *view, const char *text)
{
    if (!handle || !view || !text)
        return;
    if (!handle->popup) {
        // Stays null if the view gives no canvas; the cast then yields null too and the call ends.
        juce::Component *canvas = nullptr;
        object_method(view, gensym("patchercomponent"), &canvas);
        auto *pc = dynamic_cast<kiv::PatcherComponent *>(canvas);
        if (!pc)
            return;
        juce::Component *bc = pc->boxComponentFromBox(box);
        handle->popup = new kiv::canvas::PopupComponent(bc);
    }
    auto *p = handle->popup.getComponent();
    // The window must exist before showAt, because the backdrop and the fade-out depend on being
    // on the desktop. It ignores key presses, so typing stays with the patcher.
    if (!p->isOnDesktop())
        p->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    p->showAt(p->getBoxComponent(), juce::String::fromUTF8(text));
}

// Also deletes a popup still on view, through the handle's destructor. A null handle is allowed.
void popup_free(t_popup *handle) { delete handle; }
