// CPU usage colouring of a canvas's boxes.
#include "jpatcherlib/canvas/CPUUsage.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"

namespace kiv {

using box::sym;

namespace {

using CpuUsageFn = void (*)(t_object *, double *, double *, double *);

// The previous reading is kept in the properties of the box component itself, so it goes away with
// the component and needs no table here.
const juce::Identifier &lastUsedProperty()
{
    static const juce::Identifier id("last_cputime_used");
    return id;
}
const juce::Identifier &lastAvailableProperty()
{
    static const juce::Identifier id("last_cputime_available");
    return id;
}
const juce::Identifier &lastChainProperty()
{
    static const juce::Identifier id("last_cputime_entirechain");
    return id;
}

} // namespace

PatcherCPUUsageController::PatcherCPUUsageController(PatcherComponent *c) : canvas(c)
{
    startTimer(int(updateInterval));
}

PatcherCPUUsageController::~PatcherCPUUsageController()
{
    // Must come before the direct call below: juce reports an interval of 0 for a stopped timer,
    // and timerCallback takes that as the order to clear.
    stopTimer();
    // With the timer stopped the callback clears every tint.
    timerCallback();
}

void PatcherCPUUsageController::timerCallback()
{
    if (!canvas)
        return;
    const juce::Colour none = juce::Colours::transparentBlack;
    const bool stopped = getTimerInterval() < 1;
    for (BoxComponent *bc : canvas->getBoxComponents()) {
        if (!bc)
            continue;
        if (stopped) {
            bc->setHeatColour(none);
            continue;
        }
        t_object *b = bc->getBox();
        t_object *o = b ? jbox_get_object(b) : nullptr;
        // Looked up by name on the box's object. One that has no such method gets no tint.
        auto fn = o ? reinterpret_cast<CpuUsageFn>(reinterpret_cast<void (*)()>(zgetfn(o, sym<"signal_getcpuusage">()))) : nullptr;
        if (!fn) {
            bc->setHeatColour(none);
            continue;
        }
        double used = 0, available = 0, chain = 0;
        fn(o, &used, &available, &chain);
        // Written as a negated comparison so that a NaN also counts as nothing measured.
        if (!(available > 0)) {
            // Nothing measured: the stored times stay for the next look.
            bc->setHeatColour(none);
            continue;
        }
        auto &props = bc->getProperties();
        double share = 0;
        // The first look has no baseline: it only stores the times and leaves the share at 0.
        // After that, used going from 100 to 130 while chain goes from 400 to 500 gives 30 / 100 =
        // 0.3.
        if (props.contains(lastUsedProperty())) {
            const double lastUsed = props[lastUsedProperty()];
            const double lastChain = props[lastChainProperty()];
            // An unchanged chain time would divide by zero, so the share stays 0 and the tint is
            // cleared.
            if (chain != lastChain)
                share = (used - lastUsed) / (chain - lastChain);
        }
        props.set(lastUsedProperty(), used);
        props.set(lastAvailableProperty(), available);
        props.set(lastChainProperty(), chain);
        bc->setHeatColour(share != 0 ? getHeatColourForCpuUsage(share) : none);
    }
}

juce::Colour PatcherCPUUsageController::getHeatColourForCpuUsage(double usage) const
{
    const float u = float(juce::jlimit(0.0, 1.0, usage));
    // Linear between the two hues. With the defaults of 0.4 at none and 0.0 at full, a usage of
    // 0.25 gives 0.3 and a usage of 1 gives 0.0.
    const float hue = (hueAtFull - hueAtNone) * u + hueAtNone;
    return juce::Colour(hue, saturation, brightness, alpha);
}

void PatcherCPUUsageController::setColorMapping(float full, float none)
{
    hueAtFull = full;
    hueAtNone = none;
}

void PatcherCPUUsageController::setUpdateInterval(unsigned int ms)
{
    updateInterval = ms;
    // Starting a running juce timer restarts it with the new interval, so no stop is needed first.
    startTimer(int(ms));
}

void PatcherComponent::setShowCpuUsage(bool show)
{
    if (show) {
        // Asking again while it is shown keeps the controller and its timer.
        if (!cpuUsage)
            cpuUsage = new PatcherCPUUsageController(this);
    } else {
        // Deleting it clears every tint.
        delete cpuUsage;
        cpuUsage = nullptr;
    }
}

} // namespace kiv
