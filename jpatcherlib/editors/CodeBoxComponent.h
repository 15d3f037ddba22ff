// What a code box shows in one patcher view: a light grey frame titled
// "CodeBox" with a compile button around its own code view. Each view's
// component has its own document; the box learns which one was edited last.
#pragma once

#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "jpatcherlib/editors/JedTextEditor.h"
#include "kiv/codebox.h"

namespace kiv::jed {

// The text becomes the box's code (a copy as UTF-8).
void codeboxTakeCode(t_codebox *box, const juce::String &text);

class CodeBoxComponent : public juce::Component,
                         public JedCodeEditorComponent::JedListener,
                         private juce::CodeDocument::Listener {
public:
    CodeBoxComponent(t_codebox *box, t_object *view);
    ~CodeBoxComponent() override;

    JedTextEditor &getTextEditor() { return *editor; }
    JedCodeEditorComponent &getCodeEditor() { return editor->getCodeEditor(); }
    t_object *getView() const { return view; }

    // Replaces the document's text as the box's code (not an edit of this view).
    void setCode(const juce::String &text);
    juce::String getCode() const;

    void zoomTo(float z);
    float getZoom() const { return zoom; }
    void setMargin(int m);
    void setInsidebar(bool b) { insidebar = b; }
    bool isInsidebar() const { return insidebar; }

    // The compile button, in this component's coordinates.
    juce::Rectangle<float> compileButtonArea() const;

    void mouseMove(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;
    void evaluate() override;

private:
    void codeDocumentTextInserted(const juce::String &, int) override { edited(); }
    void codeDocumentTextDeleted(int, int) override { edited(); }
    void edited();
    void compile();

    t_codebox *box;
    t_object *view;
    std::unique_ptr<JedTextEditor> editor;
    int margin = 0;
    bool frame = true;
    float zoom = 1.0f;
    float baseFontHeight = 0;
    bool hovering = false, pressed = false, insidebar = false;
    bool filling = false;

    JUCE_DECLARE_NON_COPYABLE(CodeBoxComponent)
};

} // namespace kiv::jed
