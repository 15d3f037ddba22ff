/*
 * Shows a plug-in's own editor inside a component by handing it a native child window and talking
 * to it only through the owner's dispatcher. Visibility drives the lifetime: becoming visible
 * opens the editor and starts the idle timer, while hiding or destroying the component closes it.
 * The size the plug-in reports after opening sets the component's size, and the component and
 * child view then keep each other in step. A list shared by all the editors records them, with the
 * one last brought to the front at the end.
 */
#include "guilib-ext/X11Errors.h"
#include "guilib-ext/hosting/VSTPluginWindow.h"

#include <algorithm>

#include "guilib-ext/NativeChildWindow.h"
#include "guilib-ext/hosting/VSTPluginInstance.h"
#include "guilib-ext/hosting/VSTStructs.h"

namespace kiv::host {

namespace {

// Plug-in dispatcher opcodes of the editor.
enum : int {
    opGetProgram = effGetProgram,
    opEditGetRect = effEditGetRect,
    opEditOpen = effEditOpen,
    opEditClose = effEditClose,
    opEditIdle = effEditIdle,
    // Named by the header as unknown.
    opEditTop = 20,
    opKeysRequired = 57,
};

juce::Array<VSTPluginWindow *> &activeList()
{
    static juce::Array<VSTPluginWindow *> list;
    return list;
}

// One idle call at a time across every editor: a plug-in that runs the
// message loop from inside its idle call would otherwise be called again.
bool s_inIdle = false;

// Keeps a reported side between 32 and 16384, so 20 becomes 32 and a negative side also becomes
// 32.
int clampSide(int v) { return std::clamp(v, 32, 16384); }

} // namespace

// The child window the plug-in draws into, following this component.
class VSTPluginWindow::ChildView final : public juce::Component {
public:
    ChildView() : native(*this, 1, 1) { setInterceptsMouseClicks(false, false); }
    uintptr_t window() const { return native.getWindow(); }

private:
    kiv::ui::NativeChildWindow native;
};

VSTPluginWindow::VSTPluginWindow(VSTPluginInstance &o) : AudioProcessorEditor(&o), owner(o)
{
    // The view must exist before setVisible below, since becoming visible opens the plug-in into
    // its window.
    view = std::make_unique<ChildView>();
    addAndMakeVisible(*view);
    activeList().add(this);
    setSize(1, 1);
    setOpaque(true);
    setVisible(true);
}

VSTPluginWindow::~VSTPluginWindow()
{
    watchTopLevel(nullptr);
    // Closes the plug-in's editor while the window it was given still exists; the view goes only
    // afterwards.
    closePluginWindow();
    view.reset();
    activeList().removeFirstMatchingValue(this);
}

uintptr_t VSTPluginWindow::getChildWindow() const { return view ? view->window() : 0; }

juce::Array<VSTPluginWindow *> VSTPluginWindow::activeWindows() { return activeList(); }

void VSTPluginWindow::openPluginWindow()
{
    const uintptr_t window = getChildWindow();
    if (open || window == 0)
        return;
    // Set before any dispatch, so a nested call returns at the check above instead of opening
    // twice.
    open = true;
    // The plug-in talks to the server on a connection of its own: the
    // window must exist there before it is handed over.
    if (::Display *d = kiv::ui::x11::display()) {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync(d, False);
    }
    ERect *rect = nullptr;
    owner.dispatch(opEditGetRect, 0, 0, &rect, 0);
    owner.dispatch(opEditOpen, 0, 0, reinterpret_cast<void *>(window), 0);
    // Cleared so that only the answer given after opening counts. A rectangle from 0 to 600 across
    // and 0 to 400 down gives 600 by 400; with none, or an empty one, 250 by 150 stays.
    rect = nullptr;
    owner.dispatch(opEditGetRect, 0, 0, &rect, 0);
    owner.dispatch(opGetProgram, 0, 0, nullptr, 0);
    // An answer of 0 means keys are wanted, which is also what dispatch returns without a record
    // or after a throw.
    wantsKeys = owner.dispatch(opKeysRequired, 0, 0, nullptr, 0) == 0;
    int width = 250, height = 150;
    if (rect && rect->left != rect->right && rect->top != rect->bottom) {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    }
    setSize(clampSide(width), clampSide(height));
    // Gives an interval of 18 to 22 ms.
    startTimer(18 + juce::Random::getSystemRandom().nextInt(5));
    repaint();
}

void VSTPluginWindow::closePluginWindow()
{
    if (!open)
        return;
    juce::Logger::writeToLog("Closing VST UI: " + owner.getName());
    open = false;
    owner.dispatch(opEditClose, 0, 0, nullptr, 0);
    stopTimer();
}

void VSTPluginWindow::visibilityChanged()
{
    if (isVisible())
        openPluginWindow();
    else
        closePluginWindow();
}

void VSTPluginWindow::paint(juce::Graphics &g) { g.fillAll(juce::Colours::black); }

void VSTPluginWindow::resized()
{
    if (view)
        view->setSize(getWidth(), getHeight());
}

void VSTPluginWindow::childBoundsChanged(juce::Component *child)
{
    // The resulting resized() sets the view to the size it already has, which ends the exchange.
    if (view && child == view.get())
        setSize(view->getWidth(), view->getHeight());
}

void VSTPluginWindow::parentHierarchyChanged()
{
    juce::Component *top = getTopLevelComponent();
    // A component without a parent is its own top level, and then nothing is watched.
    watchTopLevel(top != this ? top : nullptr);
}

void VSTPluginWindow::watchTopLevel(juce::Component *top)
{
    if (watched == top)
        return;
    if (watched)
        watched->removeComponentListener(this);
    watched = top;
    if (top)
        top->addComponentListener(this);
}

void VSTPluginWindow::broughtToFront()
{
    activeList().removeFirstMatchingValue(this);
    activeList().add(this);
    owner.dispatch(opEditTop, 0, 0, nullptr, 0);
}

void VSTPluginWindow::timerCallback()
{
    // A tick that arrives during another idle call is dropped, not queued.
    if (s_inIdle)
        return;
    s_inIdle = true;
    owner.dispatch(opEditIdle, 0, 0, nullptr, 0);
    s_inIdle = false;
}

AudioProcessorEditor *createVSTPluginWindow(VSTPluginInstance &owner) { return new VSTPluginWindow(owner); }

} // namespace kiv::host
