// Through the GUI library's own display connection and X functions: the
// events it reads pass here first, and its counts of paints in flight are
// the ones it consults.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/RepaintPacer.h"
#include "guilib-ext/X11EventHook.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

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

// A display's refresh rate is all that sets the rate of the library's frame
// timer: each window's peer reads the rate of the display it is on when it
// opens and whenever its bounds change, and paints what it has pending at
// every beat (100 Hz where the rate is missing or 0). The library reads it
// for nothing else. The list is handed out read-only and made again, with
// the real rates, whenever the displays change. Gives every display the
// heartbeat; the highest real rate found, 0 when every display had it already.
double slowDisplays()
{
    auto &displays = const_cast<juce::Displays &>(juce::Desktop::getInstance().getDisplays());
    double fastest = 0.0;
    for (auto &d : displays.displays) {
        if (d.verticalFrequencyHz && *d.verticalFrequencyHz == kHeartbeatHz)
            continue;
        const double real = d.verticalFrequencyHz.value_or(0.0);
        fastest = std::max(fastest, juce::roundToInt(real) != 0 ? real : kFallbackHz);
        d.verticalFrequencyHz = kHeartbeatHz;
    }
    return fastest;
}

// Whether the image is the kind the library gives a component buffered to
// an image (learnt from a component of our own).
bool isLibraryBuffer(juce::CachedComponentImage &image)
{
    static const std::type_info &buffer = []() -> const std::type_info & {
        juce::Component c;
        c.setBufferedToImage(true);
        juce::CachedComponentImage *made = c.getCachedComponentImage();
        return typeid(*made);
    }();
    return typeid(image) == buffer;
}

class Pacer;
Pacer *s_pacer = nullptr;

// Set as a top-level component's cached image, it hears every repaint of the
// window and of what it holds before the peer does, and lets it through. A
// top-level component never paints through its cached image (its peer paints
// it): the tap stands in for a buffer the component had, which comes back
// when the tap goes.
class RepaintTap : public juce::CachedComponentImage {
public:
    RepaintTap(juce::Component &c, bool buffered) : owner(c), wasBuffered(buffered) {}
    void paint(juce::Graphics &g) override { owner.paintEntireComponent(g, false); }
    bool invalidateAll() override { return heard(); }
    bool invalidate(const juce::Rectangle<int> &) override { return heard(); }
    void releaseResources() override {}
    bool buffered() const { return wasBuffered; }

private:
    bool heard();
    juce::Component &owner;
    const bool wasBuffered;
};

// One for each top-level component the pacer has taken on, for as long as
// the component lives: keeps the tap on it while it shows, and puts it back
// at the window's heartbeat when someone else's image replaced it and went.
//
// The library's OpenGL attachment counts any cached image as its own and
// attaches only to a component without one. The tap is there only while the
// component shows with some size, when an attachment would already have
// attached (its image then stands in the tap's place, and the tap keeps
// away); it leaves as soon as the component stops showing, before an
// attachment can next want to attach.
class Keeper : private juce::ComponentListener, private juce::ComponentPeer::VBlankListener {
public:
    explicit Keeper(juce::Component &c) : owner(c)
    {
        owner.addComponentListener(this);
        follow();
    }
    ~Keeper() override
    {
        leave();
        owner.removeComponentListener(this);
        unfollow();
    }
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;

    juce::Component &component() const { return owner; }

    // The tap goes on a showing component that has no image, or only the
    // library's buffered one; never from inside the component's own
    // listeners (an attachment may not have had its turn yet).
    void attend()
    {
        if (!shows())
            return;
        juce::CachedComponentImage *image = owner.getCachedComponentImage();
        if (dynamic_cast<RepaintTap *>(image))
            return;
        if (image && !isLibraryBuffer(*image))
            return;
        owner.setCachedComponentImage(new RepaintTap(owner, image != nullptr));
    }

private:
    bool shows() const { return owner.isOnDesktop() && owner.isVisible() && !owner.getBounds().isEmpty(); }

    void leave()
    {
        auto *tap = dynamic_cast<RepaintTap *>(owner.getCachedComponentImage());
        if (!tap)
            return;
        const bool buffered = tap->buffered() && !going;
        owner.setCachedComponentImage(nullptr);
        if (buffered)
            owner.setBufferedToImage(true);
    }

    void follow()
    {
        peer = owner.isOnDesktop() ? owner.getPeer() : nullptr;
        if (peer)
            peer->addVBlankListener(this);
    }
    void unfollow()
    {
        if (peer && juce::ComponentPeer::isValidPeer(peer))
            peer->removeVBlankListener(this);
        peer = nullptr;
    }

    // Each beat of the window's own frame timer, which runs anyway.
    void onVBlank() override { attend(); }

    void componentVisibilityChanged(juce::Component &) override
    {
        if (!shows())
            leave();
    }
    void componentMovedOrResized(juce::Component &, bool, bool) override
    {
        if (!shows())
            leave();
    }
    void componentParentHierarchyChanged(juce::Component &) override
    {
        unfollow();
        follow();
        if (!shows())
            leave();
    }
    void componentBeingDeleted(juce::Component &) override;

    juce::Component &owner;
    juce::ComponentPeer *peer = nullptr;
    bool going = false;
};

class Pacer : private juce::Timer {
public:
    Pacer()
    {
        slow();
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            take(juce::ComponentPeer::getPeer(i)->getComponent());
    }
    ~Pacer() override
    {
        stopTimer();
        keepers.clear();
    }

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

    void forget(Keeper &k)
    {
        const auto it = std::find_if(keepers.begin(), keepers.end(), [&](const auto &p) { return p.get() == &k; });
        if (it != keepers.end())
            keepers.erase(it);
    }

    bool busy() const { return isTimerRunning(); }
    unsigned long heard() const { return requests; }
    double rate() const { return frameHz; }

private:
    void slow()
    {
        const double fastest = slowDisplays();
        if (fastest > 0.0) {
            frameHz = seenRate ? std::max(frameHz, fastest) : fastest;
            seenRate = true;
        }
    }

    void take(juce::Component &c)
    {
        auto it = std::find_if(keepers.begin(), keepers.end(), [&](const auto &k) { return &k->component() == &c; });
        if (it == keepers.end())
            it = keepers.insert(keepers.end(), std::make_unique<Keeper>(c));
        (*it)->attend();
    }

    // Painted on the next frame.
    void keep(juce::Component &c)
    {
        if (std::none_of(waiting.begin(), waiting.end(), [&](const auto &w) { return w.getComponent() == &c; }))
            waiting.emplace_back(&c);
        if (!isTimerRunning())
            startTimer(std::max(1, juce::roundToInt(1000.0 / frameHz)));
    }

    void timerCallback() override
    {
        slow();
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

    std::vector<std::unique_ptr<Keeper>> keepers;
    std::vector<juce::Component::SafePointer<juce::Component>> waiting;
    double frameHz = kFallbackHz;
    bool seenRate = false;
    unsigned long requests = 0;
};

bool RepaintTap::heard()
{
    if (s_pacer && owner.isOnDesktop())
        s_pacer->asked(owner);
    return true;
}

// The tap goes first: as its children go, the component repaints, and a safe
// pointer made once the component has cleared its own would outlive it.
void Keeper::componentBeingDeleted(juce::Component &)
{
    going = true;
    if (s_pacer)
        s_pacer->forget(*this);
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
    // Gone before its taps: the repaints they cause as they go are the
    // library's to paint.
    delete std::exchange(s_pacer, nullptr);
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
