// The editor for program text: shows a juce::CodeDocument in a fixed-pitch
// font, coloured by a tokeniser's tokens, with a caret, a selection, extra
// highlighted ranges, two scroll bars and a short flash of the bracket that
// matches the one the caret crossed. The text editor window and the code box
// derive their editors from it.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "guilib-ext/codeeditor/CodeDocumentEdits.h"

namespace kiv {

class CodeEditorComponent : public juce::Component,
                            public juce::TextInputTarget,
                            public juce::MultiTimer,
                            public juce::ScrollBar::Listener,
                            public juce::CodeDocument::Listener,
                            public juce::AsyncUpdater {
public:
    // The document and the tokeniser (may be null) are the caller's and must
    // outlive the component.
    CodeEditorComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~CodeEditorComponent() override;

    // Told when the first line on screen or the font changes. Listeners are
    // called from the last added to the first; one may remove itself.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void codeEditorFirstLineChanged() {}
        virtual void codeEditorFontChanged() {}
    };
    enum ChangeID { firstLineChanged = 0, fontChanged = 1 };
    void addListener(Listener *);
    void removeListener(Listener *);

    // Colours read from the look-and-feel by these identifiers.
    enum ColourIds {
        backgroundColourId = 0x1004500,
        caretColourId = 0x1004501,
        highlightColourId = 0x1004502,
        defaultTextColourId = 0x1004503,
    };
    // The colour of the bracket flash, whatever the look-and-feel.
    static constexpr juce::uint32 characterHighlightArgb = 0xfff47b29;

    // ---- display ----
    void setFont(const juce::Font &);
    const juce::Font &getFont() const noexcept { return font; }
    void setTabSize(int numSpaces, bool insertSpaces);
    int getTabSize() const noexcept { return tabSize; }
    bool areSpacesInsertedForTabs() const noexcept { return useSpacesForTabs; }
    void setScrollbarThickness(int pixels);
    int getScrollbarThickness() const noexcept { return scrollbarThickness; }
    int getGutterSize() const noexcept { return gutter; }
    juce::Colour getColourForTokenType(int tokenType) const;
    void setColourForTokenType(int tokenType, juce::Colour);
    void resetToDefaultColours();

    void scrollToLine(int line);
    void scrollToColumn(int column);
    void scrollBy(int deltaLines);
    void scrollToKeepCaretOnScreen();

    // The document position shown at a point of the component.
    juce::CodeDocument::Position getPositionAt(int x, int y) const;
    // The character cell at the position, in component pixels.
    juce::Rectangle<int> getCharacterBounds(const juce::CodeDocument::Position &) const;
    int indexToColumn(int line, int index) const;
    int columnToIndex(int line, int column) const;
    // The column of the character at the position; for a tab, the last
    // column of its expansion.
    int indexInLineWithTabsForSpaces(const juce::CodeDocument::Position &) const;
    // The greatest column count of any line (line breaks included).
    int getLengthOfLongestLineIncludingTabs() const;

    void startCharacterHighlight(const juce::CodeDocument::Position &);
    void stopCharacterHighlight();
    bool isCharacterHighlightShown() const noexcept { return highlightRow >= 0; }

    // Ranges filled in the highlight colour; their indexes are used as columns.
    void addHighlightRange(int startLine, int startIndex, int endLine, int endIndex);
    void clearHighlightRanges();
    const std::vector<CodeDocumentRange> &getHighlightRanges() const noexcept { return highlightRanges; }

    // Replaces the whole text; caret, selection, scroll and undo start afresh.
    void loadContent(const juce::String &text);

