/*
 * Shows the text of a juce::CodeDocument as rows of coloured tokens, with a caret, a selection,
 * two scroll bars and a brief bracket flash. An edit comes in through the document's listener
 * callbacks, which first bring the per-line column counts up to date, then drop the tokeniser's
 * restart points near the change and ask for a rebuild of the rows. The rebuild reads tokens from
 * the nearest restart point, compares them with the rows on hand and repaints the span that
 * differs; paint runs a pending rebuild before it draws. The first line on screen, the horizontal
 * offset, the character width and the line height are shared by rows, caret and mouse positions,
 * so they are changed before anything is placed from them.
 */
#include "guilib-ext/codeeditor/CodeEditorComponent.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "guilib-ext/KivLookAndFeel.h"

namespace kiv {

using Position = juce::CodeDocument::Position;
using Iterator = juce::CodeDocument::Iterator;

namespace {

// How long the matching bracket shows, and how long typing joins one undo step.
constexpr int kHighlightTimer = 1, kHighlightMs = 100;
// The ids only have to differ from each other: timerCallback compares them to choose what to do.
constexpr int kTransactionTimer = 0;

bool isLineBreak(juce::juce_wchar c) { return c == '\r' || c == '\n'; }

// Strips breaks from the end only. "ab\r\n" has length 4, the loop walks back to 2 and "ab" is
// returned; a string made of breaks alone becomes empty.
juce::String withoutLineBreaks(const juce::String &s)
{
    int end = s.length();
    while (end > 0 && isLineBreak(s[end - 1]))
        --end;
    // With nothing to strip, the string itself is returned, which shares its text instead of
    // building a new one.
    return end == s.length() ? s : s.substring(0, end);
}

} // namespace

// ---- caret ----

class CodeEditorComponent::CaretComponent : public juce::Component, private juce::Timer {
public:
    explicit CaretComponent(CodeEditorComponent &e) : editor(e)
    {
        // Keeps the caret above its sibling components, the scroll bars among them, which is why
        // paint has to cut itself short at the bars.
        setAlwaysOnTop(true);
        // Clicks on the caret go through to the editor beneath it.
        setInterceptsMouseClicks(false, false);
    }

    void paint(juce::Graphics &g) override
    {
        g.setColour(editor.findColourOr(caretColourId, juce::Colours::black));
        // Never over the scroll bars.
        const int right = editor.verticalScrollBar.getX() - getX();
        // The bars' positions are in the editor's coordinates, so the caret's own position is
        // taken off. With the vertical bar at x 300 and the caret at 299, one of its two pixels is
        // drawn.
        const int bottom = editor.horizontalScrollBar.getY() - getY();
        g.fillRect(0, 0, std::min(getWidth(), right), std::min(getHeight(), bottom));
    }

    void updatePosition()
    {
        // Restarting the timer on every move gives the caret a full 400 ms of being visible before
        // its next blink, so it does not vanish while it travels.
        startTimer(400);
        setVisible(editor.isCaretShown());
        setBounds(editor.getCharacterBounds(editor.caretPos).withWidth(2));
    }

private:
    // Blinks by flipping visibility. When the editor has lost focus or has a selection, the first
    // operand is false and the caret stays hidden, whatever its last state was.
    void timerCallback() override { setVisible(editor.isCaretShown() && !isVisible()); }

    CodeEditorComponent &editor;
};

// ---- construction ----

CodeEditorComponent::CodeEditorComponent(juce::CodeDocument &doc, juce::CodeTokeniser *t)
    : document(doc), caretPos(doc, 0, 0), selectionStart(doc, 0, 0), selectionEnd(doc, 0, 0), tokeniser(t)
{
    // A maintained position is shifted by the document as text is inserted or deleted before it,
    // so the caret and both selection ends stay with their text during edits.
    caretPos.setPositionMaintained(true);
    selectionStart.setPositionMaintained(true);
    selectionEnd.setPositionMaintained(true);
    // The counts must match the document before listening starts, because the edit callbacks work
    // out what changed from the difference between these numbers and the document's new ones.
    recountAllLines();
    knownLineCount = document.getNumLines();
    knownCharacters = document.getNumCharacters();

    setOpaque(true);
    setMouseCursor(juce::MouseCursor::IBeamCursor);
    setWantsKeyboardFocus(true);

    for (auto *bar : {&verticalScrollBar, &horizontalScrollBar}) {
        addAndMakeVisible(*bar);
        bar->setSingleStepSize(1.0);
        bar->setAutoHide(false);
        bar->getProperties().set(KivLookAndFeel::plainScrollBarProperty, true);
    }

    caret = std::make_unique<CaretComponent>(*this);
    addAndMakeVisible(*caret);

    // Runs resized(), which builds the first rows and places the caret, so positions, counts and
    // caret have to exist by now.
    setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain).withPointHeight(12.0f));
    resetToDefaultColours();

    // Listening begins last, once everything the callbacks touch has been set up.
    verticalScrollBar.addListener(this);
    horizontalScrollBar.addListener(this);
    document.addListener(this);
}

CodeEditorComponent::~CodeEditorComponent()
{
    // Listening ends first, so that no edit or scroll callback reaches the members while they are
    // being taken down.
    document.removeListener(this);
    verticalScrollBar.removeListener(this);
    horizontalScrollBar.removeListener(this);
    stopTimer(kTransactionTimer);
    stopTimer(kHighlightTimer);
    // A rebuild may still be waiting; it must not run once the rows and restart points are gone.
    cancelPendingUpdate();
    cachedIterators.clear();
    lines.clear();
    caret.reset();
}

