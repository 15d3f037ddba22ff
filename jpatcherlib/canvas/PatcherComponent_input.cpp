// How mouse and key events reach the boxes of a patcher through its canvas:
// the box components ask the canvas before they message their objects, the
// content component forwards presses on the empty canvas, and keys that no
// box takes go to the view's key delegate and to the key objects. Views of
// this system are locked; the editing gestures of unlocked views join with
// the unlocked-editing subsystem and are left as their entry points here.
#include <algorithm>
#include <cmath>
#include <vector>

#include "guilib-ext/EventContext.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/CircleMenu.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/globalsymbol.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/preferences.h"
#include "kiv/translation.h"
#include "kiv/linklist.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

// Routes mouse, key and desktop file-drag events between a canvas, its boxes and its view object.
// Handlers that take a box answer whether the box's object may have the event; those without one
// serve the empty canvas. A press records the lock state and what was hit, drags read that record,
// and the release ends the gesture and closes its transaction, so the three depend on that order.
// Keys are classified as new or repeated, offered to the editing keys, the delegate and the key
// commands in turn, then reported to key objects. This list, shared by all canvases, holds presses
// whose release is still to be reported.
std::vector<juce::KeyPress> PatcherComponent::s_current_keys_down;

namespace {

// gensym gives one shared symbol per string, which is why symbols in this code are compared by
// pointer.
symbol *S(const char *s) { return gensym(s); }

// A context menu opens on the right button only (Ctrl is the command key
// here). A release carries the button it releases.
bool isPopup(const juce::ModifierKeys &m) { return m.isRightButtonDown(); }

// Whether a press counts as an automatic repeat: the X11 peer drops the
// release half of repeats, so a repeat is a press of the key pressed last,
// with no release seen since, that is still held. A press is classified
// where it first reaches a canvas (the focused box's question, else the
// content) and keeps that answer while it passes on to the content.
int s_lastPressedCode = 0;
// Starts true so that the first press is classified as new, whatever s_lastPressedCode holds.
bool s_releaseSinceLastPress = true;

// The latest classified press. The same press can arrive twice, first at the focused box and then
// at the content, so it is recognised by its values. valid is dropped once the content is done
// with it or a key state changes; an identical press after that is classified afresh.
struct Press {
    bool valid = false;
    int code = 0;
    juce::juce_wchar character = 0;
    int modifiers = 0;
    bool repeat = false;
};
Press s_press;

// Code, character and raw modifier flags must all agree, so the same key with another modifier
// counts as a different press.
bool isPress(const Press &p, const juce::KeyPress &key)
{
    return p.valid && p.code == key.getKeyCode() && p.character == key.getTextCharacter() &&
           p.modifiers == key.getModifiers().getRawFlags();
}

// Classifies a press and remembers the answer. Holding A gives false for the first press and true
// for the following ones while no release is seen; a press of B in between changes the remembered
// code, so the next A is new again. Call it once per press, because a second call for the same
// press would find the key held and answer true.
bool beginPress(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    // Must be worked out before the next two lines overwrite the state it compares with.
    const bool repeat = !s_releaseSinceLastPress && s_lastPressedCode == code && juce::KeyPress::isKeyCurrentlyDown(code);
    s_lastPressedCode = code;
    s_releaseSinceLastPress = false;
    s_press = {true, code, key.getTextCharacter(), key.getModifiers().getRawFlags(), repeat};
    return repeat;
}

// Answers true only between the classification and the moment s_press.valid is cleared, so it has
// to be asked while the press is still being handled.
bool isRepeatOfPressInFlight(const juce::KeyPress &key) { return isPress(s_press, key) && s_press.repeat; }

// The X11 peer marks keys outside the character range with this bit.
constexpr int kX11ExtendedKey = 0x10000000;

// The platform's code for the key: its X keysym, which is what the GUI
// library read it from (it keeps no hardware code).
long nativeKeyCode(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    // Only the low byte survives here: 0x10000051 becomes 0xff51.
    if (code & kX11ExtendedKey)
        return 0xff00 | (code & 0xff);
    // These four codes lie below 0x20. Without this test they would reach the last line and get
    // the Unicode form; Return, 0x0d, becomes 0xff0d here.
    if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey ||
        code == juce::KeyPress::escapeKey || code == juce::KeyPress::backspaceKey)
        return 0xff00 | code;
    // X keysyms of Latin-1 characters equal their character codes, so 0x41 stays 0x41.
    if (code >= 0x20 && code < 0x100)
        return code;
    // Other characters use the Unicode keysym form, for example 0x20ac becomes 0x010020ac. A code
    // of 0 has no keysym and stays 0.
    return code > 0 ? 0x01000000 | code : 0;
}

// The key objects hear a press or release with its character, native code,
// modifiers and program key code.
void reportKey(const juce::KeyPress &key, bool down)
{
    const t_int64 character = kiv_character_from_juce_keypress(key);
    // The second argument is the repeat flag. It stays 0 here, unlike in sendKeyMessageToObject,
    // so key objects are not told of repeats through the modifiers.
    const t_int64 modifiers = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), 0);
    const t_int64 code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    if (down)
        kiv_unicodekeydown(character, nativeKeyCode(key), modifiers, code);
    else
        kiv_unicodekeyup(character, nativeKeyCode(key), modifiers, code);
}

// Reads an attribute that holds an object. A null view, a failed read, an empty value or a value
// of another type all give null, so callers need a single test. The pointer is borrowed, not
// retained.
t_object *viewObjectAttr(t_object *view, const char *name)
{
    if (!view)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_object *o = nullptr;
    // The order of the tests matters: av is looked at only after the read succeeded and returned
    // at least one atom.
    if (object_attr_getvalueof(view, S(name), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && atom_gettype(av) == A_OBJ)
        o = static_cast<t_object *>(atom_getobj(av));
    // The atom array is freed whether or not it held an object. The pointer in o was copied out
    // before and does not depend on the array.
    sysmem_freeptr(av);
    return o;
}

// 1 marks a gesture that the box's object has taken, 0 that the canvas keeps it. The mark sits on
// the view, and the drag and release handlers ask for it through getUnlockedInteraction().
void setUnlockedInteraction(t_object *view, char value)
{
    if (view)
        object_attr_setchar(view, S("unlockedinteraction"), value);
}

// One symbol per path, UTF-8 (the caller frees the array).
t_atom *filenameAtoms(const juce::StringArray &files, long &count)
{
    // The count is an output that stays in step with the result: whenever null is returned it is
    // 0.
    count = files.size();
    if (count == 0)
        return nullptr;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(long(sizeof(t_atom)) * count));
    if (!av) {
        // Without this reset the receiver would be told of atoms that were not allocated.
        count = 0;
        return nullptr;
    }
    for (long i = 0; i < count; ++i)
        atom_setsym(av + i, S(files[int(i)].toRawUTF8()));
    return av;
}

} // namespace

// ---- mouse-near state ----

// Leaving the old state and entering the new one, each told to every
// listener from the last to the first.
void PatcherComponent::setMouseNearState(int kind, juce::Component *component, int index)
{
    // Kind, component and index must all match to count as no change. Moving along one inlet is
    // silent, while going from inlet 0 to inlet 1 of the same box gives an exit and an enter.
    if (kind == mouseNearKind && component == mouseNearComponent && index == mouseNearIndex)
        return;
    // Wraps a listener hook so that the two switches below name only the hook to call.
    auto each = [this](void (PatcherComponentListener::*hook)(PatcherComponent *)) {
        callListeners([this, hook](PatcherComponentListener *l) { (l->*hook)(this); });
    };
    // The exit hooks run while the fields still hold the old state, so a listener that asks the
    // canvas learns what is being left.
    switch (mouseNearKind) {
    case kNearBox: each(&PatcherComponentListener::mouseExitBox); break;
    case kNearInlet: each(&PatcherComponentListener::mouseExitInletArea); break;
    case kNearOutlet: each(&PatcherComponentListener::mouseExitOutletArea); break;
    case kNearLine: each(&PatcherComponentListener::mouseExitLine); break;
    case kNearLineLocked: each(&PatcherComponentListener::mouseExitLineLocked); break;
    // Kinds without a hook, such as kNearNothing, change the state without telling listeners.
    default: break;
    }
    // Set between the two switches, so the enter hooks already see the new kind, component and
    // index.
    mouseNearKind = kind;
    mouseNearComponent = component;
    mouseNearIndex = index;
    switch (kind) {
    case kNearBox:
        each(&PatcherComponentListener::mouseEnterBox);
        // The cast gives null for a null component or one that is not a box, and then no
        // annotation is shown.
        if (auto *box = dynamic_cast<BoxComponent *>(component))
            box->showAnnotation();
        break;
    case kNearInlet: each(&PatcherComponentListener::mouseEnterInletArea); break;
    case kNearOutlet: each(&PatcherComponentListener::mouseEnterOutletArea); break;
    case kNearLine: each(&PatcherComponentListener::mouseEnterLine); break;
    case kNearLineLocked: each(&PatcherComponentListener::mouseEnterLineLocked); break;
    default: break;
    }
}

