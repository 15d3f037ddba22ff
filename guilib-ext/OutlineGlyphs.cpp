#include "guilib-ext/OutlineGlyphs.h"

namespace kiv {

void OutlineGlyphContext::drawGlyph(int glyphNumber, const juce::AffineTransform &t)
{
    const juce::Font &font = target.getFont();
    auto typeface = font.getTypefacePtr();
    juce::Path outline;
    if (!typeface || !typeface->getOutlineForGlyph(glyphNumber, outline) || outline.isEmpty())
        return;
    // Scaled and hinted as the renderer does for its own glyph tables.
    const float height = font.getHeight();
    typeface->applyVerticalHintingTransform(height, outline);
    target.fillPath(outline, juce::AffineTransform::scale(height * font.getHorizontalScale(), height).followedBy(t));
}

void withOutlinedGlyphs(juce::Graphics &g, const std::function<void(juce::Graphics &)> &draw)
{
    auto &context = g.getInternalContext();
    // Saved on the context itself: g may hold a save it has not made yet.
    context.saveState();
    {
        OutlineGlyphContext outlines(context);
        juce::Graphics og(outlines);
        draw(og);
    }
    context.restoreState();
}

void drawGlyphs(juce::Graphics &g, const juce::GlyphArrangement &glyphs, const juce::AffineTransform &t)
{
    if (t.isOnlyTranslation())
        glyphs.draw(g, t);
    else
        withOutlinedGlyphs(g, [&](juce::Graphics &og) { glyphs.draw(og, t); });
}

} // namespace kiv
