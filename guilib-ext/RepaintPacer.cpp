// Through the GUI library's own display connection and X functions: the
// events it reads pass here first, and its counts of paints in flight are
// the ones it consults.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/RepaintPacer.h"
#include "guilib-ext/X11EventHook.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

namespace {

// Slow enough to cost nothing at rest, quick enough that an area the pacer
// never heard of is not left unpainted for long.
constexpr double kHeartbeatHz = 5.0;
// The library's own rate where a display reports none.
constexpr double kFallbackHz = 100.0;

::Window windowOf(juce::ComponentPeer *peer)
{
    return ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
}

class Pacer;
Pacer *s_pacer = nullptr;

// Set as a top-level component's cached image, it hears every repaint of the
// window and of what it holds before the peer does, and lets it through. A
// top-level component never paints through its cached image.
class RepaintTap : public juce::CachedComponentImage, private juce::ComponentListener {
public:
    explicit RepaintTap(juce::Component &c) : owner(c) { owner.addComponentListener(this); }
    ~RepaintTap() override
    {
        if (!going)
            owner.removeComponentListener(this);
    }
    void paint(juce::Graphics &g) override { owner.paintEntireComponent(g, false); }
    bool invalidateAll() override { return heard(); }
    bool invalidate(const juce::Rectangle<int> &) override { return heard(); }
    void releaseResources() override {}

private:
    bool heard();
    // A component being deleted repaints as its children go; a safe pointer
    // made then would outlive it.
    void componentBeingDeleted(juce::Component &) override { going = true; }
    juce::Component &owner;
    bool going = false;
};

class Pacer : private juce::Timer {
public:
    Pacer()
    {
        slowDisplays();
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            take(juce::ComponentPeer::getPeer(i)->getComponent());
    }
    ~Pacer() override { stopTimer(); }

    void asked(juce::Component &c)
    {
        ++requests;
        keep(c);
    }

    // An expose or a map: the library will repaint that window.
    void exposed(::Window w)
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;) {
            juce::ComponentPeer *peer = juce::ComponentPeer::getPeer(i);
            if (windowOf(peer) == w) {
                take(peer->getComponent());
                asked(peer->getComponent());
                return;
            }
        }
    }

    bool busy() const { return isTimerRunning(); }
    unsigned long heard() const { return requests; }
    double rate() const { return frameHz; }

private:
    // The library reads a display's rate when a window opens and whenever it
    // moves; the list of displays is made again when they change.
    void slowDisplays()
    {
        auto &displays = const_cast<juce::Displays &>(juce::Desktop::getInstance().getDisplays());
        for (auto &d : displays.displays) {
            if (d.verticalFrequencyHz && *d.verticalFrequencyHz == kHeartbeatHz)
                continue;
            const double real = d.verticalFrequencyHz.value_or(0.0);
            const double hz = juce::roundToInt(real) != 0 ? real : kFallbackHz;
            frameHz = seenRate ? std::max(frameHz, hz) : hz;
            seenRate = true;
            d.verticalFrequencyHz = kHeartbeatHz;
        }
    }

    // Painted on the next frame.
    void keep(juce::Component &c)
    {
        if (std::none_of(waiting.begin(), waiting.end(), [&](const auto &w) { return w.getComponent() == &c; }))
            waiting.emplace_back(&c);
        if (!isTimerRunning())
            startTimer(std::max(1, juce::roundToInt(1000.0 / frameHz)));
    }

    static void take(juce::Component &c)
    {
        if (!c.getCachedComponentImage())
            c.setCachedComponentImage(new RepaintTap(c));
    }

    void timerCallback() override
    {
        slowDisplays();
        auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
        std::vector<juce::Component::SafePointer<juce::Component>> now;
        now.swap(waiting);
        for (auto &sp : now) {
            juce::Component *c = sp.getComponent();
            juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
            if (!peer || &peer->getComponent() != c)
                continue;
            const ::Window w = windowOf(peer);
            // As the library's frame does: a window whose last paint has not
            // reached the server yet paints on a later frame.
            if (xws)
                xws->processPendingPaintsForWindow(w);
            peer->performAnyPendingRepaintsNow();
            if (xws && xws->getNumPaintsPendingForWindow(w) > 0 && sp.getComponent())
                keep(*c);
        }
        if (waiting.empty())
            stopTimer();
    }

    std::vector<juce::Component::SafePointer<juce::Component>> waiting;
    double frameHz = kFallbackHz;
    bool seenRate = false;
    unsigned long requests = 0;
};

bool RepaintTap::heard()
{
    if (s_pacer && !going && owner.isOnDesktop())
        s_pacer->asked(owner);
    return true;
}

void notePaintEvents(XEvent &e)
{
    if (s_pacer && (e.type == Expose || e.type == MapNotify))
        s_pacer->exposed(e.xany.window);
}

} // namespace

void startRepaintPacer()
{
    const char *name = std::getenv("DISPLAY");
    if (s_pacer || !name || !*name)
        return;
    // Connects to the display if the library has not yet.
    if (!juce::XWindowSystem::getInstance()->getDisplay())
        return;
    s_pacer = new Pacer;
    addXEventFilter(notePaintEvents, XEventFilterKind::notes);
}

void stopRepaintPacer()
{
    removeXEventFilter(notePaintEvents);
    delete s_pacer;
    s_pacer = nullptr;
}

bool repaintPacerBusy()
{
    return s_pacer && s_pacer->busy();
}

unsigned long repaintPacerRequests()
{
    return s_pacer ? s_pacer->heard() : 0;
}

double repaintPacerFrameHz()
{
    return s_pacer ? s_pacer->rate() : 0.0;
}

double repaintPacerHeartbeatHz()
{
    return kHeartbeatHz;
}

} // namespace kiv::ui
