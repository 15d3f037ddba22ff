// The modal text editor window and its content: a title, a framed
// multi-line editor, "Cancel" and "OK".
#include "jpatcherlib/windows/ModalEditorWindow.h"

#include <algorithm>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/jinput.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

namespace kiv {

// Collects a text from the user and ends the window's modal state with 1 for OK or 0 for Cancel.
// Return and Escape are turned into clicks on those buttons, so every way out passes through
// buttonClicked. The window creates and owns this content, takes its size and place from the owner
// component and then follows the owner as it moves. The edited text stays in the editor, so a
// caller must fetch it through the window before the window is destroyed.
class ModalEditorComponent : public juce::Component, public juce::Button::Listener, public juce::TextEditor::Listener {
public:
    ModalEditorComponent(ModalEditorWindow &w, const juce::String &text, const juce::String &title,
                         bool returnConfirms)
        : window(w), ok(juce::translate("OK")), cancel(juce::translate("Cancel")), confirmsOnReturn(returnConfirms)
    {
        titleLabel.setText(title, juce::dontSendNotification);
        titleLabel.setBorderSize({});
        titleLabel.setColour(juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible(titleLabel);

        t_symbol *name = preferences_getsym("system_fontname");
        editor.setFont(jfont_make_juce_font(name && name->name && *name->name ? name->name : "Arial", false, false,
                                            13.0));
        editor.setMultiLine(true, true);
        // With this off, Return reaches textEditorReturnKeyPressed instead of adding a line, so
        // the two settings must stay opposite.
        editor.setReturnKeyStartsNewLine(!returnConfirms);
        editor.setScrollbarsShown(true);
        editor.setBorder(juce::BorderSize<int>(1));
        // False keeps the initial text from being announced as a change.
        editor.setText(text, false);
        editor.addListener(this);
        addAndMakeVisible(editor);

        for (juce::TextButton *b : {&cancel, &ok}) {
            b->addListener(this);
            addAndMakeVisible(b);
        }
    }

    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        titleLabel.setBounds(21, 17, titleLabel.getFont().getStringWidth(titleLabel.getText()) + 7, 18);
        // The editor takes all the spare space. At 400 by 300 it is 357 by 209 and ends at y 253,
        // 11 pixels above the buttons at 264.
        editor.setBounds(21, 44, w - 43, h - 91);
        cancel.setBounds(w - 133, h - 36, 51, 18);
        ok.setBounds(w - 74, h - 36, 51, 18);
    }

    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colours::black);
        // The frame lies one pixel outside the editor, because children paint over their parent
        // and would hide a line drawn within their bounds.
        g.drawRect(editor.getBounds().expanded(1), 1);
    }

    // The buttons are told apart by their texts.
    void buttonClicked(juce::Button *b) override
    {
        if (b->getButtonText() == juce::translate("OK"))
            window.exitModalState(1);
        else if (b->getButtonText() == juce::translate("Cancel"))
            window.exitModalState(0);
    }

    void textEditorReturnKeyPressed(juce::TextEditor &) override
    {
        // triggerClick posts the click instead of running it now, so the editor finishes handling
        // the key before the modal state ends.
        if (confirmsOnReturn)
            ok.triggerClick();
    }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { cancel.triggerClick(); }

    // Dragging the background moves the window with the mouse.
    void mouseDown(const juce::MouseEvent &e) override
    {
        // Both anchors are fixed at the press and measured on screen; positions local to the
        // content would shift as the window moves. With the window at 100, 80 and a press at 500,
        // 300, dragging to 530, 290 puts it at 130, 70.
        windowAtPress = window.getPosition();
        pressAt = e.getScreenPosition();
    }
    void mouseDrag(const juce::MouseEvent &e) override
    {
        window.setTopLeftPosition(windowAtPress + (e.getScreenPosition() - pressAt));
    }

    juce::TextEditor &getEditor() { return editor; }
    juce::TextButton &getOkButton() { return ok; }
    juce::TextButton &getCancelButton() { return cancel; }

private:
    ModalEditorWindow &window;
    juce::Label titleLabel;
    juce::TextEditor editor;
    juce::TextButton ok, cancel;
    bool confirmsOnReturn;
    juce::Point<int> windowAtPress, pressAt;
};

ModalEditorWindow::ModalEditorWindow(juce::Component *ownerComponent, const juce::String &text,
                                     const juce::String &title, bool returnConfirms)
    : juce::ResizableWindow(title, juce::Colours::white, true),
      juce::ComponentMovementWatcher(ownerComponent), owner(ownerComponent)
{
    setWantsKeyboardFocus(false);
    setResizable(true, true);
    content = new ModalEditorComponent(*this, text, title, returnConfirms);
    // The window takes ownership here and the content field is only a plain pointer to the same
    // object. False means the window does not shrink or grow to fit the content; setSize below
    // drives the layout instead.
    setContentOwned(content, false);
    setSize(kWidth, kHeight);
    juce::Point<int> corner = owner ? owner->localPointToGlobal(juce::Point<int>()) : juce::Point<int>();
    // Starts as all zeros, so if no monitor is filled in, placeFor sees an empty rectangle and
    // skips the clamping.
    t_rect monitor{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{double(corner.x), double(corner.y)}, &monitor);
    setTopLeftPosition(placeFor(corner,
                                {int(monitor.x), int(monitor.y), int(monitor.width), int(monitor.height)},
                                {kWidth, kHeight}));
    setVisible(true);
    // Focus can only go to a component that is showing, so this has to follow setVisible.
    content->getEditor().grabKeyboardFocus();
}

// Deletes the content while the window's own members still exist, since the content holds a
// reference back to the window.
ModalEditorWindow::~ModalEditorWindow() { clearContentComponent(); }

void ModalEditorWindow::getEditorText(juce::String &out) const { out = content->getEditor().getText(); }

juce::TextEditor &ModalEditorWindow::getTextEditor() const { return content->getEditor(); }
juce::Button &ModalEditorWindow::getOkButton() const { return content->getOkButton(); }
juce::Button &ModalEditorWindow::getCancelButton() const { return content->getCancelButton(); }

juce::Point<int> ModalEditorWindow::placeFor(juce::Point<int> corner, juce::Rectangle<int> monitor,
                                             juce::Point<int> size)
{
    int x = corner.x + kOffset, y = corner.y + kOffset;
    if (!monitor.isEmpty()) {
        // The left and top limits are applied last, so they win when the window is larger than the
        // monitor. On a monitor 1920 wide starting at 0, a 400 wide window stops at x 1520; one
        // 2000 wide would get -80 and is brought back to 0.
        x = std::max(monitor.getX(), std::min(x, monitor.getRight() - size.x));
        y = std::max(monitor.getY(), std::min(y, monitor.getBottom() - size.y));
    }
    return {x, y};
}

void ModalEditorWindow::componentMovedOrResized(bool wasMoved, bool)
{
    // A pure resize of the owner leaves its corner where it was, so there is nothing to follow.
    if (!wasMoved || !owner)
        return;
    setTopLeftPosition(owner->localPointToGlobal(juce::Point<int>()) + juce::Point<int>(kOffset, kOffset));
    // Raises the window without asking for keyboard focus.
    toFront(false);
}

} // namespace kiv
