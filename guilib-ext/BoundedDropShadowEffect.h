// The GUI library's drop shadow as a component effect, safe on any size of
// component.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

// The library's shadow blurs each row and column three pixels at a time and
// writes past an image less than three pixels wide or high: a scroll bar,
// badge or button squeezed that small by a small window would corrupt the
// heap. Such an image is drawn as it is, without its shadow.
class BoundedDropShadowEffect : public juce::DropShadowEffect {
public:
    BoundedDropShadowEffect() = default;
    explicit BoundedDropShadowEffect(const juce::DropShadow &shadow) { setShadowProperties(shadow); }

    void applyEffect(juce::Image &image, juce::Graphics &g, float scaleFactor, float alpha) override;

    // The smallest width and height the shadow is drawn for.
    static constexpr int minimumSize = 3;
};

} // namespace kiv