juce::Colour CodeEditorComponent::findColourOr(int id, juce::Colour fallback) const
{
    // Looks at this component and its look-and-feel. A colour set only on a parent component does
    // not count and gives the fallback.
    if (isColourSpecified(id) || getLookAndFeel().isColourSpecified(id))
        return findColour(id);
    return fallback;
}

// ---- fonts, tabs, colours ----

void CodeEditorComponent::setFont(const juce::Font &newFont)
{
    font = newFont;
    // At least a pixel each: rows and columns are found by dividing by them.
    charWidth = std::max(1.0f, font.getStringWidthFloat("0"));
    // Both sizes have to be set before resized(), which divides by them. Columns are placed as
    // multiples of the width of "0", so caret and text line up when the font is fixed-width.
    lineHeight = std::max(1, juce::roundToInt(font.getHeight()));
    // Clears the rows as well, and with them the glyph layouts that drawLine made in the old font.
    resized();
    sendListenerChangeMessage(fontChanged);
}

void CodeEditorComponent::setTabSize(int numSpaces, bool insertSpaces)
{
    // Taken over even when the size is refused below.
    useSpacesForTabs = insertSpaces;
    // Zero or less is refused because the column code takes remainders by the tab size. A new size
    // changes the column count of any line with a tab, hence the full recount.
    if (numSpaces != tabSize && numSpaces > 0) {
        tabSize = numSpaces;
        recountAllLines();
        rebuildLineTokensAsync();
    }
}

void CodeEditorComponent::setScrollbarThickness(int pixels)
{
    if (pixels != scrollbarThickness) {
        scrollbarThickness = pixels;
        resized();
    }
}

juce::Colour CodeEditorComponent::getColourForTokenType(int tokenType) const
{
    // Types outside the table, such as the -1 that updateLine gives to text without a tokeniser,
    // get the default text colour.
    if (tokenType >= 0 && tokenType < coloursForTokenCategories.size())
        return coloursForTokenCategories.getReference(tokenType);
    return findColourOr(defaultTextColourId, juce::Colours::black);
}

void CodeEditorComponent::setColourForTokenType(int tokenType, juce::Colour colour)
{
    if (tokenType < 0)
        return;
    // Grows the table up to the wanted type and fills the gap with black. Setting type 4 in an
    // empty table adds entries 0 to 4, then replaces the last.
    while (coloursForTokenCategories.size() <= tokenType)
        coloursForTokenCategories.add(juce::Colours::black);
    coloursForTokenCategories.set(tokenType, colour);
    repaint();
}

void CodeEditorComponent::resetToDefaultColours()
{
    coloursForTokenCategories.clear();
    if (tokeniser != nullptr) {
        const auto scheme = tokeniser->getDefaultColourScheme();
        // Runs from the highest type down, so the first call already grows the table to its full
        // size. Without a tokeniser the table stays empty and text is drawn in the default colour.
        for (int i = scheme.types.size(); --i >= 0;)
            setColourForTokenType(i, scheme.types.getReference(i).colour);
    }
}

// ---- listeners ----

void CodeEditorComponent::addListener(Listener *l)
{
    // A listener is held once however often it is added, so it is told once per change.
    if (l != nullptr)
        listeners.addIfNotAlreadyThere(l);
}

void CodeEditorComponent::removeListener(Listener *l) { listeners.removeFirstMatchingValue(l); }

void CodeEditorComponent::sendListenerChangeMessage(ChangeID change)
{
    if (change != firstLineChanged && change != fontChanged)
        return;
    // Last added first; a listener may remove itself (or others) while told.
    for (int i = listeners.size(); --i >= 0;) {
        // Checks again because the list may have shrunk during a call. With A, B and C, if C is
        // told at index 2 and removes itself and B, index 1 is skipped and A is still told at
        // index 0.
        if (i >= listeners.size())
            continue;
        Listener *l = listeners.getUnchecked(i);
        if (change == firstLineChanged)
            l->codeEditorFirstLineChanged();
        else
            l->codeEditorFontChanged();
    }
}

// ---- columns ----

int CodeEditorComponent::columnsOf(const juce::String &text) const
{
    // Over the UTF-8 bytes: every byte that does not continue a character
    // starts one.
    int col = 0;
    // A tab runs to the next multiple of the tab size. With size 4, "a\tb" goes to 1, then 4, then
    // 5. Bytes of the form 10xxxxxx continue a character and add nothing. Line breaks in the text
    // count as a column each.
    for (auto *p = (const unsigned char *)text.toRawUTF8(); *p != 0; ++p) {
        if (*p == '\t')
            col += tabSize - (col % tabSize);
        else if ((*p & 0xc0) != 0x80)
            ++col;
    }
    return col;
}

// Needs text with one byte per character, since it takes byte distances as columns.
int CodeEditorComponent::asciiColumns(const char *from, const char *end) const
{
    // Jumps from tab to tab.
    int col = 0;
    // With tab size 4, "ab\tc" first adds the 2 bytes before the tab, then 2 more to reach column
    // 4; the single byte left over is added after the loop, giving 5.
    for (const char *tab; (tab = (const char *)std::memchr(from, '\t', (size_t)(end - from))) != nullptr;
         from = tab + 1) {
        col += (int)(tab - from);
        col += tabSize - (col % tabSize);
    }
    return col + (int)(end - from);
}

