// The modal text editor that belongs to a component (a box, a data view
// cell): a white resizable window 25 px off the component's top-left corner,
// kept on that corner's monitor and following the component when it moves.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class ModalEditorComponent;

class ModalEditorWindow : public juce::ResizableWindow, public juce::ComponentMovementWatcher {
public:
    // returnConfirms: Return acts as "OK" (else it starts a new line).
    ModalEditorWindow(juce::Component *owner, const juce::String &text, const juce::String &title,
                      bool returnConfirms);
    ~ModalEditorWindow() override;

    // The editor's text.
    void getEditorText(juce::String &out) const;
    // The component the window belongs to.
    juce::Component *getOwnerComponent() const { return owner.getComponent(); }
    // The window's top-left for the owner's global top-left corner: 25 px
    // right and down, moved back inside the monitor holding that corner.
    static juce::Point<int> placeFor(juce::Point<int> ownerTopLeft, juce::Rectangle<int> monitor,
                                     juce::Point<int> windowSize);

    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // The content's text editor and buttons.
    juce::TextEditor &getTextEditor() const;
    juce::Button &getOkButton() const;
    juce::Button &getCancelButton() const;

    static constexpr int kWidth = 418, kHeight = 260, kOffset = 25;

private:
    juce::Component::SafePointer<juce::Component> owner;
    ModalEditorComponent *content = nullptr;
};

} // namespace kiv
