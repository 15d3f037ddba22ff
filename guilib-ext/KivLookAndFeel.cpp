// The application's look-and-feel: one palette for the GUI library's widgets
// and for the application's own bars, headers and rows.
#include "guilib-ext/KivLookAndFeel.h"
#include "guilib-ext/OutlineGlyphs.h"

#include <cmath>

#include "kiv/jgraphics.h"
#include "kiv/preferences.h"
#include "kiv/scrollbarpref.h"
#include "kiv/symbol.h"

// Fixed at 1, so the comparison with 0 in getViewportMouseoverScrollMode fails and scroll bar mode
// 2 gives the same full-width bars as the default case.
extern "C" long cocoa_utils_getscrollbarpreference(void) { return 1; }

namespace kiv {

namespace {

// Opaque grey with the same value in all three channels. The cast keeps only the low eight bits,
// so n must lie between 0 and 255.
juce::Colour grey(int n) { return juce::Colour((juce::uint8)n, (juce::uint8)n, (juce::uint8)n); }

// The family name goes through jfont_resolve_family before a font is made of it, so a mapped or
// aliased name is measured and drawn in the same face. style takes the juce::Font style flags.
juce::Font namedFont(const juce::String &family, float height, int style)
{
    return juce::Font(juce::String::fromUTF8(jfont_resolve_family(family.toRawUTF8())), height, style);
}

// Leaves c as the context's colour, so a caller that goes on drawing must set its own colour
// again.
void line(juce::Graphics &g, juce::Colour c, float x1, float y1, float x2, float y2)
{
    g.setColour(c);
    g.drawLine(x1, y1, x2, y2, 1.0f);
}

} // namespace

// Starts at the component itself and climbs its parents; the first top-level window met decides. A
// component that sits in no such window counts as inactive and so gets the paler look in the
// drawing methods below.
bool isInActiveWindow(const juce::Component &c)
{
    for (auto *p = &c; p; p = p->getParentComponent())
        if (auto *w = dynamic_cast<const juce::TopLevelWindow *>(p))
            return w->isActiveWindow();
    return false;
}

KivLookAndFeel::KivLookAndFeel()
{
    setColour(0x1000601, juce::Colours::grey);
    setColour(0x1000700, grey(198).withAlpha(0.95f));
}

long KivLookAndFeel::scrollbarModePreference() { return (long)preferences_getlong("setscrollbarmode"); }

// Falls back to Arial when the preference gives no symbol, a symbol without a name, or an empty
// name, so callers always get a name they can hand to namedFont.
juce::String KivLookAndFeel::systemFontName()
{
    t_symbol *s = preferences_getsym("system_fontname");
    return s && s->name && *s->name ? juce::String::fromUTF8(s->name) : juce::String("Arial");
}

// Works on a copy, so the caller's font keeps its own name. "Sans Serif" becomes the library's
// default sans serif. Names that begin with '<' are the library's own placeholders, such as its
// default sans serif name; they must reach the base class untouched, since it is the one that
// turns them into real faces.
juce::Typeface::Ptr KivLookAndFeel::getTypefaceForFont(const juce::Font &font)
{
    juce::Font f = font;
    const juce::String name = font.getTypefaceName();
    if (name == "Sans Serif")
        f = juce::Font(juce::Font::getDefaultSansSerifFontName(), font.getHeight(), font.getStyleFlags());
    else if (!name.startsWithChar('<'))
        // Patcher font names through the font map and the alias table.
        f.setTypefaceName(juce::String::fromUTF8(jfont_resolve_family(name.toRawUTF8())));
    return LookAndFeel_V1::getTypefaceForFont(f);
}

// Traces the outline clockwise from the top left, rounding only the corners asked for. addArc
// takes the box of the whole circle and angles measured clockwise from twelve o'clock, hence d as
// the box size. With x and y 0 and cs 3, the first corner starts at (0, 3) and its arc in a 6 by 6
// box ends at (3, 0). w and h should be at least d, or the arcs of neighbouring corners overlap.
void KivLookAndFeel::createRoundedPath(juce::Path &p, float x, float y, float w, float h, float cs, bool tl, bool tr,
                                       bool bl, bool br)
{
    const float d = cs * 2;
    const float pi = juce::MathConstants<float>::pi;
    if (tl) {
        p.startNewSubPath(x, y + cs);
        p.addArc(x, y, d, d, pi * 1.5f, pi * 2.0f);
    } else {
        p.startNewSubPath(x, y);
    }
    if (tr) {
        p.lineTo(x + w - cs, y);
        p.addArc(x + w - d, y, d, d, 0.0f, pi * 0.5f);
    } else {
        p.lineTo(x + w, y);
    }
    if (br) {
        p.lineTo(x + w, y + h - cs);
        p.addArc(x + w - d, y + h - d, d, d, pi * 0.5f, pi);
    } else {
        p.lineTo(x + w, y + h);
    }
    if (bl) {
        p.lineTo(x + cs, y + h);
        p.addArc(x, y + h - d, d, d, pi, pi * 1.5f);
    } else {
        p.lineTo(x, y + h);
    }
    p.closeSubPath();
}

void KivLookAndFeel::drawButtonBackground(juce::Graphics &g, juce::Button &b, const juce::Colour &, bool,
                                          bool isButtonDown)
{
    // Sides joined to another button keep square corners. A button 60 wide has its right edge at
    // 59.5 when it stands alone, but at 60.5 when joined on the right, which is beyond its own
    // bounds, so the line seen between the two is the left edge of the neighbour.
    const bool left = b.isConnectedOnLeft(), right = b.isConnectedOnRight();
    juce::Path p;
    createRoundedPath(p, 0.5f, 2.5f, (float)b.getWidth() - (right ? 0.0f : 1.0f), (float)b.getHeight() - 5.0f, 3.0f,
                      !left, !right, !left, !right);
    juce::Colour top = b.getToggleState() ? grey(250) : grey(202).brighter(0.5f);
    juce::Colour bottom = top.darker(0.3f);
    // Swapping the ends of the gradient puts the dark end on top, which makes a pressed button
    // look sunken. The fading for inactive windows comes after the swap and so treats both states
    // alike.
    if (isButtonDown)
        std::swap(top, bottom);
    if (!isInActiveWindow(b)) {
        top = top.brighter(0.4f);
        bottom = bottom.brighter(0.4f);
    }
    g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, (float)b.getHeight() - 1, false));
    g.fillPath(p);
    g.setColour(juce::Colour(0x4C000000));
    g.strokePath(p, juce::PathStrokeType(1.0f));
}

