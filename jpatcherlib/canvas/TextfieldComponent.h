// The text of a text-bearing box inside its box component. While the box is
// not edited the box's text field paints the text; an edit puts a text editor
// over it, keeps the editor in step with the text field's attributes, reports
// every change to the box's object and destroys the editor when it ends.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/obj.h"

namespace kiv {

class BoxComponent;
class PatcherComponent;
// The completion popup of object boxes (AutoCompletion.h).
class AutoCompletionComponent;
class TextfieldTextEditor;

class TextfieldComponent : public ZoomableComponent, public juce::TextEditor::Listener {
public:
    explicit TextfieldComponent(BoxComponent *box);
    ~TextfieldComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void resized() override;

    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    void textEditorTextChanged(juce::TextEditor &editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor &editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &editor) override;
    void textEditorFocusLost(juce::TextEditor &editor) override;
    // JUCE's listener has no such calls: the editor makes them itself after
    // the keys and menu items that cut, paste, undo or redo.
    virtual void textEditorTextCut(juce::TextEditor &editor);
    virtual void textEditorTextPasted(juce::TextEditor &editor);
    virtual void textEditorTextUndone(juce::TextEditor &editor);
    virtual void textEditorTextRedone(juce::TextEditor &editor);

    // Clicks are taken while editing, or in a locked canvas when the text
    // field has "editonclick"; otherwise they go through to the box.
    void updateMouseInterception();

    // An invalid key means none: the key that opened the edit is typed into
    // it, except Return.
    void beginEdit(const juce::KeyPress &key = juce::KeyPress());
    void endEdit();
    bool isEditing() const { return editor != nullptr; }

    // An attribute of the text field changed: while editing, the editor
    // takes the new settings, bounds, font and text.
    void somethingChanged();
    // Gives the editor the text field's text, quietly unless notify is set.
    void updateTextEditorText(bool notify);

    bool handleSpaceBar();
    void destroyAutoCompletion();
    bool editorKeyPressed(const juce::KeyPress &key);
    void editorMouseDown();
    int getTextIndexAt(int x, int y);
    // Binds "textfield_inserted" to a copy of text (at most 15 characters),
    // or unbinds it for null.
    static void setGlobalInserted(const juce::juce_wchar *text);

    void setEditWhenUnlocked(bool on) { editWhenUnlocked = on; }
    bool getEditWhenUnlocked() const { return editWhenUnlocked; }
    BoxComponent *getBoxComponent() const { return boxComponent; }
    TextfieldTextEditor *getEditor() const { return editor; }
    t_object *getTextfield() const { return textfield; }
    AutoCompletionComponent *getCompletion() const { return completion; }

    // Characters the last keystroke or input method entered, terminated.
    static juce::juce_wchar s_insertedBuffer[16];

private:
    friend class TextfieldTextEditor;
    friend class BoxComponent;

    void makeEditor();
    void applyEditorSettings();
    void applyEditorBoundsAndFont();
    // Reports the editor's text when it differs from the last one reported;
    // JUCE posts its change message, so keys call this at once.
    void reportTextIfChanged();

    BoxComponent *boxComponent;
    TextfieldTextEditor *editor = nullptr;
    t_object *textfield;
    bool textChanged = false;
    bool editWhenUnlocked = false;
    bool clickStartedEdit = false;
    AutoCompletionComponent *completion = nullptr;
    juce::String reportedText;
};

// JUCE's text editor with this program's keys: the box's "keyfilter" first,
// Return and Tab ending the edit unless the text field wants them, and the
// notices JUCE 7 lacks (cut, paste, undo, redo, the text just typed).
class TextfieldTextEditor : public juce::TextEditor {
public:
    TextfieldTextEditor(BoxComponent *box, TextfieldComponent *text);
    ~TextfieldTextEditor() override;

    void mouseDown(const juce::MouseEvent &e) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void insertTextAtCaret(const juce::String &text) override;
    void performPopupMenuAction(int menuItemID) override;

    virtual bool spaceInserted();

    // What the last keystroke, paste or input method entered; consumed by
    // the text component's change report.
    juce::String getTextInsertedByTextEntry() const { return inserted; }
    void clearTextInsertedByTextEntry() { inserted.clear(); }
    juce::String getWordAtIndex(int index) const;
    // Cuts the selection; with notify the text component hears of it.
    void cut(bool notify);
    bool canUndo() const { return undoDepth > 0; }
    bool canRedo() const { return redoDepth > 0; }

    BoxComponent *getBoxComponent() const { return boxComponent; }
    TextfieldComponent *getTextComponent() const { return textComponent; }

private:
    enum class Edit { none, cut, paste, undo, redo };
    // Which of cut, paste, undo or redo JUCE will do for the key.
    static Edit editForKey(const juce::KeyPress &key);
    void afterEdit(Edit edit, bool changed);

    BoxComponent *boxComponent;
    TextfieldComponent *textComponent;
    juce::String inserted;
    int undoDepth = 0;
    int redoDepth = 0;
};

} // namespace kiv
