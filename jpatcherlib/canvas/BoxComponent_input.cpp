// A box component passes the mouse, keys and focus on to its box's object.
// Every event asks the canvas first; only when it answers true does the
// object get its message.
#include "jpatcherlib/canvas/BoxComponent.h"

#include <algorithm>
#include <cmath>

#include "kiv/jclue.h"
#include "guilib-ext/EventContext.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/jboxquickref.h"
#include "jpatcherlib/canvas/TextfieldComponent.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/windows/patcherview_events.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/eventcontext.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Reads a box object as its t_jbox record, for fields such as mousedragdelta and for jbox_hittest.
// The cast checks nothing, so box must really be a box object.
t_jbox *record(t_object *box)
{
    return reinterpret_cast<t_jbox *>(box);
}

using MouseFn = t_atom_long (*)(void *, t_object *, t_pt, long);
using WheelFn = t_atom_long (*)(void *, t_object *, t_pt, long, double, double);
using ViewFn = t_atom_long (*)(void *, t_object *);
using PlainFn = t_atom_long (*)(void *);
using KeyFilterFn = t_atom_long (*)(void *, t_object *, long *, long *, long *);
using FilesFn = t_atom_long (*)(void *, t_object *, long, t_atom *);
using DropFn = t_atom_long (*)(void *, t_object *, long, t_atom *, double, double);
using DelayFn = void (*)(void *, t_int32 *);
using VisibilityFn = void (*)(void *, t_object *, long);

// A method of the object's class as the function type it was declared with.
template <typename F>
F as(method m)
{
    // The cast goes through a plain function pointer and converts no arguments, so F must match
    // the signature the method was written with; a wrong F compiles and then misreads its
    // arguments.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// Null when the class has no such method, so callers test the result before calling it. They pass
// box itself as the first argument, unlike the mouse messages, which look up their receiver.
template <typename F>
F methodOf(t_object *box, t_symbol *s)
{
    return as<F>(zgetfn(box, s));
}

// The one caption shown below a box (the patcher windows' toolbar caption is
// not built yet: this plain one stands in for it).
class BoxCaption : public juce::Component {
public:
    explicit BoxCaption(const juce::String &captionText) : text(captionText)
    {
        setInterceptsMouseClicks(false, false);
        const juce::Font font(12.0f);
        // The 8 and 4 extra pixels are the 4 on each side and 2 above and below that paint() takes
        // off again, so the text just fits.
        setSize(font.getStringWidth(text) + 8, int(font.getHeight()) + 4);
    }
    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colour(0xf0ffffe1));
        g.setColour(juce::Colours::black);
        g.setFont(12.0f);
        g.drawText(text, getLocalBounds().reduced(4, 2), juce::Justification::centredLeft, true);
        g.drawRect(getLocalBounds());
    }

private:
    juce::String text;
};

} // namespace

// ---- the mouse message protocol ----

t_atom_long BoxComponent::sendMouseMessageAt(const juce::MouseEvent &e, juce::Point<float> position,
                                             t_symbol *message)
{
    // A class without the method answers 0, which callers read as "not wanted" or "not handled".
    method m = object_method_direct_getmethod(box, message);
    if (!m)
        return 0;
    void *receiver = object_method_direct_getobject(box, message);
    t_object *view = getView();
    // The position is in component pixels, margin included. It is turned into a canvas point first
    // and only then made relative to the box, so zoom is already out of the result.
    double cx = 0, cy = 0;
    getZoomController()->componentPositionToCanvas(this, juce::roundToInt(position.x), juce::roundToInt(position.y),
                                                   cx, cy);
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    // With the box at canvas (100, 50), a press at canvas (112, 55) reaches the object as (12, 5).
    // A press in the margin to the left of the box gives a negative x.
    const t_pt pt{cx - r.x, cy - r.y};
    const long modifiers = kiv_modifiers_from_juce_modifier_keys(e.mods, 0);
    return as<MouseFn>(m)(receiver, view, pt, modifiers);
}

t_atom_long BoxComponent::sendMouseMessage(const juce::MouseEvent &e, t_symbol *message)
{
    return sendMouseMessageAt(e, e.getPosition().toFloat(), message);
}

