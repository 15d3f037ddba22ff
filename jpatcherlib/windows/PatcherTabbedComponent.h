// Subpatchers shown as tabs of their parent's window: one tab per entry of
// the patcher's tab list, each holding the canvas of a view of its
// subpatcher, all sharing the one window.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv {

class PatcherTabbedComponent;

// One tab: the view it shows (the owner view for the root tab, else a view
// it made and owns) and that view's canvas.
struct TabData {
    TabData(t_object *ownerView, t_object *tabRecord);
    ~TabData();

    t_object *ownerView;
    t_object *tabRecord;
    t_object *tabView = nullptr;
    juce::Component *content = nullptr;
    juce::Component::SafePointer<juce::Component> lastFocused;
    bool pendingFree = false;

    JUCE_DECLARE_NON_COPYABLE(TabData)
};

class PatcherTabBarButton : public juce::TabBarButton {
public:
    PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar);
    void clicked(const juce::ModifierKeys &mods) override;
    bool isMenuTab() const { return menuTab; }

private:
    bool menuTab;
};

// Hears presses on the tab bar's background (not on its buttons) and offers
// the root-patcher switch.
class TabbedButtonBarMouseListener : public juce::MouseListener {
public:
    TabbedButtonBarMouseListener(PatcherTabbedComponent &owner, juce::TabbedButtonBar &bar);
    ~TabbedButtonBarMouseListener() override;
    void mouseDown(const juce::MouseEvent &e) override;

private:
    PatcherTabbedComponent &owner;
    juce::TabbedButtonBar &bar;
};

class PatcherTabbedComponent : public juce::TabbedComponent, public juce::FocusChangeListener {
public:
    explicit PatcherTabbedComponent(t_object *ownerView);
    ~PatcherTabbedComponent() override;

    void updateTabs();
    void addPatchertabIfNeededElseUpdateName(t_object *tabRecord);
    t_object *getPatcherviewForTab(int index) const;
    t_object *getCurrentTabPatcherview() const;
    int getIndexForPatcherview(t_object *view) const;
    void activateCurrentTabPatcherview();
    void deletePendingFreeOnAllTabData();

    void paint(juce::Graphics &g) override;
    void currentTabChanged(int newIndex, const juce::String &name) override;
    void popupMenuClickOnTab(int index, const juce::String &name) override;
    void globalFocusChanged(juce::Component *focused) override;

    t_object *getOwnerView() const { return ownerView; }
    t_object *getHolder() const { return holder; }
    int getNumTabData() const { return tabData.size(); }

    // The text of the background menu's one item (before translation).
    static constexpr const char *kShowRootText = "Show Root Patcher on Tab";

protected:
    juce::TabBarButton *createTabButton(const juce::String &name, int index) override;

private:
    TabData *dataForTab(int index) const;
    TabData *dataForRecord(t_object *record) const;

    // Fields, in order.
    t_object *holder = nullptr;
    t_object *ownerView;
    juce::OwnedArray<TabData> tabData;
    int tabsAdded = 0;
    std::unique_ptr<TabbedButtonBarMouseListener> mouseListener;
    bool inMenuClick = false;
    bool updating = false; // tabs are being rebuilt: no activation meanwhile

    JUCE_DECLARE_NON_COPYABLE(PatcherTabbedComponent)
};

} // namespace kiv