// The length must be the text's own count of characters, line break included. It lets the common
// cases skip the slow walk: without tabs it is the answer itself, and if it equals the byte count,
// each character is one byte and asciiColumns will do.
int CodeEditorComponent::columnsOf(const juce::String &text, int length) const
{
    const char *bytes = text.toRawUTF8();
    if (std::strchr(bytes, '\t') == nullptr)
        return length;
    const size_t n = std::strlen(bytes);
    return n == (size_t)length ? asciiColumns(bytes, bytes + n) : columnsOf(text);
}

// Gives the column where the character at the index begins; an index past the end gives the column
// after the last character. With tab size 4, index 2 of "a\tb" is column 4.
int CodeEditorComponent::indexToColumn(int line, int index) const
{
    const juce::String text = document.getLine(line);
    int col = 0, i = 0;
    for (auto p = text.getCharPointer(); i < index && !p.isEmpty(); ++p, ++i)
        col = (*p == '\t') ? col + tabSize - (col % tabSize) : col + 1;
    return col;
}

// The reverse of indexToColumn: finds the character that covers the column. With tab size 4,
// columns 1 to 3 of "a\tb" all give index 1, the tab. A column past the end gives the full length,
// line break included.
int CodeEditorComponent::columnToIndex(int line, int column) const
{
    const juce::String text = document.getLine(line);
    int col = 0, i = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p, ++i) {
        col = (*p == '\t') ? col + tabSize - (col % tabSize) : col + 1;
        if (col > column)
            return i;
    }
    return i;
}

// Differs from indexToColumn when the index is on a tab, because that tab is expanded too and its
// last cell is returned. With tab size 4, index 1 of "a\tb" gives 3 here and 1 there.
int CodeEditorComponent::indexInLineWithTabsForSpaces(const Position &pos) const
{
    juce::String text = pos.getLineText();
    int index = pos.getIndexInLine();
    // Expands the tabs up to the index one by one: after each, the columns
    // before the next one are its index in the expanded text.
    for (int tab = text.indexOfChar('\t'); tab >= 0 && tab <= index; tab = text.indexOfChar('\t')) {
        const int spaces = tabSize - tab % tabSize;
        text = text.replaceSection(tab, 1, juce::String::repeatedString(" ", spaces));
        index += spaces - 1;
    }
    return index;
}

// Each line's column count is kept as lines change, so the longest line
// costs nothing per scroll step; the greatest is found again only when a
// line that held it got shorter or went. Each count keeps the line's text
// (shared with the document, not copied): letting go of it is a step on its
// shared count, which opening a long document would otherwise pay once a line.
void CodeEditorComponent::recountAllLines()
{
    const int n = document.getNumLines();
    lineCounts.clear();
    lineCounts.reserve((size_t)n);
    // Each line's end is the next one's start: one position a line.
    int start = 0;
    for (int i = 0; i < n; ++i) {
        // The distance between two line starts gives columnsOf the character count without walking
        // the text. The last line has no follower and ends where the document does.
        const int end = i + 1 < n ? Position(document, i + 1, 0).getPosition() : document.getNumCharacters();
        juce::String text = document.getLine(i);
        const int columns = columnsOf(text, end - start);
        lineCounts.push_back({std::move(text), columns});
        start = end;
    }
    // The greatest count is not worked out here but when getLengthOfLongestLineIncludingTabs is
    // next asked for it.
    longestLineStale = true;
}

// Expects the list to have one entry per document line already; noteLinesChanged inserts or erases
// entries before calling it. The range is cut to the entries there are, so callers may ask for a
// line too many.
void CodeEditorComponent::recountLines(int firstLine, int lastLine)
{
    firstLine = std::max(0, firstLine);
    lastLine = std::min(lastLine, (int)lineCounts.size() - 1);
    const int n = document.getNumLines();
    int start = Position(document, firstLine, 0).getPosition();
    for (int i = firstLine; i <= lastLine; ++i) {
        LineCount &line = lineCounts[(size_t)i];
        line.text = document.getLine(i);
        const int end = i + 1 < n ? Position(document, i + 1, 0).getPosition() : document.getNumCharacters();
        const int now = columnsOf(line.text, end - start);
        start = end;
        // Compares with line.columns while it still holds the old count. If the longest is 80, a
        // line going from 40 to 90 makes it 90 at once. A line going from 80 to 60 may have been
        // the only one at 80, so the value is marked stale.
        if (!longestLineStale) {
            if (now >= longestLine)
                longestLine = now;
            else if (line.columns == longestLine)
                longestLineStale = true;
        }
        line.columns = now;
    }
}

void CodeEditorComponent::noteLinesChanged(int editLine, int lineDelta)
{
    const auto at = lineCounts.begin() + std::min((long)lineCounts.size(), (long)editLine + 1);
    if (lineDelta > 0) {
        lineCounts.insert(at, (size_t)lineDelta, LineCount());
    } else if (lineDelta < 0) {
        // Cut to the entries that exist, so the erase cannot run past the end.
        const auto last = at + std::min((long)-lineDelta, (long)(lineCounts.end() - at));
        // Has to look before the erase, while the counts of the departing lines can still be read.
        if (!longestLineStale &&
            std::any_of(at, last, [this](const LineCount &l) { return l.columns == longestLine; }))
            longestLineStale = true;
        lineCounts.erase(at, last);
    }
    // The lines after the edit kept their text; the document's own
    // book-keeping of its last (empty) line may touch one more.
    recountLines(editLine, editLine + std::max(0, lineDelta) + 1);
    // If the list still disagrees with the document, it is rebuilt from scratch, since the other
    // methods index it by line number.
    if ((int)lineCounts.size() != document.getNumLines())
        recountAllLines();
}