void BoxComponent::mouseDown(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    // The canvas and the object run code of their own that may delete this component. The safe
    // pointer then turns null, and no member may be touched after such a call until it has been
    // tested.
    juce::Component::SafePointer<BoxComponent> safe(this);
    // Cleared first, so that on each early return below mouseUp knows the object got no
    // "mousedown" and must get no "mouseup".
    mouseDownSent = false;
    const int hit = 0, index = 0;
    t_object *view = getView();
    const bool locked = canvas->getLocked();

    bool unlockedInteraction = false;
    // Only an unselected box in an unlocked patcher is asked whether it wants to be used in place;
    // a selected one goes on to ordinary editing.
    if (!locked && !isSelected()) {
        if (sendMouseMessage(e, s_wantsunlockedinteraction) && safe) {
            int wx = 0, wy = 0;
            // The event is relative to this component while worldToCanvas takes the parent's
            // coordinates, so a press at x 5 in a component placed at x 100 is looked up at 105.
            wx = e.x + getX();
            wy = e.y + getY();
            double cx = 0, cy = 0;
            canvas->worldToCanvas(wx, wy, cx, cy);
            long kind = 0, idx = 0;
            jbox_hittest(record(box), view, &kind, &idx, cx, cy);
            // A hit of kind 2 or 3 leaves the press to the canvas even when the object asked for
            // interaction.
            if (kind != 2 && kind != 3) {
                unlockedInteraction = true;
                if (containedComponent)
                    containedComponent->setWantsKeyboardFocus(true);
                // Makes this box the canvas's box in use before the canvas sees the press;
                // handleFocusLost takes it back once a child has been given the press.
                canvas->setCurrentUseBox(this);
            }
        }
        if (!safe)
            return;
    }

    // The canvas decides first. When it answers false it keeps the press, and neither the object,
    // the text field nor the contained component hears of it.
    if (!canvas->mouseDown(e, this, hit, index, true))
        return;
    if (!safe)
        return;
    // JUCE reports focus only when it changes. A box that already holds it would get no callback
    // from this press, so the focus handling is run by hand.
    if (unlockedInteraction && hasKeyboardFocus(true))
        handleFocusGained(juce::Component::focusChangedByMouseClick);
    if (!safe)
        return;

    // The lock state is read afresh instead of reusing locked, because canvas and object code has
    // run since that was taken.
    if (canvas->getLocked()) {
        const bool helpInLocked = preferences_getlong("helpinlockedpatchers") != 0;
        // In a locked patcher a popup click is offered as "boxcontextmenu" first. A nonzero answer
        // ends the press; zero lets it go on as a normal "mousedown". With the help preference on,
        // an Alt click skips this offer.
        if (e.mods.isPopupMenu() && !(e.mods.isAltDown() && helpInLocked)) {
            if (sendMouseMessage(e, gensym("boxcontextmenu")))
                return;
            if (!safe)
                return;
        }
    } else {
        // While unlocked, a text field takes the whole press. mouseDownSent stays false, so the
        // object gets no mouse-up for it.
        if (textComponent) {
            textComponent->mouseDown(e.getEventRelativeTo(textComponent));
            return;
        }
        // Holding Command and Shift together bypasses the contained component, and the press goes
        // to the box's object instead.
        if (containedComponent && (containedInterceptsClicks || containedChildrenInterceptClicks) &&
            !(e.mods.isCommandDown() && e.mods.isShiftDown())) {
            // Interception is off while the patcher is unlocked, so getComponentAt would not find
            // the child. The component's own settings are put back before the lookup.
            containedComponent->setInterceptsMouseClicks(containedInterceptsClicks, containedChildrenInterceptClicks);
            juce::Component *deepest = getComponentAt(e.getPosition());
            // getComponentAt answers this component when no child lies under the point; the press
            // then falls through to the object.
            if (deepest && deepest != this) {
                // From here mouseDrag and mouseUp go to this child. No user gesture is opened and
                // mouseDownSent stays false, as the object is not part of this press.
                mouseTarget = deepest;
                if (unlockedInteraction)
                    deepest->toFront(false);
                deepest->mouseDown(e.getEventRelativeTo(deepest));
                if (!safe)
                    return;
                // Kept for mouseUp, which restores it when the child's press ends.
                savedCursor = getMouseCursor();
                setMouseCursor(deepest->getMouseCursor());
                return;
            }
        }
    }

    // Set before the message goes out, because the object's handler may run events and receive the
    // matching mouse-up before it returns.
    mouseDownSent = true;
    savedCursor = getMouseCursor();
    // A delta drag moves the real pointer about, so both places are kept: the local one is what
    // "mouseup" reports, the screen one is where the pointer is put back.
    mouseDownPosition = e.position;
    mouseDownScreenPosition = e.getScreenPosition();
    // Opened before "mousedown", so that what the object does in its handler falls inside the
    // gesture.
    gesture = usergesture_begin(1);
    sendMouseMessage(e, gensym("mousedown"));
    if (!safe)
        return; // the destructor closed the gesture
    // mouseDownSent is tested again: if the mouse-up already ran inside the "mousedown" handler,
    // hiding the cursor now would leave no mouse-up to show it again.
    if (mouseDownSent && record(box)->mousedragdelta) {
        s_lastorigin = mouseDownScreenPosition;
        savedCursor = getMouseCursor();
        setMouseCursor(juce::MouseCursor::NoCursor);
    }
}

