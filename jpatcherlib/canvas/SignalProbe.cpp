/*
 * Shows the value passing through a cord while the mouse is over it. Entering a cord starts a
 * probe on the cord object, and for signal cords opens a bubble with text and a level meter that a
 * timer refreshes. Leaving the cord, freeing it or freeing the canvas ends the probe. Each
 * startprobe must be matched by an endprobe, even when the start yields nothing, so the early
 * exits send one as well.
 */
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/canvas/SignalProbe.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/standins/probe_standins.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/jpatchline.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Rounds to the nearest whole number with halves going up: 2.5 gives 3 and -2.5 gives -2. The tiny
// extra term lifts values that fall just short of a half.
int nearest(double v) { return (int)std::floor(v + 0.5 + 1.5e-8); }

constexpr long kProbeRoom = 16;

// Paces the text updates of every probe bubble of the program.
int s_probeTextCounter = 0;

// "getprobevalue" into a fixed room of atoms; the count written, 0 for none.
long readProbe(t_object *cord, long index, t_atom *values)
{
    static t_symbol *const s = gensym("getprobevalue");
    // The count goes in as the room available and comes back as the number written. It is clamped
    // so that callers never read beyond the 16 atoms.
    long count = kProbeRoom;
    t_atom *av = values;
    object_method(cord, s, (void *)(t_atom_long)index, &count, &av);
    return count < 0 ? 0 : (count > kProbeRoom ? kProbeRoom : count);
}

} // namespace

// ---- the meter ----

int SignalBubbleMessageComponent::litSegments(double level, int n)
{
    // The floor keeps the logarithm finite for zero or negative levels. Each segment stands for 3
    // dB: with 12 segments, level 1.0 lights 12, 0.5 (about -6 dB) lights 10 and 0.1 (-20 dB)
    // lights 6.
    const double a = std::max(level, 0.000001);
    int lit = nearest(n + 0.5 + 20.0 * std::log10(a) / 3.0);
    return lit < 0 ? 0 : (lit > n ? n : lit);
}

void SignalBubbleMessageComponent::paintExtraContent(juce::Graphics &g)
{
    const int n = segments_;
    const int lit = litSegments(level_, n);
    const auto body = getContentRect();
    // The width is shared among n + 1 slots; the extra one is for the red segment, lit from level
    // 1.0 upwards.
    const int f = (body.getWidth() - 14) / (n + 1);
    int contentWidth = 0, contentHeight = 0;
    getContentSize(contentWidth, contentHeight);
    const int top = body.getY() + contentHeight + 7;
    for (int i = 0; i < lit; ++i) {
        // With 12 segments, 0 to 5 are green, 6 to 8 yellow and 9 to 11 orange.
        juce::Colour c(214, 214, 0);
        if (i >= n - 3)
            c = juce::Colour(255, 153, 0);
        else if (i < n - 6)
            c = juce::Colour(0, 153, 0);
        g.setColour(c);
        g.fillRect(body.getX() + nearest(i * (double)f) + 7, top, nearest(f - 1.0), 5);
    }
    if (level_ >= 1.0) {
        g.setColour(juce::Colour(255, 0, 0));
        g.fillRect(body.getX() + nearest(n * (double)f) + 7, top, nearest(f - 1.0), 5);
    }
}

// ---- the listener ----

SignalProbePatcherComponentListener::SignalProbePatcherComponentListener(PatcherComponent *canvas) : canvas_(canvas)
{
}

SignalProbePatcherComponentListener::~SignalProbePatcherComponentListener()
{
    // No tick may arrive while the probe and bubble are being taken down.
    stopTimer();
    // A probe whose canvas goes is ended too: the source would otherwise
    // keep measuring for nobody.
    endProbe();
    delete bubble_.getComponent();
}

// The listener ends its own life with its canvas, so it must be made with new and not be used
// after this call.
void SignalProbePatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

void SignalProbePatcherComponentListener::mouseEnterLineLocked(PatcherComponent *c) { mouseEnterLine(c); }

void SignalProbePatcherComponentListener::mouseExitLineLocked(PatcherComponent *c) { mouseExitLine(c); }

