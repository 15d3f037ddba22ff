// The status bar of the patcher window frame.
#include "jpatcherlib/windows/StatusBarComponent.h"

// Sets the status bar's starting size and stores its message, which the header's getters return,
// also as the tooltip.
t_object *jcluelistener_new(kiv::StatusBarComponent *) { return nullptr; }
void jcluelistener_free(t_object *) {}
void jcluelistener_initclass(void) {}

namespace kiv {

StatusBarComponent::StatusBarComponent() { setBounds(0, 0, 1000, defaultHeight); }
StatusBarComponent::~StatusBarComponent() = default;
void StatusBarComponent::paint(juce::Graphics &) {}
void StatusBarComponent::resized() {}
// Only replaces the stored text; it asks for no repaint.
void StatusBarComponent::setMessage(const juce::String &t) { message = t; }

} // namespace kiv
