// In-place text editing: the text component of a box, its editor, the box
// component's text hooks and the canvas's edit-box handling.
#include "jpatcherlib/canvas/TextfieldComponent.h"

#include <cmath>
#include <cstring>

#include "jpatcherlib/canvas/AutoCompletion.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherview.h"
#include "kiv/jtextfield.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

using kiv::box::sym;

namespace kiv {

namespace {

// Without a text field every flag reads as off.
char flagOf(t_object *tf, t_symbol *name) { return tf ? object_attr_getchar(tf, name) : 0; }

// Calls the box object's method for message with the arguments, when its
// class defines one; 0 otherwise.
template <typename... A> void *report(t_object *box, t_symbol *message, A... args)
{
    if (!box)
        return nullptr;
    method m = object_method_direct_getmethod(box, message);
    if (!m)
        return nullptr;
    // The method may belong to another object than the box; the box itself is used when none is
    // named.
    void *target = object_method_direct_getobject(box, message);
    // The call uses exactly the argument types given at the call site, with no conversion to what
    // the method expects. Callers must therefore pass the right types, which is why the caret
    // index is cast to long before it is sent.
    return reinterpret_cast<void *(*)(void *, A...)>(m)(target ? target : box, args...);
}

// Only the key code is compared, so Shift+Return counts as Return too.
bool sameKey(const juce::KeyPress &k, int code) { return k.getKeyCode() == code; }

} // namespace

// One buffer shared by all text components: up to 15 characters and a closing zero. It holds the
// text last typed in while a change is being reported.
juce::juce_wchar TextfieldComponent::s_insertedBuffer[16] = {0};

// ---- the text component ----

TextfieldComponent::TextfieldComponent(BoxComponent *box)
    : ZoomableComponent(box->getZoomController()), boxComponent(box), textfield(jbox_get_textfield(box->getBox()))
{
    updateMouseInterception();
    setMouseCursor(juce::MouseCursor::IBeamCursor);
}

TextfieldComponent::~TextfieldComponent()
{
    // The completion popup was given a pointer to the editor, so it has to go first.
    destroyAutoCompletion();
    if (editor) {
        // Removed before the delete, so the dying editor cannot call back into this half-destroyed
        // object.
        editor->removeListener(this);
        delete editor;
        editor = nullptr;
        // A box that goes mid-edit is no longer the canvas's edit box.
        if (PatcherComponent *canvas = boxComponent->getPatcherComponent())
            canvas->editBoxGone(boxComponent);
        if (textfield)
            textfield_seteditview(textfield, nullptr);
    }
    deleteAllChildren();
}

// Places the text inside its parent, less the field's text margins and the box's own margin. With
// a parent from 0 to 110, side margins of 4 and a box margin of 2, x is 6 and the width 110 - 12 =
// 98.
void TextfieldComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = y = width = height = 0;
    juce::Component *parent = getParentComponent();
    juce::Component *layer = parent ? parent->getParentComponent() : nullptr;
    // Until the component sits inside a parent that itself has a parent, there is nothing to
    // measure against and the bounds stay empty.
    if (!parent || !layer)
        return;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The parent's position counts in its own parent's coordinates, so that layer is the one to
    // convert from.
    getZoomController()->componentPositionToCanvas(layer, parent->getX(), parent->getY(), x0, y0);
    getZoomController()->componentPositionToCanvas(layer, parent->getRight(), parent->getBottom(), x1, y1);
    double left = 4, top = 3, right = 4, bottom = 3;
    if (textfield)
        textfield_get_textmargins(textfield, &left, &top, &right, &bottom);
    const double m = BoxComponent::getMargin();
    x = x0 + left + m;
    y = y0 + top + m;
    width = (x1 - x0) - (left + right + 2 * m);
    height = (y1 - y0) - (top + bottom + 2 * m);
}

void TextfieldComponent::updateMouseInterception()
{
    PatcherComponent *canvas = boxComponent->getPatcherComponent();
    // The text takes the mouse while it is being edited, or in a locked canvas if a click is to
    // start editing. At other times clicks go through to the box. This has to run again whenever
    // the editor comes or goes, or the flag changes.
    const bool take = editor || (canvas && canvas->getLocked() && flagOf(textfield, sym<"editonclick">()));
    setInterceptsMouseClicks(take, take);
}

void TextfieldComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    // While editing, the editor draws the text itself; painting here as well would show it twice.
    if (editor || !textfield || !flagOf(textfield, sym<"visible">()))
        return;
    t_object *view = boxComponent->getView();
    if (!view)
        return;
    // The component's size in canvas units: the context draws in canvas units.
    float w = (float)getWidth(), h = (float)getHeight();
    // The inverse transform turns pixels back into canvas units: at a scale of 2, 200 pixels are
    // 100 units.
    t.inverted().transformPoint(w, h);
    t_jgraphics *context = jgraphics_create_internal(g, t, w, h);
    if (!context)
        return;
    // The field paints into whatever context the view holds. Ours is put in for this one call and
    // the earlier one put back before ours is destroyed, so the view never keeps a dead context.
    t_jgraphics *previous = patcherview_get_jgraphics(view);
    patcherview_set_jgraphics(view, context);
    object_method(textfield, sym<"paint">(), view);
    patcherview_set_jgraphics(view, previous);
    jgraphics_destroy(context);
}

void TextfieldComponent::resized()
{
    // A zoom change alters the size of the component, and the editor's font depends on the zoom as
    // well as its bounds.
    if (editor)
        applyEditorBoundsAndFont();
}