// Decides for the whole class between thin overlay bars (true) and bars with a painted track
// (false). Mode 0 means overlay, mode 2 leaves it to the platform's setting, and every other value
// means a track. The preference is read at each call, so a change shows at the next layout or
// paint.
bool KivLookAndFeel::getViewportMouseoverScrollMode()
{
    switch (scrollbarModePreference()) {
    case 0:
        return true;
    case 2:
        return cocoa_utils_getscrollbarpreference() == 0;
    default:
        return false;
    }
}

// 11 holds the overlay thumb of drawScrollbar exactly: an offset of 2, a thickness of 7 and 2 left
// over. Change these numbers together.
int KivLookAndFeel::getDefaultScrollbarWidth() { return getViewportMouseoverScrollMode() ? 11 : 15; }

void KivLookAndFeel::drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool, bool isMouseDown)
{
    // A bar that carries plainScrollBarProperty gets the track even while overlay mode is on.
    const bool overlay = getViewportMouseoverScrollMode() && !(bool)bar.getProperties()[plainScrollBarProperty];
    const float offset = overlay ? 2.0f : 4.0f, thickness = overlay ? 7.0f : 8.0f;
    juce::Path thumb;
    // The thumb is drawn 4 pixels short at each end: a start of 20 and a size of 50 give a shape
    // from 24 to 66. A size of zero leaves the path empty, and filling it then draws nothing.
    if (thumbSize > 0) {
        if (vertical)
            thumb.addRoundedRectangle((float)x + offset, (float)thumbStart + 4, thickness, (float)thumbSize - 8, 4.0f);
        else
            thumb.addRoundedRectangle((float)thumbStart + 4, (float)y + offset, (float)thumbSize - 8, thickness, 4.0f);
    }
    if (!overlay) {
        juce::ColourGradient track(grey(242), 0, 0, grey(239), vertical ? (float)width : 0.0f,
                                   vertical ? 0.0f : (float)height, false);
        track.addColour(0.7, grey(253));
        g.setGradientFill(track);
        g.fillRect(0, 0, width, height);
        g.setColour(grey(228));
        if (vertical)
            g.drawLine(0.5f, 0, 0.5f, (float)height, 1.0f);
        else
            g.drawLine(0, 0.5f, (float)width, 0.5f, 1.0f);
        const auto range = bar.getRangeLimit();
        // With a track, the thumb appears only when there is something to scroll; a range that
        // fits the view leaves the bare track.
        if (range.getLength() > bar.getCurrentRangeSize()) {
            g.setColour(grey(195));
            g.fillPath(thumb);
        }
        return;
    }
    // Overlay bars have no track behind them, so the thumb is translucent, a little denser while
    // pressed, and gets a thin white rim that keeps it visible over dark content.
    g.setColour(grey(115).withAlpha(isMouseDown ? 0.67f : 0.6f));
    g.fillPath(thumb);
    g.setColour(juce::Colours::white.withAlpha(0.92f));
    g.strokePath(thumb, juce::PathStrokeType(0.4f));
}

// Splits the corner along its diagonal. The upper right half runs its gradient across, as the
// track of a vertical bar does, and the lower left half runs it downwards, as the track of a
// horizontal bar does, so both tracks appear to continue into the corner. The greys must match
// those in drawScrollbar.
void KivLookAndFeel::drawViewportCorner(juce::Graphics &g, int x, int y, int width, int height)
{
    g.setOrigin(x, y);
    const float w = (float)width, h = (float)height;
    juce::Path upper, lower;
    upper.addTriangle(0, 0, w, 0, w, h);
    lower.addTriangle(0, 0, 0, h, w, h);
    juce::ColourGradient across(grey(242), 0, 0, grey(239), w, 0, false);
    across.addColour(0.7, grey(253));
    g.setGradientFill(across);
    g.fillPath(upper);
    juce::ColourGradient down(grey(242), 0, 0, grey(239), 0, h, false);
    down.addColour(0.7, grey(253));
    g.setGradientFill(down);
    g.fillPath(lower);
    // setOrigin moves relative to the current origin, so the negative offset undoes the move made
    // at the start.
    g.setOrigin(-x, -y);
}

