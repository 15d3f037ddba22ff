// The find bar: a search field, Prev / Next / Done (and optionally Select
// All) buttons and two clickable result labels. It searches nothing itself:
// every user action becomes a message to its find master, which writes the
// results back into the bar.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv {

class FindComponent;

class FindComponentTextEditor : public juce::TextEditor {
public:
    FindComponentTextEditor();
    void paint(juce::Graphics &g) override;
};

class FindComponentLabel : public juce::Label {
public:
    FindComponentLabel(const juce::String &name, FindComponent &owner);
    void mouseDown(const juce::MouseEvent &e) override;

private:
    FindComponent &owner;
};

class FindComponent : public juce::Component, public juce::TextEditor::Listener, public juce::Button::Listener {
public:
    explicit FindComponent(bool selectallvisible);
    ~FindComponent() override;

    void setFindMaster(t_object *master) { findmaster = master; }
    t_object *getFindMaster() const { return findmaster; }
    unsigned long getFindFlags() const { return findflags; }
    void setFindFlags(unsigned long flags) { findflags = flags; }

    // Without notification: no "findtextchanged".
    void setFindText(const juce::String &text);
    juce::String getFindText() const;
    void setFindResult1Text(const juce::String &text);
    void setFindResult2Text(const juce::String &text);
    // Select All, Next and Prev; the field and Done stay enabled.
    void setFindEnablement(bool enable);
    void setSelectAllVisible(bool visible);
    bool isSelectAllVisible() const { return selectallvisible; }
    // Shows or hides the bar; showing selects the whole text and focuses it.
    void activateFind(bool show);
    void findComponentLabelClicked(FindComponentLabel *label);

    void paint(juce::Graphics &g) override;
    void resized() override;

    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorTextChanged(juce::TextEditor &) override;
    void buttonClicked(juce::Button *b) override;

    // The search field's width for the room the buttons leave (free = bar
    // width - 32 - the four buttons' widths).
    static int editorWidthForFreeSpace(int free);

    FindComponentTextEditor &getEditor() { return editor; }
    juce::TextButton &getSelectAllButton() { return selectallbutton; }
    juce::TextButton &getPrevButton() { return prevbutton; }
    juce::TextButton &getNextButton() { return nextbutton; }
    juce::TextButton &getDoneButton() { return donebutton; }
    FindComponentLabel &getResult1Label() { return result1label; }
    FindComponentLabel &getResult2Label() { return result2label; }

private:
    void send(const char *message);

    // Fields, in order.
    t_object *findmaster = nullptr;
    unsigned long findflags = 0xFFFF;
    bool selectallvisible;
    FindComponentTextEditor editor;
    juce::TextButton selectallbutton;
    juce::TextButton prevbutton;
    juce::TextButton nextbutton;
    juce::TextButton donebutton;
    FindComponentLabel result1label;
    FindComponentLabel result2label;

    JUCE_DECLARE_NON_COPYABLE(FindComponent)
};

} // namespace kiv