void TextfieldComponent::mouseDown(const juce::MouseEvent &e)
{
    if (!editor && flagOf(textfield, sym<"editonclick">())) {
        // The click that starts the edit is also passed to the new editor below, so the caret
        // lands where the user pressed.
        beginEdit();
        clickStartedEdit = true;
    }
    if (editor) {
        editor->mouseDown(e.getEventRelativeTo(editor));
        editorMouseDown();
    }
}

void TextfieldComponent::mouseDrag(const juce::MouseEvent &e)
{
    // JUCE keeps sending a drag to the component that got the press. If that was this one, the
    // editor sees the drag only because it is passed on.
    if (editor)
        editor->mouseDrag(e.getEventRelativeTo(editor));
}

void TextfieldComponent::mouseUp(const juce::MouseEvent &e)
{
    if (editor) {
        editor->mouseUp(e.getEventRelativeTo(editor));
        // Selecting all waits for the release, because the press passed to the editor has already
        // placed the caret and dropped the selection made in beginEdit(). It applies only to the
        // click that began the edit and not to a drag, so a range the user dragged out is kept.
        if (flagOf(textfield, sym<"selectallonedit">()) && clickStartedEdit && e.mouseWasClicked()) {
            editor->moveCaretToEnd();
            editor->setHighlightedRegion({0, editor->getTotalNumChars()});
            editor->setCaretVisible(true);
        }
    }
    clickStartedEdit = false;
}

void TextfieldComponent::beginEdit(const juce::KeyPress &key)
{
    // An edit already under way only gets the focus back; the key is not typed.
    if (editor) {
        editor->grabKeyboardFocus();
        return;
    }
    const bool selectAll = flagOf(textfield, sym<"selectallonedit">());
    makeEditor();
    if (t_object *completer = jbox_get_autocompletion(boxComponent->getBox()))
        completion = new AutoCompletionComponent(editor, completer);
    // Selected before the key is passed on, so the first character typed replaces the old text.
    if (selectAll)
        editor->setHighlightedRegion({0, editor->getTotalNumChars()});
    editor->setCaretVisible(true);
    updateMouseInterception();
    editor->grabKeyboardFocus();
    textChanged = false;
    // Typing the key runs the box's own code, which may end the edit or delete the box, so both
    // this object and the editor are checked afterwards.
    juce::Component::SafePointer<TextfieldComponent> self(this);
    // The key that started the edit becomes its first input. Return only opens the editor, and a
    // default key, as beginEditBox() passes, types nothing.
    if (key.isValid() && !sameKey(key, juce::KeyPress::returnKey))
        editor->keyPressed(key);
    if (!self || !editor)
        return;
    t_object *view = boxComponent->getView();
    if (textfield)
        object_method(textfield, sym<"seteditview">(), view);
    if (PatcherComponent *canvas = boxComponent->getPatcherComponent()) {
        // Another box still being edited is closed before this one becomes the canvas's edit box.
        // Closing it enters its text, which can run other code, so this object is checked once
        // more.
        if (BoxComponent *current = canvas->getCurrentEditBox(); current && current != boxComponent)
            current->endEdit();
        if (self)
            canvas->setCurrentEditBox(boxComponent);
    }
}

void TextfieldComponent::makeEditor()
{
    editor = new TextfieldTextEditor(boxComponent, this);
    editor->setIndents(0, 0);
    editor->setBorder(juce::BorderSize<int>(0));
    addAndMakeVisible(editor);
    // Listening can start before the text is filled in, because the last call sets the text
    // without a notice. Colours and font come before the text, so that the text takes them on.
    editor->addListener(this);
    applyEditorSettings();
    applyEditorBoundsAndFont();
    updateTextEditorText(false);
}

void TextfieldComponent::applyEditorSettings()
{
    if (!editor)
        return;
    editor->setPopupMenuEnabled(false);
    editor->setReadOnly(flagOf(textfield, sym<"readonly">()));
    // The editor takes several lines even without word wrap; the flag decides only whether long
    // lines break.
    editor->setMultiLine(true, flagOf(textfield, sym<"wordwrap">()));
    // These two let Return and Tab into the text. When the field does not want them, keyPressed()
    // has ended the edit before JUCE sees the key.
    editor->setReturnKeyStartsNewLine(true);
    editor->setTabKeyUsedAsCharacter(true);
    editor->setScrollbarsShown(false);
    editor->setScrollToShowCursor(flagOf(textfield, sym<"autoscroll">()));
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);

    // The value holds two independent choices: 2 or 4 for right or centred, 16 or 32 for bottom or
    // middle, and left and top when neither bit is set. So 36 is centred both ways and 20 is
    // centred at the bottom.
    const int v = flagOf(textfield, sym<"justification">());
    int flags = (v & 2) ? juce::Justification::right
                        : (v & 4) ? juce::Justification::horizontallyCentred : juce::Justification::left;
    flags |= (v & 16) ? juce::Justification::bottom
                      : (v & 32) ? juce::Justification::verticallyCentred : juce::Justification::top;
    editor->setJustification(juce::Justification(flags));

    // Opaque black stands if there is no field to ask for a colour.
    double c[4] = {0, 0, 0, 1};
    if (textfield)
        object_attr_getdouble_array(textfield, sym<"textcolor">(), 4, c);
    // Parts are limited to 0 to 1 and then cut to a whole number, so 0.5 gives 127 and 1.7 gives
    // 255.
    auto byte = [](double v) { return (juce::uint8)(int)(juce::jlimit(0.0, 1.0, v) * 255); };
    const juce::Colour text = juce::Colour(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
    editor->setColour(juce::TextEditor::textColourId, text);
    // JUCE keeps a colour with each run of text, so setting the colour alone would change only
    // what is typed from now on.
    editor->applyColourToAllText(text, true);
    // The editor's own background and edges are see-through, so that the box's drawing shows
    // behind the text.
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::highlightColourId, editor->findColour(juce::TextEditor::highlightColourId));
}

