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
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/globalsymbol.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/linklist.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

std::vector<juce::KeyPress> PatcherComponent::s_current_keys_down;

namespace {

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
bool s_releaseSinceLastPress = true;

struct Press {
    bool valid = false;
    int code = 0;
    juce::juce_wchar character = 0;
    int modifiers = 0;
    bool repeat = false;
};
Press s_press;

bool isPress(const Press &p, const juce::KeyPress &key)
{
    return p.valid && p.code == key.getKeyCode() && p.character == key.getTextCharacter() &&
           p.modifiers == key.getModifiers().getRawFlags();
}

bool beginPress(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    const bool repeat = !s_releaseSinceLastPress && s_lastPressedCode == code && juce::KeyPress::isKeyCurrentlyDown(code);
    s_lastPressedCode = code;
    s_releaseSinceLastPress = false;
    s_press = {true, code, key.getTextCharacter(), key.getModifiers().getRawFlags(), repeat};
    return repeat;
}

bool isRepeatOfPressInFlight(const juce::KeyPress &key) { return isPress(s_press, key) && s_press.repeat; }

// The X11 peer marks keys outside the character range with this bit.
constexpr int kX11ExtendedKey = 0x10000000;

// The platform's code for the key: its X keysym, which is what the GUI
// library read it from (it keeps no hardware code).
long nativeKeyCode(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (code & kX11ExtendedKey)
        return 0xff00 | (code & 0xff);
    if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey ||
        code == juce::KeyPress::escapeKey || code == juce::KeyPress::backspaceKey)
        return 0xff00 | code;
    if (code >= 0x20 && code < 0x100)
        return code;
    return code > 0 ? 0x01000000 | code : 0;
}

// The key objects hear a press or release with its character, native code,
// modifiers and program key code.
void reportKey(const juce::KeyPress &key, bool down)
{
    const t_int64 character = kiv_character_from_juce_keypress(key);
    const t_int64 modifiers = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), 0);
    const t_int64 code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    if (down)
        kiv_unicodekeydown(character, nativeKeyCode(key), modifiers, code);
    else
        kiv_unicodekeyup(character, nativeKeyCode(key), modifiers, code);
}

