// What the code editor needs of a document beyond the GUI library's own:
// ranges, bracket matching and edits of the front of every line in a
// selection. They work through the document's public edits, so they take
// part in its undo transactions, change messages and maintained positions.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace kiv {

// A start and an end in one document.
struct CodeDocumentRange {
    juce::CodeDocument::Position start, end;
};

// The matching target after the position: walking forward from the character
// after it, a `same` character adds a level and a `target` one ends the walk
// at level 0 or takes a level off. The position itself when there is none.
// Strings and comments are not skipped.
juce::CodeDocument::Position findNextMatchingCharacter(const juce::CodeDocument::Position &position,
                                                       juce::juce_wchar target, juce::juce_wchar same);
// The same walking backward from the character before the position.
juce::CodeDocument::Position findPreviousMatchingCharacter(const juce::CodeDocument::Position &position,
                                                           juce::juce_wchar target, juce::juce_wchar same);

// Puts the text in front of every line from the start's line to the end's
// line, even when the end is at index 0 of its line. Positions the document
// maintains at or after the first line's start move with their text. The
// edits join the undo manager's current transaction (one undo step when the
// caller starts a transaction before and after).
void prependEachLineInSelection(juce::CodeDocument &, const juce::CodeDocument::Position &start,
                                const juce::CodeDocument::Position &end, const juce::String &text);
// Takes from the front of each of those lines as much of the text as the line
// begins with (characters in common, at most the text's length).
void removeFromEachLineInSelection(juce::CodeDocument &, const juce::CodeDocument::Position &start,
                                   const juce::CodeDocument::Position &end, const juce::String &text);

} // namespace kiv