void TextfieldComponent::applyEditorBoundsAndFont()
{
    if (!editor)
        return;
    editor->setBounds(getLocalBounds());
    t_object *box = boxComponent->getBox();
    t_symbol *name = jbox_get_fontname(box);
    // A box with no font name, or an empty one, is edited in Courier.
    const char *family = (name && name->name[0]) ? name->name : "Courier";
    const long face = object_attr_getlong(box, sym<"fontface">());
    double size = jbox_get_fontsize(box);
    // A size of zero or less cannot be drawn, so 12 takes its place.
    if (size <= 0)
        size = 12;
    PatcherComponent *canvas = boxComponent->getPatcherComponent();
    const double zoom = canvas ? canvas->getZoomFactor() : 1.0;
    // The editor works in pixels, so the zoom goes into the font size: 12 at zoom 1.5 becomes 18,
    // before the font scale. A face of 3 sets both style flags, 1 and 2 one each.
    const juce::Font font =
        jfont_make_juce_font(family, face == 2 || face == 3, face == 1 || face == 3, size * zoom * jgraphics_getfontscale());
    // Caret and selection are noted before the font is applied and put back afterwards, so a
    // change of look in the middle of an edit does not disturb the user.
    const int caret = editor->getCaretPosition();
    const juce::Range<int> highlight = editor->getHighlightedRegion();
    editor->setFont(font);
    editor->applyFontToAllText(font, true);
    editor->setCaretPosition(caret);
    editor->setCaretPosition(caret);
    // This comes last, because placing the caret drops any selection. An empty range is left
    // alone, so that it does not move the caret.
    if (!highlight.isEmpty())
        editor->setHighlightedRegion(highlight);
}

void TextfieldComponent::updateTextEditorText(bool notify)
{
    if (!editor || !textfield)
        return;
    // Copies the field's text for this view into the editor; a null text counts as empty.
    const char *text = textfield_getptr_forview(textfield, boxComponent->getView());
    const juce::String t = juce::String::fromUTF8(text ? text : "");
    if (t != editor->getText()) {
        // With no notice wanted, the text is marked as reported before it is set, so the change
        // message JUCE may still deliver finds nothing new. With a notice it is left unmarked, so
        // the change does get reported.
        if (!notify)
            reportedText = t;
        editor->setText(t, notify);
    } else if (!notify) {
        reportedText = t;
    }
}

void TextfieldComponent::somethingChanged()
{
    if (!editor)
        return;
    applyEditorSettings();
    applyEditorBoundsAndFont();
    updateTextEditorText(false);
}

void TextfieldComponent::reportTextIfChanged()
{
    // The last reported text decides, so this may be called after any edit, and as often as
    // wanted, without telling the box twice.
    if (editor && editor->getText() != reportedText)
        textEditorTextChanged(*editor);
}

void TextfieldComponent::setGlobalInserted(const juce::juce_wchar *text)
{
    // The inserted text is published through a symbol, so other code can find it by name while a
    // change is reported. Null withdraws it.
    t_symbol *s = gensym("textfield_inserted");
    if (!text) {
        s->thing = nullptr;
        return;
    }
    int n = 0;
    // When the caller has already filled the shared buffer there is nothing to copy. Other text is
    // cut to 15 characters, which leaves room for the closing zero.
    if (text != s_insertedBuffer) {
        for (; n < 15 && text[n]; n++)
            s_insertedBuffer[n] = text[n];
        s_insertedBuffer[n] = 0;
    }
    s->thing = reinterpret_cast<t_object *>(s_insertedBuffer);
}

void TextfieldComponent::textEditorTextChanged(juce::TextEditor &)
{
    // JUCE posts its change message: keys report at once and the late
    // message then finds nothing new.
    if (!editor || editor->getText() == reportedText)
        return;
    MouseHider::getInstance()->hideUntilMouseMoves();
    // The first change of an edit in a box that is edited unlocked tells the controller that text
    // entry begins; endEdit() later hands over the result. The flag set below keeps this to once
    // per edit.
    if (!textChanged && editWhenUnlocked) {
        if (t_object *patcher = jbox_get_patcher(boxComponent->getBox()))
            if (t_object *controller = jpatcher_get_controller(patcher))
                jpatchercontroller_beginentertext(controller, boxComponent->getBox());
    }
    textChanged = true;
    // Taken and cleared together, so the next change does not report the same input again.
    const juce::String inserted = editor->getTextInsertedByTextEntry();
    editor->clearTextInsertedByTextEntry();
    int n = 0;
    // Counts characters, not bytes, and stops at 15: a longer paste is published only in part,
    // while the box still gets the whole text.
    for (auto p = inserted.getCharPointer(); n < 15 && !p.isEmpty(); ++n)
        s_insertedBuffer[n] = p.getAndAdvance();
    s_insertedBuffer[n] = 0;
    setGlobalInserted(s_insertedBuffer);
    // Marked as reported before the box hears of it, so a call that comes back here during the
    // notice stops at the check above.
    reportedText = editor->getText();
    juce::Component::SafePointer<TextfieldComponent> self(this);
    boxComponent->textfieldComponentNotifyTextChanged();
    // The inserted text can be read only during the notice. The buffer is static, so it can be
    // withdrawn even if the notice has deleted this component, which is checked next.
    setGlobalInserted(nullptr);
    if (!self)
        return;
    // The popup comes after the box, so the box already has the new text when suggestions are
    // made.
    if (completion)
        completion->notifyTextChanged();
}

