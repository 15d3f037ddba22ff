// The application's look-and-feel for the GUI library's widgets, and the
// painters the application's own components share with it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/BoundedDropShadowEffect.h"

namespace kiv {

class KivLookAndFeel : public juce::LookAndFeel_V1 {
public:
    KivLookAndFeel();

    // ---- overrides ----
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font &font) override;
    void drawButtonBackground(juce::Graphics &, juce::Button &, const juce::Colour &, bool isMouseOver,
                              bool isButtonDown) override;
    void drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int, int, int, bool, bool, bool) override {}
    void drawScrollbar(juce::Graphics &, juce::ScrollBar &, int x, int y, int width, int height, bool isVertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    int getScrollbarButtonSize(juce::ScrollBar &) override { return 0; }
    // The classic look's shadow under scroll bars and sliders, safe however
    // small a window makes them.
    juce::ImageEffectFilter *getScrollbarEffect() override { return &barShadow; }
    juce::ImageEffectFilter *getSliderEffect(juce::Slider &) override { return &barShadow; }
    void drawPopupMenuBackground(juce::Graphics &, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics &, const juce::Rectangle<int> &area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String &text,
                           const juce::String &shortcutKeyText, const juce::Drawable *icon,
                           const juce::Colour *textColour) override;
    // Tells popupItemDrawn of each item drawn, then draws it.
    void drawPopupMenuItemWithOptions(juce::Graphics &, const juce::Rectangle<int> &area, bool isHighlighted,
                                      const juce::PopupMenu::Item &, const juce::PopupMenu::Options &) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standardMenuItemHeight,
                                   int &idealWidth, int &idealHeight) override;
    int getMenuWindowFlags() override;
    juce::Label *createSliderTextBox(juce::Slider &) override;
    juce::Rectangle<int> getTooltipBounds(const juce::String &text, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics &, const juce::String &text, int width, int height) override;
    void drawResizableWindowBorder(juce::Graphics &, int w, int h, const juce::BorderSize<int> &,
                                   juce::ResizableWindow &) override;
    void createTabButtonShape(juce::TabBarButton &, juce::Path &, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton &, juce::Graphics &, const juce::Path &, bool isMouseOver,
                            bool isMouseDown) override;
    void drawTabButtonText(juce::TabBarButton &, juce::Graphics &, bool isMouseOver, bool isMouseDown) override;
    int getTabButtonOverlap(int) override { return 4; }
    int getTabButtonSpaceAroundImage() override { return 4; }
    int getTabButtonBestWidth(juce::TabBarButton &, int tabDepth) override;
    void drawTabButton(juce::TabBarButton &, juce::Graphics &, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int w, int h) override;
    juce::Button *createTabBarExtrasButton() override;
    void drawTableHeaderBackground(juce::Graphics &, juce::TableHeaderComponent &) override;
    void drawTableHeaderColumn(juce::Graphics &, juce::TableHeaderComponent &, const juce::String &name, int columnId,
                               int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;
    void paintToolbarBackground(juce::Graphics &, int width, int height, juce::Toolbar &) override;
    void paintToolbarButtonBackground(juce::Graphics &, int width, int height, bool isMouseOver, bool isMouseDown,
                                      juce::ToolbarItemComponent &) override;

    // A scroll bar whose properties hold this (true) is drawn in the classic
    // track-and-thumb style even when overlay scroll bars are in force.
    static constexpr const char *plainScrollBarProperty = "kivPlainStyle";

    // ---- not virtual in the GUI library: the project's own ----
    // True for thin overlay scroll bars (preference "setscrollbarmode").
    bool getViewportMouseoverScrollMode();
    void drawViewportCorner(juce::Graphics &, int x, int y, int width, int height);

    // ---- painters ----
    void paintBarBackground(juce::Graphics &, int width, int height, bool vertical, bool active);
    void paintStatusBarBackground(juce::Graphics &, int width, int height, bool vertical, bool active);
    void setDrawPopupMenuBackgroundIsInToolbar(bool flag) { drawPopupMenuBackgroundIsInToolbar = flag; }
    static void createRoundedPath(juce::Path &, float x, float y, float width, float height, float cornerSize,
                                  bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);
    juce::TextLayout kivLookAndFeelLayoutTooltipText(const juce::String &text);

    void fillHeaderBackground(juce::Graphics &, int width, int height, bool selected, bool bottomLine);
    void drawDisclosureTriangle(juce::Graphics &, juce::Colour colour, int height, bool isOpen);
    void paintSectionHeader(juce::Graphics &, int width, int height, bool selected, const juce::String &title,
                            bool showTriangle, bool isOpen, const juce::Font &font, const juce::String &rightText,
                            bool bottomLine);
    void paintRowItem(juce::Graphics &, int width, int height, bool selected, bool oddRow, const juce::Font &font,
                      const juce::Image &image, const juce::String &name, const juce::String &description);

    // Told of every popup menu item drawn and whether it is highlighted:
    // the popup menus report the highlighted item from here.
    static inline void (*popupItemDrawn)(const juce::PopupMenu::Item &, bool isHighlighted) = nullptr;

    double menuItemHeightFactor = 1.5;
    int menuItemMargin = 0;
    bool drawPopupMenuBackgroundIsInToolbar = false;

protected:
    // The "setscrollbarmode" preference: 0 overlay, 1 classic, 2 the platform's choice.
    virtual long scrollbarModePreference();
    // The "system_fontname" preference.
    virtual juce::String systemFontName();

private:
    BoundedDropShadowEffect barShadow{juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 2, {})};
};

// The instance installed as the default look-and-feel (made on first use).
KivLookAndFeel &kivLookAndFeel();
// Makes the instance and installs it as the GUI library's default.
void installKivLookAndFeel();
// True when the window holding the component is the active one.
bool isInActiveWindow(const juce::Component &c);

} // namespace kiv