t_object *viewObjectAttr(t_object *view, const char *name)
{
    if (!view)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_object *o = nullptr;
    if (object_attr_getvalueof(view, S(name), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && atom_gettype(av) == A_OBJ)
        o = static_cast<t_object *>(atom_getobj(av));
    sysmem_freeptr(av);
    return o;
}

void setUnlockedInteraction(t_object *view, char value)
{
    if (view)
        object_attr_setchar(view, S("unlockedinteraction"), value);
}

// One symbol per path, UTF-8 (the caller frees the array).
t_atom *filenameAtoms(const juce::StringArray &files, long &count)
{
    count = files.size();
    if (count == 0)
        return nullptr;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(long(sizeof(t_atom)) * count));
    if (!av) {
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
    if (kind == mouseNearKind && component == mouseNearComponent && index == mouseNearIndex)
        return;
    auto each = [this](void (PatcherComponentListener::*hook)(PatcherComponent *)) {
        callListeners([this, hook](PatcherComponentListener *l) { (l->*hook)(this); });
    };
    switch (mouseNearKind) {
    case kNearBox: each(&PatcherComponentListener::mouseExitBox); break;
    case kNearInlet: each(&PatcherComponentListener::mouseExitInletArea); break;
    case kNearOutlet: each(&PatcherComponentListener::mouseExitOutletArea); break;
    case kNearLine: each(&PatcherComponentListener::mouseExitLine); break;
    case kNearLineLocked: each(&PatcherComponentListener::mouseExitLineLocked); break;
    default: break;
    }
    mouseNearKind = kind;
    mouseNearComponent = component;
    mouseNearIndex = index;
    switch (kind) {
    case kNearBox:
        each(&PatcherComponentListener::mouseEnterBox);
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
    return patcher && object_attr_getlong(patcher, S("lockededit")) != 0;
}

// ---- presses on boxes ----

bool PatcherComponent::mouseDown(const juce::MouseEvent &e, BoxComponent *box, int hit, int index, bool mayEditText)
{
    juce::ignoreUnused(mayEditText);
    const juce::MouseEvent we = e.getEventRelativeTo(world);
    juce::Component::SafePointer<BoxComponent> safe(box);
    t_object *b = box ? box->getBox() : nullptr;
    const bool ignoreClick = b && jbox_get_ignoreclick(b);

    mouseIsDown = true;
    lockedAtMouseDown = getLocked();
    // A new press ends any gesture whose release never came back (its box
    // went during its own press).
    setUnlockedInteraction(view, 0);
    object_notify(view, S("startdrag"), nullptr);
    mouseDownPosition = lastMousePosition = we.getPosition();
    popupMouseUpSeen = false;

    bool taken = false;
    const bool mayTake = getLocked() || e.mods.isCommandDown() || (box == currentUseBox && hit != 2 && hit != 3);
    if (mayTake && pendingLines.empty() && hit != 4) {
        if (ignoreClick)
            return false;
        setUnlockedInteraction(view, 1);
        double cx = 0, cy = 0;
        worldToCanvas(we.x, we.y, cx, cy);
        long kind = 0, idx = 0;
        if (b)
            jbox_hittest(reinterpret_cast<t_jbox *>(b), view, &kind, &idx, cx, cy);
        if (kind == 0)
            setUnlockedInteraction(view, 0);
        else
            taken = true;
    }
    if (hit != 4)
        endEditInNest();
    if (!safe)
        return false;
    if (taken)
        return true;
    editingPress(e, safe.getComponent(), hit, index);
    return false;
}

bool PatcherComponent::mouseDrag(const juce::MouseEvent &, BoxComponent *)
{
    if (isCurrentlyBlockedByAnotherModalComponent())
        return false;
    // Without unlocked interaction the drag is an editing drag (unlocked views).
    return getUnlockedInteraction();
}

bool PatcherComponent::mouseUp(const juce::MouseEvent &, BoxComponent *)
{
    if (getUnlockedInteraction()) {
        setUnlockedInteraction(view, 0);
        mouseIsDown = false;
        return true;
    }
    // A press the object did not take ends its gesture here.
    mouseIsDown = false;
    object_notify(view, S("enddrag"), nullptr);
    return false;
}

bool PatcherComponent::mouseMove(const juce::MouseEvent &, BoxComponent *)
{
    if (!getLocked())
        return false; // hover tools of unlocked views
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
    return getLocked() || e.mods.isCommandDown() || (box && box == currentUseBox);
}

bool PatcherComponent::mouseWheelMove(const juce::MouseEvent &, float, float, BoxComponent *) { return getLocked(); }

bool PatcherComponent::keyPressed(const juce::KeyPress &key, BoxComponent *)
{
    beginPress(key);
    return getUnlockedInteraction() || getLocked();
}

bool PatcherComponent::focusGained(FocusChangeType, BoxComponent *) { return getUnlockedInteraction() || getLocked(); }
bool PatcherComponent::focusLost(FocusChangeType, BoxComponent *) { return getUnlockedInteraction() || getLocked(); }

// A press on a box that its object does not take. In a locked view it only
// selects a cord lying under the pointer (boxes' transparent parts let cords
// be clicked), or records the box as the one near the mouse.
void PatcherComponent::editingPress(const juce::MouseEvent &e, BoxComponent *box, int hit, int index)
{
    mouseDownBox = box;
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
    rubberBand = juce::Rectangle<int>(mouseDownPosition, mouseDownPosition);
    endEditInNest();
    setCurrentUseBox(nullptr);
    lockedAtMouseDown = getLocked();
    // Unlocked views go on with the editing press: cords, open-rect sizing,
    // rubber band (the unlocked-editing subsystem).
}

// Drags over the empty canvas edit (rubber band, cords, sizing) only in
// unlocked views: the unlocked-editing subsystem.
void PatcherComponent::mouseDrag(const juce::MouseEvent &) {}

void PatcherComponent::mouseUp(const juce::MouseEvent &e)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    if (!lockedAtMouseDown)
        return; // the editing mouse-up of unlocked views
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

void PatcherComponent::mouseDoubleClick(const juce::MouseEvent &) {}

void PatcherComponent::mouseMove(const juce::MouseEvent &e)
{
    lastMousePosition = e.getEventRelativeTo(world).getPosition();
    if (!pendingLines.empty())
        return; // the loose end of a cord being drawn (unlocked views)
    int segment = 1;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        const bool locked = getLocked();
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
    auto hits = [&](PatchlineComponent *c) {
        if (!c || !c->isVisible())
            return false;
        const juce::Point<int> p = e.getEventRelativeTo(c).getPosition();
        return c->hitTest(p.x, p.y, segment);
    };
    for (int i = 0; i < lineSelection.getNumSelected(); ++i)
        if (auto *c = dynamic_cast<PatchlineComponent *>(lineSelection.getSelectedItem(i)); hits(c))
            return c;
    for (PatchlineComponent *c : patchlineComponents)
        if (hits(c))
            return c;
    return nullptr;
}

void PatcherComponent::handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *cord, int segment)
{
    mouseDownKind = kNearLine;
    mouseDownModifiers = e.mods;
    mouseDownLine = cord;
    callListeners([this](PatcherComponentListener *l) { l->mouseDownOverLine(this); });
    t_object *c = cord->getObject();
    if (e.mods.isCommandDown() && segment > 0) {
        jpatchercontroller_removesegment(controller, c, segment - 1);
        return;
    }
    const bool popup = isPopup(e.mods);
    if (e.mods.isShiftDown()) {
        if (lineSelection.isSelected(cord))
            lineSelection.deselect(cord);
        else
            lineSelection.addToSelection(cord);
        if (lineSelection.getNumSelected() == 0 || !popup)
            return;
    } else {
        if (!lineSelection.isSelected(cord)) {
            boxSelection.deselectAll();
            lineSelection.deselectAll();
        }
        lineSelection.addToSelection(cord);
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
    for (; c && !box; c = c->getParentComponent())
        box = dynamic_cast<BoxComponent *>(c);
    if (!box)
        return nullptr;
    return box->findParentComponentOfClass<PatcherComponent>() == this ? box : nullptr;
}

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
    method m = object ? my_object_getmethod(object, selector) : nullptr;
    if (!m)
        return false;
    const long code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    // Releases carry no repeat flag.
    const bool repeat = selector != S("keyup") && isRepeatOfPressInFlight(key);
    const long modifiers = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), repeat ? 1 : 0);
    const long character = kiv_character_from_juce_keypress(key);
    using KeyMethod = t_atom_long (*)(t_object *, t_object *, long, long, long);
    return reinterpret_cast<KeyMethod>(reinterpret_cast<void (*)()>(m))(object, view, code, modifiers, character) != 0;
}

