// Floating desktop windows: an owner object paints them and takes their mouse
// events; they fade in and out on a 33 ms timer.
#include <algorithm>

#include "jpatcherlib/graphics/desktopui_private.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "kiv/jgraphics.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

// Turns JUCE component callbacks into calls of methods looked up by name on an owner object, and
// offers functions that create, place, show and destroy the component through an opaque handle.
// Painting, hit tests, mouse and timer events all go through ownerMethod, so a method that is not
// found is skipped or replaced by a default. jdesktopui_setvisible chooses between a fade and an
// immediate change. A fade stores its end time, and each tick derives the opacity from the time
// left for paint to apply. Windows list their owner's timers so that either side can be unlinked
// when the other goes.
constexpr int kFadeInterval = 33;

using PaintFn = void (*)(t_object *, t_jdesktopui *);
using HitTestFn = int (*)(t_object *, t_jdesktopui *, long, long);
using MouseFn = void (*)(t_object *, t_jdesktopui *, t_pt, long);
using WheelFn = void (*)(t_object *, t_jdesktopui *, t_pt, long, double, double);
using TimerFn = void (*)(t_object *, t_jdesktopui *, DesktopUITimer *, void *);

// Gives null without a lookup when the owner or the symbol is null, and callers test the result
// before calling it. F has to match the real signature of the owner's method: the casts only
// relabel the pointer, and nothing checks the arguments.
template <typename F> F ownerMethod(t_object *owner, t_symbol *s)
{
    if (!owner || !s)
        return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(object_getmethod(owner, s)));
}

// Position and size are rounded separately, so the right and bottom edges come from the rounded
// numbers and not from rounding x + width or y + height.
juce::Rectangle<int> roundedRect(const t_rect &r)
{
    return {(int)jgraphics_round(r.x), (int)jgraphics_round(r.y), (int)jgraphics_round(r.width),
            (int)jgraphics_round(r.height)};
}

} // namespace

// ---------------------------------------------------------------- DesktopUITimer

void DesktopUITimer::timerCallback()
{
    // A window that went first leaves its timers without one: they stay quiet.
    if (!window) {
        stopTimer();
        return;
    }
    // The call comes last, so no member is read after the owner's method returns, even if that
    // method destroyed this timer.
    if (auto fn = ownerMethod<TimerFn>(window->owner, message))
        fn(window->owner, desktopui_handle(window), this, arg);
}

// ---------------------------------------------------------------- DesktopUIComponent

DesktopUIComponent::DesktopUIComponent(t_object *owner, int flags, juce::Rectangle<int> bounds)
    : owner(owner), flags(flags)
{
    setOpaque(false);
    setBounds(bounds);
    // Without a display the component stays off the desktop but keeps its bounds, visibility and
    // opacity, so the rest of the interface still works on it. It starts hidden either way, as
    // JUCE components do, until jdesktopui_setvisible shows it.
    if (!kivapp_headless() && kiv_gui_has_display())
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
}

DesktopUIComponent::~DesktopUIComponent()
{
    stopTimer();
    // Timers belong to the owner, which should have destroyed them; any left
    // must not call back through a window that is gone.
    for (auto *t : timers) {
        t->stopTimer();
        // The timers are not deleted here, because the owner may still hold the pointers. With
        // window null, jdesktopui_destroytimer skips the list and just frees the timer.
        t->window = nullptr;
    }
}

void DesktopUIComponent::paint(juce::Graphics &g)
{
    // The context lives only for this call. The owner's paint method fetches it with
    // jdesktopui_get_jgraphics, which gives null at other times.
    context = jgraphics_create_internal(g, juce::AffineTransform(), getWidth(), getHeight());
    if (auto fn = ownerMethod<PaintFn>(owner, gensym("paint"))) {
        g.setOpacity(opacity);
        // The owner sets its own colours, which would drop the opacity just
        // set: a layer applies it to everything it draws.
        const bool layer = opacity < 1.0f;
        if (layer)
            g.beginTransparencyLayer(std::max(opacity, 0.0f));
        fn(owner, desktopui_handle(this));
        if (layer)
            g.endTransparencyLayer();
    }
    jgraphics_destroy(context);
    context = nullptr;
}

