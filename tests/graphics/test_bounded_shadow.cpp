// The drop shadow that scroll bars, sliders and the canvas's badges and
// buttons carry as their component effect, applied to images from a single
// pixel up: an image less than three pixels wide or high is drawn without a
// shadow (the library's blur would write past it), a larger one with it.
#include <gtest/gtest.h>

#include "guilib-ext/BoundedDropShadowEffect.h"
#include "guilib-ext/KivLookAndFeel.h"

namespace KIV_TEST_UNIT {

namespace {

TEST(BoundedDropShadow, ImagesOfEverySmallSizeAreDrawnWithTheShadowOnlyWhereItFits)
{
    kiv::BoundedDropShadowEffect effect(juce::DropShadow(juce::Colours::black, 2, {}));
    constexpr int at = 8; // where the image is drawn in the picture
    for (int w = 1; w <= 6; ++w) {
        for (int h = 1; h <= 6; ++h) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            // One opaque red pixel, the rest clear: the shadow shows around it.
            juce::Image image(juce::Image::ARGB, w, h, true);
            const int cx = w / 2, cy = h / 2;
            image.setPixelAt(cx, cy, juce::Colours::red);
            juce::Image picture(juce::Image::ARGB, 24, 24, true);
            picture.clear(picture.getBounds(), juce::Colours::white);
            {
                juce::Graphics g(picture);
                g.setOrigin(at, at);
                effect.applyEffect(image, g, 1.0f, 1.0f);
            }
            EXPECT_EQ(picture.getPixelAt(at + cx, at + cy), juce::Colours::red);
            const bool fits = w >= 3 && h >= 3;
            // A clear neighbour inside the image: shaded only when the shadow fits.
            const int nx = cx > 0 ? cx - 1 : (w > 1 ? cx + 1 : cx);
            const int ny = nx == cx ? (cy > 0 ? cy - 1 : cy + 1) : cy;
            if (ny < h) {
                const juce::Colour n = picture.getPixelAt(at + nx, at + ny);
                if (fits)
                    EXPECT_LT(n.getBrightness(), 0.99f) << n.toDisplayString(true);
                else
                    EXPECT_EQ(n, juce::Colours::white);
            }
            // Nothing drawn outside the image's area.
            EXPECT_EQ(picture.getPixelAt(at - 1, at - 1), juce::Colours::white);
            EXPECT_EQ(picture.getPixelAt(at + w, at + h), juce::Colours::white);
        }
    }
}

TEST(BoundedDropShadow, TheLookAndFeelsScrollBarsAndSlidersCarryIt)
{
    kiv::KivLookAndFeel laf;
    juce::Slider slider;
    EXPECT_NE(dynamic_cast<kiv::BoundedDropShadowEffect *>(laf.getScrollbarEffect()), nullptr);
    EXPECT_NE(dynamic_cast<kiv::BoundedDropShadowEffect *>(laf.getSliderEffect(slider)), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
