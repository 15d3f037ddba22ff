// Tints every box of a canvas by the share of signal-processing time its
// object used since the last look.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class PatcherComponent;

class PatcherCPUUsageController : public juce::Timer {
public:
    explicit PatcherCPUUsageController(PatcherComponent *canvas);
    // Stops, then clears every tint.
    ~PatcherCPUUsageController() override;

    void timerCallback() override;
    juce::Colour getHeatColourForCpuUsage(double usage) const;

    void setColorMapping(float hueAtFull, float hueAtNone);
    void setSaturation(float s) { saturation = s; }
    void setBrightness(float b) { brightness = b; }
    void setAlpha(float a) { alpha = a; }
    void setUpdateInterval(unsigned int milliseconds);

private:
    PatcherComponent *canvas;
    float hueAtFull = 0.0f, hueAtNone = 0.4f;
    float saturation = 0.7f, brightness = 0.9f, alpha = 0.5f;
    unsigned int updateInterval = 500;
};

} // namespace kiv