bool PatcherComponent::getLockedLineEdit() const
{
    // A canvas without a patcher answers false, and the attribute is not read.
    return patcher && object_attr_getlong(patcher, S("lockededit")) != 0;
}

// ---- presses on boxes ----

bool PatcherComponent::mouseDown(const juce::MouseEvent &e, BoxComponent *box, int hit, int index, bool mayEditText)
{
    const juce::MouseEvent we = e.getEventRelativeTo(world);
    // Ending an in-place edit further down can delete this very box, so it is held by a pointer
    // that turns null when that happens.
    juce::Component::SafePointer<BoxComponent> safe(box);
    t_object *b = box ? box->getBox() : nullptr;
    const bool ignoreClick = b && jbox_get_ignoreclick(b);

    mouseIsDown = true;
    // Drag and release look at the lock state as it was at the press, so a view locked or unlocked
    // in mid-gesture does not switch the gesture to the other kind of handling.
    lockedAtMouseDown = getLocked();
    // A new press ends any gesture whose release never came back (its box
    // went during its own press).
    setUnlockedInteraction(view, 0);
    object_notify(view, S("startdrag"), nullptr);
    mouseDownPosition = lastMousePosition = we.getPosition();
    popupMouseUpSeen = false;

    bool taken = false;
    // The object may take the press in a locked view, with Command held, or when the box is the
    // one in use. In that last case hits 2 and 3 are kept back for the canvas.
    const bool mayTake = getLocked() || e.mods.isCommandDown() || (box == currentUseBox && hit != 2 && hit != 3);
    if (mayTake && pendingLines.empty() && hit != 4) {
        // A box that ignores clicks declines here, before the interaction mark is set and before
        // an in-place edit elsewhere is ended.
        if (ignoreClick)
            return false;
        // The mark is up while the box runs its hit test and is withdrawn if the test answers 0.
        // In a locked view with no cord being drawn, a test result of 1 leaves the mark at 1 and
        // taken true, and the method returns true further down.
        setUnlockedInteraction(view, 1);
        double cx = 0, cy = 0;
        worldToCanvas(we.x, we.y, cx, cy);
        long kind = 0, idx = 0;
        // Without an object kind stays 0, so the press is not taken.
        if (b)
            jbox_hittest(reinterpret_cast<t_jbox *>(b), view, &kind, &idx, cx, cy);
        if (kind == 0)
            setUnlockedInteraction(view, 0);
        else
            taken = true;
    }
    // The press's own hit test (the box passes none): a press on the grow
    // handle or an outlet of the box being edited keeps its edit.
    // A press on a sizing handle is a grow press wherever the box's own
    // grow spot lies.
    const bool onHandle = hit == kNearGrow && dynamic_cast<BoxSizingComponent *>(e.eventComponent) != nullptr;
    if (!getLocked() && b && !taken && !onHandle) {
        double cx = 0, cy = 0;
        worldToCanvas(we.x, we.y, cx, cy);
        long kind = 0, idx = 0;
        jbox_hittest(reinterpret_cast<t_jbox *>(b), view, &kind, &idx, cx, cy);
        // The fresh result replaces both arguments, so the edit test below and unlockedBoxPress
        // work from the same hit.
        hit = int(kind);
        index = int(idx);
    }
    if (hit != 4 && !(box && box == currentEditBox && hit == 3))
        endEditInNest();
    // From here on the box is reached through safe; the raw pointer may be dangling.
    if (!safe)
        return false;
    // Tested after the edit has ended, so a press that the object takes also closes an edit
    // elsewhere in the nest.
    if (taken)
        return true;
    if (!lockedAtMouseDown) {
        unlockedBoxPress(e, safe.getComponent(), hit, index, mayEditText);
        return false;
    }
    editingPress(e, safe.getComponent(), hit, index);
    return false;
}

bool PatcherComponent::mouseDrag(const juce::MouseEvent &e, BoxComponent *box)
{
    // A modal component blocks both uses of the drag, the object's and the editing one.
    if (isCurrentlyBlockedByAnotherModalComponent())
        return false;
    // Without unlocked interaction the drag is an editing drag (unlocked views).
    if (getUnlockedInteraction())
        return true;
    // The view must have been unlocked at the press and still be unlocked; locking it in mid-drag
    // stops the editing at once.
    if (!lockedAtMouseDown && !getLocked())
        unlockedBoxDrag(e, box);
    return false;
}

bool PatcherComponent::mouseUp(const juce::MouseEvent &e, BoxComponent *box)
{
    // The object that took the press also gets the release. The mark is cleared first, so it does
    // not outlast the gesture.
    if (getUnlockedInteraction()) {
        setUnlockedInteraction(view, 0);
        mouseIsDown = false;
        return true;
    }
    if (!lockedAtMouseDown) {
        // Locked mid-gesture: the move or sizing still ends, but the
        // release edits nothing.
        unlockedBoxRelease(e, getLocked() ? nullptr : box);
        return false;
    }
    // A press the object did not take ends its gesture here.
    mouseIsDown = false;
    object_notify(view, S("enddrag"), nullptr);
    return false;
}

bool PatcherComponent::mouseMove(const juce::MouseEvent &e, BoxComponent *box)
{
    // In an unlocked view the move is used for hovering and the object does not hear it.
    if (!getLocked()) {
        unlockedHover(e, box);
        return false;
    }
    // The pointer is over a box now, so a cord remembered from the empty canvas is let go, with
    // its exit hook. Other near states are left as they are.
    if (mouseNearKind == kNearLineLocked)
        setMouseNearState(kNearNothing, nullptr, 0);
    return true;
}

bool PatcherComponent::mouseEnter(const juce::MouseEvent &, BoxComponent *)
{
    if (getLocked())
        return true;
    callListeners([this](PatcherComponentListener *l) { l->mouseEnterBox(this); });
    return false;
}

// The near state is dropped in locked and unlocked views alike, before the answer is worked out.
// An object that has taken the press still hears the exit, because the interaction mark counts as
// well as the lock.
bool PatcherComponent::mouseExit(const juce::MouseEvent &, BoxComponent *box)
{
    setMouseNearState(kNearNothing, nullptr, 0);
    if (getLocked() || getUnlockedInteraction())
        return true;
    if (box)
        box->setMouseCursor(juce::MouseCursor::NormalCursor);
    return false;
}

bool PatcherComponent::mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *box)
{
    // The box test comes last and rejects null, since currentUseBox may itself be null and would
    // then match.
    return getLocked() || e.mods.isCommandDown() || (box && box == currentUseBox);
}

bool PatcherComponent::mouseWheelMove(const juce::MouseEvent &, float, float, BoxComponent *) { return getLocked(); }

// The focused box asks before the content sees the key, so the press is classified here.
// keyPressedFromContentComponent recognises it by its values and does not classify it a second
// time.
bool PatcherComponent::keyPressed(const juce::KeyPress &key, BoxComponent *)
{
    beginPress(key);
    return getUnlockedInteraction() || getLocked();
}

// An object that holds the gesture in an unlocked view is told of focus changes just as it would
// be in a locked one.
bool PatcherComponent::focusGained(FocusChangeType, BoxComponent *) { return getUnlockedInteraction() || getLocked(); }
bool PatcherComponent::focusLost(FocusChangeType, BoxComponent *) { return getUnlockedInteraction() || getLocked(); }

// A press on a box that its object does not take. In a locked view it only
// selects a cord lying under the pointer (boxes' transparent parts let cords
// be clicked), or records the box as the one near the mouse.
void PatcherComponent::editingPress(const juce::MouseEvent &e, BoxComponent *box, int hit, int index)
{
    // The press is recorded before the cord test, because handleClickOnPatchline overwrites
    // mouseDownKind with kNearLine when a cord is hit.
    mouseDownBox = box;
    // Saved first, since the next line replaces the kind of the press before this one.
    previousMouseDownKind = mouseDownKind;
    mouseDownKind = hit;
    mouseDownIndex = index;
    mouseDownModifiers = e.mods;
    int segment = 0;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        handleClickOnPatchline(e, cord, segment);
        return;
    }
    // The editing press of unlocked views (moving, sizing, connecting)
    // belongs to the unlocked-editing subsystem.
    setMouseNearState(kNearNothing, box, index);
}

// A press anywhere in a nest of canvases ends the in-place edit, which the
// outermost canvas knows the holder of.
void PatcherComponent::endEditInNest()
{
    // canvasWithEditBox is a weak pointer, null when no canvas has been noted or the noted one is
    // gone; this canvas is then asked about its own edit box.
    PatcherComponent *top = getTopLevelPatcherComponent();
    PatcherComponent *holder = top ? top->canvasWithEditBox.getComponent() : nullptr;
    if (!holder)
        holder = this;
    if (holder->currentEditBox)
        holder->currentEditBox->endEdit();
}