// In toolbar mode the menu gets an opaque gradient from edge to edge; otherwise a rounded box in
// the menu background colour set by the constructor.
void KivLookAndFeel::drawPopupMenuBackground(juce::Graphics &g, int width, int height)
{
    if (drawPopupMenuBackgroundIsInToolbar) {
        const float bottom = (float)g.getClipBounds().getHeight() - 1;
        g.setGradientFill(juce::ColourGradient(grey(202), 0, 0, grey(202).darker(0.3f), 0, bottom, false));
        g.fillAll();
        return;
    }
    g.setColour(findColour(0x1000700));
    g.fillRoundedRectangle(0, 0, (float)width, (float)height, 3.0f);
}

void KivLookAndFeel::drawPopupMenuItemWithOptions(juce::Graphics &g, const juce::Rectangle<int> &area,
                                                  bool isHighlighted, const juce::PopupMenu::Item &item,
                                                  const juce::PopupMenu::Options &options)
{
    // The hook hears of each item as it is painted, before anything is drawn, so it can be called
    // many times for the same item and should stay cheap. The base class then unpacks the item and
    // calls drawPopupMenuItem below.
    if (popupItemDrawn)
        popupItemDrawn(item, isHighlighted);
    juce::LookAndFeel_V1::drawPopupMenuItemWithOptions(g, area, isHighlighted, item, options);
}

juce::Font KivLookAndFeel::getPopupMenuFont() { return namedFont(systemFontName(), 14.0f, juce::Font::bold); }

// Uses the same font and the same margin rule as drawPopupMenuItem, so text measured here fits
// when drawn. For a standard height of 20 the font shrinks from 14 to about 13.3, h is 20 and,
// with no menuItemMargin, w is the text width plus 40. Without a standard height, h comes from the
// font height times menuItemHeightFactor, and a separator is 10 high.
void KivLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standard, int &w,
                                               int &h)
{
    if (isSeparator) {
        w = 50;
        h = standard > 0 ? standard / 2 : 10;
        return;
    }
    juce::Font font = getPopupMenuFont();
    if (standard > 0 && font.getHeight() > standard / 1.5f)
        font.setHeight(standard / 1.5f);
    h = standard >= 1 ? standard : juce::roundToInt(font.getHeight() * menuItemHeightFactor);
    const int margin = menuItemMargin ? menuItemMargin : h;
    w = font.getStringWidth(text) + 2 * margin;
}

void KivLookAndFeel::drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String &text, const juce::String &shortcut,
                                       const juce::Drawable *icon, const juce::Colour *textColour)
{
    // The saved state undoes the origin, font and colour changes on every way out, including the
    // early return for separators.
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(area.getPosition());
    const int width = area.getWidth(), height = area.getHeight();
    if (isSeparator) {
        // A dark line with a light one just below it looks like a groove cut into the menu.
        line(g, juce::Colour(0x33000000), 5.5f, height / 2.0f, width - 5.5f, height / 2.0f);
        line(g, juce::Colour(0x66FFFFFF), 5.5f, height / 2.0f + 1, width - 5.5f, height / 2.0f + 1);
        return;
    }
    juce::Colour colour;
    if (isHighlighted) {
        const auto hi = findColour(0x1000900);
        g.setGradientFill(juce::ColourGradient(hi, 0, 0, hi.darker(0.3f), 0, (float)height - 2, false));
        g.fillRect(1, 1, width - 2, height - 2);
        // Highlighted text takes the highlight's own colour, so an item's custom colour shows only
        // while the item is not highlighted.
        colour = findColour(0x1000800);
    } else {
        colour = textColour ? *textColour : findColour(0x1000600);
    }
    g.setOpacity(isActive ? 1.0f : 0.3f);
    juce::Font font = getPopupMenuFont();
    if (font.getHeight() > height / 1.3f)
        font.setHeight(height / 1.3f);
    // Width of the left column that holds the icon or the tick; the text starts right after it. It
    // follows the margin rule of getIdealPopupMenuItemSize. An item with an icon shows no tick
    // even when it is ticked.
    const int L = menuItemMargin ? menuItemMargin : height;
    if (icon) {
        icon->drawWithin(g, juce::Rectangle<float>(2, 2, (float)L - 4, (float)height - 4),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         isActive ? 1.0f : 0.3f);
    } else if (isTicked) {
        const float a = font.getAscent();
        auto tick = getTickShape(1.0f);
        g.setColour(colour);
        g.fillPath(tick, tick.getTransformToScaleToFit(2, height / 2.0f - a / 2, (float)L - 4, a, true));
    }
    g.setColour(colour.withMultipliedAlpha(isActive ? 1.0f : 0.3f));
    g.setFont(font);
    g.drawFittedText(text, L, 0, width - L - 4, height, juce::Justification::centredLeft, 1, 0.7f);
    if (shortcut.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcut, L, 0, width - L - 8, height, juce::Justification::centredRight, true);
    }
    // The arrow is drawn in whatever colour the text was given, so it dims with an inactive item.
    // In an item 200 wide and 20 high its flat side stands at x 188 and it points right.
    if (hasSubMenu) {
        const float s = 0.6f * getPopupMenuFont().getAscent(), x = width - 0.6f * height;
        juce::Path arrow;
        arrow.addTriangle(x, height / 2.0f - s / 2, x, height / 2.0f + s / 2, x + 0.6f * s, height / 2.0f);
        g.fillPath(arrow);
    }
}

