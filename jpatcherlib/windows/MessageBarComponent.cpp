// The message bar of the patcher window frame: the pending obtrusive error,
// an optional link over its text and a clear button.
#include "jpatcherlib/windows/MessageBarComponent.h"

#include "kiv/jgraphics.h"
#include "kiv/preferences.h"
#include "kiv/reveal.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// The preferred family goes through the application's own font lookup before it reaches the
// library. A null symbol, a null name and an empty name each fall back to Arial, so the lookup
// never gets a null or empty family.
juce::Font barFont()
{
    t_symbol *s = preferences_getsym("system_fontname");
    const char *family = s && s->name && *s->name ? s->name : "Arial";
    return juce::Font(juce::String::fromUTF8(jfont_resolve_family(family)), 14.0f, juce::Font::plain);
}

// The library's hyperlink button opens its URL through a shell command line;
// any object can supply the link, so it is opened here instead.
class ErrorLinkButton : public juce::HyperlinkButton {
public:
    // The base button gets an empty caption because the bar paints the message itself; with
    // paintButton empty too, the button is just an invisible click area over that text.
    ErrorLinkButton(const juce::String &t, const juce::URL &u) : juce::HyperlinkButton({}, u), text(t) {}
    // The text as given: the library's URL re-encodes its parameters.
    void clicked() override { openErrorLink(text); }
    void paintButton(juce::Graphics &, bool, bool) override {}

private:
    juce::String text;
};

} // namespace

bool openErrorLink(const juce::String &url)
{
    // Without a colon this call returns the whole string, so a bare "http" would pass as a scheme;
    // the containsChar test below rules that out. Lowercasing lets "HTTPS:" match.
    const juce::String scheme = url.upToFirstOccurrenceOf(":", false, false).toLowerCase();
    if (!url.containsChar(':') || (scheme != "http" && scheme != "https" && scheme != "file"))
        return false;
    // No control characters: the argument goes to another program as is.
    for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;
    // A zero result is the one outcome reported as success; refused links return before this call
    // is made.
    return kiv_xdg_open(url.toRawUTF8()) == 0;
}

MessageBarComponent::MessageBarComponent() : font(barFont()) { setBounds(0, 0, 0, 0); }

MessageBarComponent::~MessageBarComponent() = default;

// Adding the same listener twice still gives it one call per event. The bar keeps plain pointers,
// so a listener must remove itself before it is destroyed.
void MessageBarComponent::addListener(MessageBarComponentListener *l) { listeners.addIfNotAlreadyThere(l); }

void MessageBarComponent::removeListener(MessageBarComponentListener *l) { listeners.removeAllInstancesOf(l); }

void MessageBarComponent::setMessage(const juce::String &c, const juce::String &m, const juce::String &hyperlink)
{
    // Both texts are stored before the link is built, because addHyperLink measures them to size
    // the clickable area.
    className = c;
    message = m;
    if (message.isNotEmpty()) {
        // Changing the height here makes the bar announce its own resize, which a parent can use
        // to lay out again. A second message on a bar that is already open leaves the size alone.
        if (getHeight() != barHeight)
            setSize(getWidth(), barHeight);
        if (hyperlink.isNotEmpty())
            addHyperLink(hyperlink);
        else
            removeHyperLink();
    } else {
        if (getHeight() > 0)
            setSize(getWidth(), 0);
        removeHyperLink();
    }
    repaint();
}

void MessageBarComponent::addHyperLink(const juce::String &url)
{
    // Any earlier link goes first, so at most one button exists and a new message never keeps the
    // old target.
    removeHyperLink();
    hyperlinkURL = std::make_unique<juce::URL>(url);
    hyperlinkButton = std::make_unique<ErrorLinkButton>(url, *hyperlinkURL);
    addAndMakeVisible(*hyperlinkButton);
    hyperlinkButton->setBounds(16, 0, hyperLinkWidth(), barHeight);
}

void MessageBarComponent::removeHyperLink()
{
    hyperlinkButton.reset();
    hyperlinkURL.reset();
}

int MessageBarComponent::hyperLinkWidth() const
{
    // Covers the text as painted, "class:" plus message, limited to leave 16 pixels on the left
    // and 20 on the right. In a bar 300 wide, text measuring 400 gives 264; a bar narrower than 36
    // gives 0 rather than a negative width.
    int w = font.getStringWidth(message);
    if (className.isNotEmpty())
        w += font.getStringWidth(className) + font.getStringWidth(":");
    return juce::jmax(0, juce::jmin(w, getWidth() - 36));
}

