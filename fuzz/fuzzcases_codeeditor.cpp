/*
 * Drives a code editor component with a text and a list of commands, both cut from the input, and
 * returns a message for the first check that fails. Byte 0 holds option flags, byte 1 the text
 * length divided by 8; the text follows, then pairs of operation and argument. After each command
 * the selection order and the cached longest line are checked, the latter against a fresh scan. At
 * the end the document is undone as far as it goes and compared with the loaded text, which needs
 * an undo history that drops nothing.
 */
#include "fuzzcases_codeeditor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "guilib-ext/codeeditor/CodeEditorComponent.h"

namespace kivfuzz {

namespace {

using Position = juce::CodeDocument::Position;

// Any input gives a text: a lone byte 0xE9, which is not valid UTF-8, becomes the character
// U+00E9. An empty input holds no NUL and takes the first path.
juce::String textOf(const uint8_t *data, size_t size)
{
    if (std::memchr(data, 0, size) == nullptr && juce::CharPointer_UTF8::isValidString((const char *)data, (int)size))
        return juce::String::fromUTF8((const char *)data, (int)size);
    // Otherwise one character a byte, NULs as spaces.
    juce::String s;
    for (size_t i = 0; i < size; ++i)
        s += juce::String::charToString(data[i] == 0 ? (juce::juce_wchar)' ' : (juce::juce_wchar)data[i]);
    return s;
}

juce::KeyPress keyFor(uint8_t arg)
{
    static const int codes[] = {juce::KeyPress::leftKey,     juce::KeyPress::rightKey,     juce::KeyPress::upKey,
                                juce::KeyPress::downKey,     juce::KeyPress::homeKey,      juce::KeyPress::endKey,
                                juce::KeyPress::pageUpKey,   juce::KeyPress::pageDownKey,  juce::KeyPress::backspaceKey,
                                juce::KeyPress::deleteKey,   juce::KeyPress::returnKey,    juce::KeyPress::escapeKey,
                                juce::KeyPress::tabKey,      'A',                          'E',
                                'Z',                         'Y',                          ']',
                                '['};
    constexpr int n = (int)(sizeof(codes) / sizeof(codes[0]));
    // The remainder picks one of the 19 keys and the quotient the modifiers: 32 gives index 13,
    // 'A', and quotient 1, Ctrl, so Ctrl+A.
    const int code = codes[arg % n];
    const int bits = (arg / n) % 8;
    int mods = 0;
    if (bits & 1)
        mods |= juce::ModifierKeys::ctrlModifier;
    if (bits & 2)
        mods |= juce::ModifierKeys::shiftModifier;
    if (bits & 4)
        mods |= juce::ModifierKeys::altModifier;
    // Letters and brackets carry their lower-case character, even with Shift, unless Ctrl is held;
    // tab carries its own with any modifier.
    juce::juce_wchar text = 0;
    if (code == juce::KeyPress::tabKey)
        text = '\t';
    else if (code < 128 && !(bits & 1))
        text = (juce::juce_wchar)juce::CharacterFunctions::toLowerCase((juce::juce_wchar)code);
    return juce::KeyPress(code, juce::ModifierKeys(mods), text);
}

// The slow reference for the editor's own figure: measures every line afresh, in columns, so tabs
// count at their current width.
int longestByScan(const kiv::CodeEditorComponent &ed, const juce::CodeDocument &doc)
{
    int best = 0;
    for (int i = 0; i < doc.getNumLines(); ++i)
        best = std::max(best, ed.indexToColumn(i, doc.getLine(i).length()));
    return best;
}

} // namespace

std::string codeEditorCase(const uint8_t *data, size_t size)
{
    if (size < 2)
        return {};
    // Creates JUCE's message manager before the first component needs it.
    juce::MessageManager::getInstance();
    // Clipped to the bytes present: with 100 bytes and a length byte of 5, 40 are text and the
    // other 58 make 29 commands. A length byte of 20 takes all 98 and leaves no commands.
    const size_t textSize = std::min(size - 2, (size_t)data[1] * 8);
    const uint8_t flags = data[0];
    const uint8_t *commands = data + 2 + textSize;
    const size_t numCommands = std::min((size - 2 - textSize) / 2, (size_t)400);

    // The document and the tokeniser are declared before the editor, which refers to them, so they
    // outlive it.
    juce::CodeDocument doc;
    doc.setNewLineCharacters((flags & 1) ? "\r\n" : "\n");
    // Every step kept, so undoing them all must give the text back.
    doc.getUndoManager().setMaxNumberOfStoredUnits(INT_MAX, INT_MAX);
    juce::CPlusPlusCodeTokeniser cpp;
    auto ed = std::make_unique<kiv::CodeEditorComponent>(doc, (flags & 2) ? &cpp : nullptr);
    // Bits 2 to 4 give a tab size of 1 to 8, bit 5 the second argument: flags 0x2C give 4 and
    // true.
    ed->setTabSize(1 + (flags >> 2) % 8, (flags & 0x20) != 0);
    ed->setSize(300, 200);
    const juce::String original = textOf(data + 2, textSize);
    // The last check relies on undo stopping at this text and not at the empty document before it.
    ed->loadContent(original);
    int paints = 0;

    // The low four bits step across by 2.5 characters, the high four down by 0.8 of a line: 0x23
    // lies 7.5 characters past the gutter and 1.6 lines down. The sizes are read at each call, so
    // points follow font changes.
    auto point = [&](uint8_t arg) {
        return juce::Point<float>((float)ed->getGutterSize() + (float)(arg & 15) * ed->getCharWidth() * 2.5f,
                                  (float)(arg >> 4) * (float)ed->getLineHeight() * 0.8f);
    };
    auto mouse = [&](uint8_t arg, int mods, int clicks) {
        const auto now = juce::Time::getCurrentTime();
        const auto p = point(arg);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(mods), 1.0f,
                                0, 0, 0, 0, ed.get(), ed.get(), now, p, now, clicks, false);
    };
    const int left = juce::ModifierKeys::leftButtonModifier;

