// The message bar of the patcher window frame.
#include "jpatcherlib/windows/MessageBarComponent.h"

namespace kiv {

bool openErrorLink(const juce::String &) { return false; }

MessageBarComponent::MessageBarComponent() { setBounds(0, 0, 0, 0); }
MessageBarComponent::~MessageBarComponent() = default;
void MessageBarComponent::addListener(MessageBarComponentListener *l) { listeners.addIfNotAlreadyThere(l); }
void MessageBarComponent::removeListener(MessageBarComponentListener *l) { listeners.removeAllInstancesOf(l); }
void MessageBarComponent::setMessage(const juce::String &c, const juce::String &m, const juce::String &)
{
    className = c;
    message = m;
}
void MessageBarComponent::addHyperLink(const juce::String &) {}
void MessageBarComponent::removeHyperLink() {}
int MessageBarComponent::hyperLinkWidth() const { return 0; }
void MessageBarComponent::mouseDown(const juce::MouseEvent &) {}
void MessageBarComponent::mouseDrag(const juce::MouseEvent &) {}
void MessageBarComponent::mouseUp(const juce::MouseEvent &) {}
void MessageBarComponent::paint(juce::Graphics &) {}
void MessageBarComponent::resized() {}

} // namespace kiv
