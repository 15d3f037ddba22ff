// The bar at the top of a patcher window that shows the patcher's pending
// obtrusive error: 0 pixels high while there is nothing to say, 26 while it
// shows "class: message" with a round clear button at its right end.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class MessageBarComponent;

class MessageBarComponentListener {
public:
    virtual void messageBarClicked(MessageBarComponent *) = 0;
    virtual void messageBarClearButtonClicked(MessageBarComponent *) = 0;
    virtual ~MessageBarComponentListener() = default;
};

// Opens an error's link: only http, https and file URLs, with "xdg-open"
// started without a shell. False when refused or not started.
bool openErrorLink(const juce::String &url);

class MessageBarComponent : public juce::Component, public juce::TooltipClient {
public:
    static constexpr int defaultBarHeight = 26;

    MessageBarComponent();
    ~MessageBarComponent() override;

    void addListener(MessageBarComponentListener *l);
    void removeListener(MessageBarComponentListener *l);

    // An empty message hides the bar (height 0); otherwise it takes the bar
    // height. A hyperlink puts a clickable area over the text.
    void setMessage(const juce::String &className, const juce::String &message, const juce::String &hyperlink);
    void addHyperLink(const juce::String &url);
    void removeHyperLink();
    int hyperLinkWidth() const;
    juce::Component *getHyperlinkButton() const { return hyperlinkButton.get(); }
    const juce::String &getClassName() const { return className; }
    const juce::String &getMessage() const { return message; }

    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;
    juce::String getTooltip() override { return message; }

    void callListeners(void (MessageBarComponentListener::*fn)(MessageBarComponent *));

    // Fields, in order.
    juce::Array<MessageBarComponentListener *> listeners;
    juce::String className;
    juce::String message;
    juce::Font font;
    int barHeight = defaultBarHeight;
    bool pressed = false;
    bool pressedInside = false;
    std::unique_ptr<juce::URL> hyperlinkURL;
    std::unique_ptr<juce::Button> hyperlinkButton;
};

} // namespace kiv
