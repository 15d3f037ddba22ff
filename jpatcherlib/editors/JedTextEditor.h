// The code view shared by the text editor window and the code box: a
// document with its owner's "dirty" flag, a code editor with automatic
// indentation, token selection, pasting from the application clipboard and
// an evaluate key, a line-number gutter and error annotations over the code.
// The owner is the object the view belongs to (a "jed" or a "codebox"); it
// answers the attribute "syntax" and the messages "paste" (with the code
// editor) and "finddoneclicked".
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "guilib-ext/codeeditor/CodeEditorComponent.h"
#include "kiv/types.h"

namespace kiv::jed {

class JedCodeAnnotationComponent;

// Each tab at index i (counted after the tabs before it were expanded)
// becomes spacesPerTab - (i mod spacesPerTab) spaces.
juce::String convertTabs(const juce::String &text, int spacesPerTab);

// The token a double-click at a character selects: letters, digits and "_"
// run on; a "." joins only while no letter and no "_" has been seen (so
// 3.14 is one token and obj.name is not). start and end are both at the
// clicked character and are widened in place.
void detectTokenBounds(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end);

// The text the editor inserts for Return at the caret: the line break alone,
// or (with a tokeniser, at the line's end) followed by one tab for every
// leading tab and every "{" of the caret's line.
juce::String newLineText(const juce::CodeDocument::Position &caret, const juce::String &lineBreak, bool indent);

class JedCodeEditorComponent : public kiv::CodeEditorComponent, public juce::ChangeBroadcaster {
public:
    JedCodeEditorComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~JedCodeEditorComponent() override;

    // Told on Ctrl+Return.
    class JedListener {
    public:
        virtual ~JedListener() = default;
        virtual void evaluate() {}
    };
    void addJedListener(JedListener *);
    void removeJedListener(JedListener *);

    void setOwner(t_object *o) { owner = o; }
    t_object *getOwner() const { return owner; }

    bool keyPressed(const juce::KeyPress &) override;
    void insertNewLine(const juce::String &lineBreak) override;
    void detectToken(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end) override;
    // Tells the change listeners (the status line) when the caret moved,
    // whatever moved it: keys, clicks, finds, line selections, new text.
    void caretMayHaveMoved() override;

    // Inserts the application clipboard's text at the caret (a compressed
    // patcher text decompressed), without indentation.
    void handlePaste();

private:
    t_object *owner = nullptr;
    std::vector<JedListener *> jedListeners;
    int lastCaret = -1;

    JUCE_DECLARE_NON_COPYABLE(JedCodeEditorComponent)
};

class JedLineNumberComponent : public juce::Component, public kiv::CodeEditorComponent::Listener {
public:
    explicit JedLineNumberComponent(JedCodeEditorComponent &editor);
    ~JedLineNumberComponent() override;

    // Digit cells for the lines now on screen: at least 4.
    int digitsNeeded() const;
    int getDigits() const { return digits; }
    void setDigits(int d) { digits = d; }

    void paint(juce::Graphics &) override;
    void codeEditorFirstLineChanged() override { repaint(); }
    void codeEditorFontChanged() override { repaint(); }

private:
    JedCodeEditorComponent &editor;
    int digits = 4;
};

class JedCodeAnnotation;

class JedCodeAnnotationButtonComponent : public juce::Component {
public:
    explicit JedCodeAnnotationButtonComponent(JedCodeAnnotation &a);
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    bool isExpanded() const { return expanded; }

private:
    JedCodeAnnotation &annotation;
    bool expanded = true;
};

class JedCodeAnnotationLineComponent : public juce::Component {
public:
    explicit JedCodeAnnotationLineComponent(JedCodeAnnotation &a);
    bool hitTest(int, int) override { return false; }
    void paint(juce::Graphics &) override;

private:
    JedCodeAnnotation &annotation;
};

class JedCodeAnnotation : public kiv::CodeEditorComponent::Listener {
public:
    enum AnnotationType { error = 0, warning = 1 };

    JedCodeAnnotation(JedCodeAnnotationComponent &owner, AnnotationType type, const juce::String &message,
                      int line, int column);
    ~JedCodeAnnotation() override;

