// The floating caption under toolbar items: a rounded label in a temporary
// desktop window that takes no clicks and no keys.
#include "jpatcherlib/windows/ToolbarCaptionComponent.h"

#include "kiv/jgraphics.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

juce::Font captionFont()
{
    t_symbol *s = preferences_getsym("system_fontname");
    const char *family = s && s->name && *s->name ? s->name : "Arial";
    return juce::Font(juce::String::fromUTF8(jfont_resolve_family(family)), 14.0f, juce::Font::bold);
}

// Temporary window, ignores mouse clicks, ignores key presses.
constexpr int captionWindowFlags = 1030;

} // namespace

ToolbarCaptionComponent::ToolbarCaptionComponent(const juce::String &t, bool enabled, bool statusBar)
    : text(t), font(captionFont()), enabledLook(enabled), statusBarShown(statusBar)
{
    setAlwaysOnTop(true);
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
}

ToolbarCaptionComponent::~ToolbarCaptionComponent()
{
    setVisible(false);
    if (isOnDesktop())
        removeFromDesktop();
}

void ToolbarCaptionComponent::paint(juce::Graphics &g)
{
    g.setColour(enabledLook ? juce::Colours::black.withAlpha(0.75f) : juce::Colours::grey.withAlpha(0.82f));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(text, getLocalBounds(), juce::Justification::centred, false);
}

void ToolbarCaptionComponent::showBelow(juce::Component &c)
{
    const juce::Point<int> origin = c.getScreenPosition();
    int h = c.getHeight();
    if (auto *parent = c.getParentComponent())
        h = parent->getHeight() + 3 - c.getY();
    showBelowGlobalRect(origin.x, origin.y, c.getWidth(), h);
}

void ToolbarCaptionComponent::showBelowGlobalRect(int x, int y, int w, int h)
{
    anchorX = x;
    anchorY = y;
    anchorWidth = w;
    anchorHeight = h;
    reposition();
    setVisible(true);
    if (!isOnDesktop())
        addToDesktop(captionWindowFlags);
}

void ToolbarCaptionComponent::getShowBelowLocation(int *x, int *y, int *w, int *h) const
{
    if (x)
        *x = anchorX;
    if (y)
        *y = anchorY;
    if (w)
        *w = anchorWidth;
    if (h)
        *h = anchorHeight;
}

void ToolbarCaptionComponent::setText(const juce::String &newText)
{
    if (newText == text)
        return;
    text = newText;
    reposition();
    repaint();
}

juce::Rectangle<int> ToolbarCaptionComponent::placeBelow(juce::Rectangle<int> anchor, juce::Rectangle<int> monitor,
                                                         int sw, int fh, bool statusBarShown)
{
    const int x = anchor.getX(), y = anchor.getY(), w = anchor.getWidth(), h = anchor.getHeight();
    int left = x + w / 2 - sw / 2;
    if (left < monitor.getX())
        left = monitor.getX();
    else if (left + sw + 5 > monitor.getRight())
        left = monitor.getRight() - sw - 5;
    int top = y + h + 2;
    if (top < monitor.getY())
        top = monitor.getY();
    else if (top + fh + 4 > monitor.getBottom())
        // Above the toolbar, and above the status bar that sits on it.
        top = y - fh - (statusBarShown ? 26 : 6);
    return {left, top, sw + 5, fh + 4};
}

void ToolbarCaptionComponent::reposition()
{
    const int sw = font.getStringWidth(text);
    const int fh = juce::roundToInt(font.getHeight());
    const juce::Point<int> probe(anchorX + anchorWidth / 2, anchorY + anchorHeight + anchorHeight / 2 + 2);
    juce::Rectangle<int> monitor(0, 0, 0x3fffffff, 0x3fffffff);
    if (auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(probe))
        monitor = d->userArea;
    setBounds(placeBelow({anchorX, anchorY, anchorWidth, anchorHeight}, monitor, sw, fh, statusBarShown));
}

} // namespace kiv