// ---- presses on the empty canvas ----

void PatcherComponent::mouseDown(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    const juce::MouseEvent we = e.getEventRelativeTo(world);
    mouseIsDown = true;
    setUnlockedInteraction(view, 0);
    grabKeyboardFocus();
    popupMouseUpSeen = false;
    mouseDownPosition = lastMousePosition = we.getPosition();
    // An empty rectangle at the press point, so a band left from an earlier gesture cannot be
    // taken for this one.
    rubberBand = juce::Rectangle<int>(mouseDownPosition, mouseDownPosition);
    endEditInNest();
    // A press on the empty canvas takes the box in use out of use, so its object no longer gets
    // presses by that route.
    setCurrentUseBox(nullptr);
    lockedAtMouseDown = getLocked();
    if (!lockedAtMouseDown)
        unlockedCanvasPress(e);
}

// Drags over the empty canvas edit (rubber band, cords, sizing) only in
// unlocked views.
void PatcherComponent::mouseDrag(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    if (!lockedAtMouseDown && !getLocked())
        unlockedCanvasDrag(e);
}

// Unlike the box version, this looks only at the lock state of the press. A gesture begun unlocked
// is finished by unlockedCanvasRelease even if the view has been locked since, which lets it close
// an open transaction.
void PatcherComponent::mouseUp(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    if (!lockedAtMouseDown) {
        unlockedCanvasRelease(e);
        return;
    }
    // The press cleared popupMouseUpSeen. The first right-button release sets it and goes on; a
    // second one without a press in between clears it and returns early, skipping the command
    // update.
    if (isPopup(e.mods)) {
        if (popupMouseUpSeen) {
            // A second popup release without a new press.
            popupMouseUpSeen = false;
            mouseIsDown = false;
            return;
        }
        popupMouseUpSeen = true;
    }
    mouseIsDown = false;
    if (e.mods.isCommandDown())
        object_method(view, S("updatecommand"), S("edit"));
}

// Double clicks on the empty canvas are recognised in unlockedCanvasRelease from the click count,
// so nothing is done here.
void PatcherComponent::mouseDoubleClick(const juce::MouseEvent &) {}

void PatcherComponent::mouseMove(const juce::MouseEvent &e)
{
    lastMousePosition = e.getEventRelativeTo(world).getPosition();
    if (!pendingLines.empty()) {
        // The loose end of a cord drawn with segments follows the pointer.
        updatePendingLinesEndpoint(lastMousePosition);
        return;
    }
    // getPatchLineForMouseEvent overwrites this with the segment that was hit.
    int segment = 1;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        const bool locked = getLocked();
        // The near state changes first, so listeners hear the cord entered before they hear of the
        // move over it.
        setMouseNearState(locked ? kNearLineLocked : kNearLine, cord, segment);
        if (locked)
            lockedLineEditMouseMove(e);
        if (!locked)
            callListeners([this](PatcherComponentListener *l) { l->mouseMoveOverLine(this); });
        return;
    }
    setMouseNearState(kNearNothing, nullptr, 0);
}

void PatcherComponent::mouseEnter(const juce::MouseEvent &) { tellEnclosingBoxWatchers(true); }
void PatcherComponent::mouseExit(const juce::MouseEvent &) { tellEnclosingBoxWatchers(false); }

// A canvas shown inside a box of another canvas tells that patcher's box
// watchers the pointer entered or left the box.
void PatcherComponent::tellEnclosingBoxWatchers(bool entered)
{
    // Two steps outward: the box around this canvas, then the canvas around that box. An outermost
    // canvas lies in no box and stops at the test below.
    BoxComponent *box = findParentComponentOfClass<BoxComponent>();
    PatcherComponent *outer = box ? box->findParentComponentOfClass<PatcherComponent>() : nullptr;
    if (!outer)
        return;
    t_object *b = box->getBox();
    auto *p = reinterpret_cast<t_jpatcher *>(outer->getPatcher());
    if (p && p->boxlisteners) {
        // A copy: a watcher may stop watching when it hears this.
        std::vector<t_object *> watchers;
        const long n = linklist_getsize(p->boxlisteners);
        for (long i = 0; i < n; ++i)
            if (auto *o = static_cast<t_object *>(linklist_getindex(p->boxlisteners, i)))
                watchers.push_back(o);
        symbol *msg = S(entered ? "boxmouseenter" : "boxmouseleave");
        for (t_object *o : watchers)
            object_method(o, msg, b);
    }
    // The annotation appears only when the outer canvas is locked but is cleared in either state,
    // so unlocking while the pointer is inside does not leave it behind.
    if (entered) {
        if (outer->getLocked())
            box->showAnnotation();
    } else {
        box->clearAnnotation();
    }
}

void PatcherComponent::lineContextualMenu(const juce::MouseEvent &) {}
void PatcherComponent::boxContextualMenu(const juce::MouseEvent &) {}
void PatcherComponent::genericContextualMenu(const juce::MouseEvent &) {}
void PatcherComponent::lockedContextualMenu(const juce::MouseEvent &) {}

// ---- cords under the pointer ----

PatchlineComponent *PatcherComponent::getPatchLineForMouseEvent(const juce::MouseEvent &e, int *segment)
{
    // Cord end handles come with unlocked cord editing.
    if (!linesLayer || !linesLayer->isVisible())
        return nullptr;
    // The point is converted to the coordinates of each cord in turn, because hitTest expects a
    // position relative to the component it is called on. It also reports the segment hit.
    auto hits = [&](PatchlineComponent *c) {
        if (!c || !c->isVisible())
            return false;
        const juce::Point<int> p = e.getEventRelativeTo(c).getPosition();
        return c->hitTest(p.x, p.y, segment);
    };
    // Selected cords are tried first, so where cords cross, a press keeps going to the one already
    // selected.
    for (int i = 0; i < lineSelection.getNumSelected(); ++i)
        if (auto *c = dynamic_cast<PatchlineComponent *>(lineSelection.getSelectedItem(i)); hits(c))
            return c;
    // Among the rest the first hit in list order wins.
    for (PatchlineComponent *c : patchlineComponents)
        if (hits(c))
            return c;
    return nullptr;
}

void PatcherComponent::handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *cord, int segment)
{
    // Kind, modifiers and cord are stored before the listeners are called, so they can ask the
    // canvas what was pressed.
    mouseDownKind = kNearLine;
    mouseDownModifiers = e.mods;
    mouseDownLine = cord;
    callListeners([this](PatcherComponentListener *l) { l->mouseDownOverLine(this); });
    t_object *c = cord->getObject();
    // Segments reported by the hit test count from 1, while the controller is given an index from
    // 0: Command on segment 3 removes index 2. Segment 0 is not removed, and the press goes on as
    // a selection.
    if (e.mods.isCommandDown() && segment > 0) {
        jpatchercontroller_removesegment(controller, c, segment - 1);
        return;
    }
    const bool popup = isPopup(e.mods);
    // Shift toggles this cord and leaves the rest of the selection alone.
    if (e.mods.isShiftDown()) {
        if (lineSelection.isSelected(cord))
            lineSelection.deselect(cord);
        else
            lineSelection.addToSelection(cord);
        // A right-button press goes on if some cord is still selected after the toggle; otherwise
        // the press is finished.
        if (lineSelection.getNumSelected() == 0 || !popup)
            return;
    } else {
        // Pressing an unselected cord replaces both selections. Pressing a selected one leaves
        // them, so several selected cords stay together.
        if (!lineSelection.isSelected(cord)) {
            boxSelection.deselectAll();
            lineSelection.deselectAll();
        }
        lineSelection.addToSelection(cord);
        // The segment is left in mouseDownSegment, which the unlocked press handlers read as soon
        // as this method returns. With 3 midpoints segments 1 and 2 qualify; in other cases the
        // field keeps the 0 from resetGestureState.
        if (!popup) {
            // A segment to drag: the drag itself (and its "movesegment"
            // transaction) belongs to unlocked editing, so no transaction
            // is opened that nothing would close.
            if (segment > 0 && segment < long(jpatchline_get_nummidpoints(c)))
                mouseDownSegment = segment;
            return;
        }
    }
    popupMouseUpSeen = !popupMouseUpSeen;
}

// ---- focus and the use box ----

BoxComponent *PatcherComponent::getFocusedChildBoxComponent() const
{
    juce::Component *c = juce::Component::getCurrentlyFocusedComponent();
    BoxComponent *box = nullptr;
    // The walk starts at the focused component itself and stops at the innermost box around it.
    for (; c && !box; c = c->getParentComponent())
        box = dynamic_cast<BoxComponent *>(c);
    if (!box)
        return nullptr;
    // The box's own canvas must be this one. With focus inside a nested canvas, the outer canvas
    // gets null and the inner one gets the box.
    return box->findParentComponentOfClass<PatcherComponent>() == this ? box : nullptr;
}

