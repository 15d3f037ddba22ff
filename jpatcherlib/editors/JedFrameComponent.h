// The content of a text editor window: the find bar (shown on demand), the
// code view and a status line with the line under the mouse, the caret's
// line and the owner's error status.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/editors/JedTextEditor.h"
#include "kiv/types.h"

namespace kiv {
class FindComponent;
}

namespace kiv::jed {

class JedLineComponent : public juce::Component, public juce::ChangeListener {
public:
    JedLineComponent(t_object *jed, JedTextEditor &editor);

    // Reads the caret's line: whether it differs from the one shown (stored).
    bool getCaretPosition();
    juce::String getErrorStatus() const;
    int errorStatusWidth(const juce::String &status) const;
    bool mouseOverErrorStatus(int x) const;
    void selectErrorStatusLine();
    // The left text: the hovered and caret lines, as shown.
    juce::String lineText() const;
    int getHoveredLine() const { return hoveredLine; }
    int getCaretLine() const { return caretLine; }
    bool isHoveringErrorStatus() const { return hovering; }

    void mouseMove(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;

    static juce::Font statusFont();

private:
    t_object *jed;
    JedTextEditor &editor;
    int hoveredLine = -1;
    int caretLine = -1;
    bool hovering = false;
};

class JedFrameComponent : public juce::Component {
public:
    explicit JedFrameComponent(t_object *jed);
    ~JedFrameComponent() override;

    void makeEditorComponents();
    void deleteEditorComponents();

    JedTextEditor *getTextEditor() const { return editor.get(); }
    kiv::FindComponent *getFindBar() const { return findbar.get(); }
    JedLineComponent *getStatusLine() const { return status.get(); }

    void resized() override;

private:
    std::unique_ptr<JedTextEditor> editor;
    std::unique_ptr<kiv::FindComponent> findbar;
    t_object *jed;
    std::unique_ptr<JedLineComponent> status;
};

} // namespace kiv::jed