// A zero from the owner makes the point count as outside the window even within its bounds.
// Without such a method the component's usual answer stands.
bool DesktopUIComponent::hitTest(int x, int y)
{
    if (auto fn = ownerMethod<HitTestFn>(owner, gensym("hittest")))
        return fn(owner, desktopui_handle(this), x, y) != 0;
    return juce::Component::hitTest(x, y);
}

void DesktopUIComponent::sendMouseMessage(t_symbol *s, const juce::MouseEvent &e)
{
    if (auto fn = ownerMethod<MouseFn>(owner, s))
        fn(owner, desktopui_handle(this), t_pt{(double)e.position.x, (double)e.position.y},
           kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
}

void DesktopUIComponent::mouseMove(const juce::MouseEvent &e) { sendMouseMessage(gensym("mousemove"), e); }
void DesktopUIComponent::mouseEnter(const juce::MouseEvent &e) { sendMouseMessage(gensym("mouseenter"), e); }
void DesktopUIComponent::mouseExit(const juce::MouseEvent &e) { sendMouseMessage(gensym("mouseleave"), e); }
void DesktopUIComponent::mouseDown(const juce::MouseEvent &e) { sendMouseMessage(gensym("mousedown"), e); }
void DesktopUIComponent::mouseDrag(const juce::MouseEvent &e) { sendMouseMessage(gensym("mousedrag"), e); }
void DesktopUIComponent::mouseUp(const juce::MouseEvent &e) { sendMouseMessage(gensym("mouseup"), e); }
void DesktopUIComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    sendMouseMessage(gensym("mousedoubleclick"), e);
}

void DesktopUIComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    if (auto fn = ownerMethod<WheelFn>(owner, gensym("mousewheel")))
        fn(owner, desktopui_handle(this), t_pt{(double)e.position.x, (double)e.position.y},
           kiv_modifiers_from_juce_modifier_keys(e.mods, 0), (double)wheel.deltaX, (double)wheel.deltaY);
}

void DesktopUIComponent::startFadeIn()
{
    fading_in = 1.0f;
    float share = 1.0f;
    if (isVisible()) {
        if (opacity == 1.0f) {
            // Fully shown: a fade-out that has not moved yet is called off.
            stopTimer();
            return;
        }
        if (opacity > 0.0f && opacity < 1.0f) {
            // Only the missing part is faded. At opacity 0.25 with a fade_in_time of 400, share is
            // 0.75 and the end lies 300 ms ahead; a tick then computes 1 - 300/400 = 0.25, so the
            // fade goes on without a jump.
            share = 1.0f - opacity;
            repaint();
        }
    } else {
        // Set before the window is shown, or its first paint would use the opacity left from
        // earlier.
        opacity = 0.0f;
        setVisible(true);
    }
    fade_end = now() + (int)((float)fade_in_time * share);
    startTimer(kFadeInterval);
}

void DesktopUIComponent::startFadeOut()
{
    fading_in = 0.0f;
    fade_end = now() + fade_out_time;
    startTimer(kFadeInterval);
    repaint();
}

// Works from the time left and does not count ticks, so late ticks do not lengthen a fade. With a
// fade_out_time of 300 and 75 ms left the opacity is 0.25. Past the end the time left is held at
// 0, which gives exactly 0 for a fade-out and 1 for a fade-in.
void DesktopUIComponent::timerCallback()
{
    // Differences of the wrapping millisecond counter.
    const int left = (int)((unsigned)fade_end - (unsigned)now());
    const float remaining = (float)std::max(left, 0);
    const int span = fading_in != 0.0f ? fade_in_time : fade_out_time;
    const float share = span > 0 ? remaining / (float)span : 0.0f;
    opacity = juce::jlimit(0.0f, 1.0f, fading_in != 0.0f ? 1.0f - share : share);
    if (opacity <= 0.0f) {
        // The window is hidden with opacity still at 0, so whatever shows it next has to set the
        // opacity itself.
        setVisible(false);
        stopTimer();
    } else if (fading_in != 0.0f && opacity >= 1.0f) {
        repaint();
        stopTimer();
    } else {
        repaint();
    }
}

// ---------------------------------------------------------------- C interface