int CodeEditorComponent::getLengthOfLongestLineIncludingTabs() const
{
    // Scans the counts only after one of the recount methods has marked the value stale. The
    // result includes the columns of line breaks.
    if (longestLineStale) {
        longestLine = 0;
        for (const auto &line : lineCounts)
            longestLine = std::max(longestLine, line.columns);
        longestLineStale = false;
    }
    return longestLine;
}

// ---- geometry ----

Position CodeEditorComponent::getPositionAt(int x, int y) const
{
    const int line = y / lineHeight + firstLineOnScreen;
    // Rounds to the nearest gap between characters instead of the character under the point. With
    // characters 8 pixels wide, 5 pixels into the text is 0.6 columns, which becomes 1: the caret
    // goes after the first character.
    const int column = juce::roundToInt(((float)x - textLeftEdge()) / charWidth);
    return Position(document, line, columnToIndex(line, column));
}

juce::Rectangle<int> CodeEditorComponent::getCharacterBounds(const Position &pos) const
{
    // Relative to the view, so a line above the first one on screen gets a negative y. The width
    // is one character even on a tab.
    const int x = juce::roundToInt(textLeftEdge() + (float)indexToColumn(pos.getLineNumber(), pos.getIndexInLine()) *
                                                        charWidth);
    return {x, (pos.getLineNumber() - firstLineOnScreen) * lineHeight, juce::roundToInt(charWidth), lineHeight};
}

void CodeEditorComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // Counts whole rows only; rebuildLineTokens adds one for the row cut off at the bottom. With
    // 190 pixels left over and rows of 12, that is 15 whole rows and a 16th showing 10 pixels.
    linesOnScreen = std::max(0, (h - scrollbarThickness) / lineHeight);
    columnsOnScreen = std::max(0, (int)((float)(w - scrollbarThickness) / charWidth));
    // Every row is replaced: a bracket flash on one of them ends.
    if (highlightRow >= 0) {
        highlightRow = -1;
        stopTimer(kHighlightTimer);
    }
    // An empty list never has the size rebuildLineTokens needs, which forces it to make all rows
    // anew.
    lines.clear();
    rebuildLineTokens();
    updateCaretPosition();
    verticalScrollBar.setBounds(w - scrollbarThickness, 0, scrollbarThickness, h - scrollbarThickness);
    horizontalScrollBar.setBounds(gutter, h - scrollbarThickness, w - scrollbarThickness - gutter, scrollbarThickness);
    updateScrollBars();
}

// ---- display rows ----

void CodeEditorComponent::handleAsyncUpdate() { rebuildLineTokens(); }

void CodeEditorComponent::rebuildLineTokens()
{
    // Called directly as well as from the asynchronous update; a request still waiting would only
    // repeat this work.
    cancelPendingUpdate();
    const int needed = linesOnScreen + 1;
    // Starts as an empty span, with the lowest above the highest, so that nothing is repainted
    // unless a row widens it.
    int minChanged = needed, maxChanged = -1;
    if ((int)lines.size() != needed) {
        lines.assign((size_t)needed, CodeEditorLine());
        // The new rows carry no flash, so the remembered row must not point at one.
        highlightRow = -1;
        minChanged = 0;
        maxChanged = needed - 1;
    }
    Iterator source(document);
    // One iterator serves the rows from top to bottom. It starts at a token at or before the first
    // line, and each row leaves it where the next can go on.
    getIteratorForPosition(Position(document, firstLineOnScreen, 0).getPosition(), source);
    for (int i = 0; i < needed; ++i) {
        if (updateLine(lines[(size_t)i], source, firstLineOnScreen + i)) {
            minChanged = std::min(minChanged, i);
            maxChanged = std::max(maxChanged, i);
        }
    }
    // The repainted strip has a pixel to spare above and below. If rows 3 and 4 changed and rows
    // are 12 high, they cover 36 to 60 and the strip runs from 35 to 61.
    if (maxChanged >= minChanged)
        repaint(gutter, minChanged * lineHeight - 1, verticalScrollBar.getX() - gutter,
                lineHeight * (maxChanged - minChanged + 1) + 2);
}

// Needs a tokeniser, a line inside the document, and a source standing at the start of a token no
// later than the line's start. Tokens that end before the line are read and passed over.
void CodeEditorComponent::createTokens(int lineNum, Iterator &source, std::vector<SyntaxToken> &tokens) const
{
    const int lineStart = Position(document, lineNum, 0).getPosition();
    const int lineEnd = lineNum + 1 < document.getNumLines() ? Position(document, lineNum + 1, 0).getPosition()
                                                              : document.getNumCharacters();
    const juce::String lineText = document.getLine(lineNum);
    Iterator lastTokenStart(source);
    for (;;) {
        const int type = tokeniser->readNextToken(source);
        const int tokenEnd = source.getPosition();
        // A read that gets no further means the end of the text, or a tokeniser that is stuck;
        // without this the loop would not end.
        if (tokenEnd <= lastTokenStart.getPosition())
            break;
        if (tokenEnd > lineStart) {
            const int from = std::max(lastTokenStart.getPosition(), lineStart);
            tokens.push_back({withoutLineBreaks(lineText.substring(from - lineStart, tokenEnd - lineStart)), type});
            if (tokenEnd >= lineEnd)
                break;
        }
        lastTokenStart = source;
    }
    // A token that runs into the next line is read again, from its start, for that row.
    source = lastTokenStart;
}