void TextfieldComponent::textEditorReturnKeyPressed(juce::TextEditor &) { boxComponent->endEdit(); }
// Neither Escape nor losing the focus ends the edit here; the editor stays until endEdit() runs or
// the component goes.
void TextfieldComponent::textEditorEscapeKeyPressed(juce::TextEditor &) {}
void TextfieldComponent::textEditorFocusLost(juce::TextEditor &) {}

// Cut, paste, undo and redo all come through here. The text itself is reported first, so the box
// already holds it when it is told what kind of change it was.
void TextfieldComponent::textEditorTextCut(juce::TextEditor &)
{
    reportTextIfChanged();
    report(boxComponent->getBox(), sym<"textchangedfrommenu">());
}
void TextfieldComponent::textEditorTextPasted(juce::TextEditor &e) { textEditorTextCut(e); }
void TextfieldComponent::textEditorTextUndone(juce::TextEditor &e) { textEditorTextCut(e); }
void TextfieldComponent::textEditorTextRedone(juce::TextEditor &e) { textEditorTextCut(e); }

void TextfieldComponent::endEdit()
{
    if (!editor)
        return;
    // Any change not yet reported must go out while the editor still exists. That runs the box's
    // code, which may itself end the edit, so the editor is checked again.
    reportTextIfChanged();
    if (!editor)
        return;
    destroyAutoCompletion();
    editor->removeListener(this);
    delete editor;
    editor = nullptr;
    PatcherComponent *canvas = boxComponent->getPatcherComponent();
    // Cleared only if the canvas still names this box, so that an edit begun meanwhile in another
    // box is not forgotten.
    if (canvas && canvas->getCurrentEditBox() == boxComponent)
        canvas->setCurrentEditBox(nullptr);
    if (textfield)
        object_method(textfield, sym<"seteditview">(), nullptr);
    updateMouseInterception();
    repaint();
    // An edit that changed nothing enters nothing, so just clicking into a box and out again
    // leaves it as it was.
    if (!textChanged)
        return;
    textChanged = false;
    const juce::ModifierKeys mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    // Everything needed later is taken into locals here: entering the text can re-make the box and
    // take this component with it, so no member is read after that.
    t_object *box = boxComponent->getBox();
    t_object *view = boxComponent->getView();
    juce::Component::SafePointer<TextfieldComponent> self(this);
    if (editWhenUnlocked) {
        t_object *patcher = jbox_get_patcher(box);
        t_object *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
        if (controller) {
            long fix = 0;
            if (canvas && !canvas->getLocked()) {
                // Fitting the width needs both the preference and the field's flag, and Alt turns
                // the answer round: with both on Alt prevents it, with either off Alt asks for it.
                // A locked canvas never fits.
                fix = preferences_getchar("autofixwidth") && flagOf(textfield, sym<"autofixwidth">());
                if (mods.isAltDown())
                    fix = !fix;
            }
            // The controller knows the view only for this one call; it is taken away again right
            // after, so that it does not apply to later commands.
            jpatchercontroller_setpatcherview(controller, view);
            // The text comes from the field, because the editor has been deleted by now. Its last
            // text was passed on by the report at the top.
            jpatchercontroller_entertext(controller, box, fix, textfield ? textfield_getptr(textfield) : "");
            jpatchercontroller_setpatcherview(controller, nullptr);
        }
    } else {
        // A box not edited in unlocked views does not go through the controller; it just gets an
        // enter message if its class has one.
        report(box, sym<"enter">());
    }
    if (view)
        object_method(view, sym<"updatefind">());
}

// The popup only accepts an autofilled name; the editor types the blank.
bool TextfieldComponent::handleSpaceBar() { return completion && completion->handleSpaceBar() != 0; }

void TextfieldComponent::destroyAutoCompletion()
{
    delete completion;
    completion = nullptr;
}

bool TextfieldComponent::editorKeyPressed(const juce::KeyPress &key)
{
    // The answer says only that there is a popup to tell, not that the popup used the key.
    if (!completion)
        return false;
    completion->notifyKeyPressed(key);
    return true;
}

void TextfieldComponent::editorMouseDown()
{
    if (completion)
        completion->notifyMouseDown();
}

int TextfieldComponent::getTextIndexAt(int x, int y)
{
    if (!editor)
        return 0;
    // The point comes in this component's coordinates and must be converted to the editor's.
    // Without an editor the index is 0.
    const juce::Point<int> p = editor->getLocalPoint(this, juce::Point<int>(x, y));
    return editor->getTextIndexAt(p.x, p.y);
}

// ---- the editor ----

TextfieldTextEditor::TextfieldTextEditor(BoxComponent *box, TextfieldComponent *text)
    : juce::TextEditor(juce::String(), 0), boxComponent(box), textComponent(text)
{
}

TextfieldTextEditor::~TextfieldTextEditor() = default;

