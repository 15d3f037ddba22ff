// The canvas's side of its listeners: the mouse-near state whose changes
// they hear, and the inlet/outlet circle.
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "jpatcherlib/canvas/Assistance.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"

namespace kiv {

// The cast yields null when the near component is a box or when there is none, so the result
// doubles as a test.
PatchlineComponent *PatcherComponent::getMouseNearLine() const
{
    return dynamic_cast<PatchlineComponent *>(mouseNearComponent);
}

BoxComponent *PatcherComponent::getMouseNearBox() const
{
    return dynamic_cast<BoxComponent *>(mouseNearComponent);
}

void PatcherComponent::updateMouseNearParameters(int kind, juce::Component *component, int index)
{
    setMouseNearState(kind, component, index);
}

// At most one circle exists. The earlier one is deleted before the arguments are tested, so a call
// with index -1 or a null box simply removes it.
void PatcherComponent::hiliteInletOrOutlet(t_object *box, int kind, long index)
{
    delete inletOutletHiliter;
    inletOutletHiliter = nullptr;
    if (index == -1 || !box)
        return;
    auto *h = new InletOutletHiliter(this, box, kind == kNearOutlet ? 1 : 0, index);
    inletOutletHiliter = h;
    h->setInterceptsMouseClicks(false, false);
    // Without a display no desktop window is made. The circle still gets its bounds and stays
    // owned through inletOutletHiliter.
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        ui::addToDesktopClickThrough(h);
    h->setBounds(h->placement());
    h->setVisible(true);
}

} // namespace kiv
