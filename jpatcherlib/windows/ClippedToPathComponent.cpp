#include "jpatcherlib/windows/ClippedToPathComponent.h"

#include <algorithm>

namespace kiv {

// A peer without a native window: it stands where the clipped component is
// on screen, so the content believes it has a window of its own there.
class ClippedToPathPeer final : public juce::ComponentPeer {
public:
    ClippedToPathPeer(juce::Component &holder, ClippedToPathComponent &owner_)
        : juce::ComponentPeer(holder, 0), owner(owner_)
    {
    }

    void *getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String &) override {}
    void setBounds(const juce::Rectangle<int> &, bool) override {}
    juce::Rectangle<int> getBounds() const override
    {
        return {owner.getScreenX(), owner.getScreenY(), owner.getWidth(), owner.getHeight()};
    }
    juce::Point<float> localToGlobal(juce::Point<float> p) override { return owner.localPointToGlobal(p); }
    juce::Point<float> globalToLocal(juce::Point<float> p) override { return owner.getLocalPoint(nullptr, p); }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image &) override {}
    bool contains(juce::Point<int> p, bool) const override { return owner.hitTest(p.x, p.y); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return OptionalBorderSize{juce::BorderSize<int>()}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return true; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer *) override {}
    bool isFocused() const override { return owner.hasKeyboardFocus(true); }
    void grabFocus() override
    {
        if (auto *real = owner.getPeer())
            real->grabFocus();
    }
    // The library keeps this private to each peer, and X11 peers take no
    // part in text input anyway: nothing to pass on.
    void textInputRequired(juce::Point<int>, juce::TextInputTarget &) override {}
    void repaint(const juce::Rectangle<int> &area) override { owner.repaint(area); }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }

private:
    ClippedToPathComponent &owner;
};

// The invisible home of the content, on the desktop with the peer above.
class ClippedToPathComponent::PeerHolderComp final : public juce::Component {
public:
    explicit PeerHolderComp(ClippedToPathComponent &owner_) : owner(owner_) {}

    juce::ComponentPeer *createNewPeer(int, void *) override { return new ClippedToPathPeer(*this, owner); }

    // Wheel moves no content takes scroll what lies under the clipped
    // component.
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override
    {
        if (auto *parent = owner.getParentComponent())
            parent->mouseWheelMove(e.getEventRelativeTo(parent), wheel);
    }

private:
    ClippedToPathComponent &owner;
};

ClippedToPathComponent::ClippedToPathComponent() : holder(std::make_unique<PeerHolderComp>(*this))
{
    holder->setVisible(true);
    holder->addToDesktop(0);
    peer = holder->getPeer();
    resized();
}

ClippedToPathComponent::~ClippedToPathComponent()
{
    if (content && content->getParentComponent() == holder.get())
        holder->removeChildComponent(content);
    holder.reset(); // takes its peer with it
    peer = nullptr;
}

void ClippedToPathComponent::setContentComponent(juce::Component *newContent)
{
    if (content && content->getParentComponent() == holder.get())
        holder->removeChildComponent(content);
    content = newContent;
    if (content) {
        holder->addAndMakeVisible(content);
        resized();
    }
}

void ClippedToPathComponent::setClippingPath(const juce::Path &path)
{
    clippingPath = path;
    repaint();
}

bool ClippedToPathComponent::isComponentContentComponentOrHolderComponent(const juce::Component *c) const
{
    return c && (c == content || c == holder.get());
}

juce::ComponentPeer *ClippedToPathComponent::getHolderPeer() const { return peer; }
juce::Component *ClippedToPathComponent::getHolderComponent() const { return holder.get(); }

void ClippedToPathComponent::resized()
{
    holder->setSize(getWidth(), getHeight());
    if (content)
        content->setBounds(0, 0, getWidth(), getHeight());
}

bool ClippedToPathComponent::hitTest(int x, int y)
{
    return juce::Component::hitTest(x, y) && clippingPath.contains(float(x), float(y), 1.0f);
}

void ClippedToPathComponent::paint(juce::Graphics &g)
{
    if (holder->getWidth() <= 0 || holder->getHeight() <= 0)
        return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    juce::Image image(juce::Image::ARGB, std::max(holder->getWidth(), clip.getRight()),
                      std::max(holder->getHeight(), clip.getBottom()), false);
    image.clear(clip);
    {
        juce::Graphics ig(image);
        ig.reduceClipRegion(clip);
        holder->paintEntireComponent(ig, true);
    }
    g.setFillType(juce::FillType(image, juce::AffineTransform()));
    g.fillPath(clippingPath);
    g.setColour(juce::Colours::grey);
    g.strokePath(clippingPath,
                 juce::PathStrokeType(5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// The shared mouse is in the middle of delivering this very event, so the
// content gets it through a pointer source of its own (a pen: the library
// keeps one apart from the mouse and lets it hover).
// A release carries the released button in its modifiers; the source must
// see it gone.
void ClippedToPathComponent::forward(const juce::MouseEvent &e, bool buttonsDown)
{
    if (!peer)
        return;
    const juce::ModifierKeys mods = buttonsDown ? e.mods : e.mods.withoutMouseButtons();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::pen, e.position, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           e.eventTime.toMilliseconds());
}

void ClippedToPathComponent::mouseMove(const juce::MouseEvent &e) { forward(e, false); }
void ClippedToPathComponent::mouseEnter(const juce::MouseEvent &e) { forward(e, false); }
void ClippedToPathComponent::mouseExit(const juce::MouseEvent &e) { forward(e, false); }
void ClippedToPathComponent::mouseDown(const juce::MouseEvent &e) { forward(e, true); }
void ClippedToPathComponent::mouseDrag(const juce::MouseEvent &e) { forward(e, true); }
void ClippedToPathComponent::mouseUp(const juce::MouseEvent &e) { forward(e, false); }

void ClippedToPathComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    if (!peer) {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::pen, e.position, e.eventTime.toMilliseconds(),
                           wheel);
}

} // namespace kiv