bool PatcherComponent::runKeyCommand(const juce::KeyPress &key)
{
    const juce::juce_wchar c = key.getTextCharacter();
    if (!view || !patcher || c < ' ' || c == 0x7f)
        return false;
    // The character as typed, then in the other letter case.
    const juce::String typed = juce::String::charToString(c);
    t_atom *block = interface_lookupcommand(S("patcher"), gensym(typed.toRawUTF8()));
    if (!block) {
        const juce::String other = juce::CharacterFunctions::isUpperCase(c) ? typed.toLowerCase() : typed.toUpperCase();
        if (other != typed)
            block = interface_lookupcommand(S("patcher"), gensym(other.toRawUTF8()));
    }
    t_symbol *ns = reinterpret_cast<t_jpatcher *>(patcher)->classnamespace;
    if (!block || !interface_keycommand_enabled(block, ns ? ns : S("box")))
        return false;
    // The command's arguments, then the mouse point in canvas units.
    const long argc = long(atom_getlong(block));
    t_symbol *selector = atom_getsym(block + 2);
    if (argc < 0 || !selector || selector == S(""))
        return false;
    std::vector<t_atom> argv(size_t(argc) + 2);
    std::copy(block + 3, block + 3 + argc, argv.begin());
    const juce::Point<int> mouse = juce::Desktop::getMousePosition();
    double cx = 0, cy = 0;
    screenToCanvas(mouse.x, mouse.y, cx, cy);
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
    object_method_typed(view, selector, long(argv.size()), argv.data(), &result);
    return true;
}

