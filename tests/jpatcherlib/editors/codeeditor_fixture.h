// A code editor over its own document for tests: keys written as short
// names ("C-S-Left", "Home", "x"), mouse presses at a line and index, and
// the selection read back as character positions.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "guilib-ext/KivLookAndFeel.h"
#include "guilib-ext/codeeditor/CodeEditorComponent.h"

namespace cetest {

// "C-" Ctrl, "S-" Shift, "A-" Alt, then a key name (Left, Right, Up, Down,
// Home, End, PageUp, PageDown, Backspace, Delete, Return, Escape, Tab, F5)
// or one character. A character with Ctrl held carries no text, as on X11.
inline juce::KeyPress keyNamed(const std::string &name)
{
    int mods = 0;
    std::string rest = name;
    for (;;) {
        if (rest.rfind("C-", 0) == 0 && rest.size() > 2)
            mods |= juce::ModifierKeys::ctrlModifier;
        else if (rest.rfind("S-", 0) == 0 && rest.size() > 2)
            mods |= juce::ModifierKeys::shiftModifier;
        else if (rest.rfind("A-", 0) == 0 && rest.size() > 2)
            mods |= juce::ModifierKeys::altModifier;
        else
            break;
        rest = rest.substr(2);
    }
    static const std::vector<std::pair<std::string, int>> names = {
        {"Left", juce::KeyPress::leftKey},         {"Right", juce::KeyPress::rightKey},
        {"Up", juce::KeyPress::upKey},             {"Down", juce::KeyPress::downKey},
        {"Home", juce::KeyPress::homeKey},         {"End", juce::KeyPress::endKey},
        {"PageUp", juce::KeyPress::pageUpKey},     {"PageDown", juce::KeyPress::pageDownKey},
        {"Backspace", juce::KeyPress::backspaceKey}, {"Delete", juce::KeyPress::deleteKey},
        {"Return", juce::KeyPress::returnKey},     {"Escape", juce::KeyPress::escapeKey},
        {"Tab", juce::KeyPress::tabKey},           {"F5", juce::KeyPress::F5Key},
    };
    for (const auto &n : names)
        if (rest == n.first) {
            const juce::juce_wchar text = n.second == juce::KeyPress::tabKey      ? '\t'
                                          : n.second == juce::KeyPress::returnKey ? '\n'
                                                                                   : 0;
            return juce::KeyPress(n.second, juce::ModifierKeys(mods), text);
        }
    const auto c = (juce::juce_wchar)(unsigned char)rest[0];
    const bool ctrl = (mods & juce::ModifierKeys::ctrlModifier) != 0;
    return juce::KeyPress((int)c, juce::ModifierKeys(mods), ctrl ? 0 : c);
}

struct Editor {
    juce::CodeDocument doc;
    std::unique_ptr<kiv::CodeEditorComponent> ed;

    explicit Editor(const std::string &text, juce::CodeTokeniser *tokeniser = nullptr, int width = 400,
                    int height = 300)
    {
        juce::MessageManager::getInstance();
        kiv::installKivLookAndFeel();
        doc.setNewLineCharacters("\n");
        ed = std::make_unique<kiv::CodeEditorComponent>(doc, tokeniser);
        ed->setSize(width, height);
        ed->loadContent(juce::String::fromUTF8(text.c_str()));
    }

    std::string text() const { return doc.getAllContent().toStdString(); }
    std::pair<int, int> sel() const
    {
        return {ed->getSelectionStart().getPosition(), ed->getSelectionEnd().getPosition()};
    }
    int caret() const { return ed->getCaretPos().getPosition(); }
    void caretTo(int pos) { ed->moveCaretTo(juce::CodeDocument::Position(doc, pos), false); }
    void select(int from, int to) { ed->setHighlightedRegion({from, to}); }

    // Keys separated by spaces; true when every one was handled.
    bool keys(const std::string &seq)
    {
        bool all = true;
        size_t i = 0;
        while (i < seq.size()) {
            size_t j = seq.find(' ', i);
            if (j == std::string::npos)
                j = seq.size();
            if (j > i)
                all = ed->keyPressed(keyNamed(seq.substr(i, j - i))) && all;
            i = j + 1;
        }
        return all;
    }

    // A point on the left part of the character cell at (line, index).
    juce::Point<float> pointAt(int line, int index) const
    {
        const auto r = ed->getCharacterBounds(juce::CodeDocument::Position(doc, line, index));
        return {(float)r.getX() + 1.0f, (float)r.getCentreY()};
    }
    juce::MouseEvent mouse(juce::Point<float> p, int mods, int clicks = 1) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(mods), 1.0f,
                                0, 0, 0, 0, ed.get(), ed.get(), now, p, now, clicks, false);
    }
    void press(int line, int index, int mods = 0)
    {
        ed->mouseDown(mouse(pointAt(line, index), mods | juce::ModifierKeys::leftButtonModifier));
    }
    void drag(int line, int index)
    {
        ed->mouseDrag(mouse(pointAt(line, index), juce::ModifierKeys::leftButtonModifier));
    }
    void release(int line, int index) { ed->mouseUp(mouse(pointAt(line, index), 0)); }
    void clicks(int line, int index, int n)
    {
        press(line, index);
        release(line, index);
        ed->mouseDoubleClick(mouse(pointAt(line, index), 0, n));
    }
};

} // namespace cetest
