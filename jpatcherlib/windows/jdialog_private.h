// The name-and-password dialog's content (its own class so that callers
// and tests can find it on the screen).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class NameAndPasswordContentComponent : public juce::Component,
                                        public juce::Button::Listener,
                                        public juce::TextEditor::Listener {
public:
    // Edits go to name and password as they are typed; the toggle to remember.
    NameAndPasswordContentComponent(juce::String &name, juce::String &password, bool &remember);
    ~NameAndPasswordContentComponent() override;

    void resized() override;
    void buttonClicked(juce::Button *) override;
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;

    static constexpr int kWidth = 430, kHeight = 220;

    juce::Label prompt, nameLabel, passwordLabel;
    juce::TextEditor nameEditor, passwordEditor;
    juce::ToggleButton remember;
    juce::TextButton cancel, confirm;

private:
    void finish(int result);

    juce::String &nameOut;
    juce::String &passwordOut;
    bool &rememberOut;
};

} // namespace kiv
