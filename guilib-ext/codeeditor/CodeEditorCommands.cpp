// The editing commands of the code editor: caret moves and how the
// selection follows them, keys, mouse, clipboard, undo steps and indentation.
#include <climits>

#include "guilib-ext/codeeditor/CodeEditorComponent.h"

namespace kiv {

using Position = juce::CodeDocument::Position;

namespace {

constexpr int kTransactionTimer = 0, kTransactionMs = 600;

bool isWordCharacter(juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit(c); }

// The bracket that closes or opens a bracket, and whether it lies after it.
bool bracketMatch(juce::juce_wchar c, juce::juce_wchar &match, bool &forward)
{
    switch (c) {
    case '(': match = ')'; forward = true; return true;
    case '[': match = ']'; forward = true; return true;
    case '{': match = '}'; forward = true; return true;
    case ')': match = '('; forward = false; return true;
    case ']': match = '['; forward = false; return true;
    case '}': match = '{'; forward = false; return true;
    default: return false;
    }
}

Position endOfDocument(juce::CodeDocument &doc) { return Position(doc, doc.getNumCharacters()); }

// Sets a flag for the length of a scope.
struct FlagScope {
    bool &flag;
    explicit FlagScope(bool &f) : flag(f) { flag = true; }
    // Leaving the scope writes false whatever the flag held before, so two scopes on one flag must
    // not nest.
    ~FlagScope() { flag = false; }
};

} // namespace

void CodeEditorComponent::newTransaction()
{
    document.newTransaction();
    startTimer(kTransactionTimer, kTransactionMs);
}

// ---- moving the caret ----

void CodeEditorComponent::moveCaretTo(const Position &newPos, bool selecting)
{
    // Set before the selection is worked out: deselectAll collapses both ends onto caretPos.
    caretPos = newPos;
    // A move forgets the column kept for vertical moves; moveLineDelta writes it back after
    // calling here.
    columnToTryToMaintain = -1;
    if (!selecting) {
        deselectAll();
    } else {
        const int caret = caretPos.getPosition();
        // The nearer end follows the caret: with 10..20 selected, a caret at 12 is 2 from the
        // start and 8 from the end, so the start moves. A tie moves the end. dragType keeps the
        // choice for later moves.
        if (dragType == notDragging)
            dragType = std::abs(caret - selectionStart.getPosition()) < std::abs(caret - selectionEnd.getPosition())
                           ? draggingSelectionStart
                           : draggingSelectionEnd;
        auto swapEnds = [this] {
            const Position start(selectionStart);
            selectionStart = selectionEnd;
            selectionEnd = start;
        };
        if (dragType == draggingSelectionStart) {
            // Without the anchor the other end is the pivot: dragging the start of 10..20 to 25
            // puts it past the end, and the swap makes 20..25 with the end now dragged. This keeps
            // the start at or before the end.
            if (!keepSelectionAnchor) {
                selectionStart = caretPos;
                if (selectionEnd.getPosition() < selectionStart.getPosition()) {
                    swapEnds();
                    dragType = draggingSelectionEnd;
                }
            } else if (caret < selectionEnd.getPosition()) {
                selectionStart = caretPos;
            } else {
                // With the anchor the start stays, so the same move gives 10..25.
                selectionEnd = caretPos;
                dragType = draggingSelectionEnd;
            }
        } else {
            // The mirror case: the end of 10..20 moved to 5 gives 5..10 without the anchor and
            // 5..20 with it; moved to 15 it gives 10..15 either way.
            if (!keepSelectionAnchor) {
                selectionEnd = caretPos;
                if (selectionEnd.getPosition() < selectionStart.getPosition()) {
                    swapEnds();
                    dragType = draggingSelectionStart;
                }
            } else if (caret < selectionEnd.getPosition() && caret <= selectionStart.getPosition()) {
                selectionStart = caretPos;
                dragType = draggingSelectionStart;
            } else {
                selectionEnd = caretPos;
            }
        }
        rebuildLineTokensAsync();
    }
    updateCaretPosition();
    scrollToKeepCaretOnScreen();
    updateScrollBars();
}

void CodeEditorComponent::deselectAll()
{
    if (selectionStart.getPosition() != selectionEnd.getPosition())
        rebuildLineTokensAsync();
    selectionStart = caretPos;
    selectionEnd = caretPos;
}

void CodeEditorComponent::selectAll()
{
    newTransaction();
    // The caret goes to the end first and then selects back, so it finishes at the start of the
    // document.
    moveCaretTo(endOfDocument(document), false);
    moveCaretTo(Position(document, 0, 0), true);
}

void CodeEditorComponent::matchBracket(const Position &bracket)
{
    juce::juce_wchar match;
    bool forward;
    const juce::juce_wchar c = bracket.getCharacter();
    if (!bracketMatch(c, match, forward))
        return;
    const Position found =
        forward ? findNextMatchingCharacter(bracket, match, c) : findPreviousMatchingCharacter(bracket, match, c);
    if (found.getPosition() != bracket.getPosition())
        startCharacterHighlight(found);
}

void CodeEditorComponent::cursorRight(bool wholeWords, bool selecting)
{
    newTransaction();
    if (wholeWords) {
        moveCaretTo(document.findWordBreakAfter(caretPos), selecting);
    } else if (selecting) {
        // After a mouse selection the caret may be at either end. Starting from the right one
        // makes the key grow the selection: 10..20 with the caret at 10 becomes 10..21.
        if (keepSelectionAnchor)
            caretPos = selectionEnd;
        moveCaretTo(caretPos.movedBy(1), true);
    } else {
        // Done before the move, while the character about to be stepped over is still the one at
        // the caret; cursorLeft looks after moving for the same reason.
        matchBracket(caretPos);
        if (selectionStart.getPosition() != selectionEnd.getPosition())
            moveCaretTo(selectionEnd, false);
        else
            moveCaretTo(caretPos.movedBy(1), false);
    }
}

void CodeEditorComponent::cursorLeft(bool wholeWords, bool selecting)
{
    newTransaction();
    if (wholeWords) {
        moveCaretTo(document.findWordBreakBefore(caretPos), selecting);
    } else if (selecting) {
        if (keepSelectionAnchor)
            caretPos = selectionStart;
        moveCaretTo(caretPos.movedBy(-1), true);
    } else {
        if (selectionStart.getPosition() != selectionEnd.getPosition())
            moveCaretTo(selectionStart, false);
        else
            moveCaretTo(caretPos.movedBy(-1), false);
        matchBracket(caretPos);
    }
}

void CodeEditorComponent::cursorUp(bool selecting)
{
    newTransaction();
    // With no line above, the caret goes to the start of the first one, and the kept column is
    // dropped.
    if (caretPos.getLineNumber() == 0)
        moveCaretTo(Position(document, 0, 0), selecting);
    else
        moveLineDelta(-1, selecting);
}

void CodeEditorComponent::cursorDown(bool selecting)
{
    newTransaction();
    if (caretPos.getLineNumber() >= document.getNumLines() - 1)
        moveCaretTo(endOfDocument(document), selecting);
    else
        moveLineDelta(1, selecting);
}

void CodeEditorComponent::moveLineDelta(int delta, bool selecting)
{
    int column = columnToTryToMaintain;
    // Taken on the first of a run of vertical moves: a caret at column 30 that passes through a
    // line of 10 characters returns to 30 on the next long line.
    if (column == -1)
        column = columnToTryToMaintain = indexToColumn(caretPos.getLineNumber(), caretPos.getIndexInLine());
    const int line = caretPos.getLineNumber() + delta;
    moveCaretTo(Position(document, line, columnToIndex(line, column)), selecting);
    columnToTryToMaintain = column;
}

void CodeEditorComponent::pageUp(bool selecting)
{
    newTransaction();
    scrollToLineInternal(firstLineOnScreen - linesOnScreen);
    updateScrollBars();
    moveLineDelta(-linesOnScreen, selecting);
}

void CodeEditorComponent::pageDown(bool selecting)
{
    newTransaction();
    scrollBy(std::min(linesOnScreen, std::max(0, document.getNumLines() - firstLineOnScreen - linesOnScreen + 1)));
    moveLineDelta(linesOnScreen, selecting);
}

void CodeEditorComponent::scrollDown()
{
    newTransaction();
    scrollBy(-1);
    if (caretPos.getLineNumber() >= firstLineOnScreen + linesOnScreen)
        moveLineDelta(-1, false);
}

void CodeEditorComponent::scrollUp()
{
    newTransaction();
    // The opposite of scrollDown; a caret left above the top moves down a line, which drops any
    // selection.
    scrollBy(1);
    if (caretPos.getLineNumber() < firstLineOnScreen)
        moveLineDelta(1, false);
}

void CodeEditorComponent::goToStartOfLine(bool selecting)
{
    newTransaction();
    moveCaretTo(Position(document, caretPos.getLineNumber(), 0), selecting);
}

void CodeEditorComponent::goToEndOfLine(bool selecting)
{
    newTransaction();
    // Position cuts the index down to the line's length without its line break.
    moveCaretTo(Position(document, caretPos.getLineNumber(), INT_MAX), selecting);
}

void CodeEditorComponent::goToStartOfDocument(bool selecting)
{
    newTransaction();
    moveCaretTo(Position(document, 0, 0), selecting);
}

void CodeEditorComponent::goToEndOfDocument(bool selecting)
{
    newTransaction();
    moveCaretTo(endOfDocument(document), selecting);
}

// ---- changing the text ----

void CodeEditorComponent::insertTextAtCaret(const juce::String &text)
{
    if (readOnly)
        return;
    // No transaction starts here, so characters typed in a row share one undo step until
    // newTransaction is called. Empty text makes this a plain delete of the selection, as
    // backspace, deleteForward and cut use it.
    if (selectionStart.getPosition() != selectionEnd.getPosition())
        document.deleteSection(selectionStart, selectionEnd);
    if (text.isNotEmpty())
        document.insertText(caretPos, text);
    scrollToKeepCaretOnScreen();
}

void CodeEditorComponent::insertNewLine(const juce::String &lineBreak) { insertTextAtCaret(lineBreak); }

void CodeEditorComponent::backspace(bool wholeWords)
{
    if (wholeWords) {
        // Any selection goes first; then the stretch back to the word break is selected, and the
        // last call deletes it.
        insertTextAtCaret({});
        moveCaretTo(document.findWordBreakBefore(caretPos), true);
    } else if (selectionStart.getPosition() == selectionEnd.getPosition()) {
        // Stretches the empty selection over the character before it. At the start of the document
        // the position stays at 0 and nothing is deleted.
        selectionStart.moveBy(-1);
    }
    insertTextAtCaret({});
}

void CodeEditorComponent::deleteForward(bool wholeWords)
{
    if (wholeWords) {
        insertTextAtCaret({});
        moveCaretTo(document.findWordBreakAfter(caretPos), true);
    } else if (selectionStart.getPosition() == selectionEnd.getPosition()) {
        selectionEnd.moveBy(1);
    } else {
        newTransaction();
    }
    insertTextAtCaret({});
}

void CodeEditorComponent::insertTabAtCaret()
{
    if (readOnly)
        return;
    // A caret standing in blank space jumps past it first. The line test leaves a caret at a
    // line's end alone: there the character is the break itself, and one step on is the next line.
    if (juce::CharacterFunctions::isWhitespace(caretPos.getCharacter()) &&
        caretPos.movedBy(1).getLineNumber() == caretPos.getLineNumber())
        moveCaretTo(document.findWordBreakAfter(caretPos), false);
    if (useSpacesForTabs) {
        const int column = indexToColumn(caretPos.getLineNumber(), caretPos.getIndexInLine());
        // Fills to the next tab stop: with a tab size of 4, column 6 gets 2 spaces and column 8
        // gets 4.
        insertTextAtCaret(juce::String::repeatedString(" ", tabSize - column % tabSize));
    } else {
        insertTextAtCaret("\t");
    }
}

void CodeEditorComponent::eachLineEdit(void (*edit)(juce::CodeDocument &, const Position &, const Position &,
                                                    const juce::String &))
{
    if (readOnly)
        return;
    const juce::String unit = useSpacesForTabs ? juce::String::repeatedString(" ", tabSize) : juce::String("\t");
    const int firstLine = selectionStart.getLineNumber(), lastLine = selectionEnd.getLineNumber();
    FlagScope eachLine(editingEachLine);
    newTransaction();
    // The per-line edits tell this editor nothing; one change over the lines follows.
    ++eachLineEdits;
    edit(document, selectionStart, selectionEnd, unit);
    --eachLineEdits;
    // One undo step: typing after it starts another.
    newTransaction();
    codeDocumentChanged(Position(document, firstLine, 0), Position(document, lastLine, INT_MAX));
    // The count is stored before the call, so code reached from it compares with the new one.
    if (document.getNumLines() != knownLineCount) {
        knownLineCount = document.getNumLines();
        codeDocumentLineCountChanged();
    }
}

void CodeEditorComponent::indentSelection() { eachLineEdit(&prependEachLineInSelection); }

void CodeEditorComponent::unindentSelection() { eachLineEdit(&removeFromEachLineInSelection); }

// ---- clipboard and undo ----

void CodeEditorComponent::cut() { insertTextAtCaret({}); }

void CodeEditorComponent::copy()
{
    newTransaction();
    const juce::String selected = document.getTextBetween(selectionStart, selectionEnd);
    // With nothing selected the clipboard keeps what it had.
    if (selected.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard(selected);
}

void CodeEditorComponent::copyThenCut()
{
    // copy starts a transaction and another follows the cut, which makes the deletion an undo step
    // of its own.
    copy();
    cut();
    newTransaction();
}

void CodeEditorComponent::paste()
{
    // A transaction on either side lets one undo take back the whole paste, replaced selection
    // included.
    newTransaction();
    const juce::String clip = juce::SystemClipboard::getTextFromClipboard();
    if (clip.isNotEmpty())
        insertTextAtCaret(clip);
    newTransaction();
}

void CodeEditorComponent::undo()
{
    document.undo();
    scrollToKeepCaretOnScreen();
}

void CodeEditorComponent::redo()
{
    document.redo();
    scrollToKeepCaretOnScreen();
}

// ---- keys ----

bool CodeEditorComponent::keyPressed(const juce::KeyPress &key)
{
    // The first key after a mouse selection extends it outward instead of pivoting about one end.
    if (selectionMadeWithMouse)
        keepSelectionAnchor = true;

    const auto mods = key.getModifiers();
    // Raw flags also carry mouse buttons; masking them off lets the exact comparisons below hold.
    const int flags = mods.getRawFlags() &
                      (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                       juce::ModifierKeys::altModifier);
    const bool shift = mods.isShiftDown(), ctrl = mods.isCtrlDown();
    // Ctrl plays the command key's part; Ctrl or Alt moves by words.
    const bool word = ctrl || mods.isAltDown();
    const bool onlyCtrl = flags == juce::ModifierKeys::ctrlModifier;
    const bool ctrlShift = flags == (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    const int code = key.getKeyCode();
    // Codes below 128 are put in upper case, so the letter commands match in either case.
    const int letter = code < 128 ? (int)juce::CharacterFunctions::toUpperCase((juce::juce_wchar)code) : code;
    const juce::juce_wchar ch = key.getTextCharacter();
    auto anchored = [this](auto &&call) {
        // Keeps the old selection covered: with 10..20 selected and its start being dragged,
        // Ctrl+Shift+Down gives 10 to the end of the text, not 20 to the end.
        FlagScope keep(keepSelectionAnchor);
        call();
    };

    // Order counts: Ctrl+Up without Shift is tested first, so the next test can take Ctrl to mean
    // Ctrl+Shift. The comparisons with flags are exact, which keeps Ctrl+A apart from
    // Ctrl+Shift+A.
    bool handled = true;
    if (code == juce::KeyPress::leftKey)
        cursorLeft(word, shift);
    else if (code == juce::KeyPress::rightKey)
        cursorRight(word, shift);
    else if (code == juce::KeyPress::upKey && ctrl && !shift)
        scrollDown();
    else if (code == juce::KeyPress::upKey && ctrl)
        anchored([&] { goToStartOfDocument(shift); });
    else if (code == juce::KeyPress::upKey)
        cursorUp(shift);
    else if (code == juce::KeyPress::downKey && ctrl && !shift)
        scrollUp();
    else if (code == juce::KeyPress::downKey && ctrl)
        anchored([&] { goToEndOfDocument(shift); });
    else if (code == juce::KeyPress::downKey)
        cursorDown(shift);
    else if (code == juce::KeyPress::pageDownKey)
        pageDown(shift);
    else if (code == juce::KeyPress::pageUpKey)
        pageUp(shift);
    else if (code == juce::KeyPress::homeKey)
        word ? goToStartOfDocument(shift) : goToStartOfLine(shift);
    else if (code == juce::KeyPress::endKey)
        word ? goToEndOfDocument(shift) : goToEndOfLine(shift);
    else if (code == juce::KeyPress::backspaceKey)
        backspace(word);
    else if (code == juce::KeyPress::deleteKey)
        deleteForward(word);
    else if (onlyCtrl && letter == 'C')
        copy();
    else if (onlyCtrl && letter == 'X')
        copyThenCut();
    else if (onlyCtrl && letter == 'V')
        paste();
    else if (onlyCtrl && letter == 'Z')
        undo();
    else if ((onlyCtrl && letter == 'Y') || (ctrlShift && letter == 'Z'))
        redo();
    else if (onlyCtrl && letter == 'A')
        selectAll();
    else if ((code == juce::KeyPress::tabKey && flags == 0) || ch == '\t')
        insertTabAtCaret();
    else if (code == juce::KeyPress::returnKey) {
        // Undo takes back a new line apart from the text typed before it.
        newTransaction();
        insertNewLine(document.getNewLineCharacters());
    } else if (code == juce::KeyPress::escapeKey)
        newTransaction();
    else if (onlyCtrl && (code == ']' || ch == ']'))
        indentSelection();
    else if (onlyCtrl && (code == '[' || ch == '['))
        unindentSelection();
    else if (ch >= ' ' && !ctrl)
        // With Ctrl held a key is a command (menus take it), never text.
        insertTextAtCaret(juce::String::charToString(ch));
    else if ((onlyCtrl || ctrlShift) && letter == 'E')
        anchored([&] { goToEndOfLine(shift); });
    else if (ctrlShift && letter == 'A')
        anchored([&] { goToStartOfLine(shift); });
    else
        handled = false;

    // The anchor lasts for one handled key. An unhandled one leaves both flags set, so the next
    // key still extends the mouse's selection.
    if (handled && selectionMadeWithMouse) {
        selectionMadeWithMouse = false;
        keepSelectionAnchor = false;
    }
    return handled;
}

// ---- mouse ----

void CodeEditorComponent::mouseDown(const juce::MouseEvent &e)
{
    newTransaction();
    // Lets moveCaretTo choose the nearer end afresh for a Shift-click.
    dragType = notDragging;
    // The context menu is the right button's alone.
    if (e.mods.isRightButtonDown())
        return;
    // Repeats mouseDrag every 100 ms even while the mouse rests, so a drag held past the edge can
    // go on scrolling; mouseUp stops it with 0.
    beginDragAutoRepeat(100);
    moveCaretTo(getPositionAt(e.x, e.y), e.mods.isShiftDown());
}

void CodeEditorComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (e.mods.isRightButtonDown())
        return;
    moveCaretTo(getPositionAt(e.x, e.y), true);
    selectionMadeWithMouse = true;
}

void CodeEditorComponent::mouseUp(const juce::MouseEvent &)
{
    newTransaction();
    beginDragAutoRepeat(0);
    dragType = notDragging;
}

void CodeEditorComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    Position start = getPositionAt(e.x, e.y), end = start;
    if (e.getNumberOfClicks() >= 3) {
        const int line = start.getLineNumber();
        start = Position(document, line, 0);
        // Takes the line with its break by ending at the next line's start; the last line has no
        // next, so it ends with the text.
        end = line + 1 < document.getNumLines() ? Position(document, line + 1, 0) : endOfDocument(document);
    } else {
        juce::juce_wchar match;
        bool forward;
        const juce::juce_wchar c = start.getCharacter();
        if (bracketMatch(c, match, forward)) {
            if (forward) {
                const Position found = findNextMatchingCharacter(end, match, c);
                // One past the partner, so both brackets are selected: in "(ab)" at 10 the partner
                // is at 13 and the range is 10..14. Without a partner the range stays empty.
                if (found.getPosition() != end.getPosition())
                    end = found.movedBy(1);
            } else {
                const Position found = findPreviousMatchingCharacter(start, match, c);
                if (found.getPosition() != start.getPosition()) {
                    start = found;
                    // From the closing bracket at 13, start becomes 10 and end 14, the same range.
                    end = end.movedBy(1);
                }
            }
        } else {
            detectToken(start, end);
        }
    }
    // End first and then back to start, which leaves the caret at the front of the selection.
    moveCaretTo(end, false);
    moveCaretTo(start, true);
    selectionMadeWithMouse = true;
}

void CodeEditorComponent::detectToken(Position &start, Position &end)
{
    // Runs end to the word's end, then start back from there. An underscore is no word character:
    // in "foo_bar" a click at 1 gives 0..3, and so does one on the underscore at 3, where end
    // stays put and start walks back over foo.
    while (isWordCharacter(end.getCharacter()))
        end.moveBy(1);
    start = end;
    // The test for 0 ends the loop at the start of the document, where movedBy(-1) would give the
    // same position again and again.
    while (start.getPosition() > 0 && isWordCharacter(start.movedBy(-1).getCharacter()))
        start.moveBy(-1);
}

} // namespace kiv
