// The colour picking component and its parts.
#include "jpatcherlib/windows/ColourSelector.h"

#include <algorithm>
#include <cmath>

#include "guilib-ext/KivLookAndFeel.h"
#include "kiv/colorpanel.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"


namespace kiv {

namespace {

// Lets the user pick a colour with sliders, a saturation and brightness square, a hue strip or
// stored swatches. The parts hold no colour of their own: they report to the selector through
// setHue, setSV, setCurrentColour or swatchClicked, and update then brings sliders and markers in
// line and tells the listeners. The square and the strip refer directly to the selector's h, s and
// v, so they must be destroyed before it. This variable is the display mode (1 to 3) that new
// selectors start with, shared across the process.
int s_swatches_displaymode = 2;

const juce::Colour kCheckerGrey{0xffdddddd};

// The six buttons draw their texts in their own font; everything else is
// the application's.
class ColourButtonLookAndFeel : public KivLookAndFeel {
public:
    juce::Font getTextButtonFont(juce::TextButton &b, int height) override
    {
        // The look and feel is asked about buttons in general, so the cast picks out those that
        // bring their own font.
        if (auto *cb = dynamic_cast<ColourTextButton *>(&b))
            return cb->getFont();
        return KivLookAndFeel::getTextButtonFont(b, height);
    }
};

ColourButtonLookAndFeel &buttonLookAndFeel()
{
    static auto *instance = new ColourButtonLookAndFeel; // kept for the life of the process
    return *instance;
}

// NaN is caught separately because std::clamp would hand it back unchanged.
float limit01(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

// Saturation and brightness at a point of the square, or hue at a row of the
// strip: the inner area (inside the edge) spans 0 to 1.
float along(int pos, int edge, int extent)
{
    // With edge 6 and extent 212 the span is 200: position 106 gives 0.5, and position 0 gives
    // -0.03, limited to 0. An extent too small for both edges yields 0 instead of a division by
    // zero.
    const int span = extent - 2 * edge;
    return span > 0 ? limit01(float(pos - edge) / float(span)) : 0.0f;
}

} // namespace

// ---- slider ----

JColourComponentSlider::JColourComponentSlider(const juce::String &name, JColourSelector &o)
    : juce::Slider(name), owner(o)
{
    // The value stays a whole number from 0 to 255 in all display modes; only its text changes
    // with the mode.
    setRange(0.0, 255.0, 1.0);
    setLookAndFeel(&kivLookAndFeel());
}

juce::String JColourComponentSlider::getTextFromValue(double value)
{
    const int v = int(value);
    // A value of 128 reads "128" in mode 1, "0.50" in mode 2 and "80" in mode 3.
    switch (owner.getDisplayMode()) {
    case 1: return juce::String(v);
    case 2: return juce::String::formatted("%.2f", value / 255.0);
    case 3: return juce::String::toHexString(v).toUpperCase();
    default: return {};
    }
}

// The inverse of getTextFromValue, so it has to read the text in the mode it was shown in. Out of
// range input is limited: "999" in mode 1 becomes 255. In mode 2, "0.5" gives 127.5, which the
// slider's step of 1 rounds to 128.
double JColourComponentSlider::getValueFromText(const juce::String &text)
{
    const juce::String t = text.trim();
    switch (owner.getDisplayMode()) {
    case 1: return std::clamp(double(t.getLargeIntValue()), 0.0, 255.0);
    case 3: return std::clamp(double(t.getHexValue64()), 0.0, 255.0);
    case 2: {
        const double d = t.getDoubleValue();
        return (std::isnan(d) ? 0.0 : std::clamp(d, 0.0, 1.0)) * 255.0;
    }
    default: return 0.0;
    }
}

// ---- buttons ----

ColourTextButton::ColourTextButton(const juce::String &text, int n)
    : juce::TextButton(text), number(n), font("Arial", 11.0f, juce::Font::bold)
{
    setLookAndFeel(&buttonLookAndFeel());
}

// ---- markers ----

void JColourSpaceMarker::paint(juce::Graphics &g)
{
    const auto r = getLocalBounds().toFloat();
    // A dark ring with a light one inside it, so that the marker can be seen on dark and light
    // colours alike.
    g.setColour(juce::Colour::greyLevel(0.1f));
    g.drawEllipse(r.reduced(1.0f), 1.0f);
    g.setColour(juce::Colour::greyLevel(0.9f));
    g.drawEllipse(r.reduced(2.0f), 1.0f);
}

void JHueSelectorMarker::paint(juce::Graphics &g)
{
    const float w = float(getWidth()), hh = float(getHeight());
    juce::Path p;
    // Two triangles point inward from the sides and leave the middle open, so the marked hue stays
    // visible. At width 20 their tips are at x 6 and 14.
    p.addTriangle(1.0f, 1.0f, 0.3f * w, 0.5f * hh, 1.0f, hh - 1.0f);
    p.addTriangle(w - 1.0f, 1.0f, 0.7f * w, 0.5f * hh, w - 1.0f, hh - 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.75f));
    g.fillPath(p);
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    g.strokePath(p, juce::PathStrokeType(1.2f));
}

// ---- colour space ----

JColourSpaceView::JColourSpaceView(JColourSelector &o, float &hue, float &sat, float &val, int e)
    : owner(o), h(hue), s(sat), v(val), edge(e)
{
    addAndMakeVisible(marker);
    // The marker lies right under the mouse while dragging, so it must let clicks through to the
    // square.
    marker.setInterceptsMouseClicks(false, false);
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

void JColourSpaceView::mouseDrag(const juce::MouseEvent &e)
{
    // Brightness is flipped because y grows downward: the top row is 1, the bottom row 0. Dragging
    // past the edge holds the nearest limit.
    owner.setSV(along(e.x, edge, getWidth()), 1.0f - along(e.y, edge, getHeight()));
}

void JColourSpaceView::paint(juce::Graphics &g)
{
    // Remembers the hue the square was painted with, which updateIfNeeded compares to decide on a
    // repaint.
    lastHue = h;
    const int w = getWidth(), hh = getHeight();
    const auto clip = g.getClipBounds().getIntersection({edge, edge, w - 2 * edge, hh - 2 * edge});
    if (clip.isEmpty())
        return;
    // Whole 2 x 2 blocks on even coordinates.
    const int x0 = clip.getX() & ~1, y0 = clip.getY() & ~1;
    // Even starting points make a partial repaint use the same blocks as a full one: a clip that
    // begins at x 7 starts at 6. Without this, neighbouring areas could show slightly shifted
    // colours.
    for (int y = y0; y < clip.getBottom(); y += 2) {
        const float bright = 1.0f - along(y, edge, hh);
        for (int x = x0; x < clip.getRight(); x += 2) {
            g.setColour(juce::Colour(h, along(x, edge, w), bright, 1.0f));
            g.fillRect(x, y, 2, 2);
        }
    }
}

void JColourSpaceView::resized()
{
    const int m = 2 * edge;
    // The inverse of along for the marker's centre: with edge 6, width 212 and s 0.5 the left side
    // is at 100 and the centre at 106, which along maps back to 0.5.
    marker.setBounds(juce::roundToInt(s * float(getWidth() - m)), juce::roundToInt((1.0f - v) * float(getHeight() - m)),
                     m, m);
}

void JColourSpaceView::updateIfNeeded()
{
    // The square's colours depend on the hue alone, so a change of saturation or brightness only
    // moves the marker and saves the costly repaint.
    if (lastHue != h) {
        lastHue = h;
        repaint();
    }
    resized();
}

// ---- hue strip ----

JHueSelectorComp::JHueSelectorComp(JColourSelector &o, float &hue, float &, float &, int e)
    : owner(o), h(hue), edge(e)
{
    addAndMakeVisible(marker);
    marker.setInterceptsMouseClicks(false, false);
}

void JHueSelectorComp::mouseDrag(const juce::MouseEvent &e) { owner.setHue(along(e.y, edge, getHeight())); }

void JHueSelectorComp::paint(juce::Graphics &g)
{
    const int w = getWidth(), hh = getHeight();
    const auto clip = g.getClipBounds().getIntersection({edge, edge, w - 2 * edge, hh - 2 * edge});
    for (int y = clip.getY(); y < clip.getBottom(); ++y) {
        // Painted at full saturation and brightness, so the strip looks the same whatever colour
        // is chosen and only its marker has to move.
        g.setColour(juce::Colour(along(y, edge, hh), 1.0f, 1.0f, 1.0f));
        g.fillRect(edge, y, w - 2 * edge, 1);
    }
}

void JHueSelectorComp::resized()
{
    const int m = 2 * edge;
    marker.setBounds(0, juce::roundToInt(h * float(getHeight() - m)), getWidth(), m);
}

// ---- swatches ----

SwatchComponent::SwatchComponent(JColourSelector &o, int i) : owner(o), index(i) {}

void SwatchComponent::mouseEnter(const juce::MouseEvent &)
{
    hover = true;
    repaint();
}

void SwatchComponent::mouseExit(const juce::MouseEvent &)
{
    hover = false;
    repaint();
}

// The swatch does not know whether a press stores or recalls; the selector decides by its storing
// state.
void SwatchComponent::mouseDown(const juce::MouseEvent &) { owner.swatchClicked(*this); }

void SwatchComponent::paint(juce::Graphics &g)
{
    const juce::Colour c = owner.getSwatchColour(index);
    auto r = getLocalBounds();
    // While storing, the swatch under the mouse shows it is the target: a one pixel frame, then a
    // one pixel gap.
    if (owner.isStoring() && hover) {
        g.setColour(juce::Colours::black);
        g.drawRect(r, 1);
        r = r.reduced(2);
    }
    // The colour is laid over both tints of the checkerboard, so a translucent one lets the
    // pattern through and an opaque one hides it.
    g.fillCheckerBoard(r.toFloat(), 6.0f, 6.0f, kCheckerGrey.overlaidWith(c), juce::Colours::white.overlaidWith(c));
    if (hover) {
        g.setColour(c.contrasting(1.0f));
        g.setFont(juce::Font(10.0f, juce::Font::bold));
        g.drawSingleLineText(juce::String(index + 1), 3, 9);
    }
}

// ---- colour display ----

ColourDisplayComp::ColourDisplayComp(JColourSelector &o) : owner(o) {}

void ColourDisplayComp::paint(juce::Graphics &g)
{
    const juce::Colour c = owner.getCurrentColour();
    g.fillCheckerBoard(getLocalBounds().toFloat(), 10.0f, 10.0f, kCheckerGrey.overlaidWith(c),
                       juce::Colours::white.overlaidWith(c));
}

void ColourDisplayComp::mouseDrag(const juce::MouseEvent &e)
{
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Drag events keep coming while the mouse moves, so a running drag must not be started again.
    if (!container || container->isDragAndDropActive())
        return;
    const juce::Colour c = owner.getCurrentColour();
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics ig(image);
        ig.fillAll(c);
        ig.setColour(juce::Colours::black);
        ig.drawRect(0, 0, 16, 16, 1);
    }
    image.multiplyAllAlphas(0.9f);
    // This text is what the drag carries to its target; without it no drag begins.
    const char *description =
        jdrag_color_tostring(c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());
    if (!description)
        return;
    const juce::Point<int> offset = juce::Point<int>() - e.getPosition();
    container->startDragging(juce::String::fromUTF8(description), this, juce::ScaledImage(image), true, &offset);
}

// ---- selector ----

JColourSelector::JColourSelector(int f, int edgeGap_, int gapAroundColourSpace)
    : flags(f), edgeGap(edgeGap_), displayMode(s_swatches_displaymode)
{
    // The three components must be valid before the square and the strip are built, since these
    // keep references to them.
    colour.getHSB(h, s, v);
    if (flags & kShowSliders) {
        const char *names[4] = {"red", "green", "blue", "alpha"};
        // All four sliders are made even without alpha, and the fourth is just hidden, because
        // update and sliderValueChanged use them as a complete set.
        for (int i = 0; i < 4; ++i) {
            sliders[i] = std::make_unique<JColourComponentSlider>(juce::translate(names[i]), *this);
            addChildComponent(*sliders[i]);
            sliders[i]->setVisible(i < 3 || (flags & kShowAlpha));
            sliders[i]->addListener(this);
        }
    }
    if (flags & kShowColourSpace) {
        colourSpace = std::make_unique<JColourSpaceView>(*this, h, s, v, gapAroundColourSpace);
        hueStrip = std::make_unique<JHueSelectorComp>(*this, h, s, v, gapAroundColourSpace);
        addAndMakeVisible(*colourSpace);
        addAndMakeVisible(*hueStrip);
    }
    if (flags & kShowButtons) {
        const juce::String texts[6] = {"0-255",
                                       "0-1",
                                       "hex",
                                       juce::translate("store"),
                                       juce::translate("load"),
                                       juce::translate("save")};
        for (int i = 0; i < 6; ++i) {
            buttons[i] = std::make_unique<ColourTextButton>(texts[i], i + 1);
            // The three mode buttons and "store" keep a pressed state; "load" and "save" act once
            // per click. Numbers run from 1, so buttons 1 to 3 match the display modes.
            buttons[i]->setClickingTogglesState(i < 4);
            buttons[i]->addListener(this);
            addAndMakeVisible(*buttons[i]);
        }
        // The notification runs buttonClicked, which sets the mode and refreshes the slider texts
        // just as a real click does.
        if (ColourTextButton *b = getButton(displayMode))
            b->setToggleState(true, juce::sendNotification);
    }
    if (flags & kShowColourAtTop) {
        colourDisplay = std::make_unique<ColourDisplayComp>(*this);
        addAndMakeVisible(*colourDisplay);
    }
    update();
}

JColourSelector::~JColourSelector()
{
    // Children go before the members they point back to.
    swatchComponents.clear();
    for (auto &b : buttons)
        b.reset();
    for (auto &sl : sliders)
        sl.reset();
    colourDisplay.reset();
    hueStrip.reset();
    colourSpace.reset();
}

// The base class has no palette: reading gives black and storing does nothing. A subclass with
// swatches overrides both.
juce::Colour JColourSelector::getSwatchColour(int) const { return juce::Colours::black; }

void JColourSelector::setSwatchColour(int, juce::Colour) {}

// Takes the button's own number, 1 to 6, not an array index. Null for other numbers and when the
// buttons were not made.
ColourTextButton *JColourSelector::getButton(int number) const
{
    return number >= 1 && number <= 6 ? buttons[number - 1].get() : nullptr;
}

SwatchComponent *JColourSelector::getSwatchComponent(int i) const
{
    return i >= 0 && i < int(swatchComponents.size()) ? swatchComponents[size_t(i)].get() : nullptr;
}

int JColourSelector::getDefaultDisplayMode() { return s_swatches_displaymode; }

// Modes outside 1 to 3 are ignored and leave the default as it was.
void JColourSelector::setDefaultDisplayMode(int mode)
{
    if (mode >= 1 && mode <= 3)
        s_swatches_displaymode = mode;
}

void JColourSelector::update()
{
    if (sliders[0]) {
        // The notifications are asynchronous so that all four values are in place before
        // sliderValueChanged reads them. Sent at once, the first would combine the new red with
        // the old green and blue.
        sliders[0]->setValue(colour.getRed(), juce::sendNotificationAsync);
        sliders[1]->setValue(colour.getGreen(), juce::sendNotificationAsync);
        sliders[2]->setValue(colour.getBlue(), juce::sendNotificationAsync);
        sliders[3]->setValue(colour.getAlpha(), juce::sendNotificationAsync);
    }
    // The square and the strip are created together, so one test covers both.
    if (colourSpace) {
        colourSpace->updateIfNeeded();
        hueStrip->resized();
    }
    if (flags & kShowColourAtTop)
        repaint(0, edgeGap, getWidth(), topSpace - edgeGap);
    // Good for a single update: the flag is used up here, and the next change is announced again.
    if (noBroadcast)
        noBroadcast = false;
    else
        sendChangeMessage();
}

void JColourSelector::setCurrentColour(juce::Colour c, bool dontBroadcast)
{
    // Stops the echo: sliders set by update report back the colour already held, and the round
    // ends here. It returns before noBroadcast is set, so the flag cannot linger and silence a
    // later change.
    if (c == colour)
        return;
    // Without the alpha option the colour is kept opaque, whatever the caller passes.
    colour = (flags & kShowAlpha) ? c : c.withAlpha(juce::uint8(255));
    colour.getHSB(h, s, v);
    noBroadcast = dontBroadcast;
    update();
}

juce::Colour JColourSelector::getCurrentColour() const
{
    return (flags & kShowAlpha) ? colour : colour.withAlpha(juce::uint8(255));
}

void JColourSelector::setHue(float hue)
{
    hue = limit01(hue);
    if (hue == h)
        return;
    // The hue is stored directly and not read back from the colour. For a grey the colour itself
    // stays the same, yet update still repaints the square in the new hue.
    h = hue;
    colour = juce::Colour(h, s, v, colour.getFloatAlpha());
    update();
}

void JColourSelector::setSV(float saturation, float brightness)
{
    saturation = limit01(saturation);
    brightness = limit01(brightness);
    if (saturation == s && brightness == v)
        return;
    // Keeping h, s and v beside the colour preserves them where the colour cannot: dragging
    // brightness down to 0 gives black, but the hue survives for the way back up.
    s = saturation;
    v = brightness;
    colour = juce::Colour(h, s, v, colour.getFloatAlpha());
    update();
}

void JColourSelector::updateSlidersText()
{
    // The values have not changed, only the way they are written, so the texts must be rebuilt
    // explicitly.
    for (auto &sl : sliders)
        if (sl)
            sl->updateText();
}

void JColourSelector::sliderValueChanged(juce::Slider *)
{
    if (!sliders[0])
        return;
    // Reads all the sliders, whichever one moved, and limits each value before narrowing it to a
    // byte.
    auto at = [this](int i) { return juce::uint8(std::clamp(int(sliders[i]->getValue()), 0, 255)); };
    setCurrentColour(juce::Colour(at(0), at(1), at(2), at(3)), false);
}

void JColourSelector::buttonClicked(juce::Button *button)
{
    auto *b = dynamic_cast<ColourTextButton *>(button);
    if (!b)
        return;
    const int n = b->getNumber();
    switch (n) {
    case kButtonSave: saveFile(); break;
    case kButtonLoad: loadFile(); break;
    case kButtonStore:
        storing = b->getToggleState();
        // Leaving the storing state repaints, so that the frame on a hovered swatch disappears.
        if (!storing)
            repaint();
        break;
    default:
        // The mode buttons work as a radio group. A click on the active one has just switched it
        // off, so it is switched on again and the mode stays.
        if (!b->getToggleState()) {
            b->setToggleState(true, juce::dontSendNotification);
            break;
        }
        // The others are cleared silently. With a notification each would come back into this
        // method and switch itself on again.
        for (int i = kButton0to255; i <= kButtonHex; ++i)
            if (i != n)
                getButton(i)->setToggleState(false, juce::dontSendNotification);
        displayMode = n;
        s_swatches_displaymode = n;
        updateSlidersText();
        break;
    }
}

void JColourSelector::saveFile() { swatches_savedialog(); }

void JColourSelector::loadFile()
{
    // A nonzero result means nothing was loaded, and the selector stays as it is.
    if (swatches_loaddialog() != 0)
        return;
    update();
    repaint();
}

void JColourSelector::swatchClicked(SwatchComponent &swatch)
{
    if (storing) {
        // Releasing the button notifies buttonClicked, which ends the storing state, so each press
        // of "store" serves one swatch.
        if (ColourTextButton *store = getButton(kButtonStore))
            store->setToggleState(false, juce::sendNotification);
        storing = false;
        setSwatchColour(swatch.getIndex(), getCurrentColour());
        swatch.repaint();
    } else {
        // Recalling a swatch counts as an ordinary change and is announced to the listeners.
        setCurrentColour(getSwatchColour(swatch.getIndex()), false);
    }
}

void JColourSelector::mouseDown(const juce::MouseEvent &)
{
    mouseDownX = getX();
    mouseDownY = getY();
}

void JColourSelector::mouseDrag(const juce::MouseEvent &e)
{
    if (boxMode)
        return;
    // Screen distances: the component moves under the mouse while dragged.
    const auto d = e.getScreenPosition() - e.getMouseDownScreenPosition();
    // Starting at (100, 50), a mouse move of (12, -5) puts the component at (112, 45). Working
    // from the position at mouse down keeps rounding or skipped events from adding up.
    setTopLeftPosition(mouseDownX + d.x, mouseDownY + d.y);
}

void JColourSelector::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour::greyLevel(0.9f));
    if (flags & kShowSliders) {
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font("Arial", 11.0f, juce::Font::plain));
        for (auto &sl : sliders) {
            // Leaves out the label of the alpha slider when that slider is hidden.
            if (!sl || !sl->isVisible())
                continue;
            g.drawText(sl->getName() + ":", 0, sl->getY(), sl->getX() - 8, sl->getHeight(),
                       juce::Justification::centredRight, true);
        }
    }
    if (!boxMode) {
        g.setColour(juce::Colours::black);
        g.drawRect(getLocalBounds(), 1);
    }
}

