// The status bar of the patcher window frame.
#include "jpatcherlib/windows/StatusBarComponent.h"

namespace kiv {

StatusBarComponent::StatusBarComponent() { setBounds(0, 0, 1000, defaultHeight); }
StatusBarComponent::~StatusBarComponent() = default;
void StatusBarComponent::paint(juce::Graphics &) {}
void StatusBarComponent::resized() {}
void StatusBarComponent::setMessage(const juce::String &t) { message = t; }

} // namespace kiv
