/*
 * Runs a floating palette: a modal window borrows the palette view's canvas, and a transparent
 * screen laid over that canvas catches the mouse, while keys reach the screen through the window.
 * The screen finds the box concerned, puts a question to the palette client and acts on the answer
 * by highlighting a box, passing the event to it or dismissing the window. The tracked box drives
 * the frame, the caption and the count badge, so these change together. Dismissal can start from a
 * client answer, a click outside or a lost focus, and two flags keep the focus changes it causes
 * from starting another.
 */
#include "jpatcherlib/windows/JPatcherHolderComponent.h"

#include <cmath>
#include <cstdio>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jclue.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

int halfUp(double v) { return int(std::floor(v + 1.5e-8 + 0.5)); }

constexpr uint32_t kKeyQuietTime = 100; // ms in which mouse moves after a key are ignored
constexpr int kFocusTries = 50; // of 20 ms each

// Shared by the measuring and the drawing code, so the sizes worked out for the badge and the
// caption fit the text drawn in them.
juce::Font captionFont() { return juce::Font("Arial", 14.0f, juce::Font::bold); }

} // namespace

// ---- RoundedResizableWindow ----

RoundedResizableWindow::RoundedResizableWindow(const juce::String &name)
    : juce::ResizableWindow(name, juce::Colours::white.withAlpha(0.4f), false)
{
}

void RoundedResizableWindow::paint(juce::Graphics &g)
{
    g.setColour(getBackgroundColor());
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 15.0f);
    // A full-screen window gets no border.
    if (!isFullScreen())
        getLookAndFeel().drawResizableWindowBorder(g, getWidth(), getHeight(), getBorderThickness(), *this);
}

void RoundedResizableWindow::resized()
{
    // The base class must run first: it places the corner resizer itself and would undo the
    // placing below, which leaves 24 - 18 = 6 pixels free to the right and at the bottom.
    juce::ResizableWindow::resized();
    if (resizableCorner)
        resizableCorner->setBounds(getWidth() - 24, getHeight() - 24, 18, 18);
}

// ---- PaletteClient ----

t_atom PaletteClient::ask(const char *message, t_object *box, const t_atom *extra) const
{
    // Without a client the answer is the integer 0, not an empty atom, so askLong gives 0 and
    // askSymbol gives null.
    t_atom rv;
    atom_setlong(&rv, 0);
    if (!client)
        return rv;
    rv.a_type = A_NOTHING;
    // Room for the three fixed arguments and the optional fourth. The opening view goes before the
    // palette view, the reverse of the order of the struct's fields.
    t_atom av[4];
    atom_setobj(av, openingView);
    atom_setobj(av + 1, paletteView);
    atom_setobj(av + 2, box);
    long ac = 3;
    if (extra)
        av[ac++] = *extra;
    object_method_typed(client, gensym(message), ac, av, &rv);
    return rv;
}

t_atom_long PaletteClient::askLong(const char *message, t_object *box) const
{
    t_atom rv = ask(message, box);
    // Nothing is converted: a float, a symbol or an unanswered question counts as 0, which callers
    // take as "nothing to do".
    return atom_gettype(&rv) == A_LONG ? atom_getlong(&rv) : 0;
}

symbol *PaletteClient::askSymbol(const char *message, t_object *box) const
{
    t_atom rv = ask(message, box);
    return atom_gettype(&rv) == A_SYM ? atom_getsym(&rv) : nullptr;
}

// ---- JPatcherHolderComponent ----

