// The colour picking component: a saturation/brightness square beside a hue
// strip, red/green/blue/alpha sliders in one of three number formats, a row of
// format and palette buttons, a display of the colour that can be dragged
// away, and a grid of swatches. ColourSelectorWithSwatches shows the shared
// swatch palette; the colour panel's window and the "colorselector" box hold it.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class JColourSelector;

// A red, green, blue or alpha slider whose text follows the selector's mode.
class JColourComponentSlider : public juce::Slider {
public:
    JColourComponentSlider(const juce::String &name, JColourSelector &owner);
    double getValueFromText(const juce::String &text) override;
    juce::String getTextFromValue(double value) override;

private:
    JColourSelector &owner;
};

// One of the six buttons; numbers 1 to 3 are the formats "0-255", "0-1" and
// "hex", 4 "store", 5 "load", 6 "save".
class ColourTextButton : public juce::TextButton {
public:
    ColourTextButton(const juce::String &text, int number);
    int getNumber() const { return number; }
    juce::Font getFont() const { return font; }

private:
    int number;
    juce::Font font;
};

class JColourSpaceMarker : public juce::Component {
public:
    void paint(juce::Graphics &g) override;
};

class JHueSelectorMarker : public juce::Component {
public:
    void paint(juce::Graphics &g) override;
};

// Saturation left to right, brightness bottom to top, at the selector's hue.
class JColourSpaceView : public juce::Component {
public:
    JColourSpaceView(JColourSelector &owner, float &h, float &s, float &v, int edge);
    void mouseDown(const juce::MouseEvent &e) override { mouseDrag(e); }
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    // Repaints when the hue moved since the last paint; places the marker.
    void updateIfNeeded();
    JColourSpaceMarker &getMarker() { return marker; }

private:
    JColourSelector &owner;
    float &h, &s, &v;
    float lastHue = -1.0f;
    JColourSpaceMarker marker;
    int edge;
};

// Hue top to bottom.
class JHueSelectorComp : public juce::Component {
public:
    JHueSelectorComp(JColourSelector &owner, float &h, float &s, float &v, int edge);
    void mouseDown(const juce::MouseEvent &e) override { mouseDrag(e); }
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    JHueSelectorMarker &getMarker() { return marker; }

private:
    JColourSelector &owner;
    float &h;
    JHueSelectorMarker marker;
    int edge;
};

class SwatchComponent : public juce::Component {
public:
    SwatchComponent(JColourSelector &owner, int index);
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g) override;
    int getIndex() const { return index; }
    bool isHovered() const { return hover; }

private:
    JColourSelector &owner;
    int index;
    bool hover = false;
};

// The current colour over a checkerboard; dragging it carries the colour away.
class ColourDisplayComp : public juce::Component {
public:
    explicit ColourDisplayComp(JColourSelector &owner);
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    JColourSelector &owner;
};

class JColourSelector : public juce::Component,
                        public juce::ChangeBroadcaster,
                        public juce::Slider::Listener,
                        public juce::Button::Listener {
public:
    enum Flags {
        kShowAlpha = 1,
        kShowColourAtTop = 2,
        kShowSliders = 4,
        kShowColourSpace = 8,
        kShowButtons = 16,
    };
    enum Buttons { kButton0to255 = 1, kButton0to1, kButtonHex, kButtonStore, kButtonLoad, kButtonSave };

    JColourSelector(int flags, int edgeGap, int gapAroundColourSpace);
    ~JColourSelector() override;

    virtual int getNumSwatches() const { return 0; }
    virtual juce::Colour getSwatchColour(int index) const;
    virtual void setSwatchColour(int index, juce::Colour colour);

    void buttonStateChanged(juce::Button *) override {}
    void buttonClicked(juce::Button *b) override;
    void sliderValueChanged(juce::Slider *s) override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;
    void inputAttemptWhenModal() override;

    void update();
    void setCurrentColour(juce::Colour colour, bool noBroadcast);
    juce::Colour getCurrentColour() const;
    void setHue(float hue);
    void setSV(float saturation, float brightness);
    void updateSlidersText();
    void saveFile();
    void loadFile();

    int getFlags() const { return flags; }
    int getEdgeGap() const { return edgeGap; }
    int getTopSpace() const { return topSpace; }
    int getDisplayMode() const { return displayMode; }
    bool isStoring() const { return storing; }
    bool isBoxMode() const { return boxMode; }
    void setBoxMode(bool on) { boxMode = on; }
    float getHue() const { return h; }
    float getSaturation() const { return s; }
    float getBrightness() const { return v; }

    // Children, null when the flags leave them out. Sliders 0 to 3 are red,
    // green, blue, alpha; buttons are numbered as Buttons.
    JColourComponentSlider *getSlider(int i) const { return i >= 0 && i < 4 ? sliders[i].get() : nullptr; }
    ColourTextButton *getButton(int number) const;
    JColourSpaceView *getColourSpace() const { return colourSpace.get(); }
    JHueSelectorComp *getHueStrip() const { return hueStrip.get(); }
    ColourDisplayComp *getColourDisplay() const { return colourDisplay.get(); }
    int getNumSwatchComponents() const { return int(swatchComponents.size()); }
    SwatchComponent *getSwatchComponent(int i) const;

    // The format every new selector starts in (1 "0-255", 2 "0-1", 3 "hex"):
    // the last one chosen in any selector.
    static int getDefaultDisplayMode();
    static void setDefaultDisplayMode(int mode);

private:
    friend class SwatchComponent;
    void swatchClicked(SwatchComponent &swatch);

    float h = 0, s = 0, v = 1;
    juce::Colour colour{juce::Colours::white};
    std::unique_ptr<JColourComponentSlider> sliders[4];
    std::unique_ptr<ColourTextButton> buttons[6];
    std::unique_ptr<JColourSpaceView> colourSpace;
    std::unique_ptr<JHueSelectorComp> hueStrip;
    std::unique_ptr<ColourDisplayComp> colourDisplay;
    std::vector<std::unique_ptr<SwatchComponent>> swatchComponents;
    int flags;
    int topSpace = 0;
    int edgeGap;
    int mouseDownX = 0, mouseDownY = 0;
    int displayMode;
    bool storing = false;
    bool boxMode = false;
    bool noBroadcast = false;
};

// The selector over the shared 56-entry swatch palette.
class ColourSelectorWithSwatches : public JColourSelector {
public:
    ColourSelectorWithSwatches(int flags, int edgeGap, int gapAroundColourSpace);
    int getNumSwatches() const override;
    juce::Colour getSwatchColour(int index) const override;
    void setSwatchColour(int index, juce::Colour colour) override;
};

} // namespace kiv