// Without the semi-transparent flag the translucent fill and the rounded corners of
// drawPopupMenuBackground could not let the desktop show through.
int KivLookAndFeel::getMenuWindowFlags()
{
    // The older flag value 0x80000100 means nothing to this GUI library.
    return juce::ComponentPeer::windowIsSemiTransparent | juce::ComponentPeer::windowHasDropShadow;
}

// The new label belongs to the slider that asked for it. Text editor colours are set on the label
// as well because the editor it opens for typing takes them over. In the LinearBar style the label
// lies on top of the bar, so its background is clear and the editor's is only 70 percent opaque,
// which keeps the bar in sight.
juce::Label *KivLookAndFeel::createSliderTextBox(juce::Slider &slider)
{
    auto *l = new juce::Label("n", {});
    l->setJustificationType(juce::Justification::centred);
    l->setFont(namedFont("Arial", 14.0f, juce::Font::plain));
    const bool bar = slider.getSliderStyle() == juce::Slider::LinearBar;
    const auto text = slider.findColour(juce::Slider::textBoxTextColourId);
    const auto bg = slider.findColour(juce::Slider::textBoxBackgroundColourId);
    const auto outline = slider.findColour(juce::Slider::textBoxOutlineColourId);
    l->setColour(juce::Label::textColourId, text);
    l->setColour(juce::TextEditor::textColourId, text);
    l->setColour(juce::Label::backgroundColourId, bar ? juce::Colours::transparentBlack : bg);
    l->setColour(juce::Label::outlineColourId, outline);
    l->setColour(juce::TextEditor::outlineColourId, outline);
    l->setColour(juce::TextEditor::backgroundColourId, bg.withAlpha(bar ? 0.7f : 1.0f));
    return l;
}

// Shared by getTooltipBounds and drawTooltip, so the size reserved and the text drawn come from
// the same line breaks. Lines are at most 400 wide and are balanced, to avoid one short word on
// the last line.
juce::TextLayout KivLookAndFeel::kivLookAndFeelLayoutTooltipText(const juce::String &text)
{
    // The layout draws in the colour it carries, not the context's.
    juce::AttributedString s;
    s.setJustification(juce::Justification::left);
    s.append(text, namedFont(systemFontName(), 13.0f, juce::Font::plain), findColour(0x1001c00));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    return layout;
}

juce::Rectangle<int> KivLookAndFeel::getTooltipBounds(const juce::String &text, juce::Point<int> pos,
                                                      juce::Rectangle<int> parent)
{
    // The tip goes on the side of the pointer that faces the middle of the parent. Take a layout
    // of 100 by 16, which gives a box of 108 by 20, and a parent of 1000 by 800 at the origin: a
    // pointer at (900, 700) puts the box at (780, 674), one at (100, 100) puts it at (124, 106).
    auto layout = kivLookAndFeelLayoutTooltipText(text);
    const int w = (int)(layout.getWidth() + 8), h = (int)(layout.getHeight() + 4);
    return juce::Rectangle<int>(pos.x > parent.getCentreX() ? pos.x - (w + 12) : pos.x + 24,
                                pos.y > parent.getCentreY() ? pos.y - (h + 6) : pos.y + 6, w, h)
        .constrainedWithin(parent);
}

void KivLookAndFeel::drawTooltip(juce::Graphics &g, const juce::String &text, int width, int height)
{
    g.fillAll(findColour(0x1001b00));
    auto layout = kivLookAndFeelLayoutTooltipText(text);
    const float lw = layout.getWidth(), lh = layout.getHeight();
    // Centring shares out the padding added in getTooltipBounds, 4 pixels left and right and 2
    // above and below.
    layout.draw(g, juce::Rectangle<float>((width - lw) / 2, (height - lh) / 2, lw, lh));
}

void KivLookAndFeel::drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                               juce::ResizableWindow &)
{
    // The stroke lies half on each side of its path, so an inset of half the thickness makes it
    // fill the border exactly: a top border of 6 puts the path at 3 and covers 0 to 6. The top
    // border's thickness serves for all four sides.
    const float t = (float)border.getTop();
    g.setColour(juce::Colours::darkgrey);
    g.drawRoundedRectangle(t / 2, t / 2, (float)w - t, (float)h - t, 15.0f, t);
}

