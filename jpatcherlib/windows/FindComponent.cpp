/*
 * Draws the find bar and turns what the user does in it into named messages for findmaster; it
 * does no searching itself. Typing, Return, Escape and button clicks go through send(), while a
 * click on a result label takes its own path because it also carries a screen position. Text,
 * results and enablement come in through setters, which send no message back. The result labels
 * are sized from their text, so a new result lays the bar out again.
 */
#include "jpatcherlib/windows/FindComponent.h"

#include <algorithm>
#include <cmath>

#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

namespace kiv {

namespace {

juce::String tr(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

juce::Font barFont() { return juce::Font("Arial", 14.0f, juce::Font::plain); }

constexpr int kGap = 4;

} // namespace

FindComponentTextEditor::FindComponentTextEditor() : juce::TextEditor({}, 0)
{
    setMultiLine(false);
    // The base class paints after paint() has drawn the rounded field, so an opaque background
    // here would cover it.
    setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    setIndents(8, 3);
    setFont(barFont());
}

void FindComponentTextEditor::paint(juce::Graphics &g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float corner = static_cast<float>(std::min(std::lround(0.4 * w), std::lround(0.4 * h)));
    juce::Path p;
    p.addRoundedRectangle(2.0f, 2.0f, w - 4.0f, h - 4.0f, corner);
    g.setColour(juce::Colours::white);
    g.fillPath(p);
    g.setColour(juce::Colours::white.contrasting(1.0f).withAlpha(0.5f));
    g.strokePath(p, juce::PathStrokeType(1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    juce::TextEditor::paint(g);
}

FindComponentLabel::FindComponentLabel(const juce::String &name, FindComponent &o) : juce::Label(name, {}), owner(o)
{
    setFont(barFont());
}

void FindComponentLabel::mouseDown(const juce::MouseEvent &) { owner.findComponentLabelClicked(this); }

FindComponent::FindComponent(bool selectall)
    : selectallvisible(selectall),
      selectallbutton(tr("Select All")),
      prevbutton(tr("Prev")),
      nextbutton(tr("Next")),
      donebutton(tr("Done")),
      result1label(tr("TopResults"), *this),
      result2label(tr("SubpatcherResults"), *this)
{
    result2label.setFont(barFont().withStyle(juce::Font::underlined));
    addAndMakeVisible(result1label);
    addAndMakeVisible(result2label);
    addAndMakeVisible(editor);
    if (selectallvisible)
        addAndMakeVisible(selectallbutton);
    addAndMakeVisible(prevbutton);
    addAndMakeVisible(nextbutton);
    addAndMakeVisible(donebutton);
    editor.addListener(this);
    // Select All is registered even while it is not shown, so setSelectAllVisible() only has to
    // add or remove the child.
    for (juce::Button *b : {static_cast<juce::Button *>(&selectallbutton), static_cast<juce::Button *>(&prevbutton),
                            static_cast<juce::Button *>(&nextbutton), static_cast<juce::Button *>(&donebutton)})
        b->addListener(this);
}

FindComponent::~FindComponent()
{
    editor.removeListener(this);
    for (juce::Button *b : {static_cast<juce::Button *>(&selectallbutton), static_cast<juce::Button *>(&prevbutton),
                            static_cast<juce::Button *>(&nextbutton), static_cast<juce::Button *>(&donebutton)})
        b->removeListener(this);
}

// The false keeps the editor from reporting the change, so text set from code sends no
// "findtextchanged".
void FindComponent::setFindText(const juce::String &text) { editor.setText(text, false); }

juce::String FindComponent::getFindText() const { return editor.getText(); }

void FindComponent::setFindResult1Text(const juce::String &text)
{
    result1label.setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindResult2Text(const juce::String &text)
{
    result2label.setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindEnablement(bool enable)
{
    selectallbutton.setEnabled(enable);
    nextbutton.setEnabled(enable);
    prevbutton.setEnabled(enable);
}

// Needs no new layout: resized() sizes and places the button whether or not it is a child, so its
// slot left of Prev stays reserved.
void FindComponent::setSelectAllVisible(bool visible)
{
    const bool present = selectallbutton.getParentComponent() == this;
    if (visible && !present)
        addAndMakeVisible(selectallbutton);
    else if (!visible && present)
        removeChildComponent(&selectallbutton);
    selectallvisible = visible;
}

void FindComponent::activateFind(bool show)
{
    setVisible(show);
    if (show) {
        // Selecting the old text lets typing replace it. Focus comes after setVisible() because
        // JUCE gives keyboard focus only to a component that is showing.
        editor.selectAll();
        editor.grabKeyboardFocus();
    }
}

// The steps meet without a jump: 300 / 3 = 100 and 752 / 3 = 250. Below 300, even when negative,
// the editor keeps 100 and the row runs further left.
int FindComponent::editorWidthForFreeSpace(int free)
{
    if (free >= 753)
        return 250;
    if (free >= 300)
        return free / 3;
    return 100;
}

void FindComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    for (juce::TextButton *b : {&selectallbutton, &prevbutton, &nextbutton, &donebutton})
        b->changeWidthToFitText(h - 6);
    const int free = w - 32 - selectallbutton.getWidth() - prevbutton.getWidth() - nextbutton.getWidth() -
                     donebutton.getWidth();
    editor.setSize(editorWidthForFreeSpace(free), h - 4);

    for (FindComponentLabel *l : {&result1label, &result2label}) {
        // The height is set first because the width below is computed from it: at h = 26 the
        // height is 22, so 80 pixels of text give 80 + 22 + 6 = 108.
        l->setSize(std::max(1, l->getWidth()), h - 4);
        l->setSize(l->getFont().getStringWidth(l->getText()) + l->getHeight() + 6, h - 4);
    }

    // Placed from right to left: Done, editor, Next, Prev, Select All. With w = 900, a 60-wide
    // Done starts at 836 and a 189-wide editor at 643.
    int x = w - kGap - donebutton.getWidth();
    donebutton.setTopLeftPosition(x, 3);
    x -= kGap + editor.getWidth();
    editor.setTopLeftPosition(x, 2);
    for (juce::TextButton *b : {&nextbutton, &prevbutton, &selectallbutton}) {
        x -= kGap + b->getWidth();
        b->setTopLeftPosition(x, 3);
    }
    result1label.setTopLeftPosition(4, 2);
    result2label.setTopLeftPosition(result1label.getWidth() + 4, 2);
}

void FindComponent::paint(juce::Graphics &g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.setGradientFill(juce::ColourGradient(juce::Colour(213, 220, 231), 0.0f, 0.0f, juce::Colour(190, 200, 218), 0.0f,
                                           h, false));
    g.fillAll();
    g.setColour(juce::Colour(182, 186, 192));
    g.drawHorizontalLine(getHeight() - 1, 0.0f, w);
}

void FindComponent::send(const char *message)
{
    if (findmaster)
        object_method(findmaster, gensym(message));
}

void FindComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { send("finddoneclicked"); }

void FindComponent::textEditorFocusLost(juce::TextEditor &) {}

void FindComponent::textEditorReturnKeyPressed(juce::TextEditor &) { send("findreturnkeypressed"); }

void FindComponent::textEditorTextChanged(juce::TextEditor &) { send("findtextchanged"); }

void FindComponent::buttonClicked(juce::Button *b)
{
    if (b == &nextbutton)
        send("findnextclicked");
    else if (b == &prevbutton)
        send("findprevclicked");
    else if (b == &selectallbutton)
        send("findselectallclicked");
    else if (b == &donebutton)
        send("finddoneclicked");
}

void FindComponent::findComponentLabelClicked(FindComponentLabel *label)
{
    if (!findmaster || !label)
        return;
    symbol *name = label == &result1label ? gensym("findresults1clicked") : gensym("findresults2clicked");
    // The method is fetched and called through a typed pointer so that the two doubles arrive as
    // doubles. It must have exactly the signature used below, as nothing checks it.
    method m = object_getmethod(findmaster, name);
    if (!m)
        return;
    // The point at the label's lower left corner: a 22-high label at (100, 200) on screen gives
    // (100, 222).
    const double x = label->getScreenX();
    const double y = label->getScreenY() + label->getHeight();
    reinterpret_cast<void (*)(t_object *, double, double)>(reinterpret_cast<void (*)()>(m))(findmaster, x, y);
}

} // namespace kiv