extern "C" {

// The caller owns the window and frees it with jdesktopui_destroy. The owner is kept as a plain
// pointer and has to outlive it.
t_jdesktopui *jdesktopui_new(t_object *owner, t_jdesktopui_flags flags, t_rect rect)
{
    return desktopui_handle(new DesktopUIComponent(owner, (int)flags, roundedRect(rect)));
}

void jdesktopui_destroy(t_jdesktopui *d) { delete desktopui_component(d); }

void jdesktopui_setvisible(t_jdesktopui *d, long flag)
{
    auto *c = desktopui_component(d);
    if (!c)
        return;
    if (flag && c->fade_in_time != 0) {
        c->startFadeIn();
    } else if (!flag && c->fade_out_time != 0 && c->isVisible()) {
        c->startFadeOut();
    } else {
        // At once: a running fade would otherwise go on changing the window.
        c->stopTimer();
        // A finished fade-out leaves 0 here, and a window shown at once would otherwise stay
        // invisible.
        c->opacity = 1.0f;
        c->setVisible(flag != 0);
        c->repaint();
    }
}

// Zero makes that direction immediate in jdesktopui_setvisible; both times start at zero.
void jdesktopui_setfadetimes(t_jdesktopui *d, long fade_in_ms, long fade_out_ms)
{
    if (auto *c = desktopui_component(d)) {
        c->fade_in_time = (int)fade_in_ms;
        c->fade_out_time = (int)fade_out_ms;
    }
}

void jdesktopui_setalwaysontop(t_jdesktopui *d, long flag)
{
    if (auto *c = desktopui_component(d))
        c->setAlwaysOnTop(flag != 0);
}

void jdesktopui_setrect(t_jdesktopui *d, t_rect rect)
{
    if (auto *c = desktopui_component(d))
        c->setBounds(roundedRect(rect));
}

void jdesktopui_setposition(t_jdesktopui *d, t_pt pt)
{
    if (auto *c = desktopui_component(d))
        c->setTopLeftPosition((int)jgraphics_round(pt.x), (int)jgraphics_round(pt.y));
}

// The result is all zeros when there is no window, so the caller need not preset it.
void jdesktopui_getrect(t_jdesktopui *d, t_rect *rect)
{
    if (!rect)
        return;
    *rect = t_rect{0, 0, 0, 0};
    if (auto *c = desktopui_component(d)) {
        const auto b = c->getBounds();
        *rect = t_rect{(double)b.getX(), (double)b.getY(), (double)b.getWidth(), (double)b.getHeight()};
    }
}

void jdesktopui_redraw(t_jdesktopui *d)
{
    if (auto *c = desktopui_component(d))
        c->repaint();
}

void jdesktopui_redrawrect(t_jdesktopui *d, t_rect rect)
{
    if (auto *c = desktopui_component(d))
        c->repaint(roundedRect(rect));
}

t_jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *d)
{
    auto *c = desktopui_component(d);
    return c ? c->context : nullptr;
}

} // extern "C"

float jdesktopui_getopacity(t_jdesktopui *d)
{
    auto *c = desktopui_component(d);
    return c ? c->opacity : 1.0f;
}

// The timer does not run until jdesktopui_starttimer gives it an interval. The caller has to
// destroy it, since the window only keeps a link to it.
DesktopUITimer *jdesktopui_createtimer(t_jdesktopui *d, t_symbol *message, void *arg)
{
    auto *c = desktopui_component(d);
    if (!c)
        return nullptr;
    auto *t = new DesktopUITimer(c, message, arg);
    c->timers.push_back(t);
    return t;
}

void jdesktopui_starttimer(DesktopUITimer *timer, int interval_ms)
{
    if (timer)
        timer->startTimer(interval_ms);
}

void jdesktopui_destroytimer(DesktopUITimer *timer)
{
    if (!timer)
        return;
    // The window's destructor writes to each listed timer, so a freed one must not stay in the
    // list.
    if (auto *w = timer->window)
        w->timers.erase(std::remove(w->timers.begin(), w->timers.end(), timer), w->timers.end());
    delete timer;
}

void jdesktopui_stoptimer(DesktopUITimer *timer, int destroy)
{
    if (!timer)
        return;
    timer->stopTimer();
    if (destroy)
        jdesktopui_destroytimer(timer);
}