// Names the kind of edit a key will cause, so that afterEdit() can report it once JUCE has carried
// it out. The 0 given as text character matches any character in JUCE's comparison. Shift+Delete
// and Shift+Insert count as cut and paste.
TextfieldTextEditor::Edit TextfieldTextEditor::editForKey(const juce::KeyPress &key)
{
    using K = juce::KeyPress;
    const auto cmd = juce::ModifierKeys::commandModifier;
    if (key == K('x', cmd, 0) || key == K(K::deleteKey, juce::ModifierKeys::shiftModifier, 0))
        return Edit::cut;
    if (key == K('v', cmd, 0) || key == K(K::insertKey, juce::ModifierKeys::shiftModifier, 0))
        return Edit::paste;
    if (key == K('z', cmd, 0))
        return Edit::undo;
    if (key == K('y', cmd, 0))
        return Edit::redo;
    return Edit::none;
}

void TextfieldTextEditor::afterEdit(Edit edit, bool changed)
{
    // A key that did nothing, such as undo with nothing to undo, must not alter the depths or be
    // reported.
    if (!changed)
        return;
    switch (edit) {
    case Edit::undo:
        // The depths follow the editor's history and do not go below 0. After three edits they are
        // 3 and 0; two undos give 1 and 2.
        undoDepth = std::max(0, undoDepth - 1);
        redoDepth++;
        break;
    case Edit::redo:
        redoDepth = std::max(0, redoDepth - 1);
        undoDepth++;
        break;
    default:
        // Any new edit, typing included, ends the chance to redo: from 1 and 2 the depths go to 2
        // and 0.
        undoDepth++;
        redoDepth = 0;
        break;
    }
    // Tell the text component first of the change itself, then of the kind.
    textComponent->reportTextIfChanged();
    switch (edit) {
    case Edit::cut:
        textComponent->textEditorTextCut(*this);
        break;
    case Edit::paste:
        textComponent->textEditorTextPasted(*this);
        break;
    case Edit::undo:
        textComponent->textEditorTextUndone(*this);
        break;
    case Edit::redo:
        textComponent->textEditorTextRedone(*this);
        break;
    case Edit::none:
        break;
    }
}

bool TextfieldTextEditor::keyPressed(const juce::KeyPress &key)
{
    // Worked on as a copy, since Shift+Return is rewritten below while the popup is still told of
    // the key as it was pressed.
    juce::KeyPress k = key;
    // Space, arrows and Tab go to the completion popup first when it shows.
    AutoCompletionComponent *completion = textComponent->getCompletion();
    if (k.getTextCharacter() == ' ' && completion && completion->isOnDesktop() && spaceInserted())
        return true;
    const int code = k.getKeyCode();
    // While the list shows, these keys move or choose in it. Otherwise the arrows would move the
    // caret in the text behind it.
    if (completion && completion->listBoxVisible() &&
        (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey || code == juce::KeyPress::tabKey)) {
        textComponent->editorKeyPressed(k);
        return true;
    }

    // The filter below may end the edit and delete this editor. Box and text component are kept in
    // locals so that no member is needed until that has been checked.
    juce::Component::SafePointer<TextfieldTextEditor> self(this);
    BoxComponent *box = boxComponent;
    TextfieldComponent *text = textComponent;
    // A false answer means that the box has dealt with the key and the editor must not.
    if (!box->keyPressedFilter(k))
        return true;
    if (!self)
        return true;

    t_object *tf = text->getTextfield();
    bool wantsReturn = flagOf(tf, sym<"wantsreturn">());
    const bool wantsTab = flagOf(tf, sym<"wantstab">());
    // Shift turns the meaning of Return round. In a field that wants Return, Shift+Return ends the
    // edit; in one that does not, it starts a new line. It goes on as a plain Return, so the tests
    // below treat it as one.
    if (sameKey(k, juce::KeyPress::returnKey) && k.getModifiers().isShiftDown()) {
        k = juce::KeyPress(juce::KeyPress::returnKey);
        wantsReturn = !wantsReturn;
    }
    // Mouse buttons are left out, so a button held down does not make the key count as modified.
    const bool plain = k.getModifiers().withoutMouseButtons() == juce::ModifierKeys();
    if ((sameKey(k, juce::KeyPress::returnKey) && plain && !wantsReturn) ||
        (sameKey(k, juce::KeyPress::tabKey) && plain && !wantsTab)) {
        PatcherComponent *canvas = box->getPatcherComponent();
        // In a locked canvas, or without one, entering text needs no search for a new box
        // afterwards.
        if (!canvas || canvas->getLocked()) {
            box->endEdit();
            return true;
        }
        // Unlocked: ending re-makes an object box from its text, so the box
        // is found again by its moniker.
        t_object *patcher = jbox_get_patcher(box->getBox());
        // The moniker must be taken while the old box still exists, and it belongs to this method,
        // which frees it below.
        t_dictionary *moniker = patcher ? jpatcher_monikerforobject(patcher, box->getBox()) : nullptr;
        const bool isReturn = sameKey(k, juce::KeyPress::returnKey);
        juce::Component::SafePointer<PatcherComponent> safeCanvas(canvas);
        box->endEdit();
        if (moniker) {
            t_object *again = safeCanvas ? jpatcher_objectformoniker(patcher, reinterpret_cast<t_object *>(moniker))
                                         : nullptr;
            // Return leaves the new box selected; Tab ends the edit without selecting it.
            if (isReturn && again) {
                t_atom a;
                atom_setobj(&a, again);
                safeCanvas->setSelectedBoxes(1, &a);
            }
            object_free(moniker);
        }
        // If the focus is somewhere inside the canvas but not on it, the canvas takes it, so that
        // the next keys reach it. Focus held elsewhere is left alone.
        if (safeCanvas && !safeCanvas->hasKeyboardFocus(false) && safeCanvas->hasKeyboardFocus(true))
            safeCanvas->grabKeyboardFocus();
        return true;
    }

    const Edit edit = editForKey(k);
    // The text is compared before and after, because JUCE also reports keys as used that change
    // nothing, such as a caret move.
    const juce::String before = getText();
    const bool used = juce::TextEditor::keyPressed(k);
    if (!self)
        return true;
    afterEdit(edit, getText() != before);
    // Typing is reported here at once. The check comes first, as afterEdit() runs box code that
    // may have deleted this editor.
    if (self)
        text->reportTextIfChanged();
    // The popup hears of the key last, when the text is up to date, and gets it as pressed, not as
    // rewritten.
    if (self && !sameKey(key, juce::KeyPress::tabKey))
        text->editorKeyPressed(key);
    return used;
}