JPatcherHolderComponent::JPatcherHolderComponent(t_object *paletteView, t_object *openingView, t_object *client)
    : RoundedResizableWindow("PatcherHolder")
{
    // Must be filled before the click screen is made, because the screen keeps its own copy and
    // would not see a later change.
    palette = {paletteView, openingView, client};
    setLookAndFeel(&kivLookAndFeel());
    setOpaque(false);
    setDropShadowEnabled(false);

    // Filled in by the view through the pointer. If it stays null or is no PatcherComponent, the
    // window has neither content nor click screen, which is why other methods test clickScreen.
    juce::Component *canvas = nullptr;
    object_method(paletteView, gensym("patchercomponent"), &canvas);
    if (auto *pc = dynamic_cast<PatcherComponent *>(canvas)) {
        clickScreen = new PatcherClickScreen(openingView, this, palette, pc);
        // The window only borrows the canvas and never deletes it; false keeps the window from
        // resizing itself to the canvas.
        setContentNonOwned(pc, false);
    }

    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    // The base constructor was told not to do this: a virtual call from there would not reach this
    // class's style flags.
    addToDesktop(getDesktopWindowStyleFlags());

    // A set of bits that stays 0 without a client. Bit 1 makes the window resizable with a corner
    // grip, bit 4 gives it a constrainer that holds the aspect ratio; an answer of 5 asks for
    // both.
    long options = 0;
    if (client)
        object_method(client, gensym("holderoptions"), &options);
    if (options & 1)
        setResizable(true, true);
    if (options & 4) {
        ownConstrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
        setConstrainer(ownConstrainer.get());
    }
    // Comes after the constrainer is set up, since its presence decides where the limits are
    // stored.
    askSizeLimits();
}

JPatcherHolderComponent::~JPatcherHolderComponent()
{
    // False asks whether the window is modal at all, not just whether it is the foremost modal
    // component.
    if (isCurrentlyModal(false))
        exitModalState(0);
    // The canvas is unhooked first, then the click screen is deleted, whose destructor takes it
    // off the canvas if that still exists. Deleting null does nothing, so a screen already gone is
    // no problem.
    detachContent();
    delete clickScreen.getComponent();
    // The base class holds a plain pointer to the constrainer and outlives this class's members,
    // so the pointer is cleared before the constrainer is destroyed.
    setConstrainer(nullptr);
    setLookAndFeel(nullptr);
}

void JPatcherHolderComponent::askSizeLimits()
{
    // In order: minimum width and height, maximum width and height. The -1 in front marks "no
    // limits" and survives when there is no client or it writes nothing.
    double limits[4] = {-1, 0, 0, 0};
    if (palette.client)
        object_method(palette.client, gensym("resizelimits"), limits);
    if (limits[0] == -1)
        return;
    const int minW = halfUp(limits[0]), minH = halfUp(limits[1]), maxW = halfUp(limits[2]), maxH = halfUp(limits[3]);
    if (ownConstrainer)
        ownConstrainer->setSizeLimits(minW, minH, maxW, maxH);
    else
        setResizeLimits(minW, minH, maxW, maxH);
}

void JPatcherHolderComponent::detachContent()
{
    // The content was set as not owned, so this only unlinks the canvas. A second call finds no
    // content and does nothing.
    if (getContentComponent())
        clearContentComponent();
}

t_rect JPatcherHolderComponent::getContentRect()
{
    const auto border = getBorderThickness();
    const auto b = getBounds();
    return {double(b.getX() + border.getLeft()), double(b.getY() + border.getTop()),
            double(b.getWidth() - border.getLeftAndRight()), double(b.getHeight() - border.getTopAndBottom())};
}

// The inverse of getContentRect. With a border of 4 on each side, content at (104, 54) sized 292
// by 192 gives a window at (100, 50) sized 300 by 200.
void JPatcherHolderComponent::setContentRect(const t_rect &r)
{
    const auto border = getBorderThickness();
    const juce::Rectangle<int> b(halfUp(r.x - border.getLeft()), halfUp(r.y - border.getTop()),
                                 halfUp(r.width + border.getLeftAndRight()),
                                 halfUp(r.height + border.getTopAndBottom()));
    setBounds(b);
    // Each call fixes the ratio anew from the whole window, border included: 300 by 200 gives 1.5.
    // A height of zero is skipped to avoid dividing by it, and the earlier ratio stays.
    if (ownConstrainer && b.getHeight() > 0)
        ownConstrainer->setFixedAspectRatio(double(b.getWidth()) / double(b.getHeight()));
}