// Each outline tapers or steps in by 4.5 and runs past the button's bounds on the side that meets
// the content. All corners are rounded at the end, and the overhang moves the roundings on that
// side out of the button, so the tab seems to flow into the panel. Tabs at the top, the default
// case, get upright sides and a low foot along the bottom instead of a taper.
void KivLookAndFeel::createTabButtonShape(juce::TabBarButton &b, juce::Path &p, bool, bool)
{
    const float w = (float)b.getWidth(), h = (float)b.getHeight(), i = 4.5f;
    juce::Path s;
    switch (b.getTabbedButtonBar().getOrientation()) {
    case juce::TabbedButtonBar::TabsAtBottom:
        s.startNewSubPath(0, 0);
        s.lineTo(i, h);
        s.lineTo(w - i, h);
        s.lineTo(w, 0);
        s.lineTo(w + 4.5f, -4.5f);
        s.lineTo(-4.5f, -4.5f);
        break;
    case juce::TabbedButtonBar::TabsAtRight:
        s.startNewSubPath(0, 0);
        s.lineTo(w, i);
        s.lineTo(w, h - i);
        s.lineTo(0, h);
        s.lineTo(-4.5f, h + 4.5f);
        s.lineTo(-4.5f, -4.5f);
        break;
    case juce::TabbedButtonBar::TabsAtLeft:
        s.startNewSubPath(w, 0);
        s.lineTo(0, i);
        s.lineTo(0, h - i);
        s.lineTo(w, h);
        s.lineTo(w + 4.5f, h + 4.5f);
        s.lineTo(w + 4.5f, -4.5f);
        break;
    default:
        s.startNewSubPath(-4.5f, h + 0.5f);
        s.lineTo(w + 4.5f, h + 0.5f);
        s.lineTo(w + 4.5f, h - 1.5f);
        s.lineTo(w - 4.5f, h - 1.5f);
        s.lineTo(w - 4.5f, 0.5f);
        s.lineTo(4.5f, 0.5f);
        s.lineTo(4.5f, h - 1.5f);
        s.lineTo(-4.5f, h - 1.5f);
        s.lineTo(-4.5f, h + 0.5f);
        break;
    }
    s.closeSubPath();
    p = s.createPathWithRoundedCorners(5.0f);
}

void KivLookAndFeel::fillTabButtonShape(juce::TabBarButton &b, juce::Graphics &g, const juce::Path &p, bool, bool)
{
    const bool active = isInActiveWindow(b);
    const bool front = b.isFrontTab();
    // The insets below count from the path's bounds, not the button's. For a top tab 100 wide the
    // path runs from -4.5 to 104.5, so the highlight with inset 13 goes from 8.5 to 91.5.
    const auto r = p.getBounds();
    const float x = r.getX(), y = r.getY(), right = r.getRight(), bottom = r.getBottom();
    // The front tab keeps the same light fill in active and inactive windows; only its rim and
    // edge lines fade. The tabs behind it change their fill too.
    if (front)
        g.setGradientFill(juce::ColourGradient(grey(234), x, y, grey(204), x, bottom - 2, false));
    else
        g.setGradientFill(juce::ColourGradient(grey(active ? 200 : 234), x, y, grey(active ? 165 : 204), x, bottom,
                                               false));
    g.fillPath(p);
    g.setColour(grey(active ? 125 : 190));
    g.strokePath(p, juce::PathStrokeType(0.5f));
    // The lines are a highlight under the top edge and shading along the foot. On the front tab
    // the dark foot line covers just the two ends, leaving the middle open towards the content; on
    // the other tabs it runs nearly the whole way across.
    if (front) {
        line(g, grey(251), x + 13, y + 1, right - 13, y + 1);
        line(g, grey(216), x + 8, bottom - 1, right - 8, bottom - 1);
        line(g, grey(220), x + 4, bottom - 1, x + 8, bottom - 1);
        line(g, grey(220), right - 4, bottom - 1, right - 8, bottom - 1);
        line(g, grey(active ? 79 : 180), x + 1, bottom - 2, x + 5, bottom - 2);
        line(g, grey(active ? 79 : 180), right - 1, bottom - 2, right - 5, bottom - 2);
    } else {
        line(g, grey(active ? 208 : 240), x + 13, y + 1, right - 13, y + 1);
        line(g, grey(active ? 79 : 180), x + 4, bottom - 2, right - 4, bottom - 2);
        line(g, grey(228), x + 8, bottom - 1, right - 8, bottom - 1);
    }
}