void TextfieldTextEditor::insertTextAtCaret(const juce::String &text)
{
    // Kept for the change report, which publishes it as the inserted text.
    inserted = text;
    juce::TextEditor::insertTextAtCaret(text);
}

void TextfieldTextEditor::performPopupMenuAction(int menuItemID)
{
    // Other commands stay as none, which still reports a changed text but no kind of edit.
    Edit edit = Edit::none;
    switch (menuItemID) {
    case juce::StandardApplicationCommandIDs::cut:
        edit = Edit::cut;
        break;
    case juce::StandardApplicationCommandIDs::paste:
        edit = Edit::paste;
        break;
    case juce::StandardApplicationCommandIDs::undo:
        edit = Edit::undo;
        break;
    case juce::StandardApplicationCommandIDs::redo:
        edit = Edit::redo;
        break;
    default:
        break;
    }
    const juce::String before = getText();
    // The action can delete this editor, so the text is compared only if it is still there.
    juce::Component::SafePointer<TextfieldTextEditor> self(this);
    juce::TextEditor::performPopupMenuAction(menuItemID);
    if (self)
        afterEdit(edit, getText() != before);
}

bool TextfieldTextEditor::spaceInserted() { return textComponent->handleSpaceBar(); }

void TextfieldTextEditor::mouseDown(const juce::MouseEvent &e)
{
    // JUCE goes first, because it places the caret from which the character and the word below are
    // found.
    juce::TextEditor::mouseDown(e);
    const juce::String text = getText();
    if (text.isEmpty())
        return;
    const int caret = getCaretPosition();
    // With the caret behind the last character there is none under it, so the last one is
    // reported: in "abc" with the caret at 3, that is c.
    const long character = (long)text[caret < text.length() ? caret : text.length() - 1];
    const juce::String word = getWordAtIndex(caret);
    // The word is passed as a pointer into a local string, so it is good only during this call.
    report(boxComponent->getBox(), sym<"mousedownonchar">(), (long)caret, character, word.toRawUTF8());
    textComponent->editorMouseDown();
}

void TextfieldTextEditor::focusGained(FocusChangeType cause) { juce::TextEditor::focusGained(cause); }
void TextfieldTextEditor::focusLost(FocusChangeType cause) { juce::TextEditor::focusLost(cause); }

juce::String TextfieldTextEditor::getWordAtIndex(int index) const
{
    const juce::String text = getText();
    auto inWord = [&](int i) {
        const juce::juce_wchar c = text[i];
        return juce::CharacterFunctions::isLetterOrDigit(c) || c == '_';
    };
    const int n = text.length();
    // The index may be the text's length, as a caret can stand there; anything beyond is brought
    // into range.
    index = juce::jlimit(0, n, index);
    int start = index, end = index;
    // Looks both ways from the index, so a place just behind a word still finds it. In "foo_1 bar"
    // both 2 and 5 give foo_1. With no word character on either side the result is empty.
    while (start > 0 && inWord(start - 1))
        start--;
    while (end < n && inWord(end))
        end++;
    return text.substring(start, end);
}

void TextfieldTextEditor::cut(bool notify)
{
    // With nothing selected there is nothing to cut, and the clipboard keeps what it has.
    if (getHighlightedRegion().isEmpty())
        return;
    const juce::String before = getText();
    cutToClipboard();
    if (notify)
        afterEdit(Edit::cut, getText() != before);
}

// ---- the box component's text hooks ----

bool BoxComponent::beginEdit(const juce::KeyPress &key)
{
    if (!textComponent)
        return false;
    // In an unlocked canvas only boxes whose text is meant to be edited there may start.
    if (canvas && !canvas->getLocked() && !textComponent->getEditWhenUnlocked())
        return false;
    // The box gives up the focus for itself, so that clicks and keys go to the editor inside it.
    setMouseClickGrabsKeyboardFocus(false);
    setWantsKeyboardFocus(false);
    textComponent->beginEdit(key);
    repaint();
    MouseHider::getInstance()->hideUntilMouseMoves();
    return true;
}

void BoxComponent::endEdit()
{
    if (!textComponent)
        return;
    notify_canhilite(canvas ? canvas->getLocked() : true);
    // Read before the edit ends, because the focus inside the box goes away together with the
    // editor.
    const bool hadFocus = hasKeyboardFocus(true);
    juce::Component::SafePointer<BoxComponent> self(this);
    textComponent->endEdit();
    // Nothing remembers a window's last focused component in JUCE 7: the
    // focus is given back only when the box had it.
    if (self && hadFocus && getWantsKeyboardFocus())
        grabKeyboardFocus();
}