void JPatcherHolderComponent::show()
{
    // Clears the box, caption and badge left from the last showing before the window can be seen.
    if (clickScreen)
        clickScreen->reset();
    setVisible(true);
    // hide() takes the window off the desktop, so it has to be put back for each showing.
    addToDesktop(getDesktopWindowStyleFlags());
    toFront(true);
    grabKeyboardFocus();
    // Takes the focus, has no callback, and does not delete the window when the modal state ends,
    // so it can be shown again.
    enterModalState(true, nullptr, false);
    // X11 maps the window asynchronously: the focus is asked for again
    // until the window really holds it.
    hadFocus = false;
    focusTries = 0;
    startTimer(20);
}

// JUCE may already count a component here as focused while the platform has not yet given the
// window its focus, so both are asked. Focus in a child counts too.
bool JPatcherHolderComponent::holdsFocus()
{
    auto *peer = getPeer();
    return peer && peer->isFocused() && hasKeyboardFocus(true);
}

void JPatcherHolderComponent::timerCallback()
{
    // Gives up on the 51st tick, after about a second, so a window that cannot get the focus does
    // not keep pulling itself to the front. A hidden window stops at once.
    if (!isVisible() || ++focusTries > kFocusTries) {
        stopTimer();
        return;
    }
    if (holdsFocus()) {
        hadFocus = true;
        stopTimer();
        return;
    }
    toFront(true);
    grabKeyboardFocus();
}

void JPatcherHolderComponent::hide()
{
    if (hiding)
        return;
    // Set while the window is being taken down: a nested call to hide() returns at once, and
    // focusOfChildComponentChanged ignores the focus that moves meanwhile.
    hiding = true;
    stopTimer();
    if (palette.paletteView)
        object_attr_setchar(palette.paletteView, gensym("visible"), 0);
    setVisible(false);
    removeFromDesktop();
    hiding = false;
}

void JPatcherHolderComponent::sendShowTarget()
{
    if (palette.openingView)
        object_method(palette.openingView, gensym("showtarget"));
}

// JUCE calls this when the user tries to reach another component while the window is modal, such
// as by clicking outside it. The modal state ends before the window is hidden, and the opening
// view is told last, once the window is out of the way.
void JPatcherHolderComponent::inputAttemptWhenModal()
{
    // Focus changes while the window goes are not a second dismissal.
    dismissing = true;
    exitModalState(0);
    hide();
    sendShowTarget();
    dismissing = false;
}

void JPatcherHolderComponent::focusOfChildComponentChanged(FocusChangeType)
{
    // The dismissal paths move the focus themselves; without this test they would run into each
    // other.
    if (dismissing || hiding || !isVisible())
        return;
    if (holdsFocus()) {
        hadFocus = true;
        return;
    }
    // JUCE still sees the focus inside the window and only the platform disagrees, so this is no
    // loss.
    if (hasKeyboardFocus(true))
        return;
    // Another window of the application took the focus (its own platform
    // focus event arriving late) though the palette keeps it from input:
    // the palette takes the focus back.
    juce::Component *now = juce::Component::getCurrentlyFocusedComponent();
    if (now && now->isCurrentlyBlockedByAnotherModalComponent()) {
        // A new count gives the timer its full 50 tries, even if an earlier round used them up.
        focusTries = 0;
        startTimer(20);
        return;
    }
    // Only a focus the window really held can be lost.
    if (!hadFocus)
        return;
    // From here on the focus is really lost. The client hears "invisaction" while the window is
    // still up, and "showtarget" follows once it is hidden.
    dismissing = true;
    if (isCurrentlyModal(false))
        exitModalState(0);
    if (palette.client)
        object_method(palette.client, gensym("invisaction"));
    hide();
    sendShowTarget();
    dismissing = false;
}

// Reached from the click screen when the client answers 1. It does not call hide() but clears the
// palette view's "visible" attribute, and the flag covers focus changes during the whole sequence.
void JPatcherHolderComponent::dismissByClient()
{
    dismissing = true;
    if (palette.client)
        object_method(palette.client, gensym("invisaction"));
    if (isCurrentlyModal(false))
        exitModalState(0);
    if (palette.paletteView)
        object_attr_setchar(palette.paletteView, gensym("visible"), 0);
    sendShowTarget();
    dismissing = false;
}