// Both boxes are marked for repainting when the use moves from one to the other. repaint() does
// not paint at once, so the old box is drawn later, with the new currentUseBox in place. Null
// clears the use.
void PatcherComponent::setCurrentUseBox(BoxComponent *box)
{
    if (box == currentUseBox)
        return;
    if (currentUseBox)
        currentUseBox->repaint();
    currentUseBox = box;
    if (box)
        box->repaint();
}

// ---- keys ----

bool PatcherComponent::sendKeyMessageToObject(t_object *object, const juce::KeyPress &key, t_symbol *selector)
{
    // An object without a method for this selector leaves the key unused, and the caller goes on
    // to the next taker.
    method m = object ? my_object_getmethod(object, selector) : nullptr;
    if (!m)
        return false;
    const long code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    // Releases carry no repeat flag.
    const bool repeat = selector != S("keyup") && isRepeatOfPressInFlight(key);
    const long modifiers = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), repeat ? 1 : 0);
    const long character = kiv_character_from_juce_keypress(key);
    using KeyMethod = t_atom_long (*)(t_object *, t_object *, long, long, long);
    // The method is called through its exact signature, so the three long values arrive as
    // declared and the integer answer can be read. A receiver must have been written with these
    // arguments; a nonzero answer means it used the key.
    return reinterpret_cast<KeyMethod>(reinterpret_cast<void (*)()>(m))(object, view, code, modifiers, character) != 0;
}

// Looks a typed character up among the patcher key commands and sends the command's message to the
// view. False means that no command ran and the key is free for others.
bool PatcherComponent::runKeyCommand(const juce::KeyPress &key)
{
    const juce::juce_wchar c = key.getTextCharacter();
    // Control characters and Delete, 0x7f, cannot name a command.
    if (!view || !patcher || c < ' ' || c == 0x7f)
        return false;
    // The character as typed, then in the other letter case.
    const juce::String typed = juce::String::charToString(c);
    t_atom *block = interface_lookupcommand(S("patcher"), gensym(typed.toRawUTF8()));
    if (!block) {
        // Typing n looks up n and then N. A character with no other case, such as a digit, gives
        // the same string again, and the second lookup is skipped.
        const juce::String other = juce::CharacterFunctions::isUpperCase(c) ? typed.toLowerCase() : typed.toUpperCase();
        if (other != typed)
            block = interface_lookupcommand(S("patcher"), gensym(other.toRawUTF8()));
    }
    // A patcher without a class namespace is treated as belonging to box.
    t_symbol *ns = reinterpret_cast<t_jpatcher *>(patcher)->classnamespace;
    if (!block || !interface_keycommand_enabled(block, ns ? ns : S("box")))
        return false;
    // The command's arguments, then the mouse point in canvas units.
    const long argc = long(atom_getlong(block));
    // The block holds the argument count at index 0, the selector at index 2 and the arguments
    // from index 3 on.
    t_symbol *selector = atom_getsym(block + 2);
    if (argc < 0 || !selector || selector == S(""))
        return false;
    // Two places more than the command has arguments: with argc = 1 the message carries the
    // argument, then x, then y.
    std::vector<t_atom> argv(size_t(argc) + 2);
    std::copy(block + 3, block + 3 + argc, argv.begin());
    const juce::Point<int> mouse = juce::Desktop::getMousePosition();
    double cx = 0, cy = 0;
    screenToCanvas(mouse.x, mouse.y, cx, cy);
    // Each axis snaps to the nearest grid line: with a spacing of 15, x = 37 gives round(2.47) = 2
    // and so 30. An axis whose spacing is 0 is left alone, which also avoids a division by zero.
    if (object_attr_getlong(view, S("gridsnap"))) {
        double gx = 0, gy = 0;
        if (jpatcher_get_gridsize(patcher, &gx, &gy) == 0) {
            if (gx > 0)
                cx = std::round(cx / gx) * gx;
            if (gy > 0)
                cy = std::round(cy / gy) * gy;
        }
    }
    atom_setfloat(&argv[size_t(argc)], cx);
    atom_setfloat(&argv[size_t(argc) + 1], cy);
    t_atom result;
    // The result is not looked at. Once the message has been sent the key counts as used.
    object_method_typed(view, selector, long(argv.size()), argv.data(), &result);
    return true;
}

