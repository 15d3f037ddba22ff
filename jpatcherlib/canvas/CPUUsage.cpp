// CPU usage colouring of a canvas's boxes.
#include "jpatcherlib/canvas/CPUUsage.h"

#include "jpatcherlib/canvas/PatcherComponent.h"

namespace kiv {

PatcherCPUUsageController::PatcherCPUUsageController(PatcherComponent *c) : canvas(c) {}
PatcherCPUUsageController::~PatcherCPUUsageController() = default;
void PatcherCPUUsageController::timerCallback() {}
juce::Colour PatcherCPUUsageController::getHeatColourForCpuUsage(double) const { return {}; }
void PatcherCPUUsageController::setColorMapping(float full, float none)
{
    hueAtFull = full;
    hueAtNone = none;
}
void PatcherCPUUsageController::setUpdateInterval(unsigned int ms) { updateInterval = ms; }

void PatcherComponent::setShowCpuUsage(bool) {}

} // namespace kiv
