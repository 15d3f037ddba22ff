// Platform glue for the colour panel: one floating window holding the
// program's colour selector with the shared swatch palette. The colour panel
// object is its receiver; colours the program sets are not echoed back to it.
#include <juce_gui_extra/juce_gui_extra.h>

#include "core/app/kivapplication_juce.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/windows/ColourSelector.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "kiv/cocoa_utils.h"
#include "kiv/colorpanel.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "system/cocoa_utils_colour_private.h"

namespace {

// The panel's target: the receiver of its changes. Made by the first
// cocoa_utils_colorpanel_init; the colour functions do nothing before.
struct ColorPanelTarget {
    t_object *receiver = nullptr;
};

ColorPanelTarget *s_target = nullptr;
// Set while the program sets the panel's colour or a picked colour is being
// delivered: neither may start another delivery.
int s_withinChange = 0;

struct WithinChange {
    WithinChange() { s_withinChange++; }
    ~WithinChange() { s_withinChange--; }
};

juce::Colour toColour(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

void colorPanelColorChanged(juce::Colour colour)
{
    if (s_withinChange > 0 || !s_target || !s_target->receiver)
        return;
    double rgba[4] = {colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha()};
    WithinChange within;
    object_method(s_target->receiver, gensym("colorchanged"), rgba);
}

void windowWillClose()
{
    if (s_target && s_target->receiver)
        object_method(s_target->receiver, gensym("panelclosing"));
}

// The picker: the program's own selector over the shared swatches (a click
// on a swatch chooses its colour; "store" puts the colour into the next one
// clicked). Held by the window: neither framed nor moved by a drag.
constexpr int kPanelFlags = kiv::JColourSelector::kShowColourAtTop | kiv::JColourSelector::kShowSliders |
                            kiv::JColourSelector::kShowColourSpace | kiv::JColourSelector::kShowButtons;

class PanelColourSelector : public kiv::ColourSelectorWithSwatches {
public:
    explicit PanelColourSelector(bool alpha)
        : kiv::ColourSelectorWithSwatches(kPanelFlags | (alpha ? kShowAlpha : 0), 4, 7)
    {
        setName("Colour");
        setBoxMode(true);
    }
};

class ColourPanelWindow : public juce::DocumentWindow,
                          public juce::ChangeListener,
                          public juce::DeletedAtShutdown {
public:
    ColourPanelWindow()
        : juce::DocumentWindow("Colors", juce::Colour::greyLevel(0.9f), juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar(true);
        setAlwaysOnTop(true);
        setResizable(false, false);
        makeSelector(true);
        centreWithSize(getWidth(), getHeight());
        // On the desktop only now, at its size and place: each step above
        // would otherwise remake the native window, and a window manager
        // could map the first one's 128 x 128 at the top left.
        addToDesktop();
    }
    ~ColourPanelWindow() override
    {
        if (s_window == this)
            s_window = nullptr;
    }

    void showColour(juce::Colour colour, bool alpha)
    {
        if (alpha != hasAlpha)
            makeSelector(alpha);
        {
            WithinChange within;
            selector->setCurrentColour(colour, true);
        }
        setVisible(true);
        toFront(true);
    }
    void setColour(juce::Colour colour)
    {
        WithinChange within;
        selector->setCurrentColour(colour, true);
    }

    void closeButtonPressed() override
    {
        setVisible(false);
        windowWillClose();
        kiv::noteWindowClosed();
    }
    // The keys its picker leaves: the window keys, as in every window.
    bool keyPressed(const juce::KeyPress &key) override
    {
        return kiv::jm::panelKeyPressed(key, [this] { closeButtonPressed(); }) || juce::DocumentWindow::keyPressed(key);
    }
    void changeListenerCallback(juce::ChangeBroadcaster *) override
    {
        colorPanelColorChanged(selector->getCurrentColour());
    }

    kiv::JColourSelector *getSelector() const { return selector; }

    static ColourPanelWindow *s_window;

private:
    void makeSelector(bool alpha)
    {
        const juce::Colour keep = selector ? selector->getCurrentColour() : juce::Colours::white;
        auto *made = new PanelColourSelector(alpha);
        made->setSize(300, 420);
        made->setCurrentColour(keep, true);
        made->addChangeListener(this);
        setContentOwned(made, true);
        selector = made;
        hasAlpha = alpha;
    }

    PanelColourSelector *selector = nullptr;
    bool hasAlpha = false;
};

ColourPanelWindow *ColourPanelWindow::s_window = nullptr;

bool canShowPanel()
{
    return !kivapp_headless() && kiv_gui_has_display() && juce::MessageManager::getInstance()->isThisTheMessageThread();
}

} // namespace

namespace kiv::colourglue {

juce::DocumentWindow *panelWindow() { return ColourPanelWindow::s_window; }

kiv::JColourSelector *panelSelector()
{
    return ColourPanelWindow::s_window ? ColourPanelWindow::s_window->getSelector() : nullptr;
}

t_object *panelReceiver() { return s_target ? s_target->receiver : nullptr; }

} // namespace kiv::colourglue

extern "C" {

void cocoa_utils_colorpanel_init(t_object *receiver)
{
    if (!s_target)
        s_target = new ColorPanelTarget();
    s_target->receiver = receiver;
}

void cocoa_utils_colorpanel_show(const t_jrgba *color, long showsalpha)
{
    if (!s_target || !color || !canShowPanel())
        return;
    if (!ColourPanelWindow::s_window)
        ColourPanelWindow::s_window = new ColourPanelWindow();
    ColourPanelWindow::s_window->showColour(toColour(*color), showsalpha != 0);
}

void cocoa_utils_colorpanel_setcolor(const t_jrgba *color)
{
    if (!s_target || !color || s_withinChange > 0 || !ColourPanelWindow::s_window)
        return;
    ColourPanelWindow::s_window->setColour(toColour(*color));
}

} // extern "C"
