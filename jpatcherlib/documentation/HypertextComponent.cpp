/*
 * Builds a flowing text from pieces and turns clicks on some of them into calls to listeners.
 * Appended text passes through verifyText, which settles the spacing between pieces, and goes into
 * the layout; a link is remembered as the range of layout tokens its text took. Whatever affects
 * wrapping ends in relayout, except clear, which leaves that to the next append. The mouse
 * handlers map a point to a token and the token to a link, and a click needs a press and a release
 * on the same link.
 */
#include "jpatcherlib/documentation/HypertextComponent.h"

#include <algorithm>

namespace kiv {

namespace {

// An empty piece yields 0 as its first character, which must not count as punctuation.
bool isJoiningPunctuation(juce::juce_wchar c) { return c != 0 && juce::String(":;\"'.,)!?/><&=").containsChar(c); }

} // namespace

HypertextComponent::HypertextComponent(bool fit) : resizeToFit(fit) { setName("hypertext"); }

HypertextComponent::~HypertextComponent() = default;

// Pieces are joined by one space unless the writer supplied whitespace or
// the piece begins with punctuation; spaces at the very start are dropped.
juce::String HypertextComponent::verifyText(const juce::String &piece, const juce::Font &font, juce::Colour colour)
{
    const juce::String trimmed = piece.trimCharactersAtStart(" ");
    juce::String result;
    if (lastChar == 0 || juce::CharacterFunctions::isWhitespace(lastChar)) {
        result = trimmed;
    } else if (isJoiningPunctuation(trimmed[0])) {
        result = trimmed;
    } else {
        result = piece;
        const juce::juce_wchar first = piece[0];
        if (!juce::CharacterFunctions::isWhitespace(first) && !isJoiningPunctuation(first))
            layout.appendText(" ", font, colour);
    }
    if (result.isNotEmpty())
        lastChar = result.getLastCharacter();
    return result;
}

void HypertextComponent::appendText(const juce::String &text, const juce::Font &font, juce::Colour colour)
{
    // verifyText runs before the outer append, so a joining space lands ahead of the piece.
    layout.appendText(verifyText(text, font, colour), font, colour);
    relayout();
}

void HypertextComponent::appendLink(const juce::String &text, const juce::String &target, const juce::String &tooltip,
                                    const juce::Font &font, juce::Colour colour)
{
    auto link = std::make_unique<Link>();
    link->target = target;
    link->tooltip = tooltip;
    // The range comes from the token counts before and after: 4 and then 6 give tokens 4 to 5.
    // Trailing spaces are trimmed to keep them out of the link; the next piece gets its space from
    // verifyText.
    link->firstToken = layout.getTokenCount();
    layout.appendText(verifyText(text.trimCharactersAtEnd(" "), font, colour), font, colour);
    link->lastToken = layout.getTokenCount() - 1;
    links.push_back(std::move(link));
    relayout();
}

void HypertextComponent::clear()
{
    layout.clear();
    links.clear();
    // It points into links, so it must not outlive them.
    pressed = nullptr;
    lastChar = 0;
}

void HypertextComponent::setBorder(int horizontal, int vertical)
{
    borderX = horizontal;
    borderY = vertical;
    relayout();
}

void HypertextComponent::setJustification(juce::Justification j)
{
    if (j.getFlags() == justification.getFlags())
        return;
    justification = j;
    relayout();
}

void HypertextComponent::addLinkListener(Listener *l)
{
    if (l && std::find(listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back(l);
}

void HypertextComponent::removeLinkListener(Listener *l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

// Wraps to the width inside both borders: 200 wide with a border of 10 leaves 180. When fitting,
// setSize can call resized and so come back here, but the width is unchanged and gives the same
// height, so the second pass ends it.
void HypertextComponent::relayout()
{
    layout.layout(getWidth() - 2 * borderX, justification, false);
    if (resizeToFit)
        setSize(getWidth(), layout.getHeight() + 2 * borderY);
    repaint();
}

const HypertextComponent::Link *HypertextComponent::linkAt(juce::Point<int> p) const
{
    // The layout's coordinates begin inside the border, and a negative index means no token was
    // hit.
    const int index = layout.hitTest(p.x - borderX, p.y - borderY);
    if (index < 0)
        return nullptr;
    for (const auto &l : links)
        if (l->firstToken <= index && index <= l->lastToken)
            return l.get();
    return nullptr;
}

void HypertextComponent::mouseMove(const juce::MouseEvent &e) { moveAt(e.getPosition()); }
void HypertextComponent::mouseDown(const juce::MouseEvent &e) { pressAt(e.getPosition()); }
void HypertextComponent::mouseUp(const juce::MouseEvent &e) { releaseAt(e.getPosition()); }

void HypertextComponent::moveAt(juce::Point<int> p)
{
    if (const Link *l = linkAt(p)) {
        setTooltip(l->tooltip);
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        setTooltip({});
    }
}

void HypertextComponent::pressAt(juce::Point<int> p)
{
    if (const Link *l = linkAt(p)) {
        pressed = l;
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }
    setTooltip({});
}

// Fires only when the release is on the pressed link; dragging off it cancels the click.
void HypertextComponent::releaseAt(juce::Point<int> p)
{
    const Link *l = linkAt(p);
    if (!l || l != pressed) {
        pressed = nullptr;
        return;
    }
    pressed = nullptr;
    // Copied because a listener may clear the text, and the link with it, during the call.
    const juce::String target = l->target;
    juce::Component::SafePointer<HypertextComponent> alive(this);
    const std::vector<Listener *> calling(listeners);
    // Listeners are called last added first, from a copy, so they can be added or removed
    // meanwhile. One removed by an earlier call is skipped, and the loop stops if a listener
    // deletes this component.
    for (auto it = calling.rbegin(); it != calling.rend(); ++it) {
        if (std::find(listeners.begin(), listeners.end(), *it) == listeners.end())
            continue;
        (*it)->linkClicked(this, target);
        if (!alive)
            return;
    }
}

void HypertextComponent::paint(juce::Graphics &g)
{
    g.setColour(defaultColour);
    layout.draw(g, borderX, borderY);
}

void HypertextComponent::resized() { relayout(); }

} // namespace kiv