bool BoxComponent::isEditing() { return textComponent && textComponent->isEditing(); }

void BoxComponent::notify_textcolor()
{
    // One call brings settings, font and text up to date together, so the hooks below need not
    // know what each change affects. With no edit running it does nothing.
    if (textComponent)
        textComponent->somethingChanged();
}
void BoxComponent::notify_readonly() { notify_textcolor(); }
void BoxComponent::notify_wordwrap() { notify_textcolor(); }
void BoxComponent::notify_useellipsis() { notify_textcolor(); }
void BoxComponent::notify_autoscroll() { notify_textcolor(); }
void BoxComponent::notify_wantsreturn() { notify_textcolor(); }
void BoxComponent::notify_wantstab() { notify_textcolor(); }
void BoxComponent::notify_textchanged() { notify_textcolor(); }

void BoxComponent::notify_editonclick()
{
    // This flag affects only who gets the mouse, so the editor itself needs no update.
    if (textComponent)
        textComponent->updateMouseInterception();
}

void BoxComponent::notify_textmargins()
{
    // The margins enter only into the bounds; when those change the size, resized() passes it on
    // to the editor.
    if (textComponent)
        textComponent->updateComponentBounds();
}

TextfieldTextEditor *BoxComponent::textEditor() const
{
    // Null unless the box is being edited. The menu and caret methods below all rely on this to do
    // nothing at other times.
    return textComponent ? textComponent->getEditor() : nullptr;
}

bool BoxComponent::canUndoTextEditing() { return textEditor() && textEditor()->canUndo(); }
bool BoxComponent::canRedoTextEditing() { return textEditor() && textEditor()->canRedo(); }
bool BoxComponent::canCutOrCopyTextEditing() { return textEditor() && !textEditor()->getHighlightedRegion().isEmpty(); }
bool BoxComponent::canSelectAllTextEditing() { return textEditor() && !textEditor()->isEmpty(); }

void BoxComponent::menu_undo()
{
    // Sent as a key press, so the box's filter, the undo depths and the reports work just as for
    // the typed key. Redo does the same.
    if (TextfieldTextEditor *e = textEditor())
        e->keyPressed(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0));
}
void BoxComponent::menu_redo()
{
    if (TextfieldTextEditor *e = textEditor())
        e->keyPressed(juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0));
}
void BoxComponent::menu_cut()
{
    if (TextfieldTextEditor *e = textEditor()) {
        e->copy();
        e->cut(true);
    }
}
void BoxComponent::menu_copy()
{
    if (TextfieldTextEditor *e = textEditor())
        e->copy();
}
void BoxComponent::menu_paste()
{
    if (TextfieldTextEditor *e = textEditor()) {
        // This calls the editor's paste directly and so bypasses keyPressed(). The comparison here
        // makes sure that a paste which changed the text is still reported.
        const juce::String before = e->getText();
        juce::Component::SafePointer<TextfieldTextEditor> self(e);
        e->paste();
        if (self && e->getText() != before)
            textComponent->textEditorTextPasted(*e);
    }
}
void BoxComponent::menu_clear()
{
    // As with the key itself, this deletes the selection, or the character after the caret if
    // nothing is selected.
    if (TextfieldTextEditor *e = textEditor())
        e->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
}
void BoxComponent::menu_selectall()
{
    if (TextfieldTextEditor *e = textEditor())
        e->setHighlightedRegion({0, e->getTotalNumChars()});
}

void BoxComponent::setTextHighlightedRegion(int start, int length)
{
    if (TextfieldTextEditor *e = textEditor()) {
        const int n = e->getTotalNumChars();
        // A negative length means up to the end. With 10 characters and a start of 4 this asks for
        // 4 to 14, which JUCE limits to 10.
        if (length < 0)
            length = n;
        e->setHighlightedRegion({start, start + length});
    }
}

void BoxComponent::setTextCaretPosition(int position)
{
    if (TextfieldTextEditor *e = textEditor())
        e->setCaretPosition(position);
}

void BoxComponent::insertText(const juce::String &text)
{
    if (TextfieldTextEditor *e = textEditor()) {
        juce::Component::SafePointer<TextfieldTextEditor> self(e);
        // Replaces the whole text. Clearing and inserting are separate steps, but the report comes
        // only at the end, so the box is told of the finished text and not of the empty one in
        // between.
        e->clear();
        e->setCaretPosition(0);
        e->insertTextAtCaret(text);
        if (self)
            e->setCaretPosition(e->getTotalNumChars());
        if (self)
            textComponent->reportTextIfChanged();
    }
}

void BoxComponent::showAutocompletion()
{
    if (canvas && !canvas->getLocked() && textComponent)
        if (AutoCompletionComponent *completion = textComponent->getCompletion())
            completion->tryToComplete(false);
}

bool BoxComponent::editorKeyPressed(const juce::KeyPress &key)
{
    return textComponent && textComponent->editorKeyPressed(key);
}

void BoxComponent::textfieldComponentNotifyTextChanged()
{
    // Passes the editor's text to the box, then fits the box and its component to it. Without an
    // editor there is no new text to pass on.
    if (!textComponent || !textComponent->getEditor())
        return;
    // Kept in a local, as the message gets a pointer into this string.
    const juce::String text = textComponent->getEditor()->getText();
    juce::Component::SafePointer<BoxComponent> self(this);
    report(box, sym<"settext">(), text.toRawUTF8());
    // The settext method is the box's own code and may have deleted this component.
    if (!self)
        return;
    if (textComponent->getEditWhenUnlocked())
        fitBoxToEditedText();
    updateComponentBounds();
    // Shown again once the bounds are up to date, since the box may have changed its size.
    if (annotationShown)
        showAnnotation();
}