    for (size_t i = 0; i < numCommands; ++i) {
        const uint8_t op = commands[2 * i] % 16, arg = commands[2 * i + 1];
        switch (op) {
        case 0:
        case 1:
            ed->keyPressed(keyFor(arg));
            break;
        case 2:
            // Any byte as a key code; below 32 the text is moved into the printable range, so 9
            // types ')'.
            ed->keyPressed(juce::KeyPress(arg, juce::ModifierKeys(), arg < 32 ? (juce::juce_wchar)(' ' + arg) : arg));
            break;
        case 3:
            ed->mouseDown(mouse(arg, left, 1));
            ed->mouseUp(mouse(arg, 0, 1));
            break;
        case 4:
            ed->mouseDown(mouse(arg, left, 1));
            // The product wraps at 256, which spreads the end points: 0x40 drags to 0xC0.
            ed->mouseDrag(mouse((uint8_t)(arg * 7), left, 1));
            ed->mouseUp(mouse((uint8_t)(arg * 7), 0, 1));
            break;
        case 5:
            ed->mouseDoubleClick(mouse(arg, 0, 2 + (arg & 1)));
            break;
        case 6:
            ed->mouseDown(mouse(arg, left | juce::ModifierKeys::shiftModifier, 1));
            ed->mouseUp(mouse(arg, 0, 1));
            break;
        case 7:
            ed->indentSelection();
            break;
        case 8:
            ed->unindentSelection();
            break;
        case 9:
            ed->undo();
            break;
        case 10:
            ed->redo();
            break;
        case 11:
            // Runs from line -40 to 725 and column -5 to 44, so targets before the start and past
            // the end both occur.
            ed->scrollToLine(arg * 3 - 40);
            ed->scrollToColumn(arg % 50 - 5);
            break;
        case 12:
            if (arg & 16)
                ed->setFont(ed->getFont().withHeight((float)(arg % 7))); // tiny and empty fonts too
            else
                ed->setTabSize(1 + arg % 8, (arg & 8) != 0);
            break;
        case 13:
            // No message loop runs here, so the timer is fired by hand, with 0 or 1.
            ed->timerCallback(arg & 1);
            break;
        case 14:
            // At most 8 snapshots per input, to keep painting from taking up the run.
            if (paints++ < 8)
                ed->createComponentSnapshot(ed->getLocalBounds(), true, 1.0f);
            break;
        default:
            if (arg & 1)
                ed->setReadOnly(!ed->isReadOnly());
            else
                ed->setSize(40 + arg, 30 + arg / 2);
            break;
        }
        // Checked after every command, so that the message names the one that broke the rule.
        if (ed->getSelectionStart().getPosition() > ed->getSelectionEnd().getPosition())
            return "the selection's start passed its end after command " + std::to_string(i);
        if (ed->getLengthOfLongestLineIncludingTabs() != longestByScan(*ed, doc))
            return "the longest line is not what a scan finds after command " + std::to_string(i);
    }
    // Undoes through the document, not the editor, so a command that left the editor read-only has
    // no say in it.
    while (doc.getUndoManager().canUndo())
        doc.undo();
    if (doc.getAllContent() != original)
        return "undoing every step did not give the text back";
    return {};
}

} // namespace kivfuzz
