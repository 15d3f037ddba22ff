// The view component of a markup box (and of the completion popup's
// description): a hypertext component, alone or in a scrolling viewport, over
// a background colour; a link click reaches the owner as "action".
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/documentation/HypertextComponent.h"
#include "kiv/jbox.h"
#include "kiv/types.h"

#include <memory>
#include <string>

namespace kiv {

class MarkupComponent : public juce::Component, public HypertextComponent::Listener {
public:
    MarkupComponent(t_object *owner, bool withViewport);
    ~MarkupComponent() override;

    HypertextComponent *getLayout() { return hypertext; }
    juce::Viewport *getViewport() { return viewport.get(); }
    void setBorderSize(int size);
    int getBorderSize() const { return border; }
    void setBackgroundColor(juce::Colour c) { background = c; }
    void resetViewPosition();
    // Lays the text out to the width the scroll bar leaves it (the whole
    // width when the text needs no scrolling).
    void fitText();

    void paint(juce::Graphics &g) override;
    void resized() override;
    void linkClicked(HypertextComponent *source, const juce::String &target) override;

private:
    t_object *owner;
    // Owned: by the viewport when there is one, by this component else.
    HypertextComponent *hypertext;
    int border = 2;
    std::unique_ptr<juce::Viewport> viewport;
    juce::Colour background{juce::Colour(0x00000000)};
};

} // namespace kiv

// Laying a markup text out into a component by the class "layout": the steps
// the markup box and the completion popup take. Answers 1 on success; on
// failure 0, with the parser's line and message (pieces before the error stay).
struct MarkupLayoutStyle {
    symbol *face;
    long size;
    t_jrgba textcolor;
    long linkbold;
    long linkunderline;
    t_jrgba linkcolor;
    long justification;
    const t_jrgba *bgcolor; // null leaves the background alone
};
long markup_layout_into(kiv::MarkupComponent *c, const char *text, t_object *elements, const MarkupLayoutStyle &style,
                        long *errorLine, std::string *errorText, std::string *wrapped);