// Sends the movement since the last event as a difference in screen pixels, not canvas units. With
// the origin at (500, 300), an event at (507, 298) sends (7, -2), and (507, 298) becomes the new
// origin.
void BoxComponent::deltaDrag(const juce::MouseEvent &e)
{
    const juce::Point<int> screen = e.getScreenPosition();
    const int dx = screen.x - s_lastorigin.x, dy = screen.y - s_lastorigin.y;
    s_lastorigin = screen;
    // Events without movement send nothing. This also swallows the event that follows recentring
    // the pointer, since it arrives exactly at the new origin.
    if (dx != 0 || dy != 0) {
        if (method m = object_method_direct_getmethod(box, gensym("mousedragdelta"))) {
            void *receiver = object_method_direct_getobject(box, gensym("mousedragdelta"));
            const t_pt delta{double(dx), double(dy)};
            as<MouseFn>(m)(receiver, getView(), delta, kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
        }
    }
    // Keep the hidden pointer away from the screen edges so the object gets
    // unbounded relative motion.
    const auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(mouseDownScreenPosition);
    if (!display)
        return;
    const juce::Rectangle<int> work = display->userArea;
    // The allowed area is the display's user area less 10 pixels on each side: 1920 by 1040 at (0,
    // 0) gives 1900 by 1020 at (10, 10), with its centre at (960, 520). The size never goes below
    // zero.
    const juce::Rectangle<int> area(work.getX() + 10, work.getY() + 10, std::max(0, work.getWidth() - 20),
                                    std::max(0, work.getHeight() - 20));
    if (!area.contains(screen)) {
        const juce::Point<int> centre(area.getX() + area.getWidth() / 2, area.getY() + area.getHeight() / 2);
        juce::Desktop::setMousePosition(centre);
        // The origin moves along with the pointer; without this the jump to the centre would reach
        // the object as a large movement.
        s_lastorigin = centre;
    }
}

void BoxComponent::mouseDrag(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    // A child that took the press also gets its drags, without the canvas being asked.
    if (mouseTarget) {
        mouseTarget->mouseDrag(e.getEventRelativeTo(mouseTarget));
        // Tested again because the child may have been deleted by its own drag handler.
        if (mouseTarget)
            setMouseCursor(mouseTarget->getMouseCursor());
        return;
    }
    juce::Component::SafePointer<BoxComponent> safe(this);
    if (!canvas->mouseDrag(e, this) || !safe)
        return;
    if (record(box)->mousedragdelta)
        deltaDrag(e);
    else
        sendMouseMessage(e, gensym("mousedrag"));
}

void BoxComponent::mouseUp(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    juce::Component::SafePointer<BoxComponent> safe(this);
    const bool locked = canvas->getLocked();
    if (mouseTarget) {
        mouseTarget->mouseUp(e.getEventRelativeTo(mouseTarget));
        if (!safe)
            return;
        t_atom_long keep = 0;
        // After the child's mouse-up the object may ask to keep the interaction going. A nonzero
        // answer leaves mouseTarget in place until the focus is lost; without the method the
        // interaction ends here.
        if (auto m = methodOf<PlainFn>(box, gensym("unlockedinteraction_continuousfocus")))
            keep = m(box);
        if (!safe)
            return;
        if (!keep) {
            mouseTarget = nullptr;
            // Interception goes off again so that the next press in the unlocked patcher reaches
            // the box and the canvas, not the child.
            if (!locked && containedComponent)
                containedComponent->setInterceptsMouseClicks(false, false);
            setMouseCursor(savedCursor);
            canvas->mouseUp(e, this);
            return;
        }
    }
    // The canvas comes first in the condition, so it hears of the mouse-up in every case that gets
    // here. The object hears of it only if it was sent the "mousedown".
    if (canvas->mouseUp(e, this) && safe && mouseDownSent) {
        if (record(box)->mousedragdelta) {
            // Ends a delta drag: the pointer returns to where it was pressed, the cursor shows
            // again, and the object gets the press position, because the event's own position
            // comes from a pointer that was moved about.
            juce::Desktop::setMousePosition(mouseDownScreenPosition);
            setMouseCursor(savedCursor);
            sendMouseMessageAt(e, mouseDownPosition, gensym("mouseup"));
        } else {
            sendMouseMessage(e, gensym("mouseup"));
        }
    }
    if (!safe)
        return; // the destructor closed the gesture
    mouseDownSent = false;
    // Every gesture a press opened is closed, also when the canvas kept the
    // mouse-up from the object.
    if (gesture) {
        // The gesture is ended only if it is still the current one; it may have been closed or
        // replaced since the press. The member is cleared first, so it cannot be closed twice.
        const bool ours = usergesture_get() == gesture;
        gesture = nullptr;
        if (ours)
            usergesture_end();
    }
}

void BoxComponent::mouseMove(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    if (canvas->mouseMove(e, this))
        sendMouseMessage(e, gensym("mousemove"));
}

void BoxComponent::mouseEnter(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    juce::Component::SafePointer<BoxComponent> safe(this);
    // The annotation shows before the canvas is asked, so it appears even when the canvas keeps
    // the event from the object.
    showAnnotation();
    if (safe && canvas->mouseEnter(e, this) && safe)
        sendMouseMessage(e, gensym("mouseenter"));
}

void BoxComponent::mouseExit(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    juce::Component::SafePointer<BoxComponent> safe(this);
    annotationShown = false;
    // The clue text goes away whatever the canvas answers.
    jclue_clear();
    if (canvas->mouseExit(e, this) && safe)
        sendMouseMessage(e, gensym("mouseleave"));
}

void BoxComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    if (canvas->mouseDoubleClick(e, this))
        sendMouseMessage(e, gensym("mousedoubleclick"));
}

void BoxComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    juce::Component::SafePointer<BoxComponent> safe(this);
    t_symbol *s = gensym("mousewheel");
    // If the canvas lets the event through and the object has a "mousewheel" method, the object
    // uses it up. In all other cases it goes to the base class, which hands it to the parent.
    if (canvas->mouseWheelMove(e, wheel.deltaX, wheel.deltaY, this) && safe) {
        if (method m = object_method_direct_getmethod(box, s)) {
            void *receiver = object_method_direct_getobject(box, s);
            double cx = 0, cy = 0;
            getZoomController()->componentPositionToCanvas(this, e.x, e.y, cx, cy);
            t_rect r{};
            jbox_get_rect_for_view(box, getView(), &r);
            as<WheelFn>(m)(receiver, getView(), t_pt{cx - r.x, cy - r.y},
                                         kiv_modifiers_from_juce_modifier_keys(e.mods, 0), double(wheel.deltaX),
                                         double(wheel.deltaY));
            return;
        }
    }
    if (safe)
        juce::Component::mouseWheelMove(e, wheel); // the canvas scrolls
}

juce::MouseCursor BoxComponent::getMouseCursor()
{
    // The cursor set on the component counts only while the box can be used, that is locked or in
    // unlocked interaction; during editing the box shows the normal arrow.
    if (canvas->getLocked() || canvas->getUnlockedInteraction())
        return juce::Component::getMouseCursor();
    return juce::MouseCursor::NormalCursor;
}

bool BoxComponent::hitTest(int x, int y)
{
    // The base class refuses points on a component that takes no clicks. The special mode skips
    // that test, and the geometric test below still applies.
    if (!s_specialHitTestMode && !juce::Component::hitTest(x, y))
        return false;
    double cx = 0, cy = 0;
    canvas->worldToCanvas(x + getX(), y + getY(), cx, cy);
    long kind = 0, index = 0;
    jbox_hittest(record(box), getView(), &kind, &index, cx, cy);
    // The component is larger than the box, so being inside it is not enough. Kind 0 means nothing
    // of the box is there, and the click goes to whatever lies behind.
    return kind != 0;
}

// ---- keys and focus ----

namespace {

// The index must be below the size of the list.
void forgetKey(std::vector<juce::KeyPress> &keys, size_t i)
{
    keys.erase(keys.begin() + std::ptrdiff_t(i));
}

} // namespace