static void drawTabText(juce::TabBarButton &b, juce::Graphics &g, int x, int y, int w, int h)
{
    const auto o = b.getTabbedButtonBar().getOrientation();
    const bool side = o == juce::TabbedButtonBar::TabsAtLeft || o == juce::TabbedButtonBar::TabsAtRight;
    // The text is first laid out flat, with length along the tab and depth across it, and then
    // moved or turned into place by one transform. A depth of 24 allows two lines; less than that
    // allows one.
    const float length = (float)(side ? h : w), depth = (float)(side ? w : h);
    juce::Font font = namedFont("Lucida Grande", 13.6f, juce::Font::bold);
    // The underline marks the tab that holds the keyboard focus.
    font.setUnderline(b.hasKeyboardFocus(false));
    juce::GlyphArrangement text;
    text.addFittedText(font, b.getButtonText().trim(), 0, 0, length, depth, juce::Justification::centredTop,
                       std::max(1, (int)(depth / 12.0f)), 0.7f);
    const float off = (float)y + std::round(h / 2.0f - font.getHeight() / 2.0f);
    juce::AffineTransform t;
    if (o == juce::TabbedButtonBar::TabsAtLeft)
        t = juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi).translated((float)x, off + h);
    else if (o == juce::TabbedButtonBar::TabsAtRight)
        t = juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi).translated((float)(x + w), off);
    else
        t = juce::AffineTransform::translation((float)x, off + 1);
    // The light copy goes down first and the dark one is drawn a pixel higher over it, which
    // leaves a light lower edge and makes the letters look engraved.
    g.setColour(grey(215));
    drawGlyphs(g, text, t);
    g.setColour(isInActiveWindow(b) ? juce::Colours::black : grey(120));
    drawGlyphs(g, text, t.translated(0, -1));
}

void KivLookAndFeel::drawTabButtonText(juce::TabBarButton &b, juce::Graphics &g, bool, bool)
{
    drawTabText(b, g, 0, 0, b.getWidth(), b.getHeight());
}

int KivLookAndFeel::getTabButtonBestWidth(juce::TabBarButton &b, int tabDepth)
{
    const juce::String text = b.getButtonText().trim();
    // Must use the font and the trimming of drawTabText, or the measured width no longer fits the
    // text. The overlap counts twice, once for each neighbour. Tabs are at least 60 wide, except
    // one titled "?", which may be narrower.
    const int w = namedFont("Lucida Grande", 13.6f, juce::Font::bold).getStringWidth(text) +
                  2 * getTabButtonOverlap(tabDepth) + 30;
    return text == "?" ? w : std::max(60, w);
}

void KivLookAndFeel::drawTabButton(juce::TabBarButton &b, juce::Graphics &g, bool over, bool down)
{
    juce::Path shape;
    createTabButtonShape(b, shape, over, down);
    fillTabButtonShape(b, g, shape, over, down);
    // The text gets 4 pixels less at each end of the tab's long side, which keeps it off the
    // slanted or stepped edges.
    const auto o = b.getTabbedButtonBar().getOrientation();
    if (o == juce::TabbedButtonBar::TabsAtLeft || o == juce::TabbedButtonBar::TabsAtRight)
        drawTabText(b, g, 0, 4, b.getWidth(), b.getHeight() - 8);
    else
        drawTabText(b, g, 4, 0, b.getWidth() - 8, b.getHeight());
}

// Lays a soft shadow over the fifth of the bar nearest the content, then a one-pixel line on that
// edge. For tabs at the top and h 30 the band covers 24 to 30, with the shadow strongest at 30 and
// gone at 24.
void KivLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar &bar, juce::Graphics &g, int w, int h)
{
    const auto shadow = juce::Colours::black.withAlpha(0.15f), clear = juce::Colours::transparentBlack;
    juce::Rectangle<int> band;
    juce::ColourGradient grad;
    switch (bar.getOrientation()) {
    case juce::TabbedButtonBar::TabsAtBottom:
        band = {0, 0, w, (int)std::floor(0.2 * h)};
        grad = juce::ColourGradient(shadow, 0, 0, clear, 0, 0.2f * h, false);
        break;
    case juce::TabbedButtonBar::TabsAtLeft:
        band = {(int)std::floor(0.8 * w), 0, w - (int)std::floor(0.8 * w), h};
        grad = juce::ColourGradient(shadow, (float)w, 0, clear, 0.8f * w, 0, false);
        break;
    case juce::TabbedButtonBar::TabsAtRight:
        band = {0, 0, (int)std::floor(0.2 * w), h};
        grad = juce::ColourGradient(shadow, 0, 0, clear, 0.2f * w, 0, false);
        break;
    default:
        band = {0, (int)std::floor(0.8 * h), w, h - (int)std::floor(0.8 * h)};
        grad = juce::ColourGradient(shadow, 0, (float)h, clear, 0, 0.8f * h, false);
        break;
    }
    g.setGradientFill(grad);
    // Growing the band by 2 hides any gap left by rounding down; beyond the clear end of the
    // gradient the extra pixels add nothing.
    g.fillRect(band.expanded(2));
    g.setColour(grey(228));
    switch (bar.getOrientation()) {
    case juce::TabbedButtonBar::TabsAtBottom:
        g.fillRect(0, 0, w, 1);
        break;
    case juce::TabbedButtonBar::TabsAtLeft:
        g.fillRect(w - 1, 0, 1, h);
        break;
    case juce::TabbedButtonBar::TabsAtRight:
        g.fillRect(0, 0, 1, h);
        break;
    default:
        g.fillRect(0, h - 1, w, 1);
        break;
    }
}