// Refreshes one row and tells whether it has to be repainted. Without a tokeniser the whole line
// is a single token of type -1; with one, a row below the last line gets no tokens.
bool CodeEditorComponent::updateLine(CodeEditorLine &row, Iterator &source, int lineNum)
{
    std::vector<SyntaxToken> tokens;
    if (tokeniser == nullptr)
        tokens.push_back({withoutLineBreaks(document.getLine(lineNum)), -1});
    else if (lineNum < document.getNumLines())
        createTokens(lineNum, source, tokens);

    int column = 0;
    for (auto &t : tokens) {
        // Tab stops are counted from the start of the line, not of the token, so the columns of
        // earlier tokens are added in. After "ab", a token that starts with a tab gets 2 spaces at
        // tab size 4.
        for (int tab = t.text.indexOfChar('\t'); tab >= 0; tab = t.text.indexOfChar('\t'))
            t.text = t.text.replaceSection(
                tab, 1, juce::String::repeatedString(" ", tabSize - ((tab + column) % tabSize)));
        column += t.text.length();
    }

    int first = 0, end = 0;
    // Turns the selected part of this line into columns; rows outside the selection keep 0 and 0.
    // For a selection from 105 to 250 and a line from 100 to 140, the indexes are 5 and 40, so the
    // line break is covered too.
    if (lineNum >= selectionStart.getLineNumber() && lineNum <= selectionEnd.getLineNumber()) {
        const int lineStart = Position(document, lineNum, 0).getPosition();
        const int nextLineStart = lineNum + 1 < document.getNumLines()
                                      ? Position(document, lineNum + 1, 0).getPosition()
                                      : document.getNumCharacters();
        first = indexToColumn(lineNum, std::max(0, selectionStart.getPosition() - lineStart));
        end = indexToColumn(lineNum, std::min(nextLineStart, selectionEnd.getPosition()) - lineStart);
    }

    if (first != row.selectionStartColumn || end != row.selectionEndColumn) {
        row.selectionStartColumn = first;
        row.selectionEndColumn = end;
        row.tokens = std::move(tokens);
        return true;
    }
    // Equal tokens stay in place together with the glyph layouts drawLine has stored in them, so
    // an unchanged row is not laid out again.
    if (tokens != row.tokens) {
        row.tokens = std::move(tokens);
        return true;
    }
    return false;
}

// ---- the tokeniser's restart points ----

void CodeEditorComponent::updateCachedIterators(int maxLineNum)
{
    // Ten lines apart in ordinary documents, wider in huge ones so the list stays short: 100,000
    // lines give a spacing of 20.
    const int spacing = std::max(10, document.getNumLines() / 5000);
    if (cachedIterators.empty())
        cachedIterators.emplace_back(document);
    if (tokeniser == nullptr)
        return;
    while (cachedIterators.back().getLine() < maxLineNum) {
        Iterator t(cachedIterators.back());
        const int target = t.getLine() + spacing;
        while (t.getLine() < target) {
            const int before = t.getPosition();
            tokeniser->readNextToken(t);
            // Stops at the end of the text, or when the tokeniser makes no progress, without
            // adding a point. The next call starts again from the last one stored.
            if (t.isEOF() || t.getPosition() == before)
                return;
        }
        // Tokens are read whole, so a stored point always lies between two tokens and the
        // tokeniser can resume there.
        cachedIterators.push_back(t);
    }
}

void CodeEditorComponent::clearCachedIterators(int firstLineToBeInvalid)
{
    int j = (int)cachedIterators.size();
    while (--j >= 0)
        if (cachedIterators[(size_t)j].getLine() < firstLineToBeInvalid)
            break;
    if (j < 0)
        cachedIterators.clear();
    else
        cachedIterators.erase(cachedIterators.begin() + std::max(0, j - 1), cachedIterators.end());
}

void CodeEditorComponent::getIteratorForPosition(int position, Iterator &source) const
{
    if (tokeniser == nullptr)
        return;
    for (auto it = cachedIterators.rbegin(); it != cachedIterators.rend(); ++it) {
        // Searches from the back, so the first match is the nearest point at or before the
        // position. If there is none, source stays where the caller put it.
        if (it->getPosition() <= position) {
            source = *it;
            break;
        }
    }
    while (source.getPosition() < position) {
        const Iterator original(source);
        tokeniser->readNextToken(source);
        // Steps back when a token crosses the position, so source ends at that token's start, at
        // or before the position. createTokens relies on this to read a token that began on an
        // earlier line.
        if (source.getPosition() > position || source.isEOF() || source.getPosition() <= original.getPosition()) {
            source = original;
            break;
        }
    }
}

// ---- painting ----

bool CodeEditorComponent::hasFocusWithin() const { return hasKeyboardFocus(true); }