bool BoxComponent::keyPressed(const juce::KeyPress &key)
{
    kiv::ui::EventContextScope scope(this, eventContextKeyboard);
    juce::Component::SafePointer<BoxComponent> safe(this);
    // Returning false lets JUCE offer the key to the parent components.
    if (!canvas->keyPressed(key, this) || !safe)
        return false;
    // The list is shared by all boxes and holds each key once. Auto-repeat calls this again for a
    // held key, which sends "key" each time but later only one "keyup".
    if (std::find(s_keysHeld.begin(), s_keysHeld.end(), key) == s_keysHeld.end())
        s_keysHeld.push_back(key);
    if (canvas->sendKeyMessageToObject(box, key, gensym("key")))
        return true;
    // An Escape the object did not use moves the focus from the box to the canvas; the key still
    // counts as unhandled.
    if (safe && key == juce::KeyPress::escapeKey)
        canvas->grabKeyboardFocus();
    return false;
}

bool BoxComponent::keyStateChanged(bool)
{
    kiv::ui::EventContextScope scope(this, eventContextKeyboard);
    // Walks backwards so that erasing an entry leaves the ones still to visit in place: with three
    // keys held and the last two released, index 2 goes first, then index 1.
    for (size_t i = s_keysHeld.size(); i-- > 0;) {
        // Sending "keyup" can make the box lose focus, and focusLost empties the list in the
        // middle of this loop.
        if (i >= s_keysHeld.size())
            continue;
        const juce::KeyPress key = s_keysHeld[i];
        if (key.isCurrentlyDown())
            continue;
        // Removed before the message goes out, so a nested call cannot report the same release
        // again. The key was copied above because erasing would invalidate a reference.
        forgetKey(s_keysHeld, i);
        canvas->sendKeyMessageToObject(box, key, gensym("keyup"));
    }
    return false;
}

// Empty because focusOfChildComponentChanged does the work: JUCE calls it when the box or
// something inside it gains or loses the focus.
void BoxComponent::focusGained(FocusChangeType) {}

void BoxComponent::focusLost(FocusChangeType)
{
    kiv::ui::EventContextScope scope(this, eventContextWindow);
    // Every held key is reported released once, the last pressed first.
    std::vector<juce::KeyPress> keys;
    // The shared list is emptied before the first message, so anything that looks at held keys
    // meanwhile finds none.
    keys.swap(s_keysHeld);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        canvas->sendKeyMessageToObject(box, *it, gensym("keyup"));
}

void BoxComponent::focusOfChildComponentChanged(FocusChangeType cause)
{
    kiv::ui::EventContextScope scope(this, eventContextWindow);
    // Passing true counts the children too, so the focus moving between the box and its text
    // editor or contained component is not a loss.
    if (hasKeyboardFocus(true))
        handleFocusGained(cause);
    else
        handleFocusLost(cause);
}

void BoxComponent::handleFocusGained(FocusChangeType cause)
{
    juce::Component::SafePointer<BoxComponent> safe(this);
    // When the canvas refuses, the object is not told and focusSent stays false, so no "focuslost"
    // follows either.
    if (!canvas->focusGained(cause, this)) {
        if (safe)
            repaint();
        return;
    }
    if (!safe)
        return;
    if (auto m = methodOf<ViewFn>(box, gensym("focusgained")))
        m(box, getView());
    if (!safe)
        return;
    focusSent = true;
    if (textComponent) {
        t_object *textfield = jbox_get_textfield(box);
        // Focus opens the text editor unless the text field is marked not to activate. The invalid
        // key means that no typed character starts the edit.
        if (!textfield || !textfield_get_noactivate(textfield))
            textComponent->beginEdit(juce::KeyPress());
    }
}

void BoxComponent::handleFocusLost(FocusChangeType)
{
    juce::Component::SafePointer<BoxComponent> safe(this);
    // Undoes what mouseDown set up for use inside an unlocked patcher: the child stops taking
    // clicks, the view's attribute is cleared, and the canvas forgets its box in use.
    if (mouseTarget) {
        if (!canvas->getLocked() && containedComponent)
            containedComponent->setInterceptsMouseClicks(false, false);
        mouseTarget = nullptr;
        if (t_object *view = getView())
            object_attr_setlong(view, gensym("unlockedinteraction"), 0);
        canvas->setCurrentUseBox(nullptr);
        if (!safe)
            return;
    }
    repaint();
    // The object gets "focuslost" only after a "focusgained", and the flag is cleared before the
    // call so that it gets it once.
    if (focusSent) {
        focusSent = false;
        if (auto m = methodOf<ViewFn>(box, gensym("focuslost")))
            m(box, getView());
    }
}