bool JColourSelector::keyPressed(const juce::KeyPress &key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey) {
        inputAttemptWhenModal();
        return true;
    }
    return false;
}

void JColourSelector::focusLost(FocusChangeType)
{
    // The argument true counts focus in a child, so moving into a slider's text field does not end
    // the modal run.
    if (!hasKeyboardFocus(true))
        inputAttemptWhenModal();
}

// Leaves a modal run with 0 (a click outside, Return, or the focus gone).
// The GUI library has no switch to ignore the exit event; exitModalState
// alone ends the run.
void JColourSelector::inputAttemptWhenModal()
{
    // The argument false makes this hold even when another modal component is in front.
    if (isCurrentlyModal(false))
        exitModalState(0);
}

void JColourSelector::resized()
{
    const int W = getWidth(), H = getHeight(), e = edgeGap;
    const int n = getNumSwatches();
    // Eight swatches to a row, rounded up: 32 need 4 rows, 33 need 5.
    const int swatchRows = n > 0 ? (n + 7) / 8 : 0;
    const int k = (flags & kShowAlpha) ? 4 : 3;
    // Height for the sliders: 22 per row plus a gap, but no more than 30 percent. With 4 sliders,
    // a gap of 4 and height 420 that is min(126, 92) = 92.
    const int L = (flags & kShowSliders) ? std::min(proportionOfHeight(0.3f), 22 * k + e) : 0;
    topSpace = (flags & kShowColourAtTop) ? std::min(proportionOfHeight(0.2f), 2 * e + 30) : e;
    const int T = topSpace;
    // The button row (20) and the swatch rows (22 each) keep their heights
    // while the colour space keeps a fair share of the height; a shorter
    // selector shrinks them, so that every row stays inside it.
    int buttonHeight = (flags & kShowButtons) ? 20 : 0;
    int swatchPitch = 22;
    const int rowsHeight = buttonHeight + swatchRows * 22;
    const int fixedHeight = T + L + e + ((flags & kShowButtons) ? e : 0) + (n > 0 ? 2 * e : 0);
    const int room = H - fixedHeight - ((flags & kShowColourSpace) ? proportionOfHeight(0.15f) : 0);
    // Example with all parts, a gap of 4, 32 swatches and height 240: the rows want 108, the fixed
    // parts take 126 and the colour space keeps 36, so room is 78. The factor 0.72 gives buttons
    // of 14 and a swatch pitch of 15. With no room at all both become 0.
    if (rowsHeight > 0 && room < rowsHeight) {
        const double f = std::max(0, room) / double(rowsHeight);
        buttonHeight = int(buttonHeight * f);
        swatchPitch = int(22 * f);
    }
    const int S = n > 0 ? swatchRows * swatchPitch + 2 * e : 0;
    const int B = (flags & kShowButtons) ? e + buttonHeight : 0;

    int y = T;
    if (colourSpace) {
        // The strip takes 15 percent of the width less the gap, at most 50 less the gap. At width
        // 300 and gap 4, the square is 247 wide and the strip 41.
        const int hw = proportionOfWidth(0.15f);
        const int spaceHeight = H - (S + L + B) - T - e;
        colourSpace->setBounds(e, T, W - e - (hw < 50 ? hw + 4 : 54), spaceHeight);
        const int hx = colourSpace->getRight() + 4;
        hueStrip->setBounds(hx, T, W - e - hx, spaceHeight);
        y = H - (S + L + B) - e;
    }

    // In a very low selector the rows stop shrinking at a pitch of 4 with sliders 2 high, so they
    // remain visible.
    const int p = L / k;
    const int pitch = p < 5 ? 4 : p;
    const int sliderHeight = p < 5 ? 2 : p - 2;
    if (flags & kShowSliders) {
        for (int j = 0; j < k; ++j)
            sliders[j]->setBounds(proportionOfWidth(0.2f), y + j * pitch, proportionOfWidth(0.72f), sliderHeight);
        y += k * pitch;
    }

    if (flags & kShowButtons) {
        const int by = y + e;
        // The mode buttons are placed from the left edge and the other three from the right, so
        // extra width goes between the groups.
        buttons[0]->setBounds(2 * e, by, 47, buttonHeight);
        buttons[1]->setBounds(2 * e + 50, by, 37, buttonHeight);
        buttons[2]->setBounds(2 * e + 90, by, 37, buttonHeight);
        buttons[3]->setBounds(W - 2 * e - 150, by, 47, buttonHeight);
        buttons[4]->setBounds(W - 2 * e - 100, by, 47, buttonHeight);
        buttons[5]->setBounds(W - 2 * e - 50, by, 47, buttonHeight);
        y += 2 * e + buttonHeight;
    }

    if (colourDisplay)
        colourDisplay->setBounds(2 * e, 2 * e, W - 4 * e, T - 4 * e);

    if (n > 0) {
        // The swatches are made here because their number comes from a virtual call that the base
        // constructor could not use. They are rebuilt only when the number changes; otherwise they
        // are just moved.
        if (int(swatchComponents.size()) != n) {
            swatchComponents.clear();
            for (int i = 0; i < n; ++i) {
                swatchComponents.push_back(std::make_unique<SwatchComponent>(*this, i));
                addAndMakeVisible(*swatchComponents.back());
            }
        }
        // At width 300 a column is 35 wide and a swatch 31, with 2 pixels free on each side. Index
        // 9 falls in column 1 of row 1, at x 45.
        const int c = (W - 16) / 8;
        for (int i = 0; i < n; ++i)
            swatchComponents[size_t(i)]->setBounds(8 + (i % 8) * c + 2, y + e + (i / 8) * swatchPitch + 2, c - 4,
                                                   std::max(0, swatchPitch - 4));
    }
}

// ---- with the shared palette ----

ColourSelectorWithSwatches::ColourSelectorWithSwatches(int f, int edgeGap_, int gapAroundColourSpace)
    : JColourSelector(f, edgeGap_, gapAroundColourSpace)
{
    // Holds because paint fills the whole area with a solid grey first.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
    setMouseClickGrabsKeyboardFocus(true);
    setName("Colour");
    // Setting the size runs resized, which creates the swatches. By now this class's
    // getNumSwatches is in effect.
    setSize(300, 420);
}

int ColourSelectorWithSwatches::getNumSwatches() const { return int(swatches_count()); }

juce::Colour ColourSelectorWithSwatches::getSwatchColour(int index) const
{
    // Preset to opaque black, which is the result if the palette writes nothing for the index.
    t_jrgba c{0, 0, 0, 1};
    swatches_getcolor(index, &c);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

void ColourSelectorWithSwatches::setSwatchColour(int index, juce::Colour colour)
{
    const t_jrgba c{colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha()};
    // Writes to the shared palette, not to this selector; the caller repaints the swatch.
    swatches_setcolor(index, &c);
}

} // namespace kiv