void SignalProbePatcherComponentListener::mouseEnterLine(PatcherComponent *)
{
    static t_symbol *const s_startprobe = gensym("startprobe");
    static t_symbol *const s_signal = gensym("signal");
    auto *line = dynamic_cast<PatchlineComponent *>(canvas_->getMouseNearComponent());
    if (!line || !line->getObject() || !g_kiv_probe_enable)
        return;
    // Entering a cord before the last one was left still ends the last probe.
    if (probedObject_)
        mouseExitLine(canvas_);
    t_object *cord = line->getObject();
    // Stays -1 unless a source fills it in, which marks a start that nobody took.
    long index = -1;
    object_method(cord, s_startprobe, &index);
    if (index == -1) {
        // The cord counts a start even when no source took it.
        endProbeOf(cord);
        return;
    }
    t_atom values[kProbeRoom];
    if (readProbe(cord, index, values) == 0) {
        // Started but nothing to show: end it now, or it is never ended.
        endProbeOf(cord);
        return;
    }
    probedLine_ = line;
    probedObject_ = cord;
    // Other cords are probed without a bubble or timer; probing_ records that.
    if (!jpatchline_istype(reinterpret_cast<t_jpatchline *>(cord), s_signal)) {
        probing_ = true;
        return;
    }
    auto *bubble = new SignalBubbleMessageComponent();
    bubble_ = bubble;
    bubble->setFadeTimes(250, 250);
    bubble->setRound(8);
    bubble->setMargins(12, 8, 10);
    bubble->setMinimumWidth(53);
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        ui::addToDesktopClickThrough(bubble);
    const auto p = juce::Desktop::getMousePosition();
    char text[kProbeTextSize];
    double level = 0;
    // Read once now so the bubble opens with a value and does not wait for the first tick.
    getProbeValue(text, level);
    bubble->setLevel(level);
    bubble->showAt(p.x, p.y, juce::Rectangle<int>(p.x - 16, p.y - 16, 32, 32), juce::String::fromUTF8(text));
    startTimer(100);
}

void SignalProbePatcherComponentListener::getProbeValue(char *text, double &level)
{
    level = 0;
    text[0] = 0;
    if (!probedObject_)
        return;
    t_atom values[kProbeRoom];
    const long n = readProbe(probedObject_, 0, values);
    // A single number is shown with four decimals, 0.5 as 0.5000; other answers are written out as
    // text, all atoms together.
    if (n >= 1 && (atom_gettype(values) == A_LONG || atom_gettype(values) == A_FLOAT)) {
        std::snprintf(text, kProbeTextSize, "%.4f", (double)atom_getfloat(values));
    } else if (n >= 1) {
        long size = kProbeTextSize;
        char *out = text;
        atom_gettext(n, values, &size, &out, 0);
    }
    // A second atom, when it is a float, is the meter level; otherwise the meter stays at 0.
    if (n > 1 && atom_gettype(values + 1) == A_FLOAT)
        level = atom_getfloat(values + 1);
}

void SignalProbePatcherComponentListener::timerCallback()
{
    char text[kProbeTextSize];
    double level = 0;
    getProbeValue(text, level);
    auto *bubble = bubble_.getComponent();
    if (!bubble)
        return;
    // With one bubble the text changes on every third tick, about 300 ms, to stay readable, while
    // the meter moves on each tick.
    if (++s_probeTextCounter > 2) {
        bubble->setText(juce::String::fromUTF8(text));
        s_probeTextCounter = 0;
    }
    bubble->setLevel(level);
    bubble->repaint();
}

void SignalProbePatcherComponentListener::mouseExitLine(PatcherComponent *)
{
    if (isTimerRunning())
        stopTimer();
    // probedObject_ and probing_ count too, since a cord without a bubble still has a probe to
    // end.
    if (bubble_ || probing_ || probedObject_) {
        endProbe();
        if (auto *b = bubble_.getComponent())
            b->deleteMe();
        bubble_ = nullptr;
    }
}

void SignalProbePatcherComponentListener::freeingLine(PatcherComponent *c, juce::Component *cordComponent)
{
    // Only the probed cord matters. Its probe is ended here so that no later tick or exit uses the
    // freed object.
    if (cordComponent && cordComponent == probedLine_)
        mouseExitLine(c);
}

void SignalProbePatcherComponentListener::endProbe()
{
    // The members are cleared before the cord is told, so a call that comes back in here finds
    // nothing left to end.
    t_object *cord = probedObject_;
    probedObject_ = nullptr;
    probedLine_ = nullptr;
    probing_ = false;
    if (cord)
        endProbeOf(cord);
}

void SignalProbePatcherComponentListener::endProbeOf(t_object *cord)
{
    static t_symbol *const s_endprobe = gensym("endprobe");
    object_method(cord, s_endprobe);
}

} // namespace kiv