// The click screen takes no keyboard focus, so the window receives the keys and hands them on.
// Without a screen the key is reported as unused.
bool JPatcherHolderComponent::keyPressed(const juce::KeyPress &key)
{
    return clickScreen && clickScreen->keyPressed(key);
}

int JPatcherHolderComponent::getDesktopWindowStyleFlags() const
{
    return RoundedResizableWindow::getDesktopWindowStyleFlags() &
           ~(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
}

juce::Colour JPatcherHolderComponent::getBackgroundColor()
{
    // Looked up at each call, so a changed patcher colour shows at the next repaint.
    // Half-transparent black stands in when there is no patcher or the lookup fails.
    t_object *patcher = palette.paletteView ? patcherview_get_patcher(palette.paletteView) : nullptr;
    t_jrgba c{};
    if (patcher && jpatcher_get_bgcolor(patcher, &c) == KERNEL_ERR_NONE)
        return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    return juce::Colours::black.withAlpha(0.5f);
}

// ---- PrototypeButtonComponent ----

PrototypeButtonComponent::PrototypeButtonComponent(ZoomController *zoom, BoxComponent *box, PatcherClickScreen *s,
                                                   long n)
    : ZoomableComponent(zoom), boxComponent(box), screen(s), count(n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", count);
    const juce::Font font = captionFont();
    // The count never changes, so the size is worked out once: the text plus 14 pixels in width
    // and 6 in height.
    labelWidth = font.getStringWidth(text) + 14;
    labelHeight = halfUp(font.getHeight()) + 6;
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow);
    // Listening to the box's component lets the badge follow the box when it moves or is resized.
    if (box)
        box->addComponentListener(this);
}

PrototypeButtonComponent::~PrototypeButtonComponent()
{
    // Null when the box's component was deleted before the badge; then there is nothing to
    // unregister from.
    if (boxComponent)
        boxComponent->removeComponentListener(this);
    // The shadow is a member and is destroyed before the component base class, which must not keep
    // pointing to it.
    setComponentEffect(nullptr);
}

void PrototypeButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    double bx = 0, by = 0, bw = 0, bh = 0;
    if (boxComponent) {
        // The box itself, without the margin its component adds around it.
        boxComponent->getBoundsCanvasRelative(bx, by, bw, bh);
        const double m = BoxComponent::getMargin();
        bx += m;
        by += m;
        bw -= 2 * m;
        bh -= 2 * m;
    }
    // Centred across the box, with half the badge above the top edge. A box at (100, 50), 80 wide,
    // with a 24 by 22 badge gives x = 100 + 40 - 12 = 128 and y = 50 - 11 = 39.
    x = bx + bw / 2 - labelWidth / 2.0;
    y = by - labelHeight / 2.0;
    width = labelWidth;
    height = labelHeight;
}

void PrototypeButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void PrototypeButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    g.addTransform(transform);
    // Shifts the badge down and right by one of its own units while pressed, within the given
    // transform, so the shift scales with it.
    if (pressed)
        g.addTransform(juce::AffineTransform::translation(1.0f, 1.0f));
    const juce::Rectangle<float> area(0, 0, float(labelWidth), float(labelHeight));
    g.setColour(hover ? fillColour().darker(0.4f) : fillColour());
    g.fillEllipse(area);
    char text[32];
    std::snprintf(text, sizeof text, "%ld", count);
    g.setColour(juce::Colours::white);
    g.setFont(captionFont());
    g.drawText(text, area, juce::Justification::centred, false);
}

void PrototypeButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    hover = true;
    repaint();
    jclue_writemessage("objectpalette", "protobutton");
}

void PrototypeButtonComponent::mouseExit(const juce::MouseEvent &)
{
    hover = false;
    repaint();
    jclue_clear();
}

void PrototypeButtonComponent::mouseDown(const juce::MouseEvent &)
{
    pressed = true;
    repaint();
}

// Counts as a click only when the mouse was not dragged and is released inside the badge; leaving
// the badge before letting go cancels it.
void PrototypeButtonComponent::mouseUp(const juce::MouseEvent &e)
{
    pressed = false;
    repaint();
    // The screen deletes this badge: nothing of it is touched afterwards.
    if (e.mouseWasClicked() && contains(e.getPosition()) && screen)
        screen->badgeClicked();
}

