// Windows for the bar tests.
#include "bars_harness.h"

#include "app_x11.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "canvas_harness.h"
#include "gui_process.h"
#include "kiv/obj.h"

namespace barstest {

// The false keeps the base class from putting the window on the desktop itself; show() does that
// later with its own style flags.
Holder::Holder(juce::Rectangle<int> bounds) : juce::TopLevelWindow("bars", false)
{
    setBounds(bounds);
}

BarsHarness::~BarsHarness() { close(); }

bool BarsHarness::show(juce::Component &c, juce::Rectangle<int> bounds, bool active)
{
    close();
    holder = std::make_unique<Holder>(bounds);
    holder->addAndMakeVisible(c);
    // With the component at the origin, points of the holder are also points of the component,
    // which the mouse calls and pixel() build on.
    c.setTopLeftPosition(0, 0);
    holder->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    holder->setVisible(true);
    if (active)
        holder->toFront(true);
    if (!canvastest::waitOnScreen(*holder))
        return false;
    // Activation arrives through the message loop, so it has to be pumped for. A false return
    // leaves the holder in place until close() or the next show().
    if (active && !pumpUntil([&] { return holder->isActiveWindow(); }))
        return false;
    pump(200);
    if (auto *peer = holder->getPeer())
        peer->performAnyPendingRepaintsNow();
    pump(100);
    return true;
}

void BarsHarness::close()
{
    if (!holder)
        return;
    // The bar belongs to the test; the window only shows it.
    while (holder->getNumChildComponents() > 0)
        holder->removeChildComponent(0);
    holder.reset();
    pump(20);
}

void BarsHarness::send(juce::Point<int> at, juce::ModifierKeys mods)
{
    auto *peer = holder ? holder->getPeer() : nullptr;
    ASSERT_NE(peer, nullptr);
    // Code that asks for the current modifiers while it handles the event sees the same ones the
    // event carries; they are cleared again afterwards.
    juce::ModifierKeys::currentModifiers = mods;
    // Event times lie a second apart, so separate clicks do not join into a double click.
    clock += 1000;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           clock);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
}

void BarsHarness::mouseMove(juce::Point<int> at) { send(at, {}); }

void BarsHarness::mouseDown(juce::Point<int> at)
{
    // A move without a button comes first, so the component under the pointer has been entered
    // before the press.
    send(at, {});
    send(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
}

void BarsHarness::mouseDrag(juce::Point<int> at) { send(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)); }

void BarsHarness::mouseUp(juce::Point<int> at) { send(at, {}); }

long BarsHarness::pixel(juce::Point<int> at) const
{
    const auto p = holder->localPointToGlobal(at);
    return screenPixel(p.x, p.y);
}

int BarsHarness::ink(juce::Rectangle<int> area) const
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const long c = pixel({x, y});
            // A negative value is no colour and is not counted. 0x202020 has 32 in each channel
            // and counts; 0x2020C8 has 200 in blue and does not.
            if (c >= 0 && ((c >> 16) & 255) < 100 && ((c >> 8) & 255) < 100 && (c & 255) < 100)
                ++n;
        }
    return n;
}

void BarsHarness::pump(int ms) { canvastest::Harness::pump(ms); }

void BarsTest::SetUp()
{
    if (!apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    startGuiForProcess();
    // Another test in the same process may have initialised the object system already.
    if (!obex_isinit())
        obex_init();
    // The real pointer away from the test windows: its events would mix with
    // the ones the tests send (an earlier test may have moved it).
    juce::Desktop::setMousePosition({1270, 790});
    // The application's look-and-feel, which paints the bars.
    kiv::installKivLookAndFeel();
}

} // namespace barstest