// An object box edited in an unlocked view grows to its text.
void BoxComponent::fitBoxToEditedText()
{
    t_object *tf = textComponent ? textComponent->getTextfield() : nullptr;
    t_object *view = getView();
    if (!tf || !view)
        return;
    t_rect r{0, 0, 0, 0};
    jbox_get_rect_for_view(box, view, &r);
    // The text may use the box's present width, or, when widths are fitted automatically, the
    // space up to 5 units before the right edge of the visible area, but at most 600. With 800
    // visible from 0, a box at 500 has 295, and one at 100 has 695, cut to 600.
    double room = r.width;
    if (preferences_getchar("autofixwidth") && flagOf(tf, sym<"autofixwidth">())) {
        t_rect visible{0, 0, 0, 0};
        object_method(view, sym<"getvisiblecanvasrect">(), &visible);
        room = std::min(600.0, visible.x + visible.width - r.x - 5);
    }
    double w = room, h = r.height, minw = 0, minh = 0;
    long lines = 0;
    textfield_getlayoutinfo(tf, 1, &w, &h, &lines, &minw, &minh);
    // If the text needs at least more than the present width, the box is widened to that and the
    // text laid out again, because its height depends on the width.
    if (minw > r.width) {
        r.width = minw;
        w = minw;
        h = r.height;
        textfield_getlayoutinfo(tf, 1, &w, &h, &lines, &minw, &minh);
    }
    // While typing, the box gets wider but never narrower, with 3 units to spare: 120 units of
    // text in a box of 100 give 123. The height follows the text both ways.
    if (w > r.width)
        r.width = w + 3;
    r.height = std::max(h, minh);
    jbox_set_rect_for_view(box, view, &r);
}

// ---- the canvas's edit box ----

void PatcherComponent::setCurrentEditBox(BoxComponent *box)
{
    // The top-level canvas remembers which canvas holds the edit box, so nested canvases have one
    // between them. Taking it over makes the other canvas forget its box.
    PatcherComponent *top = getTopLevelPatcherComponent();
    if (top && top->canvasWithEditBox && top->canvasWithEditBox.getComponent() != this)
        top->canvasWithEditBox->currentEditBox = nullptr;
    // The box that was edited so far is redrawn before it is forgotten, as nothing here can reach
    // it afterwards.
    if (currentEditBox && currentEditBox != box) {
        currentEditBox->invalidateFrame();
        currentEditBox->repaint();
    }
    currentEditBox = box;
    if (top)
        top->canvasWithEditBox = box ? this : nullptr;
    // Tells those watching the view that its edit box changed, if the view has such an attribute.
    if (view)
        if (void *attr = object_attr_get(view, sym<"editbox">()))
            object_notify(view, sym<"attr_modified">(), attr);
}

// Called while the box's text component is being destroyed. Unlike setCurrentEditBox() it only
// drops the pointers: that method would redraw a box that is on its way out.
void PatcherComponent::editBoxGone(BoxComponent *box)
{
    if (!box || currentEditBox != box)
        return;
    currentEditBox = nullptr;
    PatcherComponent *top = getTopLevelPatcherComponent();
    // Only if it still names this canvas, since another one may have taken the edit over.
    if (top && top->canvasWithEditBox.getComponent() == this)
        top->canvasWithEditBox = nullptr;
}

bool PatcherComponent::beginEditBox(t_object *box, const char *text)
{
    if (g_msg_debug_intraceloop)
        return false;
    BoxComponent *b = boxComponentFromBox(box);
    if (!b)
        return false;
    // Boxes and cords are deselected first, so that the edit starts with nothing else selected.
    setSelectedBoxes(0, nullptr);
    setSelectedLines(0, nullptr);
    juce::Component::SafePointer<BoxComponent> safe(b);
    if (!b->beginEdit(juce::KeyPress()))
        return false;
    // A given text replaces what the box held; null leaves it. Starting the edit runs box code, so
    // the box is checked first.
    if (safe && text)
        b->insertText(juce::String::fromUTF8(text));
    return true;
}

// Ends the edit and returns the component now standing for the same box, which may be a new one.
// Null means that nothing was being edited or that the box was not found again.
BoxComponent *PatcherComponent::endEditBox()
{
    BoxComponent *b = currentEditBox;
    if (!b)
        return nullptr;
    // Taken before the edit ends, because the old component and its box may not exist afterwards.
    t_dictionary *moniker = jpatcher_monikerforobject(patcher, b->getBox());
    juce::Component::SafePointer<PatcherComponent> self(this);
    b->endEdit();
    BoxComponent *after = nullptr;
    if (moniker) {
        if (self)
            if (t_object *again = jpatcher_objectformoniker(patcher, reinterpret_cast<t_object *>(moniker)))
                after = boxComponentFromBox(again);
        // Freed whether or not the box was found, and also if this canvas has gone.
        object_free(moniker);
    }
    return after;
}

void PatcherComponent::setEditBoxCaretPosition(long position)
{
    if (currentEditBox)
        currentEditBox->setTextCaretPosition((int)position);
}

void PatcherComponent::setEditBoxHighlightedRegion(long start, long length)
{
    if (currentEditBox)
        currentEditBox->setTextHighlightedRegion((int)start, (int)length);
}

} // namespace kiv
