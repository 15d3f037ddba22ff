/*
 * Sends a component a mouse move at the pointer's present place once no modal component is left.
 * RecheckAfterPopupPress::mouseDown hands a recheck to whenNothingModal, which runs it at once or
 * waits on the top modal component and then looks again. The recheck passes the event made by
 * pointerEventFor to the component's mouseMove.
 */
#include "guilib-ext/HoverAfterModal.h"

namespace kiv::ui {

juce::MouseEvent pointerEventFor(juce::Component &c)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto pos = c.getLocalPoint(nullptr, source.getScreenPosition());
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, pos, juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, 0, false);
}

// With a menu open over a dialog, the first callback comes when the menu ends, finds the dialog
// still modal and attaches to that one, so recheck runs only after both are gone.
void whenNothingModal(juce::Component &c, std::function<void(juce::Component &)> recheck)
{
    auto *modal = juce::ModalComponentManager::getInstance();
    juce::Component *top = modal->getNumModalComponents() > 0 ? modal->getModalComponent(0) : nullptr;
    if (!top) {
        recheck(c);
        return;
    }
    // Called once the top one has ended; another may still be up then.
    modal->attachCallback(top, juce::ModalCallbackFunction::create(
                                   [safe = juce::Component::SafePointer<juce::Component>(&c), recheck](int) {
                                       if (juce::Component *alive = safe.getComponent())
                                           whenNothingModal(*alive, recheck);
                                   }));
}

void RecheckAfterPopupPress::mouseDown(const juce::MouseEvent &e)
{
    if (e.mods.isPopupMenu() && e.eventComponent)
        whenNothingModal(*e.eventComponent, [](juce::Component &c) { c.mouseMove(pointerEventFor(c)); });
}

} // namespace kiv::ui