    // ---- what owners and derived editors read ----
    juce::CodeDocument &getDocument() const noexcept { return document; }
    juce::CodeTokeniser *getTokeniser() const noexcept { return tokeniser; }
    int getFirstLineOnScreen() const noexcept { return firstLineOnScreen; }
    int getNumLinesOnScreen() const noexcept { return linesOnScreen; }
    int getNumColumnsOnScreen() const noexcept { return columnsOnScreen; }
    int getLineHeight() const noexcept { return lineHeight; }
    float getCharWidth() const noexcept { return charWidth; }
    double getHorizontalOffset() const noexcept { return horizontalOffset; }
    const juce::CodeDocument::Position &getCaretPos() const noexcept { return caretPos; }
    const juce::CodeDocument::Position &getSelectionStart() const noexcept { return selectionStart; }
    const juce::CodeDocument::Position &getSelectionEnd() const noexcept { return selectionEnd; }
    bool isReadOnly() const noexcept { return readOnly; }
    void setReadOnly(bool shouldBeReadOnly) noexcept { readOnly = shouldBeReadOnly; }
    juce::ScrollBar &getVerticalScrollBar() noexcept { return verticalScrollBar; }
    juce::ScrollBar &getHorizontalScrollBar() noexcept { return horizontalScrollBar; }

    // ---- editing commands ----
    void moveCaretTo(const juce::CodeDocument::Position &, bool selecting);
    void deselectAll();
    void selectAll();
    void cursorLeft(bool wholeWords, bool selecting);
    void cursorRight(bool wholeWords, bool selecting);
    void cursorUp(bool selecting);
    void cursorDown(bool selecting);
    void moveLineDelta(int deltaLines, bool selecting);
    void pageUp(bool selecting);
    void pageDown(bool selecting);
    void scrollUp();
    void scrollDown();
    void goToStartOfLine(bool selecting);
    void goToEndOfLine(bool selecting);
    void goToStartOfDocument(bool selecting);
    void goToEndOfDocument(bool selecting);
    void backspace(bool wholeWords);
    void deleteForward(bool wholeWords);
    virtual void insertNewLine(const juce::String &lineBreak);
    void insertTabAtCaret();
    void indentSelection();
    void unindentSelection();
    // Removes the selection without touching the clipboard.
    void cut();
    void copy();
    void copyThenCut();
    void paste();
    void undo();
    void redo();
    void newTransaction();
    // Widens start and end (in place) to the word around them.
    virtual void detectToken(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end);

    // ---- TextInputTarget ----
    bool isTextInputActive() const override { return true; }
    juce::Range<int> getHighlightedRegion() const override;
    void setHighlightedRegion(const juce::Range<int> &) override;
    void setTemporaryUnderlining(const juce::Array<juce::Range<int>> &) override {}
    juce::String getTextInRange(const juce::Range<int> &) const override;
    void insertTextAtCaret(const juce::String &) override;
    int getCaretPosition() const override { return caretPos.getPosition(); }
    juce::Rectangle<int> getCaretRectangleForCharIndex(int index) const override;
    int getTotalNumChars() const override { return document.getNumCharacters(); }
    int getCharIndexForPoint(juce::Point<int>) const override;
    juce::RectangleList<int> getTextBounds(juce::Range<int>) const override;

    // ---- Component ----
    void paint(juce::Graphics &) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void mouseDoubleClick(const juce::MouseEvent &) override;
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override;
    void lookAndFeelChanged() override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;

    // ---- the rest of its own interface ----
    void timerCallback(int timerId) override;
    void scrollBarMoved(juce::ScrollBar *, double newRangeStart) override;
    void handleAsyncUpdate() override;
    // The text between two character positions changed.
    virtual void codeDocumentChanged(const juce::CodeDocument::Position &start,
                                     const juce::CodeDocument::Position &end);
    // The number of lines changed.
    virtual void codeDocumentLineCountChanged();
    // The caret may have moved: after a move, an edit, a new text, a scroll
    // or a change of focus.
    virtual void caretMayHaveMoved() {}

    // The document's reports, mapped onto the two above.
    void codeDocumentTextInserted(const juce::String &newText, int insertIndex) override;
    void codeDocumentTextDeleted(int startIndex, int endIndex) override;

    // Whether the caret is showing (focus and an empty selection).
    bool isCaretShown() const;
    juce::Rectangle<int> getCaretBounds() const;

