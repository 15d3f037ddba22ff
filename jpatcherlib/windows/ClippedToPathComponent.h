// A fully working component shown inside an arbitrary outline (a circle, a
// balloon). Children are clipped to rectangles, so the content lives in an
// invisible holder on the desktop with a window peer of its own that has no
// native window; this component paints the holder into an image, fills its
// outline with it, strokes the outline, and feeds its mouse events to that
// peer so the content receives them where they land. Only points inside the
// outline belong to the component.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class ClippedToPathPeer;

class ClippedToPathComponent : public juce::Component {
public:
    ClippedToPathComponent();
    ~ClippedToPathComponent() override;

    // The old content is taken out of the holder (not deleted); a new one is
    // added visible and fills the holder. Not owned.
    void setContentComponent(juce::Component *content);
    juce::Component *getContentComponent() const { return content; }

    // In this component's coordinates; a copy is kept.
    void setClippingPath(const juce::Path &path);
    const juce::Path &getClippingPath() const { return clippingPath; }

    bool isComponentContentComponentOrHolderComponent(const juce::Component *c) const;

    // The holder's peer (no native window), null when the holder has none.
    juce::ComponentPeer *getHolderPeer() const;
    juce::Component *getHolderComponent() const;

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

private:
    class PeerHolderComp;
    friend class ClippedToPathPeer;

    void forward(const juce::MouseEvent &e, bool buttonsDown);

    std::unique_ptr<PeerHolderComp> holder;
    juce::Component *content = nullptr;
    juce::Path clippingPath;
    juce::ComponentPeer *peer = nullptr;

    JUCE_DECLARE_NON_COPYABLE(ClippedToPathComponent)
};

} // namespace kiv
