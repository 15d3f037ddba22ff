/*
 * Finds a bracket's partner by walking the document's characters and counting nesting, and edits
 * the front of each line in a range from the bottom up. A walk ends in an offset, turned into a
 * position by moving the given one; getting the given position back means there is no partner. The
 * line edits go through insertText and deleteSection.
 */
#include "guilib-ext/codeeditor/CodeDocumentEdits.h"

namespace kiv {

using Position = juce::CodeDocument::Position;

Position findNextMatchingCharacter(const Position &position, juce::juce_wchar target, juce::juce_wchar same)
{
    // The document's iterator walks characters without rebuilding positions.
    juce::CodeDocument::Iterator it(position);
    // Steps over the bracket being matched, which would otherwise count as `same` and hold the
    // depth one too high.
    it.skip();
    int depth = 0;
    while (!it.isEOF()) {
        const int at = it.getPosition();
        const juce::juce_wchar c = it.nextChar();
        if (c == same) {
            ++depth;
        } else if (c == target) {
            // In "(a(b))" from 0, the bracket at 2 raises the depth to 1, the one at 4 lowers it,
            // and 5 is the match.
            if (depth < 1)
                return position.movedBy(at - position.getPosition());
            --depth;
        }
    }
    return position;
}

Position findPreviousMatchingCharacter(const Position &position, juce::juce_wchar target, juce::juce_wchar same)
{
    juce::CodeDocument::Iterator it(position);
    int depth = 0;
    while (!it.isSOF()) {
        const juce::juce_wchar c = it.previousChar();
        if (c == same) {
            ++depth;
        } else if (c == target) {
            // previousChar has already stepped back, so the iterator stands on the matching
            // character itself.
            if (depth < 1)
                return position.movedBy(it.getPosition() - position.getPosition());
            --depth;
        }
    }
    return position;
}

void prependEachLineInSelection(juce::CodeDocument &doc, const Position &start, const Position &end,
                                const juce::String &text)
{
    if (text.isEmpty())
        return;
    // From the last line up, so the earlier lines' numbers hold whatever the text is.
    const int first = start.getLineNumber();
    for (int line = end.getLineNumber(); line >= first; --line)
        doc.insertText(Position(doc, line, 0), text);
}

void removeFromEachLineInSelection(juce::CodeDocument &doc, const Position &start, const Position &end,
                                   const juce::String &text)
{
    const int first = start.getLineNumber();
    for (int line = end.getLineNumber(); line >= first; --line) {
        const juce::String lineText = doc.getLine(line);
        auto a = lineText.getCharPointer();
        auto b = text.getCharPointer();
        int common = 0;
        // With a unit of four spaces, a line starting with two loses two; one starting with a tab
        // loses nothing.
        while (!a.isEmpty() && !b.isEmpty() && *a == *b) {
            ++a;
            ++b;
            ++common;
        }
        if (common > 0) {
            const int from = Position(doc, line, 0).getPosition();
            doc.deleteSection(from, from + common);
        }
    }
}

} // namespace kiv