bool PatcherComponent::keyPressedFromContentComponent(const juce::KeyPress &key)
{
    kiv::ui::EventContextScope scope(this, eventContextKeyboard);
    // While a cord is being drawn keys reach nobody (Escape abandoning the
    // cord is part of unlocked cord drawing).
    if (!pendingLines.empty())
        return true;
    // A press the focused box saw first keeps its classification.
    const bool repeat = isPress(s_press, key) ? s_press.repeat : beginPress(key);
    bool used = false;
    // Unlocked views run their editing keys here first (selection, nudging,
    // deleting, editing the selected box): the unlocked-editing subsystem.
    if (t_object *delegate = viewObjectAttr(view, "keydelegate"))
        used = sendKeyMessageToObject(delegate, key, S("key"));
    if (!used && !repeat && !getLocked())
        used = runKeyCommand(key);
    if (!g_msg_debug_intraceloop) {
        bool report = true;
        for (auto it = s_current_keys_down.rbegin(); it != s_current_keys_down.rend(); ++it) {
            if (it->getKeyCode() != key.getKeyCode())
                continue;
            if (repeat) {
                report = false;
            } else {
                // Its release went unseen: report it before the new press.
                reportKey(*it, false);
                s_current_keys_down.erase(std::next(it).base());
            }
            break;
        }
        // Only the outermost canvas of a nest reports, once per press.
        if (report && !findParentComponentOfClass<PatcherComponent>()) {
            reportKey(key, true);
            s_current_keys_down.push_back(key);
        }
    }
    s_press.valid = false;
    if (used) {
        if (auto *peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    } else if (key == juce::KeyPress::escapeKey) {
        object_method(view, S("finddoneclicked"));
    }
    return used;
}

void PatcherComponent::keyStateChangedFromContentComponent(bool isKeyDown)
{
    kiv::ui::EventContextScope scope(this, eventContextKeyboard);
    s_press.valid = false;
    if (!isKeyDown)
        s_releaseSinceLastPress = true;
    t_object *delegate = viewObjectAttr(view, "keydelegate");
    for (size_t i = s_current_keys_down.size(); i-- > 0;) {
        const juce::KeyPress press = s_current_keys_down[i];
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
    method m = view ? my_object_getmethod(view, S(message)) : nullptr;
    if (!m)
        return false;
    t_pt pt{};
    componentPositionToCanvas(this, x, y, pt.x, pt.y);
    long count = 0;
    t_atom *atoms = filenameAtoms(files, count);
    using DragMethod = t_atom_long (*)(t_object *, t_pt, long, t_atom *);
    const bool answer = reinterpret_cast<DragMethod>(reinterpret_cast<void (*)()>(m))(view, pt, count, atoms) != 0;
    sysmem_freeptr(atoms);
    return answer;
}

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

void PatcherComponent::fileDragExit(const juce::StringArray &files)
{
    const juce::Point<int> p = getMouseXYRelative();
    sendFileDragMessage("dragexit", files, p.x, p.y);
}

void PatcherComponent::filesDropped(const juce::StringArray &files, int x, int y)
{
    kiv::ui::EventContextScope scope(this, eventContextMouse);
    juce::Component::SafePointer<PatcherComponent> safe(this);
    sendFileDragMessage("dropfiles", files, x, y);
    if (safe)
        fileDragExit(files);
}

} // namespace kiv