void CodeEditorComponent::paint(juce::Graphics &g)
{
    // Brings the rows up to date if a rebuild is still waiting, so that old text is not drawn
    // after an edit or a scroll.
    handleUpdateNowIfNeeded();
    g.fillAll(findColourOr(backgroundColourId, juce::Colours::white));
    const int t = scrollbarThickness;
    if (auto *laf = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel()))
        laf->drawViewportCorner(g, getWidth() - t, getHeight() - t, t, t);

    // Keeps text and highlights off the gutter and the bars. It comes after the corner has been
    // drawn, as the corner lies outside this region.
    g.reduceClipRegion(gutter, 0, verticalScrollBar.getX() - gutter, horizontalScrollBar.getY());
    g.setFont(font);
    const int baseline = (int)font.getAscent();
    const float x0 = (float)(int)textLeftEdge();
    const auto clip = g.getClipBounds();
    const int firstRow = std::max(0, clip.getY() / lineHeight);
    // One past the last row the clip touches; rows outside it are not drawn.
    const int lastRow = std::min((int)lines.size(), clip.getBottom() / lineHeight + 1);
    const juce::Colour highlight = findColourOr(highlightColourId, juce::Colour(0x401111ee));
    const juce::Colour selection = hasFocusWithin() ? highlight : juce::Colours::lightgrey;
    for (int i = firstRow; i < lastRow; ++i)
        drawLine(g, lines[(size_t)i], x0, i * lineHeight, baseline, selection);

    g.setColour(highlight);
    for (const auto &r : highlightRanges) {
        const int startRow = r.start.getLineNumber() - firstLineOnScreen;
        const int endRow = r.end.getLineNumber() - firstLineOnScreen;
        const float sx = x0 + (float)r.start.getIndexInLine() * charWidth;
        if (startRow == endRow) {
            g.fillRect(sx, (float)(startRow * lineHeight),
                       (float)(r.end.getIndexInLine() - r.start.getIndexInLine()) * charWidth, (float)lineHeight);
            continue;
        }
        // A range over several rows takes up to three rectangles: from its start to the right
        // edge, the full rows between, and the last row up to its end. From row 2 to row 5 the
        // middle one covers rows 3 and 4.
        g.fillRect(sx, (float)(startRow * lineHeight), (float)getWidth() - sx, (float)lineHeight);
        if (endRow - startRow > 1)
            g.fillRect(0, (startRow + 1) * lineHeight, getWidth(), (endRow - startRow - 1) * lineHeight);
        g.fillRect(x0, (float)(endRow * lineHeight), (float)r.end.getIndexInLine() * charWidth, (float)lineHeight);
    }
}

void CodeEditorComponent::drawLine(juce::Graphics &g, CodeEditorLine &row, float x0, int y, int baseline,
                                   juce::Colour selection) const
{
    // The selection is painted first, then the flash, then the text, so the glyphs stay on top of
    // both.
    if (row.selectionStartColumn < row.selectionEndColumn) {
        g.setColour(selection);
        g.fillRect(x0 + (float)row.selectionStartColumn * charWidth, (float)y,
                   (float)(row.selectionEndColumn - row.selectionStartColumn) * charWidth, (float)lineHeight);
    }
    if (row.highlighted) {
        g.setColour(juce::Colour(characterHighlightArgb));
        g.fillRect(x0 + (float)row.highlightColumn * charWidth, (float)y, charWidth, (float)lineHeight);
    }
    float x = x0;
    bool first = true;
    int lastType = 0;
    for (size_t i = 0; i < row.tokens.size(); ++i) {
        auto &t = row.tokens[i];
        if (first || t.type != lastType)
            g.setColour(getColourForTokenType(t.type));
        first = false;
        lastType = t.type;
        // A layout of its own rather than drawSingleLineText: that one looks
        // every token up in the library's shared cache of layouts, which
        // costs more than the layout itself once a screen holds many tokens.
        if (t.glyphs == nullptr) {
            // Laid out at the origin, so the same layout can be drawn at any place later. It stays
            // with the token until the row gets new tokens.
            t.glyphs = std::make_shared<juce::GlyphArrangement>();
            t.glyphs->addLineOfText(font, t.text, 0.0f, 0.0f);
            const int n = t.glyphs->getNumGlyphs();
            t.width = n > 0 ? t.glyphs->getGlyph(n - 1).getRight() : 0.0f;
        }
        // Rounds only for drawing; x itself keeps its fraction so the errors do not add up. With
        // tokens 7.4 wide, the third starts at 14.8 and is drawn at 15, where adding rounded
        // widths would give 14.
        t.glyphs->draw(g, juce::AffineTransform::translation((float)juce::roundToInt(x), (float)(y + baseline)));
        if (i + 1 < row.tokens.size())
            x += t.width;
    }
}

// ---- caret ----

bool CodeEditorComponent::isCaretShown() const
{
    // With a selection the caret is hidden, as it is without focus.
    return hasFocusWithin() && selectionStart.getPosition() == selectionEnd.getPosition();
}

juce::Rectangle<int> CodeEditorComponent::getCaretBounds() const
{
    return caret != nullptr ? caret->getBounds() : juce::Rectangle<int>();
}

void CodeEditorComponent::updateCaretPosition()
{
    if (caret != nullptr)
        caret->updatePosition();
    caretMayHaveMoved();
}

// ---- scrolling ----

void CodeEditorComponent::scrollToLineInternal(int line)
{
    line = juce::jlimit(0, std::max(0, document.getNumLines() - 1), line);
    if (line == firstLineOnScreen)
        return;
    // Set before the caret is placed, because the caret's y is measured from this line.
    firstLineOnScreen = line;
    updateCaretPosition();
    // Extends the restart points to the new top line, so that the rebuild need not read tokens
    // from far above it.
    updateCachedIterators(firstLineOnScreen);
    sendListenerChangeMessage(firstLineChanged);
    rebuildLineTokensAsync();
}