// ---- PatcherClickScreen ----

PatcherClickScreen::PatcherClickScreen(t_object *opening, JPatcherHolderComponent *h, const PaletteClient &client,
                                       PatcherComponent *pc)
    : holder(h), palette(client), canvas(pc)
{
    // The screen takes the clicks meant for the canvas, and its own child, the badge, can still be
    // clicked.
    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(false);
    setAlwaysOnTop(true);
    if (pc) {
        pc->addAndMakeVisible(this);
        setBounds(pc->getLocalBounds());
        // The canvas's events keep the screen at the canvas's size and tell it when the canvas is
        // being deleted.
        pc->addComponentListener(this);
    }
}

PatcherClickScreen::~PatcherClickScreen()
{
    badge.reset();
    if (canvas) {
        canvas->removeComponentListener(this);
        canvas->removeChildComponent(this);
    }
}

// Null once the canvas is gone, so callers test the result each time.
PatcherComponent *PatcherClickScreen::patcherCanvas() const
{
    return dynamic_cast<PatcherComponent *>(canvas.getComponent());
}

void PatcherClickScreen::componentBeingDeleted(juce::Component &c)
{
    if (&c == canvas.getComponent()) {
        // The badge goes first, and clearing the pointer keeps the destructor from touching the
        // dead canvas later.
        badge.reset();
        c.removeComponentListener(this);
        canvas = nullptr;
    }
}

void PatcherClickScreen::componentMovedOrResized(juce::Component &c, bool, bool wasResized)
{
    if (&c != canvas.getComponent())
        return;
    // The screen is a child of the canvas, so it needs the canvas's local bounds, starting at (0,
    // 0). A plain move leaves the size alone and is not reported to the client.
    setBounds(c.getLocalBounds());
    if (wasResized && palette.client) {
        t_atom av[2];
        atom_setfloat(av, c.getWidth());
        atom_setfloat(av + 1, c.getHeight());
        object_method_typed(palette.client, gensym("resizeaction"), 2, av, nullptr);
    }
}

void PatcherClickScreen::deleteBadge() { badge.reset(); }

void PatcherClickScreen::reset()
{
    trackingBox = nullptr;
    caption = nullptr;
    trackedComponent = nullptr;
    clickTarget = nullptr;
    deleteBadge();
    repaint();
}

void PatcherClickScreen::assignTrackingBox(t_object *box)
{
    // The old badge goes in every case, also when the new box is null, has no component on this
    // canvas or has a count of 0.
    deleteBadge();
    trackingBox = box;
    PatcherComponent *pc = patcherCanvas();
    BoxComponent *bc = pc && box ? pc->boxComponentFromBox(box) : nullptr;
    if (!bc)
        return;
    const long count = long(palette.askLong("specialcount", box));
    if (count == 0)
        return;
    badge = std::make_unique<PrototypeButtonComponent>(pc->getZoomController(), bc, this, count);
    addAndMakeVisible(badge.get());
    badge->updateComponentBounds();
}

BoxComponent *PatcherClickScreen::boxUnder(juce::Point<int> position)
{
    // Any new hover or press ends a window drag; click() sets the flag again when the press hits
    // no box.
    draggingWindow = false;
    auto *top = getTopLevelComponent();
    // The screen covers the canvas and would find itself in the search, so it and its badge are
    // made transparent to the mouse for the lookup and restored right after.
    setInterceptsMouseClicks(false, false);
    juce::Component *hit = top ? top->getComponentAt(top->getLocalPoint(this, position)) : nullptr;
    setInterceptsMouseClicks(true, true);
    // Parts of a box (its text, for one) stand for the box.
    for (juce::Component *c = hit; c && c != canvas.getComponent(); c = c->getParentComponent())
        if (auto *bc = dynamic_cast<BoxComponent *>(c))
            return bc;
    return nullptr;
}