// The object sees the key as a code, modifiers and a character, and may overwrite each of them.
// The key is rebuilt from the three even when the answer is 0; without a "keyfilter" it passes
// unchanged.
bool BoxComponent::keyPressedFilter(juce::KeyPress &key)
{
    auto filter = methodOf<KeyFilterFn>(box, gensym("keyfilter"));
    if (!filter)
        return true;
    long code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    long modifiers = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), 0);
    long character = kiv_character_from_juce_keypress(key);
    const t_atom_long answer = filter(box, getView(), &code, &modifiers, &character);
    key = juce::KeyPress(int(juce_keycode_from_kiv_keycode(code)), juce_modifiers_from_kiv_modifiers(modifiers),
                         juce_textcharacter_from_kiv_character(character));
    return answer != 0;
}

// Unlike keyPressed, this does not ask the canvas's keyPressed first. It still records the key as
// held, so keyStateChanged or focusLost can send the matching "keyup".
bool BoxComponent::sendKeyPressMessage(const juce::KeyPress &key)
{
    if (std::find(s_keysHeld.begin(), s_keysHeld.end(), key) == s_keysHeld.end())
        s_keysHeld.push_back(key);
    return canvas->sendKeyMessageToObject(box, key, gensym("key"));
}

void BoxComponent::notify_canhilite(bool locked)
{
    // While unlocked every box may take the focus; in a locked patcher only one whose canhilite is
    // set.
    const bool wants = !locked || jbox_get_canhilite(box);
    setWantsKeyboardFocus(wants);
    setMouseClickGrabsKeyboardFocus(wants);
}

void BoxComponent::notify_locked(bool locked)
{
    notify_canhilite(locked);
    // The cached frame is dropped so that the next paint draws it for the new lock state.
    invalidateFrame();
    if (auto m = methodOf<ViewFn>(box, gensym("patcherview_notify_locked")))
        m(box, getView());
    // Locking gives the contained component back the click settings it came with; unlocking turns
    // them off so that clicks edit the box.
    if (containedComponent) {
        if (locked)
            containedComponent->setInterceptsMouseClicks(containedInterceptsClicks, containedChildrenInterceptClicks);
        else
            containedComponent->setInterceptsMouseClicks(false, false);
    }
    if (textComponent) {
        if (locked && isEditing())
            endEdit();
        // Tested again because ending the edit may have changed the text component.
        if (textComponent)
            textComponent->updateMouseInterception();
    }
}

// ---- tooltips ----

juce::String BoxComponent::getTooltip()
{
    // Hints belong to using a patcher, so an unlocked one shows none, nor does an object with
    // hint_disabled set.
    if (!canvas->getLocked() || object_attr_getlong(box, gensym("hint_disabled")) != 0)
        return {};
    const char *hint = jbox_get_hintstring(box);
    return hint ? juce::String::fromUTF8(hint) : juce::String();
}

int BoxComponent::getDelayBeforeTipAppears()
{
    auto m = methodOf<DelayFn>(box, s_gethintdelay);
    if (!m)
        return 0;
    t_int32 ms = 0;
    m(box, &ms);
    return int(ms);
}

// ---- annotation ----

void BoxComponent::showAnnotation()
{
    annotationShown = true;
    const char *annotation = jbox_get_annotation(box);
    // An empty annotation counts as none. Otherwise the headline is the annotation_name if there
    // is one, else the class name with the varname in brackets, else the description, else
    // nothing.
    if (annotation && *annotation) {
        t_symbol *name = object_attr_getsym(box, gensym("annotation_name"));
        // Symbols are interned, so comparing pointers with the empty symbol is enough.
        if (name && name != gensym("")) {
            const long invisible =
                object_attr_attr_getlong(box, gensym("annotation_name"), gensym("invisible"));
            jclue_writetext(invisible ? 0 : 1, name->name, annotation);
            return;
        }
        juce::String headline;
        t_symbol *varname = jbox_get_varname(box);
        if (varname && varname != gensym("")) {
            headline << object_classname(box)->name << " (" << varname->name << ")";
        } else if (t_symbol *description = object_attr_getsym(box, gensym("description"))) {
            headline = description->name;
        }
        jclue_writetext(1, headline.toRawUTF8(), annotation);
        return;
    }
    // Without an annotation the class's reference digest would be shown; the
    // reference pages (documentation subsystem) answer nothing here.
}

void BoxComponent::clearAnnotation()
{
    annotationShown = false;
    jclue_clear();
}

// ---- captions ----