// Offers a key in a fixed order: a cord being drawn, the editing keys, the view's delegate, then
// the key commands. Each later taker is asked only if the earlier ones left the key unused. Key
// objects are told afterwards even of a key that was used, except while a cord is being drawn,
// when the method returns early.
bool PatcherComponent::keyPressedFromContentComponent(const juce::KeyPress &key)
{
    kiv::ui::EventContextScope scope(this, eventContextKeyboard);
    // While a cord is being drawn keys reach nobody; Escape abandons it.
    if (!pendingLines.empty()) {
        if (key == juce::KeyPress::escapeKey)
            abandonPendingLine();
        return true;
    }
    // A press the focused box saw first keeps its classification.
    const bool repeat = isPress(s_press, key) ? s_press.repeat : beginPress(key);
    bool used = false;
    // Unlocked views run their editing keys first (selection, nudging,
    // deleting, editing the selected box).
    if (!getLocked() && !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        used = unlockedEditingKey(key);
    // The delegate is not even looked up when an editing key has used the press.
    if (t_object *delegate = used ? nullptr : viewObjectAttr(view, "keydelegate"))
        used = sendKeyMessageToObject(delegate, key, S("key"));
    // Key commands run on a new press only, so holding a key does not run its command again and
    // again.
    if (!used && !repeat && !getLocked())
        used = runKeyCommand(key);
    // While the trace loop runs, key objects hear nothing and the list of held keys is not changed
    // either.
    if (!g_msg_debug_intraceloop) {
        bool report = true;
        // Searched from the newest entry back, matching by key code alone, so a change of
        // modifiers does not hide an earlier press of the same key.
        for (auto it = s_current_keys_down.rbegin(); it != s_current_keys_down.rend(); ++it) {
            if (it->getKeyCode() != key.getKeyCode())
                continue;
            // The key is listed, so its press has been reported already and a repeat adds nothing.
            if (repeat) {
                report = false;
            } else {
                // Its release went unseen: report it before the new press.
                reportKey(*it, false);
                // std::next(it).base() is the forward iterator to the same element as it. Erasing
                // makes the reverse iterator unusable, so the break below has to follow.
                s_current_keys_down.erase(std::next(it).base());
            }
            break;
        }
        // Only the outermost canvas of a nest reports, once per press.
        if (report && !findParentComponentOfClass<PatcherComponent>()) {
            reportKey(key, true);
            // Each reported press goes on the list; keyStateChangedFromContentComponent later
            // finds it there and reports the release.
            s_current_keys_down.push_back(key);
        }
    }
    // The classification has served its purpose. If it stayed valid, the next identical press
    // would inherit this one's answer.
    s_press.valid = false;
    // What the key changed is painted at once rather than with the next paint message. A canvas
    // that is not on the desktop has no peer.
    if (used) {
        if (auto *peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    } else if (key == juce::KeyPress::escapeKey) {
        // Escape has this meaning only when nobody above has used it.
        object_method(view, S("finddoneclicked"));
    }
    return used;
}

// The callback does not say which key changed, so the held keys are all checked and those no
// longer down are reported as released. Their releases go to the key objects first and then to the
// view's delegate.
void PatcherComponent::keyStateChangedFromContentComponent(bool isKeyDown)
{
    kiv::ui::EventContextScope scope(this, eventContextKeyboard);
    s_press.valid = false;
    if (!isKeyDown)
        s_releaseSinceLastPress = true;
    t_object *delegate = viewObjectAttr(view, "keydelegate");
    // Runs from the end, so erasing an entry does not shift those still to be visited.
    for (size_t i = s_current_keys_down.size(); i-- > 0;) {
        // A copy, because the entry is erased before the delegate is sent the same press.
        const juce::KeyPress press = s_current_keys_down[i];
        // Either test is enough to keep the key on the list; a release is reported when both say
        // it is up.
        if (juce::KeyPress::isKeyCurrentlyDown(press.getKeyCode()) || press.isCurrentlyDown())
            continue;
        reportKey(press, false);
        s_current_keys_down.erase(s_current_keys_down.begin() + long(i));
        if (delegate)
            sendKeyMessageToObject(delegate, press, S("keyup"));
    }
}

// ---- file drags from the desktop ----

// The view hears the files and the point in canvas units.
bool PatcherComponent::sendFileDragMessage(const char *message, const juce::StringArray &files, int x, int y)
{
    // A view without the named method answers false, so it is not interested in the drag.
    method m = view ? my_object_getmethod(view, S(message)) : nullptr;
    if (!m)
        return false;
    t_pt pt{};
    componentPositionToCanvas(this, x, y, pt.x, pt.y);
    long count = 0;
    // An empty file list is sent as a count of 0 with a null array.
    t_atom *atoms = filenameAtoms(files, count);
    using DragMethod = t_atom_long (*)(t_object *, t_pt, long, t_atom *);
    // The typed call passes the point by value, so the view's method must take exactly these
    // arguments.
    const bool answer = reinterpret_cast<DragMethod>(reinterpret_cast<void (*)()>(m))(view, pt, count, atoms) != 0;
    // The array lives only for the length of the call. A view that wants the names later must copy
    // the atoms.
    sysmem_freeptr(atoms);
    return answer;
}

// JUCE gives no position with this question, so the current mouse position is used.
bool PatcherComponent::isInterestedInFileDrag(const juce::StringArray &files)
{
    const juce::Point<int> p = getMouseXYRelative();
    return sendFileDragMessage("isinterestedinfiledrag", files, p.x, p.y);
}

void PatcherComponent::fileDragEnter(const juce::StringArray &files, int x, int y)
{
    sendFileDragMessage("dragenter", files, x, y);
}

void PatcherComponent::fileDragMove(const juce::StringArray &files, int x, int y)
{
    sendFileDragMessage("dragmove", files, x, y);
}

// As with the question of interest, no position is supplied, so the mouse position stands in for
// it.
void PatcherComponent::fileDragExit(const juce::StringArray &files)
{
    const juce::Point<int> p = getMouseXYRelative();
    sendFileDragMessage("dragexit", files, p.x, p.y);
}

void PatcherComponent::filesDropped(const juce::StringArray &files, int x, int y)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    // Handling the drop can delete this canvas; the exit message is sent only if it still exists.
    juce::Component::SafePointer<PatcherComponent> safe(this);
    sendFileDragMessage("dropfiles", files, x, y);
    if (safe)
        fileDragExit(files);
}

// ---- the editing gestures of unlocked views ----

namespace {

// Press to pointer distance (world pixels) past which an option-drag copies.
constexpr int kDuplicateDragDistance = 4;

bool prefOn(const char *name) { return preferences_getlong(name) != 0; }

// The patching name comes first in the arguments and the presentation name second; swapping them
// would read the other mode's setting.
bool layoutPref(bool presentation, const char *patching, const char *presenting)
{
    return prefOn(presentation ? presenting : patching);
}

} // namespace

// Runs at the start of an unlocked press and at the end of its release, so a gesture whose release
// got lost leaves no flags for the next one. It does not end a move, a sizing, a pending cord or
// an open transaction; those have their own closing steps and must be dealt with before the
// release calls this.
void PatcherComponent::resetGestureState()
{
    editOnRelease = false;
    addedAtPress = false;
    connectOnDrag = false;
    duplicateDrag = false;
    duplicateMade = false;
    inletMenuOnRelease = false;
    selectionChangedDuringPress = false;
    segmentDragLine = nullptr;
    mouseDownSegment = 0;
    openRectSizing = false;
    sizingOpenRectRight = sizingOpenRectBottom = sizingDeviceSize = false;
}

// A press while a cord is drawn with segments: command abandons, option
// takes back the last corner, else the loose end moves to the press and the
// cords finish over a port or get a corner there.
static bool pressWhileDrawing(PatcherComponent *canvas, const juce::MouseEvent &e, juce::Point<int> worldPoint)
{
    // False means no cord is being drawn and the caller handles the press as usual; every other
    // way out has consumed it.
    const auto &lines = canvas->getPendingLines();
    if (lines.empty())
        return false;
    if (e.mods.isCommandDown()) {
        canvas->abandonPendingLine();
        return true;
    }
    if (e.mods.isAltDown()) {
        t_object *l = lines.front();
        const long n = long(jpatchline_get_nummidpoints(l));
        // A cord begun at an outlet has a box1 and its loose end comes last, so with n = 4 corner
        // 2 goes; begun at an inlet, the loose end comes first and corner 1 goes. With n at 1 or
        // less nothing is removed, yet the press is still consumed.
        if (n > 1) {
            const bool fromOutlet = jpatchline_get_box1(l) != nullptr;
            jpatchline_removesegment(reinterpret_cast<t_jpatchline *>(l), fromOutlet ? n - 2 : 1);
        }
        return true;
    }
    canvas->updatePendingLinesEndpoint(worldPoint);
    const int near = canvas->getMouseNearKind();
    if ((near == PatcherComponent::kNearInlet || near == PatcherComponent::kNearOutlet) && canvas->getMouseNearBox())
        canvas->finishPendingLine(e);
    else
        canvas->insertPendingLineEndpoint(lines.front(), worldPoint);
    return true;
}

void PatcherComponent::unlockedBoxPress(const juce::MouseEvent &e, BoxComponent *box, int hit, int index,
                                        bool mayEditText)
{
    if (!box)
        return;
    const juce::Point<int> wp = e.getEventRelativeTo(world).getPosition();
    // Comes before the reset and the recording below, so the box, kind and index of the press that
    // began the cord are kept.
    if (pressWhileDrawing(this, e, wp))
        return;
    resetGestureState();
    // A press through the sizing handle keeps it: the rest of the drag
    // reaches the canvas through the handle.
    if (e.eventComponent == nullptr || e.eventComponent != boxSizingTool) {
        delete boxSizingTool;
        boxSizingTool = nullptr;
    }
    freeInspectorButtonIfSafe();
    mouseDownBox = box;
    previousMouseDownKind = mouseDownKind;
    mouseDownKind = hit;
    mouseDownIndex = index;
    mouseDownModifiers = e.mods;
    t_object *b = box->getBox();
    if (hit == kNearInlet || hit == kNearOutlet) {
        const bool popup = isPopup(e.mods);
        t_symbol *ns = patcher ? reinterpret_cast<t_jpatcher *>(patcher)->classnamespace : nullptr;
        const bool boxNamespace = !ns || ns == S("box");
        // A right-button press on an inlet is finished here whether or not the patcher's namespace
        // offers the menu; no cord is begun.
        if (hit == kNearInlet && popup) {
            if (boxNamespace)
                box->showInletMenu(index, e.mods.isAltDown());
            return;
        }
        setMouseNearState(hit, box, index);
        boxSelection.deselectAll();
        lineSelection.deselectAll();
        // Shift reverses the preference for this one cord: with segmented cords preferred, Shift
        // gives a plain one.
        bool segments = prefOn("segpatchcords");
        if (e.mods.isShiftDown())
            segments = !segments;
        connectWithSegments = segments;
        multiConnect = false;
        // A segmented cord starts with the press and then follows the pointer. A plain one waits
        // for the first drag, so a mere click on a port makes no cord.
        if (segments)
            startConnecting(b, index, hit == kNearOutlet);
        else
            connectOnDrag = true;
        // The menu opens at the release if the press turns out to be a click: a first drag clears
        // this flag, and a pending cord keeps the menu shut.
        inletMenuOnRelease = hit == kNearInlet && boxNamespace;
        return;
    }
    // A cord lying over the box's transparent part.
    int segment = 0;
    // A cord counts only where the box's own hit test found nothing, so the visible parts of a box
    // win over cords.
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment); cord && hit == 0) {
        handleClickOnPatchline(e, cord, segment);
        // resetGestureState set this to 0 above, so a positive value comes from the click just
        // handled.
        if (mouseDownSegment > 0) {
            segmentDragLine = cord;
            segmentDragIndex = mouseDownSegment;
            segmentDragFirstStep = true;
        }
        return;
    }
    setMouseNearState(hit == 0 ? kNearBox : hit, box, index);
    if (hit == kNearBox || hit == kNearGrow)
        callListeners([this](PatcherComponentListener *l) { l->mouseDownOverBox(this); });
    // Sizing starts with the first drag. The selection stays as it is, because the drag uses it to
    // choose between one box and several.
    if (hit == kNearGrow)
        return;
    const bool noModifiers = !e.mods.isShiftDown() && !e.mods.isAltDown() && !e.mods.isCommandDown() &&
                             !e.mods.isCtrlDown() && !isPopup(e.mods);
    const bool selected = boxSelection.isSelected(box);
    // A press on an unselected box selects it alone. Whether the same click also opens its text
    // depends on the preference for the current mode.
    if (!selected && !e.mods.isShiftDown()) {
        lineSelection.deselectAll();
        boxSelection.selectOnly(box);
        if (!layoutPref(getPresentation(), "selecttextonclick_patching", "selecttextonclick_presentation"))
            return;
        if (noModifiers && mayEditText)
            editOnRelease = true;
    } else if (selected) {
        // The box was selected before this press, so a plain click may edit its text without
        // asking the preference.
        if (noModifiers && mayEditText)
            editOnRelease = true;
    } else {
        boxSelection.addToSelection(box);
        // Tells the release that this Shift press added the box. Without it the release would take
        // the box out again, as it does when a selected box is Shift-clicked.
        addedAtPress = true;
    }
}

