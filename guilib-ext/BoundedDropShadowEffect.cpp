/*
 * Hands the image to the library's shadow when width and height both reach minimumSize; a smaller
 * one, say 3x2, is painted with the alpha alone.
 */
#include "guilib-ext/BoundedDropShadowEffect.h"

namespace kiv {

void BoundedDropShadowEffect::applyEffect(juce::Image &image, juce::Graphics &g, float scaleFactor, float alpha)
{
    if (image.getWidth() >= minimumSize && image.getHeight() >= minimumSize) {
        juce::DropShadowEffect::applyEffect(image, g, scaleFactor, alpha);
        return;
    }
    g.setOpacity(alpha);
    g.drawImageAt(image, 0, 0);
}

} // namespace kiv