juce::Button *KivLookAndFeel::createTabBarExtrasButton()
{
    auto make = [](juce::Colour disc) {
        juce::Path back, plus;
        back.addEllipse(-10, -10, 120, 120);
        plus.addEllipse(0, 0, 100, 100);
        plus.addRectangle(22, 43, 56, 14);
        // The plus is cut out of the disc, not painted on it: with the even-odd rule below, an
        // area covered twice becomes a hole. The upright bar is therefore two pieces that stop at
        // 43 and resume at 57, where the level bar lies; one bar running through would cover the
        // centre three times and fill it again. The pale larger disc behind shows through the
        // hole.
        plus.addRectangle(43, 22, 14, 21);
        plus.addRectangle(43, 57, 14, 21);
        plus.setUsingNonZeroWinding(false);
        auto d = std::make_unique<juce::DrawableComposite>();
        auto b = std::make_unique<juce::DrawablePath>();
        b->setPath(back);
        b->setFill(juce::Colour(0x99FFFFFF));
        auto f = std::make_unique<juce::DrawablePath>();
        f->setPath(plus);
        f->setFill(disc);
        d->addAndMakeVisible(b.release());
        d->addAndMakeVisible(f.release());
        return d;
    };
    auto *button = new juce::DrawableButton("tabs", juce::DrawableButton::ImageFitted);
    auto normal = make(juce::Colour(0x59000000)), over = make(juce::Colour(0xCC000000));
    // The button makes its own copies of the drawables, so both originals can go at the end of
    // this function. The button itself passes to the caller.
    button->setImages(normal.get(), over.get());
    return button;
}

void KivLookAndFeel::drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header)
{
    const int w = header.getWidth(), h = header.getHeight();
    g.fillAll(juce::Colours::white);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFFEDEDED), 0, 0, juce::Colour(0xFFD4D4D4), 0, (float)h,
                                           false));
    g.fillRect(0, 0, w, h);
    g.setColour(juce::Colours::black.withAlpha(0.2f));
    g.fillRect(0, h - 1, w, 1);
    // Counts visible columns only, as getColumnPosition does. The dividers stop one pixel above
    // the bottom because the colour is translucent and would turn darker where it crossed the
    // bottom line.
    for (int i = header.getNumColumns(true); --i >= 0;)
        g.fillRect(header.getColumnPosition(i).getRight() - 1, 0, 1, h - 1);
}

void KivLookAndFeel::drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &, const juce::String &name,
                                           int, int width, int height, bool over, bool down, int flags)
{
    if (down)
        g.fillAll(juce::Colour(0x8899AADD));
    else if (over)
        g.fillAll(juce::Colour(0x5599AADD));
    float textW = (float)width - 6;
    // 0x20 and 0x40 are the library's flags for a column sorted forwards or backwards. In a header
    // 100 wide and 20 high the triangle is 6 wide and starts at 86.5. For 0x20 its base is at y 12
    // and its tip at 8, so it points up; for 0x40 the two change places. The title's width then
    // ends where the triangle begins.
    if (flags & (0x20 | 0x40)) {
        const float s = 0.3f * height, tx = textW - 1.25f * s;
        const float f = (flags & 0x20) ? 0.4f : 0.6f;
        juce::Path tri;
        tri.addTriangle(tx, height - f * height, tx + s / 2, f * height, tx + s, height - f * height);
        g.setColour(juce::Colours::black.withAlpha(0.6f));
        g.fillPath(tri);
        textW = tx;
    }
    g.setColour(juce::Colours::black);
    g.setFont(namedFont("Arial", 14.0f, juce::Font::bold));
    g.drawFittedText(name, 4, 0, (int)textW - 4, height, juce::Justification::centredLeft, 1, 0.7f);
}

void KivLookAndFeel::paintToolbarBackground(juce::Graphics &g, int w, int h, juce::Toolbar &toolbar)
{
    paintBarBackground(g, w, h, toolbar.isVertical(), isInActiveWindow(toolbar));
}

void KivLookAndFeel::paintToolbarButtonBackground(juce::Graphics &g, int w, int h, bool over, bool down,
                                                  juce::ToolbarItemComponent &)
{
    // Hovering and pressing look the same, a white outline, and a button at rest draws nothing, so
    // the bar shows through.
    if (!over && !down)
        return;
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(1.5f, 1.5f, (float)w - 3, (float)h - 3, 4.0f, 2.0f);
}

void KivLookAndFeel::paintBarBackground(juce::Graphics &g, int w, int h, bool vertical, bool active)
{
    // The gradient runs across the bar's short side, so a vertical bar shades from left to right.
    // An active bar goes from grey 202 to about 162; an inactive one is lighter and flatter.
    const auto base = grey(active ? 202 : 232);
    const auto second = base.darker(active ? 0.25f : 0.1f);
    g.setGradientFill(juce::ColourGradient(base, 0, 0, second, vertical ? (float)w - 1 : 0.0f,
                                           vertical ? 0.0f : (float)h - 1, false));
    g.fillAll();
}

