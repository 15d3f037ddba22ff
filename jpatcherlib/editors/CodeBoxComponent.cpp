// The code box's component in one patcher view: frame, title, compile button
// and the code view of its own document.
#include "jpatcherlib/editors/CodeBoxComponent.h"

#include <cmath>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

namespace kiv::jed {

namespace {

// The compile icon, read once for the whole process from "compile.svg" on
// the search path by the drawing reader (a file there can come from anyone);
// null when it is not there (the button has no icon then). A copy of the
// cached drawing, which goes at shut-down.
const juce::Drawable *compileIcon()
{
    // The static keeps a failed load as well: if the first call finds no drawing, later calls
    // return null without looking again.
    static const std::unique_ptr<juce::Drawable> icon = []() -> std::unique_ptr<juce::Drawable> {
        juce::Drawable *cached = nullptr;
        jsvg_load_drawable(gensym("compile.svg"), &cached);
        return cached ? cached->createCopy() : nullptr;
    }();
    return icon.get();
}

} // namespace

// Builds the code view first and starts listening to it last, so that setting it up does not count
// as an edit. The font height is taken before any zoom, since zoomTo scales from it.
CodeBoxComponent::CodeBoxComponent(t_codebox *b, t_object *v) : box(b), view(v)
{
    editor = std::make_unique<JedTextEditor>(&box->b.b_ob);
    baseFontHeight = getCodeEditor().getFont().getHeight();
    addAndMakeVisible(editor->getAnnotationComponent());
    // Loads the icon now, so that the first paint does not have to read the file.
    compileIcon();
    resized();
    getCodeEditor().addJedListener(this);
    editor->getDocument().addListener(this);
}

CodeBoxComponent::~CodeBoxComponent()
{
    // The listeners go before anything else, while the editor still exists; it is destroyed with
    // the members, after this body.
    editor->getDocument().removeListener(this);
    getCodeEditor().removeJedListener(this);
    // Gone without the box being told (its view went first): the text typed
    // here last is kept, and the box forgets this component.
    if (box->lastedited == view) {
        codeboxTakeCode(box, getCode());
        box->lastedited = nullptr;
    }
    // The table is keyed by the view's address. The entry is removed only if it still holds this
    // component, so another component registered for the same view keeps its place.
    t_object *held = nullptr;
    if (box->views && hashtab_lookup(box->views, reinterpret_cast<symbol *>(view), &held) == KERNEL_ERR_NONE &&
        held == reinterpret_cast<t_object *>(this))
        hashtab_chuckkey(box->views, reinterpret_cast<symbol *>(view));
}

void CodeBoxComponent::setCode(const juce::String &text)
{
    // Changing the document calls the listener methods, which end in edited(); the flag makes it
    // ignore them, and the setter restores the flag on leaving.
    const juce::ScopedValueSetter<bool> quiet(filling, true);
    editor->setText(text, false, true);
}

juce::String CodeBoxComponent::getCode() const { return editor->getDocument().getAllContent(); }

void CodeBoxComponent::edited()
{
    if (!filling)
        box->lastedited = view;
}

void CodeBoxComponent::zoomTo(float z)
{
    zoom = z;
    // The height is always computed from the unzoomed one, so zooms do not pile up: from a base of
    // 12, zoom 2 gives 24 and a return to zoom 1 gives 12 again.
    getCodeEditor().setFont(getCodeEditor().getFont().withHeight(z * baseFontHeight));
    resized();
}

void CodeBoxComponent::setMargin(int m)
{
    margin = m;
    resized();
}

void CodeBoxComponent::resized()
{
    // Places the code view inside the frame. With margin 4, zoom 1.5 and a height of 200, the
    // sides are 6 wide and the top and bottom bands 24 high, which leaves 152 for the code. In the
    // sidebar there are no bands, just the side margins.
    const int w = getWidth(), h = getHeight();
    const int m = int(std::lround(margin * zoom));
    juce::Rectangle<int> r;
    if (insidebar) {
        r = {m, 0, w - 2 * m, h};
    } else {
        const int t = int(std::lround(16 * zoom));
        r = {m, t, w - 2 * m, h - 2 * t};
    }
    // A component smaller than its frame would give negative sizes, so they are held at 0.
    editor->getAnnotationComponent().setBounds(r.getX(), r.getY(), std::max(0, r.getWidth()),
                                               std::max(0, r.getHeight()));
}

juce::Rectangle<float> CodeBoxComponent::compileButtonArea() const
{
    // At zoom 1, b is 17 and the button is a square of 13.6 at x = 10, starting 13.6 above the
    // bottom edge. paint() draws the icon from the same corner at 0.6 * b = 10.2, so the clickable
    // area is somewhat larger than the icon.
    const float b = 16 * zoom + 1;
    return {10 * zoom, float(getHeight()) - 0.8f * b, 0.8f * b, 0.8f * b};
}

void CodeBoxComponent::compile() { object_method(&box->b.b_ob, gensym("compile")); }

void CodeBoxComponent::evaluate() { compile(); }

void CodeBoxComponent::mouseMove(const juce::MouseEvent &e)
{
    if (insidebar)
        return;
    const bool inside = compileButtonArea().contains(e.position);
    // Repaints on entering or leaving the button, not at every move.
    if (inside != hovering) {
        hovering = inside;
        repaint();
    }
}

void CodeBoxComponent::mouseExit(const juce::MouseEvent &)
{
    hovering = false;
    repaint();
}

void CodeBoxComponent::mouseDown(const juce::MouseEvent &e)
{
    if (insidebar || !compileButtonArea().contains(e.position))
        return;
    pressed = true;
    repaint();
}

void CodeBoxComponent::mouseUp(const juce::MouseEvent &e)
{
    if (insidebar)
        return;
    // Compiles only when both press and release fall on the button, so dragging off it cancels. No
    // mouseMove arrives during a drag, so the hover state is corrected here.
    const bool inside = compileButtonArea().contains(e.position);
    const bool wasPressed = pressed;
    if (!inside)
        hovering = false;
    pressed = false;
    repaint();
    if (inside && wasPressed)
        compile();
}

void CodeBoxComponent::paint(juce::Graphics &g)
{
    if (insidebar || !frame)
        return;
    const float z = zoom, w = float(getWidth()), h = float(getHeight());
    // b is the height of the bands, r the corner radius and d the width of the sides. The extra 1
    // in b and d lets the frame reach under the code view's edge, so rounding leaves no gap.
    const float b = 16 * z + 1, r = 10 * z, d = float(margin) * z + 1;

    juce::Path top;
    top.startNewSubPath(0, b);
    top.lineTo(0, r);
    top.quadraticTo(0, 0, r, 0);
    top.lineTo(w - r, 0);
    top.quadraticTo(w, 0, w, r);
    top.lineTo(w, b);
    top.closeSubPath();
    g.setColour(juce::Colours::lightgrey);
    g.fillPath(top);
    // The sides start one zoomed pixel inside the top band and end one inside the bottom band,
    // which avoids a seam where they meet.
    g.fillRect(juce::Rectangle<float>(0, b - z, d, h - 2 * b + 2 * z));
    g.fillRect(juce::Rectangle<float>(w - d, b - z, d, h - 2 * b + 2 * z));
    g.fillRect(juce::Rectangle<float>(0, h - b, w, b));

    juce::Path outline;
    outline.startNewSubPath(0, h);
    outline.lineTo(0, r);
    outline.quadraticTo(0, 0, r, 0);
    outline.lineTo(w - r, 0);
    outline.quadraticTo(w, 0, w, r);
    outline.lineTo(w, h);
    // Closing the path draws the bottom edge; only the top corners are rounded.
    outline.closeSubPath();
    g.setColour(juce::Colours::darkgrey.withAlpha(0.7f));
    g.strokePath(outline, juce::PathStrokeType(z));

    const juce::String title = juce::String::fromUTF8(str_tr("CodeBox"));
    const juce::Font font(juce::Font::getDefaultMonospacedFontName(), 12.5f * z, juce::Font::bold);
    const int titleWidth = font.getStringWidth(title);
    g.setFont(font);
    g.setColour(juce::Colours::black);
    // The text box is as high as the component and shifted up so that its middle falls in the top
    // band: at zoom 1 and height 200 it starts at -92, which puts the centre at 8, half of 16. Its
    // right end stays 5 zoomed pixels from the edge.
    g.drawText(title, int(std::lround(w - float(titleWidth) - 5 * z)), int(std::lround((16 * z - h) / 2)), titleWidth,
               getHeight(), juce::Justification::centredLeft, false);

    const juce::Rectangle<float> icon(10 * z, h - 0.8f * b, 0.6f * b, 0.6f * b);
    if (hovering) {
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.fillRoundedRectangle(10 * z - 2, h - 0.8f * b - 2, 0.6f * b + 4, 0.6f * b + 4, 6);
    }
    if (const juce::Drawable *d = compileIcon())
        d->drawWithin(g, icon, juce::RectanglePlacement::centred, 1.0f);
    // The pressed shade shows only while hovering is set too.
    if (hovering && pressed) {
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.fillRoundedRectangle(icon, 0.6f);
    }
}

} // namespace kiv::jed