void PatcherComponent::unlockedBoxDrag(const juce::MouseEvent &e, BoxComponent *box)
{
    juce::ignoreUnused(box);
    const juce::Point<int> wp = e.getEventRelativeTo(world).getPosition();
    if (!pendingLines.empty() || connectOnDrag) {
        if (connectOnDrag) {
            // Cleared at the first step, so the cord is started once. The press has become a drag,
            // so the inlet menu is called off as well.
            connectOnDrag = false;
            inletMenuOnRelease = false;
            lastMousePosition = wp;
            if (mouseDownBox)
                startConnecting(mouseDownBox->getBox(), mouseDownIndex, mouseDownKind == kNearOutlet);
        }
        lastMousePosition = wp;
        updatePendingLinesEndpoint(wp);
        return;
    }
    handleDragAutoScroll(e);
    if (segmentDragLine) {
        handleDragPatchline(e);
        lastMousePosition = wp;
        return;
    }
    double sx = 0, sy = 0, cx = 0, cy = 0;
    // Offsets are measured from the press, not from the previous event. At one unit per pixel, a
    // press at 100 followed by drags to 130 and 150 gives 30 and then 50, so moveBoxes and
    // sizeBoxes receive totals.
    worldToCanvas(mouseDownPosition.x, mouseDownPosition.y, sx, sy);
    worldToCanvas(wp.x, wp.y, cx, cy);
    const double dx = cx - sx, dy = cy - sy;
    lastMousePosition = wp;
    if (mouseDownKind == kNearGrow) {
        // Sizing begins once, on the first drag step; later steps go straight to sizeBoxes with
        // the new totals.
        if (!sizing && mouseDownBox) {
            t_object *b = mouseDownBox->getBox();
            const SizingMode mode = (jbox_get_growy(b) || jbox_get_growboth(b)) ? SizingBottomRight : SizingRight;
            // A box that is being edited or is not selected is sized alone. Otherwise the whole
            // selection is sized together.
            if (currentEditBox == mouseDownBox || !boxSelection.isSelected(mouseDownBox)) {
                t_atom a;
                atom_setobj(&a, b);
                beginSizeBoxes(1, &a, true, mode);
            } else {
                beginSizeSelectedBoxes(true, mode);
            }
        }
        sizeBoxes(dx, dy);
    } else if (mouseDownKind == kNearBox || mouseDownKind == 0) {
        if (!moving) {
            if (mouseDownModifiers.isAltDown() && !duplicateMade) {
                // The copy is made only once the pointer has gone far enough.
                if (wp.getDistanceFrom(mouseDownPosition) < kDuplicateDragDistance)
                    return;
                // Set before the copying, so further steps of the same drag make no second copy.
                // It also tells the release that this was more than a click.
                duplicateMade = true;
                editOnRelease = false;
                if (controller) {
                    // The transaction stays open beyond this step, so the copy and the move that
                    // follows belong together. The release closes it, guided by
                    // editTransactionOpen.
                    jpatchercontroller_begintransaction_localized(controller, "dup");
                    editTransactionOpen = true;
                    // The controller's offset is disabled just around menu_dup() and its previous
                    // setting is put back afterwards, so other duplications are not affected.
                    const long previous = jpatchercontroller_disableoffset(controller, 1);
                    for (double &d : duplicateOffsets)
                        d = 0;
                    menu_dup();
                    jpatchercontroller_disableoffset(controller, previous);
                }
            }
            // With nothing selected there is nothing to move, and the move is not begun.
            if (boxSelection.getNumSelected() == 0)
                return;
            // Once a move starts, the release must not open the box's text.
            editOnRelease = false;
            beginMoveSelectedBoxes(true);
        }
        moveBoxes(dx, dy);
    }
    if (auto *peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void PatcherComponent::unlockedBoxRelease(const juce::MouseEvent &e, BoxComponent *box)
{
    // Opening help or an edit below can delete this canvas, so the method checks before touching
    // its members again.
    juce::Component::SafePointer<PatcherComponent> self(this);
    bool cordsFinished = false;
    // A plain cord ends with the button. A segmented one stays pending across releases and is
    // finished by a later press.
    if (!pendingLines.empty() && !connectWithSegments) {
        if (e.mods.isCommandDown())
            abandonPendingLine();
        else
            finishPendingLine(e);
        cordsFinished = true;
    }
    // Read before the closing steps below clear these flags.
    const bool gesture = moving || sizing || duplicateMade;
    const bool onBody = mouseDownKind == kNearBox || mouseDownKind == 0;
    // A click means the button went down and up on the body of the same box with no move, sizing,
    // copy, cord or segment drag in between.
    if (box && onBody && !gesture && !cordsFinished && !segmentDragLine && mouseDownBox == box) {
        if (e.mods.isShiftDown()) {
            // A box added by this very press stays selected; one that was selected before is taken
            // out.
            if (!addedAtPress)
                boxSelection.deselect(box);
        } else if (e.mods.isAltDown()) {
            box->help();
        } else if (!e.mods.isCommandDown() && !isPopup(e.mods)) {
            // A box that cannot be edited is selected alone instead.
            const bool edit = editOnRelease;
            editOnRelease = false;
            if (!edit || !box->beginEdit(juce::KeyPress())) {
                lineSelection.deselectAll();
                boxSelection.selectOnly(box);
            }
        }
    } else if (inletMenuOnRelease && box && mouseDownKind == kNearInlet && !cordsFinished && pendingLines.empty()) {
        box->showInletMenu(mouseDownIndex, e.mods.isAltDown());
    }
    if (!self)
        return;
    // Kept in a local because resetGestureState clears the cord before the value is needed.
    const bool segmentDragged = segmentDragLine != nullptr;
    // Sizing and moving are ended before the transaction is closed, so whatever they record still
    // falls inside it.
    if (sizing)
        endSizeBoxes();
    if (moving)
        endMoveBoxes();
    // While a segmented cord is still being drawn the transaction is left open.
    if (editTransactionOpen && pendingLines.empty()) {
        editTransactionOpen = false;
        if (controller)
            jpatchercontroller_endtransaction(controller);
    }
    resetGestureState();
    mouseIsDown = false;
    if (!cordsFinished)
        callListeners([this](PatcherComponentListener *l) { l->mouseUpOverBox(this); });
    if (segmentDragged) {
        // The hold is lifted before the update is requested.
        boundsUpdatesSuspended = false;
        requestBoundsUpdate();
    }
    object_notify(view, S("enddrag"), nullptr);
}

void PatcherComponent::unlockedCanvasPress(const juce::MouseEvent &e)
{
    const juce::Point<int> wp = e.getEventRelativeTo(world).getPosition();
    // Sent even when the press just adds a corner to a cord; unlockedCanvasRelease answers it with
    // enddrag in each case that reaches its end.
    object_notify(view, S("startdrag"), nullptr);
    if (pressWhileDrawing(this, e, wp))
        return;
    resetGestureState();
    mouseDownBox = nullptr;
    mouseDownKind = kNearNothing;
    mouseDownModifiers = e.mods;
    // Boxes are deselected at once but cords are not, because the press may be on a selected cord.
    // If it turns out to be on nothing, the last line of this method deselects them.
    if (!e.mods.isShiftDown() && !isPopup(e.mods))
        boxSelection.deselectAll();
    int segment = 0;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        handleClickOnPatchline(e, cord, segment);
        if (mouseDownSegment > 0) {
            segmentDragLine = cord;
            segmentDragIndex = mouseDownSegment;
            segmentDragFirstStep = true;
        }
        return;
    }
    // The open rect's right and bottom edges size the window the patcher
    // opens in (or the device size).
    double cx = 0, cy = 0;
    worldToCanvas(wp.x, wp.y, cx, cy);
    // Starts as all zeros. If the attribute is missing or short it stays so, and the edge test is
    // skipped.
    t_rect open{};
    if (patcher && !getPresentation()) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(patcher, S("openrect"), &ac, &av) == KERNEL_ERR_NONE && ac >= 4)
            open = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
        sysmem_freeptr(av);
    }
    if (open.width >= 1 || open.height >= 1) {
        // An edge is caught within 2 canvas units. With an open rect 600 wide and 400 high, a
        // press at (601, 100) catches the right edge only and one at (600, 400) catches both. A
        // missing height lets the right edge run on without end.
        bool right = std::fabs(cx - open.width) <= 2 && (cy < open.height + 2 || open.height < 1) && open.width >= 1;
        bool bottom = std::fabs(cy - open.height) <= 2 && (cx < open.width + 2 || open.width < 1) && open.height >= 1;
        if (right || bottom) {
            // Both edges may be sized unless the view's owner has a cansizeopenrect method, which
            // then decides through the two pointers.
            long allowRight = 1, allowBottom = 1;
            if (t_object *owner = reinterpret_cast<t_patcherview *>(view)->owner)
                if (my_object_getmethod(owner, S("cansizeopenrect")))
                    object_method(owner, S("cansizeopenrect"), &allowRight, &allowBottom);
            right = right && allowRight;
            sizingDeviceSize = !allowBottom;
            // The drag now changes the device width, so its starting size has to come from the
            // device attributes rather than from the open rect.
            if (sizingDeviceSize) {
                open.width = double(object_attr_getlong(patcher, S("devicewidth")));
                open.height = double(object_attr_getlong(patcher, S("deviceheight")));
            }
            // The owner may have refused the edge that was caught; the press then counts as one on
            // the empty canvas.
            if (right || bottom) {
                openRectSizing = true;
                sizingOpenRectRight = right;
                sizingOpenRectBottom = bottom;
                openRectStart = open;
                if (controller) {
                    jpatchercontroller_begintransaction(controller, sizingDeviceSize
                                                                        ? str_tr("Change Device Width")
                                                                        : str_tr("Change Initial Window Position"));
                    editTransactionOpen = true;
                    t_symbol *attr = S(sizingDeviceSize ? "devicewidth" : "openrect");
                    // The old value is saved into the transaction before the first drag step
                    // changes the attribute.
                    jpatchercontroller_savepatcherattr(controller, jpatchercontroller_toptransaction(controller),
                                                       attr);
                }
                return;
            }
        }
    }
    lineSelection.deselectAll();
}