    void setDescription(const juce::String &d)
    {
        description = d;
        hasDescription = true;
    }
    // Shows and places the button and strip when the line is on screen,
    // else hides them.
    void place();

    void codeEditorFirstLineChanged() override { place(); }
    void codeEditorFontChanged() override { place(); }

    JedCodeAnnotationComponent &getOwner() const { return owner; }
    JedCodeAnnotationButtonComponent &getButton() { return button; }
    JedCodeAnnotationLineComponent &getStrip() { return strip; }
    AnnotationType getType() const { return type; }
    const juce::String &getMessage() const { return message; }
    const juce::String &getDescription() const { return description; }
    // What the strip shows: the description when there is one.
    const juce::String &shownText() const { return hasDescription ? description : message; }
    bool getHasDescription() const { return hasDescription; }
    int getLine() const { return line; }
    int getColumn() const { return column; }

private:
    JedCodeAnnotationComponent &owner;
    JedCodeAnnotationButtonComponent button;
    JedCodeAnnotationLineComponent strip;
    AnnotationType type;
    juce::String message;
    juce::String description;
    bool hasDescription = false;
    int line;
    int column;
};

class JedCodeAnnotationComponent : public juce::Component, private kiv::CodeEditorComponent::Listener {
public:
    JedCodeAnnotationComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~JedCodeAnnotationComponent() override;

    JedCodeAnnotation *addAnnotation(JedCodeAnnotation::AnnotationType type, const juce::String &message, int line,
                                     int column);
    void clearAnnotations();
    void updateAnnotations();
    int getNumAnnotations() const { return int(annotations.size()); }
    JedCodeAnnotation *getAnnotation(int i) const { return annotations[size_t(i)].get(); }

    JedCodeEditorComponent &getCodeEditor() { return *editor; }
    JedLineNumberComponent &getLineNumbers() { return *lineNumbers; }
    int getLineNumberWidth() const;

    void resized() override;

private:
    void codeEditorFirstLineChanged() override {}
    void codeEditorFontChanged() override
    {
        resized();
        repaint();
    }

    std::unique_ptr<JedCodeEditorComponent> editor;
    std::unique_ptr<JedLineNumberComponent> lineNumbers;
    std::vector<std::unique_ptr<JedCodeAnnotation>> annotations;
};

class JedTextEditor : public juce::CodeDocument::Listener {
public:
    explicit JedTextEditor(t_object *owner);
    ~JedTextEditor() override;

    // Replaces the whole text; with reset the undo history is cleared, the
    // save point set and the owner's "dirty" cleared. Caret to 0.
    void setText(const juce::String &text, bool unused, bool reset);
    void setCaretPosition(int index);
    // CR LF pairs and lone CRs become LF; undo history and save point kept.
    void normalize();

    static std::unique_ptr<juce::CodeTokeniser> createTokeniserFromType(t_object *owner);

    juce::CodeDocument &getDocument() { return document; }
    JedCodeAnnotationComponent &getAnnotationComponent() { return *annotations; }
    JedCodeEditorComponent &getCodeEditor() { return annotations->getCodeEditor(); }
    juce::CodeTokeniser *getTokeniser() const { return tokeniser.get(); }
    t_object *getOwner() const { return owner; }

    void codeDocumentTextInserted(const juce::String &, int) override { codeDocumentChanged(); }
    void codeDocumentTextDeleted(int, int) override { codeDocumentChanged(); }

private:
    void codeDocumentChanged();

    t_object *owner;
    juce::CodeDocument document;
    std::unique_ptr<juce::CodeTokeniser> tokeniser;
    std::unique_ptr<JedCodeAnnotationComponent> annotations;
};

// Adds the annotation an error dictionary ("type", "line", "col", "msg",
// "description") describes.
// "seterror"'s argument, a dictionary object, copied for an owner to keep
// (null for anything else).
t_object *copyErrorDictionary(long ac, t_atom *av);

JedCodeAnnotation *annotation_component_add_annotation_to_editor(JedCodeAnnotationComponent *c,
                                                                 t_object *dictionary);

} // namespace kiv::jed