void BoxComponent::showCaption(const juce::String &text, int x, int y, int width, int height)
{
    const juce::Point<int> origin = getScreenPosition();
    // A width or height of 0 stands for the component's own. For a 60 by 28 component at screen
    // (200, 100) with x and y 0, the caption's top-left corner lands at (200, 128).
    if (width == 0)
        width = getWidth();
    if (height == 0)
        height = getHeight();
    const juce::Rectangle<int> below(origin.x + x, origin.y + y, width, height);
    // The same text for the same rectangle leaves the window alone, so repeated calls during mouse
    // movement do not rebuild it.
    if (s_caption && s_captionRect == below && s_captionText == text)
        return;
    hideCaption();
    auto *caption = new BoxCaption(text);
    caption->setTopLeftPosition(below.getX(), below.getBottom());
    caption->setAlwaysOnTop(true);
    caption->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    caption->setVisible(true);
    s_caption = caption;
    s_captionRect = below;
    s_captionText = text;
}

// The caption is shared by all boxes, so this removes it whichever box showed it. Calling it with
// no caption up does no harm.
void BoxComponent::hideCaption()
{
    delete s_caption;
    s_caption = nullptr;
    s_captionRect = {};
    s_captionText.clear();
}

void BoxComponent::showInletMenu(int index, bool option)
{
    jbox_quickref_show(box, getView(), option ? 3 : 0, index);
}

long BoxComponent::help()
{
    return 0;
}

// ---- contained component ----

