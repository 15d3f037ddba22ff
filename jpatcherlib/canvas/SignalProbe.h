// The bubble of a signal probe: the value as text over a small level meter.
#pragma once

#include "jpatcherlib/canvas/Bubble.h"

namespace kiv {

class SignalBubbleMessageComponent : public canvas::MyBubbleMessageComponent {
public:
    SignalBubbleMessageComponent() = default;

    // One segment per 3 dB below 0 dB, and a red clip slot at 1 or more.
    void paintExtraContent(juce::Graphics &g) override;

    void setLevel(double level) { level_ = level; }
    double getLevel() const { return level_; }
    int getSegmentCount() const { return segments_; }
    // How many segments a level lights, 0 to the segment count.
    static int litSegments(double level, int segments);

private:
    double level_ = 0.0;
    int segments_ = 12;
};

} // namespace kiv