void CodeEditorComponent::scrollToColumnInternal(double column)
{
    column = juce::jlimit(0.0, (double)getLengthOfLongestLineIncludingTabs(), column);
    if (column == horizontalOffset)
        return;
    horizontalOffset = column;
    updateCaretPosition();
    // The rows hold the same text at any horizontal offset, so a repaint is enough and no rebuild
    // is asked for.
    repaint();
}

void CodeEditorComponent::updateScrollBars()
{
    verticalScrollBar.setRangeLimits(0.0, (double)std::max(document.getNumLines(), firstLineOnScreen + linesOnScreen),
                                     juce::dontSendNotification);
    verticalScrollBar.setCurrentRange((double)firstLineOnScreen, (double)linesOnScreen, juce::dontSendNotification);
    horizontalScrollBar.setRangeLimits(
        0.0, std::max((double)columnsOnScreen + horizontalOffset, (double)getLengthOfLongestLineIncludingTabs()),
        juce::dontSendNotification);
    horizontalScrollBar.setCurrentRange(horizontalOffset, (double)columnsOnScreen, juce::dontSendNotification);
}

void CodeEditorComponent::scrollToLine(int line)
{
    scrollToLineInternal(line);
    updateScrollBars();
}

void CodeEditorComponent::scrollToColumn(int column)
{
    scrollToColumnInternal((double)column);
    updateScrollBars();
}

void CodeEditorComponent::scrollBy(int deltaLines) { scrollToLine(firstLineOnScreen + deltaLines); }

void CodeEditorComponent::scrollToKeepCaretOnScreen()
{
    const int caretLine = caretPos.getLineNumber();
    if (caretLine < firstLineOnScreen)
        scrollBy(caretLine - firstLineOnScreen);
    else if (caretLine >= firstLineOnScreen + linesOnScreen)
        scrollBy(caretLine - (firstLineOnScreen + linesOnScreen - 1));
    const int column = indexToColumn(caretPos.getLineNumber(), caretPos.getIndexInLine());
    // Puts the caret in the last column that fits: with 80 columns from 0 and the caret in column
    // 85, the view moves to 6 and shows 6 to 85.
    if ((double)column >= horizontalOffset + columnsOnScreen - 1)
        scrollToColumn(column + 1 - columnsOnScreen);
    else if ((double)column < horizontalOffset)
        scrollToColumn(column);
}

void CodeEditorComponent::scrollBarMoved(juce::ScrollBar *bar, double newRangeStart)
{
    // Uses the internal versions, since the bar is already where it was dragged. Lines are cut to
    // whole numbers, while the horizontal offset keeps its fraction.
    if (bar == &verticalScrollBar)
        scrollToLineInternal((int)newRangeStart);
    else
        scrollToColumnInternal(newRangeStart);
}

void CodeEditorComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    if ((verticalScrollBar.isVisible() && wheel.deltaY != 0.0f) ||
        (horizontalScrollBar.isVisible() && wheel.deltaX != 0.0f)) {
        // Splits the movement so that each bar sees its own direction. If neither bar can use it,
        // the base class handles the event.
        auto vertical = wheel, horizontal = wheel;
        vertical.deltaX = 0.0f;
        horizontal.deltaY = 0.0f;
        verticalScrollBar.mouseWheelMove(e, vertical);
        horizontalScrollBar.mouseWheelMove(e, horizontal);
    } else {
        Component::mouseWheelMove(e, wheel);
    }
}

void CodeEditorComponent::lookAndFeelChanged() { updateScrollBars(); }

// ---- bracket flash and highlighted ranges ----

void CodeEditorComponent::startCharacterHighlight(const Position &pos)
{
    // One flash at a time: the previous row is cleared before its number is overwritten, or it
    // would stay marked.
    if (highlightRow >= 0 && highlightRow < (int)lines.size())
        lines[(size_t)highlightRow].highlighted = false;
    highlightRow = -1;
    const int row = pos.getLineNumber() - firstLineOnScreen;
    if (row < 0 || row >= (int)lines.size())
        return;
    startTimer(kHighlightTimer, kHighlightMs);
    highlightRow = row;
    lines[(size_t)row].highlighted = true;
    // The row's text has its tabs replaced by spaces, so the column is counted in the expanded
    // text.
    lines[(size_t)row].highlightColumn = indexInLineWithTabsForSpaces(pos);
    repaint();
}

void CodeEditorComponent::stopCharacterHighlight()
{
    if (highlightRow < 0)
        return;
    if (highlightRow < (int)lines.size())
        lines[(size_t)highlightRow].highlighted = false;
    highlightRow = -1;
    stopTimer(kHighlightTimer);
    repaint();
}

void CodeEditorComponent::addHighlightRange(int startLine, int startIndex, int endLine, int endIndex)
{
    highlightRanges.push_back({Position(document, startLine, startIndex), Position(document, endLine, endIndex)});
    repaint();
}

void CodeEditorComponent::clearHighlightRanges()
{
    highlightRanges.clear();
    repaint();
}

// ---- document changes ----