void BoxComponent::placeContainedComponent()
{
    if (!containedComponent)
        return;
    // The margin in whole pixels, with the fraction cut off: 4 at zoom 1.5. It comes off both
    // sides, so a component 100 pixels wide leaves 92 for its content.
    const int m = int(3 * getZoomController()->getZoomFactor());
    containedComponent->setBounds(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
}

// Takes ownership: the previous component is deleted before the new one is stored, so the one
// already held must not be passed again. Null just removes it.
void BoxComponent::setContainedComponent(juce::Component *component)
{
    mouseTarget = nullptr;
    delete containedComponent;
    containedComponent = nullptr;
    if (!component)
        return;
    containedComponent = component;
    // The component's own click settings are read before they are switched off below;
    // notify_locked and mouseDown restore them from these copies.
    component->getInterceptsMouseClicks(containedInterceptsClicks, containedChildrenInterceptClicks);
    addAndMakeVisible(component);
    if (!canvas->getLocked())
        component->setInterceptsMouseClicks(false, false);
    resized();
    // Tells the object about its screen rectangle now that there is a component to place in it.
    if (movementWatcher)
        movementWatcher->componentMovedOrResized(true, true);
}

// ---- drag and drop ----

// The box delivers box-local points; the drop menu opens at the screen point.
void BoxComponent::itemDropped(const SourceDetails &details)
{
    setRecipientComponent(this);
    DragRecipient::itemDropped(details);
}

t_object *BoxComponent::getDragReceiver()
{
    return box;
}

t_object *BoxComponent::getDragReference()
{
    return getView();
}

void BoxComponent::sendFileDragMessage(const char *message)
{
    if (auto m = methodOf<PlainFn>(box, gensym(message)))
        m(box);
}

bool BoxComponent::isInterestedInFileDrag(const juce::StringArray &files)
{
    if (files.isEmpty())
        return false;
    // A class without "candropfiles" takes no file drags at all; one that has it judges the actual
    // list of files.
    auto m = methodOf<FilesFn>(box, gensym("candropfiles"));
    if (!m)
        return false;
    long count = 0;
    t_atom *atoms = nullptr;
    makeFilenameList(files, count, atoms);
    const t_atom_long answer = m(box, getView(), count, atoms);
    if (atoms)
        sysmem_freeptr(atoms);
    return answer != 0;
}

void BoxComponent::fileDragEnter(const juce::StringArray &, int, int)
{
    fileDragHilite = true;
    repaint();
    sendFileDragMessage("filedragenter");
}

void BoxComponent::fileDragMove(const juce::StringArray &, int, int)
{
    sendFileDragMessage("filedragmove");
}

void BoxComponent::fileDragExit(const juce::StringArray &)
{
    fileDragHilite = false;
    repaint();
    sendFileDragMessage("filedragexit");
}

void BoxComponent::filesDropped(const juce::StringArray &files, int x, int y)
{
    juce::Component::SafePointer<BoxComponent> safe(this);
    if (!files.isEmpty()) {
        long count = 0;
        t_atom *atoms = nullptr;
        makeFilenameList(files, count, atoms);
        // The drop point goes out in component pixels, margin included, not as the box-relative
        // canvas point of the mouse messages.
        if (auto m = methodOf<DropFn>(box, gensym("dropfiles")))
            m(box, getView(), count, atoms, double(x), double(y));
        if (atoms)
            sysmem_freeptr(atoms);
    }
    // A drop ends the drag too: the highlight is cleared and the object gets "filedragexit" after
    // "dropfiles", even for an empty list.
    if (safe)
        fileDragExit(files);
}

// ---- movement watcher ----

void BoxComponent::boxScreenRectChanged()
{
    if (auto m = methodOf<ViewFn>(box, gensym("boxscreenrectchanged")))
        m(box, getView());
}

void BoxComponent::boxVisibilityChanged(bool visible)
{
    if (auto m = methodOf<VisibilityFn>(box, gensym("boxvisibilitychanged")))
        m(box, getView(), visible ? 1 : 0);
}

MyComponentMovementWatcher::MyComponentMovementWatcher(BoxComponent *owner)
    : juce::ComponentMovementWatcher(owner), boxComponent(owner)
{
}

void MyComponentMovementWatcher::componentMovedOrResized(bool, bool)
{
    boxComponent->boxScreenRectChanged();
}

void MyComponentMovementWatcher::componentPeerChanged()
{
    // A new window can put the box elsewhere on the screen without its bounds changing, so it is
    // reported as a move.
    componentMovedOrResized(true, false);
}

void MyComponentMovementWatcher::componentVisibilityChanged()
{
    // The value sent is the component's own visible flag, which stays as it is when only a parent
    // is hidden.
    boxComponent->boxVisibilityChanged(boxComponent->isVisible());
}

// ---- mouse listener: tooltip tracking and box listeners ----

BoxComponentMouseListener::BoxComponentMouseListener(BoxComponent *owner) : boxComponent(owner)
{
    boxComponent->addMouseListener(this, false);
}

// Uses the box component, so the listener must be destroyed before its owner is gone.
BoxComponentMouseListener::~BoxComponentMouseListener()
{
    boxComponent->removeMouseListener(this);
}

namespace {

// Tells every listener of the box's patcher; does nothing for a box without one. The loop runs
// over a snapshot, so a listener may join or leave the list while it is being told.
void tellBoxListeners(t_object *box, t_symbol *message)
{
    t_jpatcher *p = kiv::box::asPatcher(jbox_get_patcher(box));
    if (!p || !p->boxlisteners)
        return;
    for (t_object *listener : kiv::box::snapshot(p->boxlisteners))
        object_method(listener, message, box);
}

// Boxes whose hint tracks the mouse in a locked canvas drive the patcher
// windows' tracking tooltip.
bool tracksHint(BoxComponent *c) { return c->getPatcherComponent()->getLocked() && jbox_get_hinttrack(c->getBox()); }

} // namespace

void BoxComponentMouseListener::mouseMove(const juce::MouseEvent &)
{
    // A tracking box turns the tracking on and moves the tooltip. Over any other box in a locked
    // canvas, tracking left on by an earlier one is stopped. An unlocked canvas changes nothing.
    if (tracksHint(boxComponent)) {
        patcherview_set_tooltip_tracking(1);
        patcherview_track_tooltip_for_component(boxComponent);
    } else if (boxComponent->getPatcherComponent()->getLocked() && patcherview_get_tooltip_tracking()) {
        patcherview_stop_tooltip_tracking();
    }
    // Sent for every move, without asking the canvas, so the listeners also hear moves that the
    // object never gets.
    tellBoxListeners(boxComponent->getBox(), BoxComponent::s_boxmousemove);
}

void BoxComponentMouseListener::mouseEnter(const juce::MouseEvent &)
{
    if (tracksHint(boxComponent))
        patcherview_start_tooltip_tracking();
    tellBoxListeners(boxComponent->getBox(), BoxComponent::s_boxmouseenter);
}

void BoxComponentMouseListener::mouseExit(const juce::MouseEvent &)
{
    if (tracksHint(boxComponent))
        patcherview_stop_tooltip_tracking();
    tellBoxListeners(boxComponent->getBox(), BoxComponent::s_boxmouseleave);
}

void BoxComponentMouseListener::mouseDrag(const juce::MouseEvent &)
{
    // The tooltip follows a drag as well, but the box listeners are told only of moves, enters and
    // exits.
    if (tracksHint(boxComponent))
        patcherview_track_tooltip_for_component(boxComponent);
}
void BoxComponentMouseListener::mouseDown(const juce::MouseEvent &) {}
void BoxComponentMouseListener::mouseUp(const juce::MouseEvent &) {}
void BoxComponentMouseListener::mouseDoubleClick(const juce::MouseEvent &) {}
void BoxComponentMouseListener::mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) {}

} // namespace kiv
