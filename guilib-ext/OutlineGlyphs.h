// Text drawn as filled glyph outlines.
//
// JUCE's software renderer fills a glyph drawn under a scale or rotation from
// an edge table the size of the whole glyph, then cuts it down to the clip.
// That cut makes an overlapping memcpy in EdgeTable::intersectWithEdgeTableLine
// (JUCE 7.0.5) when the table's last row is full, as rotated text reaching out
// of the clip does. A path fill builds its table inside the clip bounds
// instead, so no cut is made for the usual one-rectangle clip, and the pixels
// are the same outlines.
#pragma once

#include <functional>

#include <juce_graphics/juce_graphics.h>

namespace kiv {

// Forwards everything to another context, drawing each glyph as its outline.
class OutlineGlyphContext : public juce::LowLevelGraphicsContext {
public:
    explicit OutlineGlyphContext(juce::LowLevelGraphicsContext &target) : target(target) {}

    bool isVectorDevice() const override { return target.isVectorDevice(); }
    void setOrigin(juce::Point<int> p) override { target.setOrigin(p); }
    void addTransform(const juce::AffineTransform &t) override { target.addTransform(t); }
    float getPhysicalPixelScaleFactor() override { return target.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle(const juce::Rectangle<int> &r) override { return target.clipToRectangle(r); }
    bool clipToRectangleList(const juce::RectangleList<int> &r) override { return target.clipToRectangleList(r); }
    void excludeClipRectangle(const juce::Rectangle<int> &r) override { target.excludeClipRectangle(r); }
    void clipToPath(const juce::Path &p, const juce::AffineTransform &t) override { target.clipToPath(p, t); }
    void clipToImageAlpha(const juce::Image &i, const juce::AffineTransform &t) override
    {
        target.clipToImageAlpha(i, t);
    }
    bool clipRegionIntersects(const juce::Rectangle<int> &r) override { return target.clipRegionIntersects(r); }
    juce::Rectangle<int> getClipBounds() const override { return target.getClipBounds(); }
    bool isClipEmpty() const override { return target.isClipEmpty(); }
    void saveState() override { target.saveState(); }
    void restoreState() override { target.restoreState(); }
    void beginTransparencyLayer(float opacity) override { target.beginTransparencyLayer(opacity); }
    void endTransparencyLayer() override { target.endTransparencyLayer(); }
    void setFill(const juce::FillType &f) override { target.setFill(f); }
    void setOpacity(float o) override { target.setOpacity(o); }
    void setInterpolationQuality(juce::Graphics::ResamplingQuality q) override { target.setInterpolationQuality(q); }
    void fillAll() override { target.fillAll(); }
    void fillRect(const juce::Rectangle<int> &r, bool replace) override { target.fillRect(r, replace); }
    void fillRect(const juce::Rectangle<float> &r) override { target.fillRect(r); }
    void fillRectList(const juce::RectangleList<float> &r) override { target.fillRectList(r); }
    void fillPath(const juce::Path &p, const juce::AffineTransform &t) override { target.fillPath(p, t); }
    void drawImage(const juce::Image &i, const juce::AffineTransform &t) override { target.drawImage(i, t); }
    void drawLine(const juce::Line<float> &l) override { target.drawLine(l); }
    void setFont(const juce::Font &f) override { target.setFont(f); }
    const juce::Font &getFont() override { return target.getFont(); }
    void drawGlyph(int glyphNumber, const juce::AffineTransform &t) override;

private:
    juce::LowLevelGraphicsContext &target;
};

// Runs draw with a Graphics whose glyphs are drawn as outlines into g; g's
// state is the same afterwards.
void withOutlinedGlyphs(juce::Graphics &g, const std::function<void(juce::Graphics &)> &draw);

// Draws an arrangement as GlyphArrangement::draw does, through outlines when the
// transform is more than a translation (the renderer then builds a table per
// glyph anyway; a plain translation keeps the glyph cache).
void drawGlyphs(juce::Graphics &g, const juce::GlyphArrangement &glyphs, const juce::AffineTransform &t = {});

} // namespace kiv
