// kiv::HypertextComponent: text pieces in their own fonts and colours, some of
// them links, wrapped to the component's width; a click on a link tells the
// listeners its target.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/documentation/TextLayout.h"

#include <memory>
#include <vector>

namespace kiv {

// Text is added piece by piece with appendText and appendLink and laid out again after each. The
// caller needn't supply spaces between pieces, as the component remembers the last character it
// added.
class HypertextComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    // Covers the layout tokens firstToken to lastToken, both included.
    struct Link {
        virtual ~Link() = default;
        juce::String target;
        juce::String tooltip;
        int firstToken = 0;
        int lastToken = 0;
    };

    // Listeners aren't owned: they must be removed before they are destroyed.
    class Listener {
    public:
        virtual ~Listener() = default;
        // May change the text, remove listeners or delete the source; releaseAt is written to bear
        // this.
        virtual void linkClicked(HypertextComponent *source, const juce::String &target) = 0;
        virtual void mouseOverLink(HypertextComponent *, const juce::String &) {}
    };

    // With resizeToFit the height follows the text at the current width; otherwise the size is
    // left to the parent.
    explicit HypertextComponent(bool resizeToFit);
    ~HypertextComponent() override;

    void appendText(const juce::String &text, const juce::Font &font, juce::Colour colour);
    void appendLink(const juce::String &text, const juce::String &target, const juce::String &tooltip,
                    const juce::Font &font, juce::Colour colour);
    // Drops text and links but keeps the listeners, border and justification.
    void clear();
    void setBorder(int horizontal, int vertical);
    void setJustification(juce::Justification j);
    juce::Justification getJustification() const { return justification; }
    // Doesn't repaint by itself; the colour is used from the next paint on.
    void setDefaultTextColour(juce::Colour c) { defaultColour = c; }
    void addLinkListener(Listener *l);
    void removeLinkListener(Listener *l);
    void relayout();

    const TextLayout &getTextLayout() const { return layout; }
    int getNumLinks() const { return int(links.size()); }
    // The index must be from 0 to getNumLinks() - 1, as it isn't checked. The reference holds
    // until clear.
    const Link &getLink(int i) const { return *links[size_t(i)]; }
    // The link under a point of the component, or null.
    const Link *linkAt(juce::Point<int> p) const;
    // What the mouse handlers do at a point of the component.
    void moveAt(juce::Point<int> p);
    void pressAt(juce::Point<int> p);
    void releaseAt(juce::Point<int> p);

    void mouseMove(const juce::MouseEvent &) override;
    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    // Not a mere check: it can append a space to the layout and changes lastChar.
    juce::String verifyText(const juce::String &piece, const juce::Font &font, juce::Colour colour);

    // Held by pointer so that a link keeps its address, which pressed relies on, while the vector
    // grows.
    std::vector<std::unique_ptr<Link>> links;
    TextLayout layout;
    std::vector<Listener *> listeners;
    juce::Colour defaultColour{juce::Colours::black};
    juce::Justification justification{juce::Justification::centredLeft};
    // The link under the last press, or null; reset on release and by clear.
    const Link *pressed = nullptr;
    bool resizeToFit;
    int borderX = 0;
    int borderY = 0;
    // The last character appended, with 0 meaning nothing yet, so leading spaces are dropped.
    juce::juce_wchar lastChar = 0;
};

} // namespace kiv