void PatcherClickScreen::mouseMove(const juce::MouseEvent &e)
{
    if (e.getPosition() == lastMouse)
        return;
    // Stored before the quiet-time test, so a position ignored after a key is not looked at again
    // until the mouse really moves.
    lastMouse = e.getPosition();
    // Keeps a slight mouse movement from taking the attention away from a box just chosen by key.
    // The unsigned subtraction survives the counter's wrap: a key at 4294967290 and a move at 10
    // are 16 ms apart.
    if (lastKeyTime != 0 && juce::Time::getMillisecondCounter() - lastKeyTime < kKeyQuietTime)
        return;
    BoxComponent *bc = boxUnder(e.getPosition());
    symbol *newCaption = nullptr;
    if (bc) {
        // A symbol is the caption to show under the box, and null means the box gets no attention.
        // The special answer "__track__" passes the move to the box's own component and shows no
        // caption or frame.
        newCaption = palette.askSymbol("trackaction", bc->getBox());
        if (newCaption == gensym("__track__")) {
            bc->mouseMove(e.getEventRelativeTo(bc));
            newCaption = nullptr;
            trackedComponent = bc;
        }
        setMouseCursor(bc->getMouseCursor());
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    caption = newCaption;
    // The pointer has left the component that was receiving moves, so it gets the exit event that
    // the covering screen keeps from it.
    if (trackedComponent && trackedComponent.getComponent() != bc) {
        trackedComponent->mouseExit(e.getEventRelativeTo(trackedComponent.getComponent()));
        trackedComponent = nullptr;
        jclue_clear();
    }
    t_object *tracking = caption && bc ? bc->getBox() : nullptr;
    // The badge is rebuilt only when the box changes, not on each move within the same box.
    if (tracking != trackingBox) {
        assignTrackingBox(tracking);
        repaint();
    }
}

void PatcherClickScreen::takeFocus()
{
    if (holder && !holder->hasKeyboardFocus(true))
        holder->grabKeyboardFocus();
}

// A press beside the boxes starts dragging the window. On a box the client decides: -1 hands the
// event to the box's component, 1 dismisses the palette and other answers do nothing. The presses
// of a double click also arrive as single clicks, so "clickaction" is asked for them as well.
void PatcherClickScreen::click(const juce::MouseEvent &e, bool isDouble)
{
    BoxComponent *bc = boxUnder(e.getPosition());
    if (!bc) {
        takeFocus();
        if (!isDouble && holder) {
            dragger.startDraggingComponent(holder, e.getEventRelativeTo(holder));
            draggingWindow = true;
        }
        return;
    }
    const t_atom_long r = palette.askLong(isDouble ? "doubleclickaction" : "clickaction", bc->getBox());
    if (r == -1) {
        const auto relative = e.getEventRelativeTo(bc);
        if (isDouble)
            bc->mouseDoubleClick(relative);
        else
            bc->mouseDown(relative);
        // Remembered so that the drags and the release that follow go to the same box, even when
        // the pointer leaves it.
        clickTarget = bc;
        takeFocus();
    } else if (r == 1 && holder) {
        holder->dismissByClient();
    }
}

void PatcherClickScreen::mouseDown(const juce::MouseEvent &e) { click(e, false); }

void PatcherClickScreen::mouseDoubleClick(const juce::MouseEvent &e) { click(e, true); }

void PatcherClickScreen::mouseDrag(const juce::MouseEvent &e)
{
    if (clickTarget) {
        clickTarget->mouseDrag(e.getEventRelativeTo(clickTarget.getComponent()));
        setMouseCursor(clickTarget->getMouseCursor());
    } else if (draggingWindow && holder) {
        // The null means no constrainer limits where the window is dragged.
        dragger.dragComponent(holder, e.getEventRelativeTo(holder), nullptr);
    }
}

void PatcherClickScreen::mouseUp(const juce::MouseEvent &e)
{
    if (clickTarget) {
        BoxComponent *target = clickTarget.getComponent();
        // Let go before the release is passed on, so whatever the box does in its handler finds no
        // target left here.
        clickTarget = nullptr;
        target->mouseUp(e.getEventRelativeTo(target));
    }
}

bool PatcherClickScreen::keyPressed(const juce::KeyPress &key)
{
    lastKeyTime = juce::Time::getMillisecondCounter();
    // 0 stands for "no key yet", so a counter that happens to read 0 is stored as 1.
    if (lastKeyTime == 0)
        lastKeyTime = 1;
    const bool tab = key.getKeyCode() == juce::KeyPress::tabKey;
    if (tab)
        deleteBadge();
    t_atom extra;
    atom_setlong(&extra, kiv_keycode_from_juce_keycode(key.getKeyCode()));
    const t_atom r = palette.ask("keyaction", trackingBox, &extra);
    // The client names another box to move the attention to, as when stepping through boxes by
    // key. The box already tracked does not count, and the key goes on to the tests below.
    if (atom_gettype(&r) == A_OBJ && atom_getobj(&r) && atom_getobj(&r) != trackingBox) {
        auto *box = static_cast<t_object *>(atom_getobj(&r));
        assignTrackingBox(box);
        trackedComponent = nullptr;
        // The box was reached without the pointer, so its caption is asked for directly instead of
        // through "trackaction".
        caption = palette.askSymbol("caption", box);
        repaint();
        return true;
    }
    if (atom_gettype(&r) == A_LONG && atom_getlong(&r) == 1) {
        if (holder)
            holder->dismissByClient();
        return true;
    }
    // Tab found no further box: the attention is cleared and the key is reported as unused.
    if (tab) {
        trackingBox = nullptr;
        trackedComponent = nullptr;
        caption = nullptr;
        repaint();
    }
    return false;
}

void PatcherClickScreen::badgeClicked()
{
    // Kept aside because the tracking is cleared before the client is asked about this box.
    t_object *box = trackingBox;
    trackingBox = nullptr;
    caption = nullptr;
    // The badge is inside its own mouse-up: it goes once that returns.
    if (badge) {
        badge->setVisible(false);
        // Releasing the badge empties the member at once, so a new badge can be made before the
        // old one is deleted. The shared pointer is there because the callback has to be copyable,
        // which a captured unique_ptr would prevent.
        juce::MessageManager::callAsync(
            [old = std::shared_ptr<PrototypeButtonComponent>(badge.release())]() mutable { old.reset(); });
    }
    if (palette.askLong("specialclick", box) != 0)
        repaint();
}

void PatcherClickScreen::paint(juce::Graphics &g)
{
    PatcherComponent *pc = patcherCanvas();
    if (!trackingBox || !pc)
        return;
    t_rect r{};
    if (jbox_get_patching_rect(trackingBox, &r) != KERNEL_ERR_NONE)
        return;
    ZoomController *zoom = pc->getZoomController();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Both corners are converted, so the margin of 4 canvas units scales with the zoom. A box at
    // (100, 50) sized 80 by 20 is framed from (96, 46) to (184, 74) at normal size.
    zoom->canvasToComponentPosition(this, r.x - 4, r.y - 4, x0, y0);
    zoom->canvasToComponentPosition(this, r.x + r.width + 4, r.y + r.height + 4, x1, y1);
    const juce::Rectangle<float> grown(float(x0), float(y0), float(x1 - x0), float(y1 - y0));
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(grown, 4.0f, 2.0f);
    if (!caption)
        return;
    const juce::Font font = captionFont();
    const juce::String text = juce::String::fromUTF8(caption->name);
    const float w = font.getStringWidthFloat(text);
    const float fh = font.getHeight();
    // The caption keeps its size at any zoom. With the frame centred at 140 and a text 60 wide,
    // left is 110: the backdrop runs from 107 to 177 and the text from 112 to 172, 5 pixels free
    // on either side.
    const float left = grown.getCentreX() - w / 2;
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    g.fillRoundedRectangle(float(halfUp(left - 3)), float(halfUp(grown.getBottom() + 2)), float(halfUp(w + 10)),
                           float(halfUp(fh + 3)), 4.0f);
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(text, halfUp(left + 2), halfUp(grown.getBottom() + 4), halfUp(w + 4), halfUp(fh),
               juce::Justification::centredLeft, false);
}

} // namespace kiv