    class CaretComponent;

private:
    struct SyntaxToken {
        juce::String text;
        int type = -1;
        float width = -1.0f;
        // Laid out with the font the first time the token is drawn, kept with it.
        std::shared_ptr<juce::GlyphArrangement> glyphs;
        bool operator==(const SyntaxToken &o) const { return type == o.type && text == o.text; }
    };
    struct CodeEditorLine {
        std::vector<SyntaxToken> tokens;
        int selectionStartColumn = 0, selectionEndColumn = 0;
        bool highlighted = false;
        int highlightColumn = 0;
    };
    enum DragType { notDragging, draggingSelectionStart, draggingSelectionEnd };

    juce::CodeDocument &document;
    juce::Font font;
    int firstLineOnScreen = 0, gutter = 5, tabSize = 4;
    float charWidth = 0.0f;
    int lineHeight = 0, linesOnScreen = 0, columnsOnScreen = 0, scrollbarThickness = 16;
    int columnToTryToMaintain = -1;
    bool useSpacesForTabs = false;
    bool editingEachLine = false, keepSelectionAnchor = false, selectionMadeWithMouse = false, readOnly = false;
    double horizontalOffset = 0.0;
    juce::Array<Listener *> listeners;
    std::vector<CodeDocumentRange> highlightRanges;
    juce::CodeDocument::Position caretPos, selectionStart, selectionEnd;
    std::unique_ptr<CaretComponent> caret;
    juce::ScrollBar verticalScrollBar{true}, horizontalScrollBar{false};
    // The row carrying the bracket flash, or -1.
    int highlightRow = -1;
    DragType dragType = notDragging;
    juce::CodeTokeniser *tokeniser;
    juce::Array<juce::Colour> coloursForTokenCategories;
    std::vector<CodeEditorLine> lines;
    std::vector<juce::CodeDocument::Iterator> cachedIterators;
    // Column counts of every line and their greatest, kept as lines change.
    struct LineCount {
        juce::String text;
        int columns = 0;
    };
    std::vector<LineCount> lineCounts;
    mutable int longestLine = 0;
    mutable bool longestLineStale = true;
    int knownLineCount = 0, knownCharacters = 0;
    // Above 0 while an each-line edit runs: its single change message follows it.
    int eachLineEdits = 0;

    void rebuildLineTokens();
    void rebuildLineTokensAsync() { triggerAsyncUpdate(); }
    bool updateLine(CodeEditorLine &, juce::CodeDocument::Iterator &, int lineNum);
    void createTokens(int lineNum, juce::CodeDocument::Iterator &, std::vector<SyntaxToken> &) const;
    void drawLine(juce::Graphics &, CodeEditorLine &, float x0, int y, int baseline, juce::Colour selection) const;
    void updateCachedIterators(int maxLineNum);
    void clearCachedIterators(int firstLineToBeInvalid);
    void getIteratorForPosition(int position, juce::CodeDocument::Iterator &) const;
    void scrollToLineInternal(int line);
    void scrollToColumnInternal(double column);
    void updateScrollBars();
    void sendListenerChangeMessage(ChangeID);
    void updateCaretPosition();
    bool hasFocusWithin() const;
    juce::Colour findColourOr(int colourId, juce::Colour fallback) const;
    void eachLineEdit(void (*edit)(juce::CodeDocument &, const juce::CodeDocument::Position &,
                                   const juce::CodeDocument::Position &, const juce::String &));
    float textLeftEdge() const { return (float)gutter - (float)horizontalOffset * charWidth; }
    int columnsOf(const juce::String &lineText) const;
    // The same for a line whose length in characters is known.
    int columnsOf(const juce::String &lineText, int length) const;
    // The same for characters of one byte each.
    int asciiColumns(const char *from, const char *end) const;
    void recountLines(int firstLine, int lastLine);
    void recountAllLines();
    void noteLinesChanged(int editLine, int lineDelta);
    void matchBracket(const juce::CodeDocument::Position &bracket);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CodeEditorComponent)
};

} // namespace kiv
