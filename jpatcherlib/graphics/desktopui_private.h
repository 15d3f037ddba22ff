// The component behind t_jdesktopui and its owner-driven timers, shared with
// the overlays built on it and with tests.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jdesktopui.h"

class DesktopUIComponent;

// A timer of a floating window that calls its owner's method `message` with
// (window, timer, arg). Owners destroy their timers before their window.
class DesktopUITimer : public juce::Timer {
public:
    DesktopUITimer(DesktopUIComponent *window, t_symbol *message, void *arg)
        : window(window), message(message), arg(arg)
    {
    }
    ~DesktopUITimer() override { stopTimer(); }
    void timerCallback() override;

    DesktopUIComponent *window;
    t_symbol *message;
    void *arg;
};

class DesktopUIComponent : public juce::Component, public juce::Timer {
public:
    DesktopUIComponent(t_object *owner, int flags, juce::Rectangle<int> bounds);
    ~DesktopUIComponent() override;

    void mouseMove(const juce::MouseEvent &) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void mouseDoubleClick(const juce::MouseEvent &) override;
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &) override;
    // The fade, every 33 ms while one runs.
    void timerCallback() override;

    void startFadeIn();
    void startFadeOut();

    t_object *owner;
    int flags;
    int fade_in_time = 0;
    int fade_out_time = 0;
    t_jgraphics *context = nullptr;
    float opacity = 1.0f;
    float fading_in = 0.0f;
    int fade_end = 0;
    std::vector<DesktopUITimer *> timers;

protected:
    // The millisecond counter fades run on; tests drive it.
    virtual int now() const { return (int)juce::Time::getMillisecondCounter(); }

private:
    void sendMouseMessage(t_symbol *s, const juce::MouseEvent &);
};

inline DesktopUIComponent *desktopui_component(t_jdesktopui *d) { return reinterpret_cast<DesktopUIComponent *>(d); }
inline t_jdesktopui *desktopui_handle(DesktopUIComponent *c) { return reinterpret_cast<t_jdesktopui *>(c); }

// Not handed to external objects.
float jdesktopui_getopacity(t_jdesktopui *d);
DesktopUITimer *jdesktopui_createtimer(t_jdesktopui *d, t_symbol *message, void *arg);
void jdesktopui_starttimer(DesktopUITimer *timer, int interval_ms);
void jdesktopui_stoptimer(DesktopUITimer *timer, int destroy);
void jdesktopui_destroytimer(DesktopUITimer *timer);