void KivLookAndFeel::paintStatusBarBackground(juce::Graphics &g, int w, int h, bool, bool active)
{
    // Flat where paintBarBackground shades, but with the same base greys, so a status bar matches
    // the bars of its window in both states.
    g.fillAll(grey(active ? 202 : 232));
    g.setColour(juce::Colour(0x4C000000));
    g.fillRect(0.5f, 0.5f, (float)w - 1, 0.5f);
    g.fillRect(0.5f, (float)h - 0.5f, (float)w - 1, 0.5f);
}

// ---- list section headers and rows ----

void KivLookAndFeel::fillHeaderBackground(juce::Graphics &g, int w, int h, bool selected, bool bottomLine)
{
    juce::Colour top(236, 237, 250), mid(225, 228, 243), mid2(219, 221, 239), bottom(189, 192, 212), rule = grey(153);
    if (selected) {
        top = top.darker(0.4f);
        mid = mid.darker(0.4f);
        mid2 = mid2.darker(0.4f);
        bottom = bottom.darker(0.4f);
        rule = rule.darker(0.4f);
    }
    juce::ColourGradient grad(top, 0, 0, bottom, 0, (float)h - 1, false);
    // The two middle stops lie so close together that they make a visible step, which gives the
    // header its glossy look. At a height of 21 the change happens between y 10 and 10.2.
    grad.addColour(0.5, mid);
    grad.addColour(0.51, mid2);
    g.setGradientFill(grad);
    g.fillAll();
    g.setColour(rule);
    g.fillRect(0, 0, w, 1);
    // A caller that stacks headers or draws its own edge below can leave this line out, so that
    // two rules don't meet.
    if (bottomLine)
        g.fillRect(0, h - 1, w, 1);
}

void KivLookAndFeel::drawDisclosureTriangle(juce::Graphics &g, juce::Colour colour, int height, bool isOpen)
{
    // Open points down and closed points right, both centred on the header's middle. Neither
    // reaches past x 18, which is why paintSectionHeader starts its title at 23 when there is a
    // triangle.
    const float m = height / 2.0f;
    juce::Path tri;
    if (isOpen)
        tri.addTriangle(9, m - 4, 13.5f, m + 4, 18, m - 4);
    else
        tri.addTriangle(10, m - 4.5f, 17, m, 10, m + 4.5f);
    g.setColour(colour);
    g.fillPath(tri);
}

void KivLookAndFeel::paintSectionHeader(juce::Graphics &g, int w, int h, bool selected, const juce::String &title,
                                        bool showTriangle, bool isOpen, const juce::Font &font,
                                        const juce::String &rightText, bool bottomLine)
{
    fillHeaderBackground(g, w, h, selected, bottomLine);
    const auto colour = selected ? juce::Colours::white : grey(60);
    int start = 4;
    if (showTriangle) {
        drawDisclosureTriangle(g, colour, h, isOpen);
        start = 23;
    }
    g.setColour(colour);
    g.setFont(font);
    g.drawText(title, start, 0, w - start, h, juce::Justification::centredLeft, true);
    // The right-hand text shows only in an open section and only when it clears the title. With w
    // 200, a title of 60 starting at 23 and a right text of 40, 83 is less than 155, so it is
    // drawn from x 155. When the two would touch, the title wins and the right text is dropped.
    if (isOpen && rightText.isNotEmpty()) {
        const int r = font.getStringWidth(rightText), t = font.getStringWidth(title);
        if (t + start < w - r - 5)
            g.drawText(rightText, w - r - 5, 0, r + 5, h, juce::Justification::centredLeft, true);
    }
}

void KivLookAndFeel::paintRowItem(juce::Graphics &g, int w, int h, bool selected, bool oddRow, const juce::Font &font,
                                  const juce::Image &image, const juce::String &name, const juce::String &description)
{
    // Selection overrides the alternating row colours.
    g.setColour(selected ? juce::Colour(70, 136, 197) : oddRow ? juce::Colours::white : juce::Colour(243, 246, 249));
    g.fillRect(0, 0, w, h);
    g.setColour(selected ? juce::Colours::white : grey(60));
    if (image.isValid())
        g.drawImageAt(image, 12, 4);
    // The name is drawn and measured in bold, so the description, in the plain font, begins right
    // behind it. Text starts at 36 with or without an image, which keeps the names lined up; the
    // image is drawn unscaled at x 12 and so has 24 pixels before it meets the name.
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(name, 36, 0, w - 36, h, juce::Justification::centredLeft, true);
    if (description.isNotEmpty()) {
        const int n = bold.getStringWidth(name);
        g.setFont(font);
        g.drawText(" - " + description, 36 + n, 0, w - n - 36, h, juce::Justification::centredLeft, true);
    }
}

KivLookAndFeel &kivLookAndFeel()
{
    // Made at the first call and then shared by all callers. The library keeps only a pointer to
    // its default look-and-feel, so the object must outlive every component that draws with it,
    // even those torn down while the process exits.
    static KivLookAndFeel *instance = new KivLookAndFeel; // kept for the life of the process
    return *instance;
}

// Affects components that have no look-and-feel of their own, nor a parent with one.
void installKivLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(&kivLookAndFeel()); }

} // namespace kiv
