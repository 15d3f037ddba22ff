// The component that fills a patcher's own window: the canvas (or the
// subpatcher tab bar) with the bars stacked around it. Bars appear and go by
// growing or shrinking the window itself, so the canvas keeps its size.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/MessageBarComponent.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;
class PatcherTabbedComponent;
class PatcherToolbarComponent;
class StatusBarComponent;
class FindComponent;
class PatcherFrameComponent;

// One step of an animation sequence.
struct ComponentAnimationData {
    juce::Component *component = nullptr;
    int x = 0, y = 0, width = 0, height = 0; // parent coordinates (screen for a window)
    float finalAlpha = 1.0f;
    int durationMs = 0;
    bool useProxy = false;
    double startSpeed = 1.0;
    double endSpeed = 1.0;
};

// Steps run one after the other through the desktop's component animator.
// The end of the sequence is a change message (asynchronous).
class ComponentAnimationSequence : public juce::ChangeBroadcaster, public juce::ChangeListener {
public:
    ComponentAnimationSequence();
    ~ComponentAnimationSequence() override;

    void clear();
    void addAnimationStep(juce::Component *c, juce::Rectangle<int> destination, float finalAlpha, int durationMs,
                          bool useProxy, double startSpeed, double endSpeed);
    void startAnimating();
    bool isAnimating() const { return animating; }
    // The destination of the last step, whatever component is asked about;
    // empty without steps.
    juce::Rectangle<int> getComponentDestination(juce::Component *c) const;

    void changeListenerCallback(juce::ChangeBroadcaster *source) override;

private:
    void startNextStep();

    juce::OwnedArray<ComponentAnimationData> steps;
    juce::Component *currentComponent = nullptr;
    bool animating = false;
    int nextStep = 0;
    juce::ComponentAnimator &animator;

    JUCE_DECLARE_NON_COPYABLE(ComponentAnimationSequence)
};

// The empty 26-pixel bar at the top of the frame.
class BookmarksBarComponent : public juce::Component {
public:
    explicit BookmarksBarComponent(PatcherFrameComponent &frame);
    void paint(juce::Graphics &g) override;
};

// Holds the frame's children and passes keyboard focus on to the one that
// had it last; a child gaining focus activates its view.
class PatcherFrameComponentFocusContainer : public juce::Component, public juce::FocusChangeListener {
public:
    explicit PatcherFrameComponentFocusContainer(PatcherFrameComponent &frame);
    ~PatcherFrameComponentFocusContainer() override;

    void focusGained(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void globalFocusChanged(juce::Component *focused) override;

    juce::Component *getLastFocused() const { return lastFocused.getComponent(); }

private:
    PatcherFrameComponent &frame;
    juce::Component::SafePointer<juce::Component> lastFocused;
};

class PatcherFrameComponent : public juce::Component,
                              public juce::ComponentListener,
                              public MessageBarComponentListener,
                              public juce::ChangeListener {
public:
    static constexpr int kBarAnimationMs = 200;
    static constexpr int kFindBarHeight = 26;
    static constexpr int kTabBarDepth = 26;

    explicit PatcherFrameComponent(t_object *view);
    ~PatcherFrameComponent() override;

    // The frame rectangle whose layout gives the canvas this rectangle.
    juce::Rectangle<int> getBoundsForPatcherComponentBounds(juce::Rectangle<int> canvasBounds) const;

    void resized() override;
    void setToolbarVisible(bool show);
    void setBookmarksBarVisible(bool show);
    void setStatusbarVisible(bool show);
    // The sidebar drawer (DrawerComponent.h), made on the first opening.
    void openDrawer(juce::Component *content);
    void closeDrawer();
    void updateDrawerButtonState(symbol *tabName);
    void updateTabs();
    void setFindVisible(bool show, bool showSelectAll);
    bool isFindVisible() const;
    void updateObtrusiveErrors();
    void toolbarChanged();
    void invalidateToolbar();
    void ensureWindowIsStillOnMonitor();
    juce::Rectangle<int> getMonitorRectReducedByWindowBorders() const;

    void messageBarClicked(MessageBarComponent *bar) override;
    void messageBarClearButtonClicked(MessageBarComponent *bar) override;

    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void changeListenerCallback(juce::ChangeBroadcaster *source) override;

    t_object *getView() const { return view; }
    PatcherComponent *getCanvas() const;
    PatcherTabbedComponent *getTabBar() const;
    PatcherToolbarComponent *getToolbar() const { return toolbar; }
    MessageBarComponent *getMessageBar() const { return messageBar; }
    StatusBarComponent *getStatusBar() const { return statusBar; }
    // Made when first asked for: every text field makes the desktop poll the
    // pointer ten times a second for as long as it lives.
    FindComponent *getFindComponent();
    BookmarksBarComponent *getBookmarksBar() const { return bookmarksBar; }
    PatcherFrameComponentFocusContainer *getFocusContainer() const { return focusContainer; }
    bool isDrawerOpen() const { return drawerOpen; }
    juce::Component *getDrawer() const { return drawer; }
    juce::Component *getDivider() const { return divider; }
    bool isAnimating() const { return animating; }
    bool isToolbarShown() const { return toolbarShown; }
    bool isBookmarksBarShown() const { return bookmarksBarShown; }
    bool isStatusBarShown() const { return statusBarShown; }

    // The view to activate when focus enters the frame: the current tab's
    // view, else the frame's own.
    t_object *viewToActivate() const;

private:
    juce::Component *content() const;
    juce::Component *window() const;
    void placeContent(juce::Component *c);
    void animateWindowTo(juce::Rectangle<int> target);
    void setBarVisible(juce::Component *bar, bool &shownFlag, bool &animatingFlag, bool show, bool atTop,
                       bool immediateWhenHidden);

    // Fields, in order.
    t_object *view;
    juce::Component::SafePointer<juce::Component> tabBar;
    juce::Component::SafePointer<PatcherComponent> canvas;
    BookmarksBarComponent *bookmarksBar = nullptr;
    MessageBarComponent *messageBar = nullptr;
    FindComponent *findBar = nullptr;
    StatusBarComponent *statusBar = nullptr;
    PatcherFrameComponentFocusContainer *focusContainer = nullptr;
    PatcherToolbarComponent *toolbar = nullptr;
    juce::Component *divider = nullptr;   // DividerComponent, made with the drawer
    juce::Component *drawer = nullptr;    // DrawerComponent, made on the first openDrawer
    bool animating = false;
    bool sizeClamped = false;
    bool drawerOpen = false;
    bool bookmarksBarShown = false;
    bool bookmarksBarAnimating = false;
    bool statusBarShown = false;
    bool statusBarAnimating = false;
    bool toolbarShown = true;
    bool fullScreen = false;
    ComponentAnimationSequence animationSequence;
    juce::Rectangle<int> previousWindowBounds;
    bool resizedSinceDrawerOpened = false;
    juce::Rectangle<int> canvasBoundsAtDrawerOpening;

    JUCE_DECLARE_NON_COPYABLE(PatcherFrameComponent)
};

// Pure geometry of the frame, testable without a display.
namespace frame {

// The window bounds that keep a window on its monitor. Only edges that moved
// outward since `previous` are corrected; the left edge never is. `clamped`
// is set when the window had to shrink.
juce::Rectangle<int> keepOnMonitor(juce::Rectangle<int> window, juce::Rectangle<int> previous,
                                   juce::Rectangle<int> monitor, bool &clamped);

// The monitor's work area less the window's top border.
juce::Rectangle<int> reduceByTopBorder(juce::Rectangle<int> area, int top);

} // namespace frame

} // namespace kiv
