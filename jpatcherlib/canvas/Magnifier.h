// The patcher magnifier: a round always-on-top loupe holding a second, live
// view of the patcher under the pointer at zoom 2, whose lock state,
// presentation and selections follow the magnified view. One per process,
// made by the kiv object's "magnifier" command; main thread only.
#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/MagnifierApi.h"
#include "kiv/types.h"

namespace kiv {
class ClippedToPathComponent;
class PatcherComponent;
class PatcherMagnifierComponent;
} // namespace kiv

namespace kiv {

class SettingsButtonComponentListener {
public:
    virtual ~SettingsButtonComponentListener() = default;
    virtual void settingsButtonClicked() = 0;
};

class SettingsButtonComponent : public juce::Component {
public:
    explicit SettingsButtonComponent(SettingsButtonComponentListener &l) : listener(l) {}
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;

private:
    SettingsButtonComponentListener &listener;
};

class PatcherMagnifierComponent : public juce::Component, public SettingsButtonComponentListener {
public:
    enum Mode { underCursor = 1, underCursorWithOption = 2, underMagnifier = 3 };

    explicit PatcherMagnifierComponent(t_object *magnifier);
    ~PatcherMagnifierComponent() override;

    void toggle();
    void positionMagnifier();
    void updateWithCurrentPosition();
    void updateWithScreenPosition(juce::Point<int> screenPoint);
    juce::Component *findComponentAt(juce::Point<int> const &screenPoint);
    void createPatcherview();
    void freePatcherview();
    void centerMagnifierOnPosition(juce::Point<int> screenPoint);
    void synchronizeAttr(symbol *name, bool fromSource);
    void synchronizeAttributes();
    bool isAttrSynchronized(symbol *name) const;
    void settingsButtonClicked() override;

    // The source canvas lost its view (hidden or freed): empty the loupe.
    void forgetSource();

    bool hitTest(int, int) override { return true; }
    void resized() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}

    int getMagnifyMode() const { return magnifyMode; }
    void setMagnifyMode(int mode) { magnifyMode = mode; }
    PatcherComponent *getSourceCanvas() const { return sourceCanvas.getComponent(); }
    t_object *getSourceView() const { return sourceView; }
    t_object *getFloatingView() const { return floatingView; }
    ClippedToPathComponent *getClippedHolder() const { return clippedHolder.get(); }
    SettingsButtonComponent &getSettingsButton() { return settingsButton; }
    const juce::Path &getClippingPath() const { return clippingPath; }
    const juce::Path &getHandlePath() const { return handlePath; }
    bool isOnDesktop() const { return isOnDesktop_; }

    // Test hooks: where the mouse is and whether the application is in
    // front (X gives the peers both; tests set their own).
    static std::function<juce::Point<int>()> mousePosition;
    static std::function<bool()> applicationIsActive;
    // Hides the loupe while the application is in the background.
    void updateForApplicationActivity();
    // How often, in ms, the loupe looks whether the application is in front
    // (0 while it is off the desktop).
    int getActivityWatchInterval() const;

private:
    class ActivityWatcher;

    // Fields, in order.
    juce::Array<symbol *> synchronizedAttrs;
    t_object *magnifier;
    int magnifyMode = underCursor;
    SettingsButtonComponent settingsButton;
    std::unique_ptr<ClippedToPathComponent> clippedHolder;
    float outlineWidth = 5.0f;
    juce::Path handlePath;
    juce::Path clippingPath;
    int dragStartX = 0, dragStartY = 0;
    juce::Component::SafePointer<PatcherComponent> sourceCanvas;
    t_object *sourceView = nullptr;
    t_object *floatingView = nullptr;
    bool dragIgnored = false;

    bool isOnDesktop_ = false;
    bool hiddenForInactivity = false;
    std::unique_ptr<ActivityWatcher> activityWatcher;
    juce::Point<int> mouseNow() const;

    JUCE_DECLARE_NON_COPYABLE(PatcherMagnifierComponent)
};

} // namespace kiv
