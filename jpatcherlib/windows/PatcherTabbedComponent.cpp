// The subpatcher tab bar.
#include "jpatcherlib/windows/PatcherTabbedComponent.h"

namespace kiv {

TabData::TabData(t_object *o, t_object *r) : ownerView(o), tabRecord(r) {}
TabData::~TabData() {}

PatcherTabBarButton::PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar)
    : juce::TabBarButton(name, bar), menuTab(name == "?")
{
}
void PatcherTabBarButton::clicked(const juce::ModifierKeys &mods) { juce::TabBarButton::clicked(mods); }

TabbedButtonBarMouseListener::TabbedButtonBarMouseListener(PatcherTabbedComponent &o, juce::TabbedButtonBar &b)
    : owner(o), bar(b)
{
}
TabbedButtonBarMouseListener::~TabbedButtonBarMouseListener() {}
void TabbedButtonBarMouseListener::mouseDown(const juce::MouseEvent &) {}

PatcherTabbedComponent::PatcherTabbedComponent(t_object *o)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), ownerView(o)
{
}
PatcherTabbedComponent::~PatcherTabbedComponent() {}
void PatcherTabbedComponent::updateTabs() {}
void PatcherTabbedComponent::addPatchertabIfNeededElseUpdateName(t_object *) {}
t_object *PatcherTabbedComponent::getPatcherviewForTab(int) const { return nullptr; }
t_object *PatcherTabbedComponent::getCurrentTabPatcherview() const { return nullptr; }
int PatcherTabbedComponent::getIndexForPatcherview(t_object *) const { return -1; }
void PatcherTabbedComponent::activateCurrentTabPatcherview() {}
void PatcherTabbedComponent::deletePendingFreeOnAllTabData() {}
void PatcherTabbedComponent::paint(juce::Graphics &) {}
void PatcherTabbedComponent::currentTabChanged(int, const juce::String &) {}
void PatcherTabbedComponent::popupMenuClickOnTab(int, const juce::String &) {}
void PatcherTabbedComponent::globalFocusChanged(juce::Component *) {}
juce::TabBarButton *PatcherTabbedComponent::createTabButton(const juce::String &name, int)
{
    return new PatcherTabBarButton(name, getTabbedButtonBar());
}
TabData *PatcherTabbedComponent::dataForTab(int) const { return nullptr; }
TabData *PatcherTabbedComponent::dataForRecord(t_object *) const { return nullptr; }

} // namespace kiv
