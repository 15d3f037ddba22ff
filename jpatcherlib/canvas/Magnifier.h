// The patcher magnifier: a round always-on-top loupe holding a second, live
// view of the patcher under the pointer at zoom 2, whose lock state,
// presentation and selections follow the magnified view. One per process,
// made by the kiv object's "magnifier" command; main thread only.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv {
class ClippedToPathComponent;
class PatcherComponent;
class PatcherMagnifierComponent;
} // namespace kiv

struct _magnifier {
    t_object ob;
    kiv::PatcherMagnifierComponent *component; // owned
    t_object *patcherview;                     // the source view
    t_object *floatingpatcherview;             // the live view in the loupe
};
typedef struct _magnifier t_magnifier;

// Registers "magnifier" in the "nobox" namespace. Later calls do nothing.
void magnifier_initclass(void);
// Makes the instance on first use (with a display), then shows or hides it.
void magnifier_toggle(void);
// Frees the instance (its window leaves the desktop first).
void magnifier_shutdown(void);
t_magnifier *magnifier_new(void);
void magnifier_free(t_magnifier *x);
void magnifier_notify(t_magnifier *x, symbol *s, symbol *msg, void *sender, void *data);
// Copies one attribute value between two objects, never recursing.
void magnifier_synchronizeattr(t_magnifier *x, t_object *from, t_object *to, symbol *name);
// The instance, null until the first toggle.
t_magnifier *magnifier_getinstance(void);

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
    PatcherComponent *getSourceCanvas() const { return sourceCanvas; }
    t_object *getSourceView() const { return sourceView; }
    t_object *getFloatingView() const { return floatingView; }
    ClippedToPathComponent *getClippedHolder() const { return clippedHolder; }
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

private:
    class ActivityWatcher;

    // Fields, in order.
    juce::Array<symbol *> synchronizedAttrs;
    t_object *magnifier;
    int magnifyMode = underCursor;
    SettingsButtonComponent settingsButton;
    ClippedToPathComponent *clippedHolder;
    float outlineWidth = 5.0f;
    juce::Path handlePath;
    juce::Path clippingPath;
    int dragStartX = 0, dragStartY = 0;
    PatcherComponent *sourceCanvas = nullptr;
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