void CodeEditorComponent::codeDocumentTextInserted(const juce::String &, int insertIndex)
{
    // The inserted length from the document's count: the text's own length
    // walks every character of it.
    const int inserted = document.getNumCharacters() - knownCharacters;
    // Updated after the difference is taken and before the early return, so the next insertion is
    // measured from the right count.
    knownCharacters = document.getNumCharacters();
    const int editLine = Position(document, insertIndex).getLineNumber();
    noteLinesChanged(editLine, document.getNumLines() - (int)lineCounts.size());
    // While this counter is above zero, only the counts are kept up; caret, tokens, selection and
    // scroll bars are left alone.
    if (eachLineEdits > 0)
        return;
    codeDocumentChanged(Position(document, insertIndex), Position(document, insertIndex + inserted));
    if (document.getNumLines() != knownLineCount) {
        knownLineCount = document.getNumLines();
        codeDocumentLineCountChanged();
    }
}

void CodeEditorComponent::codeDocumentTextDeleted(int startIndex, int)
{
    knownCharacters = document.getNumCharacters();
    const int editLine = Position(document, startIndex).getLineNumber();
    noteLinesChanged(editLine, document.getNumLines() - (int)lineCounts.size());
    if (eachLineEdits > 0)
        return;
    // Deleted text leaves no length behind, so the change is the single point where it was.
    codeDocumentChanged(Position(document, startIndex), Position(document, startIndex));
    if (document.getNumLines() != knownLineCount) {
        knownLineCount = document.getNumLines();
        codeDocumentLineCountChanged();
    }
}

void CodeEditorComponent::codeDocumentChanged(const Position &start, const Position &end)
{
    // Points after the change describe text that has moved or become something else; a rebuild
    // from them would start in the wrong place.
    clearCachedIterators(start.getLineNumber());
    rebuildLineTokensAsync();
    updateCaretPosition();
    columnToTryToMaintain = -1;
    // Touching counts as overlapping: a change from 10 to 15 clears a selection from 15 to 20.
    if (!editingEachLine && end.getPosition() >= selectionStart.getPosition() &&
        selectionEnd.getPosition() >= start.getPosition())
        deselectAll();
    // A caret already inside the changed range, both ends included, stays where it is.
    if (caretPos.getPosition() < start.getPosition() || caretPos.getPosition() > end.getPosition())
        moveCaretTo(start, false);
    updateScrollBars();
}

// Listeners get the same message as for scrolling, even when the first line on screen is still the
// same one.
void CodeEditorComponent::codeDocumentLineCountChanged() { sendListenerChangeMessage(firstLineChanged); }

void CodeEditorComponent::loadContent(const juce::String &text)
{
    // The points belong to the old text and must be gone before the replacement sets off the
    // document's callbacks.
    cachedIterators.clear();
    document.replaceAllContent(text);
    // Done after the replacement, so that undo cannot bring back the previous content; the new
    // text then counts as saved.
    document.clearUndoHistory();
    document.setSavePoint();
    caretPos = Position(document, 0, 0);
    selectionStart = Position(document, 0, 0);
    selectionEnd = Position(document, 0, 0);
    scrollToLine(0);
    updateScrollBars();
    updateCaretPosition();
}

// ---- focus and timers ----

void CodeEditorComponent::focusGained(FocusChangeType)
{
    // Whether the caret shows depends on the focus, so it is worked out again here.
    updateCaretPosition();
    // The selection's colour follows the focus.
    repaint();
}

void CodeEditorComponent::focusLost(FocusChangeType)
{
    // Input methods on X11 hold no composed text in the view, so there is
    // nothing to commit here.
    updateCaretPosition();
    repaint();
}

void CodeEditorComponent::timerCallback(int timerId)
{
    if (timerId == kHighlightTimer)
        stopCharacterHighlight();
    else if (timerId == kTransactionTimer)
        newTransaction();
}

// ---- text input ----

juce::Range<int> CodeEditorComponent::getHighlightedRegion() const
{
    return {selectionStart.getPosition(), selectionEnd.getPosition()};
}

void CodeEditorComponent::setHighlightedRegion(const juce::Range<int> &range)
{
    // The order matters: the caret goes to the start first and then, selecting, to the end, where
    // it stays.
    moveCaretTo(Position(document, range.getStart()), false);
    moveCaretTo(Position(document, range.getEnd()), true);
}

juce::String CodeEditorComponent::getTextInRange(const juce::Range<int> &range) const
{
    return document.getTextBetween(Position(document, range.getStart()), Position(document, range.getEnd()));
}

juce::Rectangle<int> CodeEditorComponent::getCaretRectangleForCharIndex(int index) const
{
    return getCharacterBounds(Position(document, index));
}

int CodeEditorComponent::getCharIndexForPoint(juce::Point<int> p) const { return getPositionAt(p.x, p.y).getPosition(); }

juce::RectangleList<int> CodeEditorComponent::getTextBounds(juce::Range<int> range) const
{
    juce::RectangleList<int> out;
    const Position start(document, range.getStart()), end(document, range.getEnd());
    for (int line = start.getLineNumber(); line <= end.getLineNumber(); ++line) {
        const int from = line == start.getLineNumber() ? start.getIndexInLine() : 0;
        const int to = line == end.getLineNumber() ? end.getIndexInLine() : document.getLine(line).length();
        const auto a = getCharacterBounds(Position(document, line, from));
        const auto b = getCharacterBounds(Position(document, line, to));
        // At least one character wide, so an empty range still gives a visible rectangle.
        // Otherwise it ends at the left edge of the character at the range's end, which is not
        // part of the range.
        out.add(a.withRight(std::max(a.getRight(), b.getX())));
    }
    return out;
}

} // namespace kiv