void PatcherComponent::unlockedCanvasDrag(const juce::MouseEvent &e)
{
    const juce::Point<int> wp = e.getEventRelativeTo(world).getPosition();
    if (!pendingLines.empty()) {
        lastMousePosition = wp;
        updatePendingLinesEndpoint(wp);
        return;
    }
    handleDragAutoScroll(e);
    if (segmentDragLine) {
        handleDragPatchline(e);
        lastMousePosition = wp;
        return;
    }
    lastMousePosition = wp;
    // The press was on a cord but not on a segment that can be dragged, so no rubber band may
    // start.
    if (mouseDownKind == kNearLine)
        return;
    if (openRectSizing) {
        double sx = 0, sy = 0, cx = 0, cy = 0;
        worldToCanvas(mouseDownPosition.x, mouseDownPosition.y, sx, sy);
        worldToCanvas(wp.x, wp.y, cx, cy);
        // Worked out from the size at the press plus the whole offset. With a start width of 600
        // and a press at x = 600, a drag to 650 gives 650 and a drag to -10 gives the minimum of
        // 5.
        double w = openRectStart.width, h = openRectStart.height;
        if (sizingOpenRectRight)
            w = std::max(5.0, w + cx - sx);
        // Device sizing changes the width alone.
        if (sizingOpenRectBottom && !sizingDeviceSize)
            h = std::max(5.0, h + cy - sy);
        if (sizingDeviceSize) {
            t_atom a;
            atom_setlong(&a, t_atom_long(w));
            jpatchercontroller_setpatcherattr(controller, S("devicewidth"), 1, &a);
        } else {
            // Position and size go out together, so the position from the press is sent back
            // unchanged.
            t_atom a[4];
            atom_setfloat(a, openRectStart.x);
            atom_setfloat(a + 1, openRectStart.y);
            atom_setfloat(a + 2, w);
            atom_setfloat(a + 3, h);
            jpatchercontroller_setpatcherattr(controller, S("openrect"), 4, a);
        }
        repaint();
        return;
    }
    // The rubber band.
    if (!rubberBandShown) {
        for (BoxComponent *bc : boxComponents)
            bc->getProperties().set(PROP_SELECTED_AT_DRAG_START, boxSelection.isSelected(bc));
        for (PatchlineComponent *pc : patchlineComponents)
            pc->getProperties().set(PROP_SELECTED_AT_DRAG_START, lineSelection.isSelected(pc));
    }
    // The two points may come in any order: a press at (50, 50) dragged to (20, 80) gives a band
    // at (20, 50), 30 wide and 30 high.
    const juce::Rectangle<int> band = juce::Rectangle<int>(mouseDownPosition, wp);
    setRubberBand(true, band);
    selectWithin(true, e.mods.isAltDown(), &band, e.mods.isShiftDown());
    if (auto *peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void PatcherComponent::unlockedCanvasRelease(const juce::MouseEvent &e)
{
    mouseIsDown = false;
    if (!pendingLines.empty() && !connectWithSegments) {
        if (e.mods.isCommandDown())
            abandonPendingLine();
        else
            finishPendingLine(e);
    }
    if (editTransactionOpen && pendingLines.empty()) {
        editTransactionOpen = false;
        if (controller)
            jpatchercontroller_endtransaction(controller);
    }
    // Both facts are kept in locals, since hiding the band and resetting the gesture wipe out
    // their sources.
    const bool bandShown = rubberBandShown;
    const bool segmentDragged = segmentDragLine != nullptr;
    if (bandShown)
        setRubberBand(false, rubberBand);
    if (segmentDragged) {
        boundsUpdatesSuspended = false;
        requestBoundsUpdate();
    }
    // A double click counts if it fell on nothing, drew no band, had no modifier or right button
    // and was short. The click count alone would also accept a second press that was held or
    // dragged.
    const bool plainDoubleClick = e.getNumberOfClicks() == 2 && !bandShown && mouseDownKind == kNearNothing &&
                                  !e.mods.isAnyModifierKeyDown() && !isPopup(e.mods) &&
                                  e.getLengthOfMousePress() <= juce::MouseEvent::getDoubleClickTimeout();
    resetGestureState();
    // A view without an explorer method gets no message, and the double click has no effect.
    if (plainDoubleClick && my_object_getmethod(view, S("explorer"))) {
        double cx = 0, cy = 0;
        const juce::Point<int> wp = e.getEventRelativeTo(world).getPosition();
        worldToCanvas(wp.x, wp.y, cx, cy);
        if (object_attr_getlong(view, S("gridsnap"))) {
            double gx = 0, gy = 0;
            if (jpatcher_get_gridsize(patcher, &gx, &gy) == 0) {
                if (gx > 0)
                    cx = std::round(cx / gx) * gx;
                if (gy > 0)
                    cy = std::round(cy / gy) * gy;
            }
        }
        t_atom a[2];
        atom_setfloat(a, cx);
        atom_setfloat(a + 1, cy);
        object_method_typed(view, S("explorer"), 2, a, nullptr);
    }
    if (bandShown && e.mods.isCommandDown())
        menu_scale();
    object_notify(view, S("enddrag"), nullptr);
    // The pointer may have come to rest on a cord during the gesture, so the near state is worked
    // out again instead of waiting for the next move.
    int segment = 1;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        setMouseNearState(kNearLine, cord, segment);
        callListeners([this](PatcherComponentListener *l) { l->mouseUpOverLine(this); });
    } else {
        setMouseNearState(kNearNothing, nullptr, 0);
    }
}

void PatcherComponent::handleDragAutoScroll(const juce::MouseEvent &e)
{
    if (!viewport)
        return;
    const juce::Point<int> p = e.getEventRelativeTo(viewport).getPosition();
    const juce::Rectangle<int> area(0, 0, viewport->getMaximumVisibleWidth(), viewport->getMaximumVisibleHeight());
    if (area.contains(p))
        return;
    // Asks JUCE to repeat the drag event every 50 ms, so scrolling goes on while the pointer rests
    // outside the area. The request must be renewed from each drag, which is why it is made on
    // every pass.
    viewport->beginDragAutoRepeat(50);
    // The step is a fifth of the distance outside: 50 pixels scroll by 10. Past the right or
    // bottom edge it is held at 100 from 505 pixels on. Distances under 5 give 0 and do not
    // scroll.
    auto step = [](int d, bool far) { return far && d >= 505 ? 100 : d / 5; };
    int dx = 0, dy = 0;
    if (p.x < 0)
        dx = -step(-p.x, false);
    else if (p.x >= area.getWidth())
        dx = step(p.x - area.getWidth(), true);
    if (p.y < 0)
        dy = -step(-p.y, false);
    else if (p.y >= area.getHeight())
        dy = step(p.y - area.getHeight(), true);
    if (dx == 0 && dy == 0)
        return;
    auto *c = viewport->getViewedComponent();
    if (!c)
        return;
    // Content smaller than the visible area gives a limit of 0, so the position is held at 0
    // rather than becoming negative.
    const int maxX = std::max(0, c->getWidth() - area.getWidth());
    const int maxY = std::max(0, c->getHeight() - area.getHeight());
    const int x = juce::jlimit(0, maxX, viewport->getViewPositionX() + dx);
    const int y = juce::jlimit(0, maxY, viewport->getViewPositionY() + dy);
    viewport->setViewPosition(x, y, 0);
}

// Hover over a box of an unlocked view: the mouse-near state, the inspector
// button or circle menu, and the box sizing handle.
void PatcherComponent::unlockedHover(const juce::MouseEvent &e, BoxComponent *box)
{
    if (!box)
        return;
    const juce::Point<int> wp = e.getEventRelativeTo(world).getPosition();
    lastMousePosition = wp;
    if (!pendingLines.empty()) {
        updatePendingLinesEndpoint(wp);
        return;
    }
    t_object *b = box->getBox();
    double cx = 0, cy = 0;
    worldToCanvas(wp.x, wp.y, cx, cy);
    long kind = 0, idx = 0;
    jbox_hittest(reinterpret_cast<t_jbox *>(b), view, &kind, &idx, cx, cy);
    int segment = 1;
    // Cords are looked for only at hit kinds 0 and 1; with a higher kind the box's own part wins
    // over a cord lying there.
    PatchlineComponent *cord = kind <= 1 ? getPatchLineForMouseEvent(e, &segment) : nullptr;
    if (cord)
        setMouseNearState(kNearLine, cord, segment);
    else
        setMouseNearState(kind == 0 ? kNearNothing : int(kind), box, int(idx));
    if (kind == kNearBox)
        callListeners([this](PatcherComponentListener *l) { l->mouseMoveOverBox(this); });
    t_pt pt{cx, cy};
    // The inspector button or the circle menu over the box's left edge, for
    // boxes that take drops.
    const bool offer = boxSelection.getNumSelected() <= 1 && !e.mods.isAnyModifierKeyDown() && !getPresentation() &&
                       box != currentEditBox && jbox_get_dragtarget(b, 0) &&
                       CircleMenuComponent::isPointOverButton(box, &pt);
    // Also taken when the pointer has left the spot or a modifier went down, so the button does
    // not stay behind.
    if (!offer) {
        freeInspectorButtonIfSafe();
    } else if (preferences_getchar("buttonfirst")) {
        auto *button = static_cast<InspectorButtonComponent *>(inspectorButton);
        // The button is rebuilt only when it belongs to another box, so it survives moves over the
        // same one.
        if (!button || button->getBoxComponent() != box) {
            delete inspectorButton;
            button = new InspectorButtonComponent(box);
            inspectorButton = button;
            overlayLayer->addAndMakeVisible(button);
            button->updateComponentBounds();
        }
    } else {
        showCircleMenuFor(box);
    }
    // The box sizing handle over the box's sizing spot.
    const bool growable = !jbox_get_nogrow(b);
    // The handle uses the same rule as the grow drag in unlockedBoxDrag, so what is shown matches
    // how the box will be sized.
    const SizingMode spot = (jbox_get_growy(b) || jbox_get_growboth(b)) ? SizingBottomRight : SizingRight;
    if (growable && !getPresentation() && BoxSizingComponent::isPointOverBox(box, spot, &pt)) {
        auto *tool = dynamic_cast<BoxSizingComponent *>(boxSizingTool);
        if (!tool || tool->getBoxComponent() != box) {
            delete boxSizingTool;
            tool = new BoxSizingComponent(box, spot, 1);
            boxSizingTool = tool;
            // Just above the box in its layer.
            if (auto *layer = box->getParentComponent()) {
                // Added hidden, placed, then shown, so the handle does not appear at a wrong
                // position first.
                layer->addChildComponent(tool, layer->getIndexOfChildComponent(box) + 1);
                tool->updateComponentBounds();
                tool->setVisible(true);
            }
        }
    } else if (boxSizingTool) {
        // The pointer is off the sizing spot or the box cannot be sized. The pointer is cleared
        // after the delete because presses compare against it.
        delete boxSizingTool;
        boxSizingTool = nullptr;
    }
}

// True means the key was used, and nobody else but the key objects hears it. The order of the
// tests matters: Command with an arrow comes before the plain arrows, and automatic editing comes
// near the end because it accepts almost any key that the earlier tests let through.
bool PatcherComponent::unlockedEditingKey(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const bool arrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                       code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    if (arrow && mods.isCommandDown()) {
        const long direction = code == juce::KeyPress::upKey     ? 1
                               : code == juce::KeyPress::downKey ? 2
                               : code == juce::KeyPress::leftKey ? 3
                                                                 : 4;
        t_object *next = nullptr;
        // The search starts from the first selected box and is also given the whole selection.
        // With nothing selected the patcher's first object is chosen.
        if (boxSelection.getNumSelected() > 0) {
            long n = 0;
            t_atom *atoms = nullptr;
            getSelectedBoxes(&n, &atoms, 0, 0);
            jpatcher_findnextbox(patcher, view, static_cast<t_object *>(atom_getobj(atoms)), direction, n, atoms,
                                 &next);
            // getSelectedBoxes leaves the array to its caller, so it is released after the search
            // has used it.
            sysmem_freeptr(atoms);
        } else {
            next = jpatcher_get_firstobject(patcher);
        }
        // If no further box is found the selection stays as it was, but the key still counts as
        // used.
        if (SelectableComponent *c = next ? selectableForBox(next) : nullptr) {
            lineSelection.deselectAll();
            boxSelection.selectOnly(c);
            t_rect r{};
            if (jbox_get_rect_for_sym(next, getLayoutRectAttribute(), &r) == KERNEL_ERR_NONE)
                scrollViewportToShow(&r, true);
        }
        return true;
    }
    if (code == juce::KeyPress::tabKey) {
        boxSelection.deselectAll();
        lineSelection.deselectAll();
        grabKeyboardFocus();
        return true;
    }
    if (arrow && boxSelection.getNumSelected() > 0) {
        const bool snap = object_attr_getlong(view, S("gridsnap")) != 0;
        double gx = 1, gy = 1;
        // Shift reverses the grid setting. With a grid of 15, snapping on gives steps of 15 and
        // Shift gives 1; snapping off gives 1 and Shift gives 15.
        if (snap != mods.isShiftDown()) {
            double x = 0, y = 0;
            if (jpatcher_get_gridsize(patcher, &x, &y) == 0) {
                // An axis without a spacing falls back to 1, so the arrow still moves the boxes.
                gx = x > 0 ? x : 1;
                gy = y > 0 ? y : 1;
            }
        }
        double dx = 0, dy = 0;
        if (code == juce::KeyPress::upKey)
            dy = -gy;
        else if (code == juce::KeyPress::downKey)
            dy = gy;
        else if (code == juce::KeyPress::leftKey)
            dx = -gx;
        else
            dx = gx;
        beginMoveSelectedBoxes(false);
        // Shift chose the step; the move itself does not snap to an axis.
        const auto held = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = held.withoutFlags(juce::ModifierKeys::shiftModifier);
        moveBoxes(dx, dy);
        // The current modifiers are global to JUCE, so they are put back as soon as the move is
        // done.
        juce::ModifierKeys::currentModifiers = held;
        endMoveBoxes();
        return true;
    }
    // With nothing selected the key is not claimed here, and the delegate or a key command may
    // have it.
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) &&
        (boxSelection.getNumSelected() > 0 || lineSelection.getNumSelected() > 0)) {
        deleteSelection();
        return true;
    }
    // With exactly one box selected the view is asked for help; otherwise the object bound to the
    // symbol kiv is asked, if there is one. The key is used in either case.
    if (code == 5) {
        if (boxSelection.getNumSelected() == 1)
            object_method(view, S("help"));
        else if (t_object *kiv = gensym("kiv")->thing)
            object_method(kiv, S("docintro"));
        return true;
    }
    // Command and Option are ruled out so that their key combinations do not open an edit.
    const bool single = boxSelection.getNumSelected() == 1 && lineSelection.getNumSelected() == 0 &&
                        !mods.isCommandDown() && !mods.isAltDown();
    const bool autoEdit = layoutPref(getPresentation(), "autoboxedit_patching", "autoboxedit_presentation");
    // Return opens the edit whatever the preference says; other keys need automatic editing, and
    // Escape is left for the test below.
    if (single && (code == juce::KeyPress::returnKey || (autoEdit && code != juce::KeyPress::escapeKey))) {
        if (auto *bc = dynamic_cast<BoxComponent *>(boxSelection.getSelectedItem(0))) {
            boxSelection.deselectAll();
            // Return is replaced by an empty key press, while any other key is handed on to the
            // edit it starts.
            bc->beginEdit(code == juce::KeyPress::returnKey ? juce::KeyPress() : key);
            return true;
        }
    }
    // Escape is claimed only while the button or the menu is up. Otherwise it goes on, and if
    // nobody uses it the view is sent finddoneclicked.
    if (code == juce::KeyPress::escapeKey && (inspectorButton || circleMenu)) {
        freeInspectorButtonIfSafe();
        return true;
    }
    return false;
}

} // namespace kiv