void MessageBarComponent::resized()
{
    // The link width is capped by the bar width, so it has to be worked out again whenever the bar
    // is resized.
    if (hyperlinkButton)
        hyperlinkButton->setBounds(16, 0, hyperLinkWidth(), barHeight);
}

void MessageBarComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(255, 242, 182), 0, 0, juce::Colour(250, 231, 147), 0,
                                           (float)h, false));
    // Fills with the gradient set just above, so it must come before the colour is changed to
    // black.
    g.fillAll();

    int textX = 16;
    g.setColour(juce::Colours::black);
    if (className.isNotEmpty()) {
        juce::Font underlined = font;
        underlined.setUnderline(true);
        g.setFont(underlined);
        g.drawText(className, 10, 0, w - h, h, juce::Justification::centredLeft, true);
        const int classWidth = font.getStringWidth(className);
        g.setFont(font);
        g.drawText(":", 10 + classWidth, 0, 100, h, juce::Justification::centredLeft, true);
        // Moves the message past the class name and colon. The class width is measured with the
        // plain font, the same one hyperLinkWidth uses.
        textX = classWidth + font.getStringWidth(":") + 16;
    }
    g.setFont(font);
    // The text stops 22 pixels before the right edge, just short of the clear circle, which starts
    // 19 pixels from it at a height of 26.
    g.drawText(message, textX, 0, w - textX - 22, h, juce::Justification::centredLeft, true);

    // The clear button.
    const float offset = pressedInside ? 1.0f : 0.0f;
    // Centres the 12 pixel circle in the square at the right end: a bar 300 by 26 puts its corner
    // at 281, 7. While pressed, circle and cross shift by one pixel.
    const float x = (float)w - (float)h / 2 - 6 + offset, y = (float)h / 2 - 6 + offset;
    g.setColour(juce::Colours::grey);
    g.fillEllipse(x, y, 12, 12);
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.drawLine(x + 3, y + 3, x + 9, y + 9, 1.5f);
    g.drawLine(x + 3, y + 9, x + 9, y + 3, 1.5f);

    g.setColour(juce::Colour(182, 186, 192));
    g.fillRect(0, h - 1, w, 1);
}

void MessageBarComponent::mouseDown(const juce::MouseEvent &e)
{
    const int w = getWidth(), h = getHeight();
    // The clear area is the whole square at the right end, as wide as the bar is high, not just
    // the circle. A press there only arms the button and mouseUp decides; a press elsewhere is
    // reported at once.
    if (e.x >= w - h) {
        pressed = pressedInside = true;
        repaint();
        return;
    }
    callListeners(&MessageBarComponentListener::messageBarClicked);
}

void MessageBarComponent::callListeners(void (MessageBarComponentListener::*fn)(MessageBarComponent *))
{
    // The last added hears first; a listener may remove itself (or the bar's
    // owner may go) meanwhile.
    juce::Component::SafePointer<MessageBarComponent> self(this);
    for (int i = listeners.size(); --i >= 0;) {
        // Tested before the list is touched, since the list is a member and disappears with the
        // bar.
        if (!self)
            return;
        // One callback may remove several listeners. If three are registered and the last clears
        // the list, indexes 1 and 0 are then skipped instead of being read past the end.
        if (i < listeners.size())
            (listeners[i]->*fn)(this);
    }
}

void MessageBarComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!pressed)
        return;
    const int w = getWidth(), h = getHeight();
    // Drag events keep coming after the pointer leaves the bar, so all four edges are checked.
    // Sliding off releases the button visually and sliding back presses it again.
    const bool inside = e.y >= 0 && e.y < h && e.x >= w - h && e.x < w;
    if (inside != pressedInside) {
        pressedInside = inside;
        repaint();
    }
}

void MessageBarComponent::mouseUp(const juce::MouseEvent &)
{
    if (!pressed)
        return;
    // The outcome is copied and the flags cleared before listeners run, because a listener may
    // delete the bar and no member may be used after that.
    const bool fire = pressedInside;
    pressed = pressedInside = false;
    repaint();
    if (!fire)
        return;
    callListeners(&MessageBarComponentListener::messageBarClearButtonClicked);
}

} // namespace kiv
