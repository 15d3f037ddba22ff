// The patcher frame: layout of the bars around the canvas, window
// animations, focus and obtrusive errors.
#include "jpatcherlib/windows/PatcherFrameComponent.h"

#include <algorithm>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/DrawerComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "jpatcherlib/windows/MessageBarComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "jpatcherlib/windows/PatcherToolbarComponent.h"
#include "jpatcherlib/windows/StatusBarComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"

using kiv::box::sym;

namespace kiv {

namespace {

// Gives false for a component that is not inside any top-level window yet, so a bar painted there
// gets the inactive look.
bool activeWindowAround(const juce::Component &c)
{
    auto *w = c.findParentComponentOfClass<juce::TopLevelWindow>();
    return w && w->isActiveWindow();
}

t_object *patcherOf(t_object *view) { return view ? static_cast<t_object *>(object_attr_getobj(view, sym<"patcher">())) : nullptr; }

bool hasTabs(t_object *patcher)
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    return p && p->tablist && linklist_getsize(p->tablist) > 0;
}

} // namespace

// ---- animation sequence ----

ComponentAnimationSequence::ComponentAnimationSequence() : animator(juce::Desktop::getInstance().getAnimator())
{
    // The animator is shared by the whole desktop and broadcasts whenever any component starts or
    // finishes moving, so changeListenerCallback has to check that the news is about its own
    // component.
    animator.addChangeListener(this);
}

ComponentAnimationSequence::~ComponentAnimationSequence() { animator.removeChangeListener(this); }

// Drops the steps and, if a sequence was running, announces its end. The message is delivered
// later, so a caller that starts a new sequence at once is already animating when it arrives. A
// move in progress in the animator is not cancelled here.
void ComponentAnimationSequence::clear()
{
    if (animating) {
        animating = false;
        sendChangeMessage();
    }
    steps.clear();
    currentComponent = nullptr;
}

void ComponentAnimationSequence::addAnimationStep(juce::Component *c, juce::Rectangle<int> d, float alpha, int ms,
                                                  bool proxy, double startSpeed, double endSpeed)
{
    // The steps array is an OwnedArray: it takes over the step and deletes it in clear() or when
    // the sequence is destroyed.
    auto *step = new ComponentAnimationData();
    step->component = c;
    step->x = d.getX();
    step->y = d.getY();
    step->width = d.getWidth();
    step->height = d.getHeight();
    step->finalAlpha = alpha;
    step->durationMs = ms;
    step->useProxy = proxy;
    step->startSpeed = startSpeed;
    step->endSpeed = endSpeed;
    steps.add(step);
}

void ComponentAnimationSequence::startAnimating()
{
    // An empty sequence never starts and sends no change message, so a caller must not wait for
    // one.
    if (steps.isEmpty())
        return;
    animating = true;
    nextStep = 0;
    startNextStep();
}

// Lets setBarVisible build on the size the window is heading for instead of the size it has
// halfway through a move. The steps stay in the array after the sequence ends, so the answer means
// a current target only while animating.
juce::Rectangle<int> ComponentAnimationSequence::getComponentDestination(juce::Component *) const
{
    if (steps.isEmpty())
        return {};
    const auto *s = steps.getLast();
    return {s->x, s->y, s->width, s->height};
}

void ComponentAnimationSequence::changeListenerCallback(juce::ChangeBroadcaster *)
{
    // A message also comes when a step has just started, and then the component is still animating
    // and nothing must happen. Only when it has stopped does the next step, or the end of the
    // sequence, follow.
    if (animating && (!currentComponent || !animator.isAnimating(currentComponent)))
        startNextStep();
}

void ComponentAnimationSequence::startNextStep()
{
    if (!animating) {
        currentComponent = nullptr;
        return;
    }
    // nextStep is advanced before the animator is called, so it always names the step still to
    // run. With a single step it is 1 when the move ends, which equals the size and leads to the
    // end below.
    if (nextStep < steps.size()) {
        const auto *s = steps[nextStep++];
        currentComponent = s->component;
        animator.animateComponent(s->component, {s->x, s->y, s->width, s->height}, s->finalAlpha, s->durationMs,
                                  s->useProxy, s->startSpeed, s->endSpeed);
        return;
    }
    // The flag drops before the message goes out because the frame's handler ignores any message
    // that reaches it while isAnimating() is true.
    animating = false;
    sendChangeMessage();
    currentComponent = nullptr;
}

// ---- bookmarks bar ----

BookmarksBarComponent::BookmarksBarComponent(PatcherFrameComponent &) { setBounds(0, 0, 0, 26); }

void BookmarksBarComponent::paint(juce::Graphics &g)
{
    if (auto *lf = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel()))
        lf->paintBarBackground(g, getWidth(), getHeight(), false, activeWindowAround(*this));
}

// ---- focus container ----

PatcherFrameComponentFocusContainer::PatcherFrameComponentFocusContainer(PatcherFrameComponent &f) : frame(f)
{
    // Clicks on the container's own area pass through it, while its children still receive theirs.
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(true);
    // A desktop-wide listener sees focus go to a component at any depth below the container, not
    // just to its direct children.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherFrameComponentFocusContainer::~PatcherFrameComponentFocusContainer()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

// isParentOf accepts descendants at any depth but not the container itself, so the container
// taking focus does not overwrite the component to which focusGained must hand it back.
void PatcherFrameComponentFocusContainer::globalFocusChanged(juce::Component *focused)
{
    if (focused && isParentOf(focused))
        lastFocused = focused;
}

void PatcherFrameComponentFocusContainer::focusGained(FocusChangeType)
{
    // The safe pointer turns null when the remembered component is deleted, and focus then falls
    // back to the canvas.
    if (auto *last = lastFocused.getComponent())
        last->grabKeyboardFocus();
    else if (auto *canvas = frame.getCanvas())
        canvas->grabKeyboardFocus();
}

void PatcherFrameComponentFocusContainer::focusOfChildComponentChanged(FocusChangeType)
{
    // This is called when focus leaves a child as well as when it arrives, so a focus that now
    // lies outside the container must not activate the view.
    auto *focused = juce::Component::getCurrentlyFocusedComponent();
    if (!focused || !isParentOf(focused))
        return;
    t_object *v = frame.viewToActivate();
    // The view is asked first, so moving focus between two children of an already active view does
    // not activate it again.
    if (v && !object_attr_getlong(v, sym<"active">()))
        object_method(v, sym<"activate">(), reinterpret_cast<void *>(intptr_t(1)));
}

// ---- the frame ----

PatcherFrameComponent::PatcherFrameComponent(t_object *v) : view(v)
{
    // The frame declines keyboard focus so that it goes to the focus container, which knows where
    // to pass it on.
    setWantsKeyboardFocus(false);
    focusContainer = new PatcherFrameComponentFocusContainer(*this);
    addAndMakeVisible(focusContainer);

    // The view hands over its canvas through this out pointer. It stays null if the view gives
    // none, and the later steps that need it test c for that.
    juce::Component *c = nullptr;
    object_method(view, sym<"patchercomponent">(), &c);
    canvas = dynamic_cast<PatcherComponent *>(c);
    if (c)
        focusContainer->addAndMakeVisible(c);

    bookmarksBar = new BookmarksBarComponent(*this);
    focusContainer->addChildComponent(bookmarksBar);
    // Behind the canvas, the bookmarks bar can keep its full height during an animation: the
    // canvas covers the part that is not uncovered yet.
    if (c)
        bookmarksBar->toBehind(c);
    bookmarksBarShown = object_attr_getchar(view, sym<"bookmarksbarvisible">()) != 0;
    if (bookmarksBarShown)
        bookmarksBar->setVisible(true);

    toolbar = new PatcherToolbarComponent(view);
    // A toolbar without items is thrown away and the view's attribute set to 0 with it.
    // toolbarShown starts out true in the class, so it has to be cleared by hand on this path.
    if (toolbar->getNumItems() > 0) {
        focusContainer->addChildComponent(toolbar);
        toolbarShown = object_attr_getchar(view, sym<"toolbarvisible">()) != 0;
        if (toolbarShown)
            toolbar->setVisible(true);
    } else {
        delete toolbar;
        toolbar = nullptr;
        toolbarShown = false;
        object_attr_setchar(view, sym<"toolbarvisible">(), 0);
    }

    messageBar = new MessageBarComponent();
    messageBar->addListener(this);
    focusContainer->addAndMakeVisible(messageBar);
    // The frame follows the size of the message bar and of the canvas: componentMovedOrResized
    // lays everything out again when either changes.
    messageBar->addComponentListener(this);
    if (c)
        c->addComponentListener(this);

    statusBar = new StatusBarComponent();
    focusContainer->addChildComponent(statusBar);
    // With a toolbar, the status bar slides out from behind it, and getFindComponent relies on
    // this order when it inserts the find bar.
    if (toolbar)
        statusBar->toBehind(toolbar);
    statusBarShown = object_attr_getchar(view, sym<"statusbarvisible">()) != 0;
    if (statusBarShown)
        statusBar->setVisible(true);

    animationSequence.addChangeListener(this);
}

PatcherFrameComponent::~PatcherFrameComponent()
{
    // Stop listening first: clear() may send a change message, and the frame must not be called
    // back while it is being taken apart.
    animationSequence.removeChangeListener(this);
    animationSequence.clear();
    // The window can outlive the frame, so its move is stopped where it stands; false means it
    // does not jump to the target. Without a window the top-level component is the frame itself,
    // which is skipped.
    if (auto *w = window(); w && w != this)
        juce::Desktop::getInstance().getAnimator().cancelAnimation(w, false);
    if (messageBar) {
        messageBar->removeComponentListener(this);
        messageBar->removeListener(this);
    }
    if (auto *c = canvas.getComponent()) {
        c->removeComponentListener(this);
        // The view owns its canvas.
        if (c->getParentComponent())
            c->getParentComponent()->removeChildComponent(c);
    }
    if (auto *t = getTabBar()) {
        t->removeComponentListener(this);
        delete t;
    }
    // The drawer lets go of its tool view; the divider goes after it.
    delete drawer;
    drawer = nullptr;
    delete divider;
    divider = nullptr;
    delete findBar;
    delete toolbar;
    delete statusBar;
    delete messageBar;
    delete bookmarksBar;
    delete focusContainer;
}

PatcherComponent *PatcherFrameComponent::getCanvas() const { return canvas.getComponent(); }

PatcherTabbedComponent *PatcherFrameComponent::getTabBar() const
{
    return dynamic_cast<PatcherTabbedComponent *>(tabBar.getComponent());
}

// The component laid out between the bars: the tab bar while the patcher has tabs, otherwise the
// canvas. Null if neither exists.
juce::Component *PatcherFrameComponent::content() const
{
    if (auto *t = tabBar.getComponent())
        return t;
    return canvas.getComponent();
}

// Returns the frame itself as long as it has no parent, which is why callers compare the result
// with this before counting what the window holds beside the frame.
juce::Component *PatcherFrameComponent::window() const
{
    return const_cast<PatcherFrameComponent *>(this)->getTopLevelComponent();
}

t_object *PatcherFrameComponent::viewToActivate() const
{
    if (auto *t = getTabBar())
        if (t_object *v = t->getCurrentTabPatcherview())
            return v;
    return view;
}

// Adds the bars back around a canvas rectangle. Only the bookmarks bar lies above the canvas, so
// it alone moves the top: with its 26 px, a canvas at y 100 and 300 high gives a frame at y 74 and
// 326 high.
juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) const
{
    if (bookmarksBarShown) {
        r.setY(r.getY() - bookmarksBar->getHeight());
        r.setHeight(r.getHeight() + bookmarksBar->getHeight());
    }
    if (toolbarShown && toolbar)
        r.setHeight(r.getHeight() + toolbar->getHeight());
    if (statusBarShown)
        r.setHeight(r.getHeight() + statusBar->getHeight());
    if (divider && divider->isVisible())
        r.setWidth(r.getWidth() + divider->getWidth());
    if (drawer && drawer->isVisible())
        r.setWidth(r.getWidth() + drawer->getWidth());
    return r;
}

// Lays out in one of two ways. At rest the canvas gets what the bars leave: 400 px of height with
// only a 26 px bookmarks bar gives 374. During an animation the canvas keeps its size and the
// moving bar takes the difference.
void PatcherFrameComponent::resized()
{
    int B = bookmarksBarShown ? bookmarksBar->getHeight() : 0;
    int T = toolbarShown && toolbar ? toolbar->getHeight() : 0;
    const int F = isFindVisible() ? kFindBarHeight : 0;
    const int M = messageBar ? messageBar->getHeight() : 0;
    int S = statusBarShown ? statusBar->getHeight() : 0;
    const int D = divider ? divider->getWidth() : 0;
    int R = drawer ? drawer->getWidth() : 0;
    juce::Component *c = content();
    // Sizing the drawer alone (the command key while dragging the size grip)
    // needs the peer's user-sizing state, which X11 does not give: the
    // canvas always takes a window resize and the drawer keeps its width.
    const bool commandSizing = false;
    if (!commandSizing && !animating)
        resizedSinceDrawerOpened = true;

    focusContainer->setBounds(getLocalBounds());

    auto *peer = getPeer();
    const bool nowFullScreen = peer && peer->isFullScreen();
    // Runs only on entering or leaving full screen. The shown flags are left alone, so the bars
    // that were on come back afterwards.
    if (nowFullScreen != fullScreen) {
        bookmarksBar->setVisible(!nowFullScreen && bookmarksBarShown);
        statusBar->setVisible(!nowFullScreen && statusBarShown);
        if (toolbar)
            toolbar->setVisible(!nowFullScreen && toolbarShown);
        if (divider)
            divider->setVisible(!nowFullScreen && drawerOpen);
        if (drawer)
            drawer->setVisible(!nowFullScreen && drawerOpen);
        fullScreen = nowFullScreen;
    }
    if (fullScreen)
        T = S = 0;

    int W = 0, H = 0;
    // Once sizeClamped is set, the window had to shrink to fit its monitor, so the canvas cannot
    // keep its size and the resting layout is used even though the window is still moving.
    if (animating && !sizeClamped && c) {
        W = c->getWidth();
        H = c->getHeight();
        // The window's height less what it holds above the frame (its menu
        // bar): the frame's own height.
        const int windowHeight = getHeight();
        if (statusBarAnimating)
            S = windowHeight - T - B - F - M - H;
        // With a canvas 300 px high and no other bars, a frame that has grown to 313 gives B = 13.
        // The window's top has risen by the same 13 px, so the canvas stays put on screen.
        if (bookmarksBarAnimating)
            B = windowHeight - T - M - F - H - S;
    } else {
        W = getWidth();
        if (drawerOpen)
            W -= D + R;
        H = getHeight() - T - B - F - M - S;
    }
    // In a window too low for its bars the canvas gets no height rather than a negative one.
    H = std::max(0, H);

    if (messageBar)
        messageBar->setBounds(0, B, W, M);
    // A hidden bar is laid out when it shows: its layout measures its
    // buttons' texts, which every new window would otherwise pay for.
    if (findBar && findBar->isVisible())
        findBar->setBounds(0, B + M, W, F);
    if (c)
        c->setBounds(0, B + M + F, W, H);
    // While the drawer closes, drawerOpen is already false, so divider and drawer keep their old
    // bounds and the narrowing window covers them.
    if (drawerOpen) {
        if (divider)
            divider->setBounds(W, 0, D, getHeight());
        if (drawer)
            drawer->setBounds(W + D, 0, R, getHeight());
    }
    // The bar is given its full height even when B is smaller during an animation, because later
    // layouts read that height back.
    bookmarksBar->setBounds(0, 0, W, bookmarksBar->getHeight());
    statusBar->setBounds(0, B + M + F + H, W, statusBar->getHeight());
    if (toolbar)
        toolbar->setBounds(0, B + M + F + H + S, W, toolbar->getHeight());
}

void PatcherFrameComponent::animateWindowTo(juce::Rectangle<int> target)
{
    // If a move is running, clear() queues a change message. By the time it is delivered the new
    // sequence is running, so changeListenerCallback ignores it and the frame stays in its
    // animating state.
    animationSequence.clear();
    animationSequence.addAnimationStep(window(), target, 1.0f, kBarAnimationMs, false, 1.0, 1.0);
    animationSequence.startAnimating();
}

// Shows or hides a bar by changing the window's height by the bar's height. A bar at the top also
// moves the window's top edge, so that the canvas stays where it is on screen.
void PatcherFrameComponent::setBarVisible(juce::Component *bar, bool &shown, bool &barAnimating, bool show,
                                          bool atTop, bool immediateWhenHidden)
{
    // Covers a toolbar that was dropped for having no items, and a request that changes nothing.
    if (!bar || shown == show)
        return;
    juce::Component *w = window();
    juce::Rectangle<int> target = w->getBounds();
    previousWindowBounds = w->getScreenBounds();
    // A second change during a move starts from the first one's target. If a 400 px window is
    // growing to 420 and stands at 410, adding a 30 px bar must give 450, not 440.
    if (animating)
        target = animationSequence.getComponentDestination(w);
    const int h = bar->getHeight();
    if (show) {
        bar->setVisible(true);
        target.setHeight(target.getHeight() + h);
        if (atTop)
            target.setY(target.getY() - h);
    } else {
        target.setHeight(target.getHeight() - h);
        if (atTop)
            target.setY(target.getY() + h);
    }
    // Set before any layout runs, since resized() reads the flag to decide whether the bar takes
    // room.
    shown = show;
    if (immediateWhenHidden && !isShowing()) {
        // Before the frame is in a window that shows: no animation. The
        // top-level component (the frame itself before it is put into a
        // window) takes the target at once.
        if (!show)
            bar->setVisible(false);
        w->setBounds(target);
        resized();
        // A hidden window lets go of its frame; it changes with the frame, so
        // that it shows the canvas at its size when it shows again.
        if (w == this)
            if (t_jwind *wind = wind::asWind(static_cast<t_object *>(object_method(view, sym<"getwind">()))))
                if (auto *tw = wind->window; tw && !tw->getContentComponent())
                    tw->setSize(tw->getWidth(), tw->getHeight() + (show ? h : -h));
        return;
    }
    // Both flags must be up before the window starts to change size, or resized() would stretch
    // the canvas instead of uncovering the bar.
    animating = true;
    barAnimating = true;
    animateWindowTo(target);
}

void PatcherFrameComponent::setToolbarVisible(bool show)
{
    // The toolbar needs no animating flag: it is the lowest bar, so the window's moving bottom
    // edge uncovers or hides it while the layout above it stays the same.
    bool unused = false;
    setBarVisible(toolbar, toolbarShown, unused, show, false, false);
}

void PatcherFrameComponent::setBookmarksBarVisible(bool show)
{
    setBarVisible(bookmarksBar, bookmarksBarShown, bookmarksBarAnimating, show, true, false);
}

void PatcherFrameComponent::setStatusbarVisible(bool show)
{
    setBarVisible(statusBar, statusBarShown, statusBarAnimating, show, false, true);
}

// The drawer opens and closes by widening and narrowing the window, so the
// canvas keeps its width. The window's height and whatever it holds beside
// the frame are kept: a Linux window carries its own menu bar.
void PatcherFrameComponent::openDrawer(juce::Component *c)
{
    if (!drawer) {
        drawer = new DrawerComponent(*this);
        addChildComponent(drawer);
    }
    if (!divider) {
        divider = new DividerComponent(*static_cast<DrawerComponent *>(drawer));
        addChildComponent(divider);
    }
    static_cast<DrawerComponent *>(drawer)->setContentComponent(c);
    // Must precede the resized() below: in the resting layout the canvas would give up the
    // drawer's width, and the drawer would count as resized since it opened. This way the drawer
    // is placed beyond the right edge, ready to be uncovered.
    animating = true;
    drawerOpen = true;
    resizedSinceDrawerOpened = false;
    if (auto *canvasComponent = canvas.getComponent())
        canvasBoundsAtDrawerOpening = canvasComponent->getScreenBounds();
    divider->setVisible(true);
    drawer->setVisible(true);
    resized();
    juce::Component *w = window();
    previousWindowBounds = w->getScreenBounds();
    const int contentWidth = content() ? content()->getWidth() : 0;
    // What the window holds beside the frame. With 2 px outside, a 600 px canvas, an 8 px divider
    // and a 300 px drawer, the window grows to 910.
    const int outside = w == this ? 0 : w->getWidth() - getWidth();
    animateWindowTo(w->getBounds().withWidth(outside + contentWidth + divider->getWidth() + drawer->getWidth()));
}

void PatcherFrameComponent::closeDrawer()
{
    if (!drawer || !drawerOpen)
        return;
    animating = true;
    drawerOpen = false;
    juce::Component *w = window();
    previousWindowBounds = w->getScreenBounds();
    int width = content() ? content()->getWidth() : 0;
    // Without a resize since opening, the canvas gets back its earlier width, even if the monitor
    // forced it narrower. A 900 px canvas squeezed to 692 by the drawer returns to 900.
    if (!resizedSinceDrawerOpened)
        width = canvasBoundsAtDrawerOpening.getWidth();
    const int outside = w == this ? 0 : w->getWidth() - getWidth();
    animateWindowTo(w->getBounds().withWidth(outside + width));
}

void PatcherFrameComponent::updateDrawerButtonState(symbol *tabName)
{
    if (auto *d = static_cast<DrawerComponent *>(drawer))
        if (auto *bar = d->getTabBar())
            bar->updateButtonState(tabName);
}

// Finishes a window move: clears the animation flags, hides what has slid out of sight, then
// checks the window against its monitor, which may start one more move and bring control back
// here.
void PatcherFrameComponent::changeListenerCallback(juce::ChangeBroadcaster *)
{
    // Drops messages left over from a sequence that animateWindowTo has replaced, as well as those
    // that arrive when the frame is not animating.
    if (!animating || animationSequence.isAnimating())
        return;
    animating = false;
    sizeClamped = false;
    bookmarksBarAnimating = false;
    statusBarAnimating = false;
    // Parts on their way out stay visible until now, so that they can be seen sliding away.
    if (!drawerOpen) {
        if (divider)
            divider->setVisible(false);
        if (drawer)
            drawer->setVisible(false);
    }
    if (!bookmarksBarShown)
        bookmarksBar->setVisible(false);
    if (!statusBarShown)
        statusBar->setVisible(false);
    if (toolbar && !toolbarShown)
        toolbar->setVisible(false);
    ensureWindowIsStillOnMonitor();
    // A clamped window is already on its way to a smaller size, and its own resizes lay out the
    // frame. The final layout then comes with the next call, when the flag has been cleared again.
    if (!sizeClamped) {
        resized();
        // At rest the layout just made marks the window as resized; that was not the user's doing,
        // so the mark is taken back.
        resizedSinceDrawerOpened = false;
    }
}

juce::Rectangle<int> PatcherFrameComponent::getMonitorRectReducedByWindowBorders() const
{
    const auto b = getScreenBounds();
    // The centre of the frame picks the monitor, so a window across two monitors is held to the
    // one with its middle.
    const juce::Point<int> centre(b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2);
    juce::Rectangle<int> area;
    if (const auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(centre))
        area = d->userArea;
    auto *top = const_cast<PatcherFrameComponent *>(this)->getTopLevelComponent();
    if (dynamic_cast<juce::DocumentWindow *>(top)) {
        // The native frame's top border in place of a fixed title bar height:
        // none without a window manager.
        int border = 0;
        if (auto *peer = top->getPeer())
            if (const auto f = peer->getFrameSizeIfPresent())
                border = f->getTop();
        area = frame::reduceByTopBorder(area, border);
    }
    return area;
}

void PatcherFrameComponent::ensureWindowIsStillOnMonitor()
{
    juce::Component *w = window();
    const auto current = w->getScreenBounds();
    const auto wanted = frame::keepOnMonitor(current, previousWindowBounds, getMonitorRectReducedByWindowBorders(),
                                             sizeClamped);
    // Stored before the correcting move starts. The corrections only pull edges inward, so the
    // next check finds no edge that moved outward and the moves come to an end.
    previousWindowBounds = current;
    if (wanted != current) {
        animating = true;
        animateWindowTo(wanted);
    }
}

// Content lies above the bookmarks bar and below the find, status and
// tool bars.
void PatcherFrameComponent::placeContent(juce::Component *c)
{
    // The find bar lies behind the status bar once it exists, so going behind it puts the content
    // behind both.
    c->toBehind(findBar ? findBar : static_cast<juce::Component *>(statusBar));
    bookmarksBar->toBehind(c);
}

void PatcherFrameComponent::updateTabs()
{
    PatcherComponent *c = canvas.getComponent();
    t_object *patcher = c ? c->getPatcher() : nullptr;
    // Without a canvas or a patcher the present arrangement is left as it is.
    if (!patcher)
        return;
    const bool tabs = hasTabs(patcher);
    if (!tabs) {
        if (auto *t = getTabBar()) {
            // Cleared first, so that content() already answers with the canvas if a layout is
            // triggered while the tab bar is being taken down.
            tabBar = nullptr;
            t->clearTabs();
            focusContainer->removeChildComponent(t);
            focusContainer->addAndMakeVisible(c);
            placeContent(c);
            t->removeComponentListener(this);
            delete t;
            resized();
        }
        return;
    }
    if (!getTabBar()) {
        auto *t = new PatcherTabbedComponent(c->getView());
        t->setTabBarDepth(kTabBarDepth);
        t->addComponentListener(this);
        focusContainer->removeChildComponent(c);
        focusContainer->addAndMakeVisible(t);
        placeContent(t);
        // Has to be set before resized(), which asks content() which component to place.
        tabBar = t;
        resized();
    }
    // Reached by a new tab bar and by one that was already there, so each call brings the tabs up
    // to date.
    getTabBar()->updateTabs();
}

FindComponent *PatcherFrameComponent::getFindComponent()
{
    if (!findBar) {
        findBar = new FindComponent(true);
        // Where it always lay: in front of the content, behind the other bars
        // (the status bar sits just behind the toolbar when there is one).
        juce::Component *next = toolbar ? static_cast<juce::Component *>(statusBar) : messageBar;
        // Inserting at the index of next places the bar directly behind it, since later children
        // are drawn in front.
        focusContainer->addChildComponent(findBar, focusContainer->getIndexOfChildComponent(next));
    }
    return findBar;
}

void PatcherFrameComponent::setFindVisible(bool show, bool showSelectAll)
{
    // Hiding a bar that was never made must not create it.
    if (!show && !findBar)
        return;
    getFindComponent();
    PatcherComponent *c = canvas.getComponent();
    juce::Viewport *viewport = c ? c->getViewport() : nullptr;
    juce::Component *viewed = viewport ? viewport->getViewedComponent() : nullptr;
    const bool wasVisible = findBar->isVisible();
    // Read before the bar changes the layout, because the new scroll position is worked out from
    // where the view was.
    const juce::Point<int> position = viewport ? viewport->getViewPosition() : juce::Point<int>();
    findBar->setSelectAllVisible(showSelectAll);
    findBar->activateFind(show);
    resized();
    // The bar pushes the canvas down (or gives the room back): scroll by
    // its height so the boxes stay where they were on screen.
    if (show != wasVisible && c && viewed) {
        // Showing the bar moves the viewport down 26 px, so the view has to scroll 26 px further:
        // from y 100 to 126. Hiding it scrolls back to 100.
        const int dy = show ? kFindBarHeight : -kFindBarHeight;
        double cx = 0, cy = 0;
        // The scroll position is in pixels of the viewed component, whereas scrollViewportTo is
        // given a point in canvas coordinates, so it is converted first.
        c->componentPositionToCanvas(viewed, position.x, position.y + dy, cx, cy);
        t_pt target{cx, cy};
        c->scrollViewportTo(&target, false);
    }
}

bool PatcherFrameComponent::isFindVisible() const { return findBar && findBar->isVisible(); }

void PatcherFrameComponent::updateObtrusiveErrors()
{
    t_object *patcher = patcherOf(view);
    if (!patcher || !messageBar)
        return;
    t_object *object = nullptr;
    const char *text = nullptr, *link = nullptr;
    jpatcher_get_obtrusiveerror(patcher, 0, &object, &text, nullptr, nullptr, &link);
    symbol *cls = object ? object_classname(object) : nullptr;
    // Any pointer that is still null becomes an empty string, so the message bar is also updated
    // when there is no error to show.
    messageBar->setMessage(juce::String::fromUTF8(cls ? cls->name : ""), juce::String::fromUTF8(text ? text : ""),
                           juce::String::fromUTF8(link ? link : ""));
}

void PatcherFrameComponent::messageBarClicked(MessageBarComponent *)
{
    t_object *patcher = patcherOf(view);
    t_object *object = nullptr;
    if (!patcher || jpatcher_get_obtrusiveerror(patcher, 0, &object, nullptr, nullptr, nullptr, nullptr) != 0 ||
        !object)
        return;
    t_object *holder = nullptr;
    if (object_obex_lookup(object, sym<"#P">(), &holder) != KERNEL_ERR_NONE || !holder)
        return;
    // An object in this frame's own patcher is pointed out in this view, with no other window
    // involved.
    if (holder == patcher) {
        t_atom a;
        atom_setobj(&a, object);
        object_method(view, sym<"tinge">(), reinterpret_cast<void *>(intptr_t(1)), &a, nullptr,
                      reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(1)),
                      reinterpret_cast<void *>(intptr_t(0)));
        return;
    }
    // An object of another patcher is shown in its own patcher's window.
    object_show(1, &object, nullptr);
}

void PatcherFrameComponent::messageBarClearButtonClicked(MessageBarComponent *)
{
    // Index 0 is the same entry that updateObtrusiveErrors shows and messageBarClicked follows.
    if (t_object *patcher = patcherOf(view))
        jpatcher_clear_obtrusiveerror(patcher, 0);
}

void PatcherFrameComponent::toolbarChanged()
{
    if (toolbar)
        toolbar->toolbarChanged();
}

void PatcherFrameComponent::invalidateToolbar()
{
    if (toolbar)
        toolbar->updateToolbar();
}

void PatcherFrameComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized)
{
    // A mere move needs no layout. resized() sets the bounds of these components itself and so may
    // be entered again from here; JUCE reports nothing for unchanged bounds, so this stops once
    // the layout has settled.
    if (wasResized && (&c == messageBar || &c == canvas.getComponent() || &c == tabBar.getComponent()))
        resized();
}

// ---- geometry ----

namespace frame {

juce::Rectangle<int> keepOnMonitor(juce::Rectangle<int> w, juce::Rectangle<int> p, juce::Rectangle<int> m,
                                   bool &clamped)
{
    int x = w.getX(), y = w.getY(), width = w.getWidth(), height = w.getHeight();
    const int ax = m.getX(), ay = m.getY(), aw = m.getWidth(), ah = m.getHeight();
    // An edge is corrected only if it moved outward and now lies off the monitor, so a window the
    // user parked partly outside stays there. On a monitor 1000 wide, x 500 with width 600 becomes
    // x 400.
    if (x + width > p.getX() + p.getWidth() && x + width > ax + aw) {
        x = ax + aw - width;
        // Too wide to fit: width 1200 would need x -200, so the window takes the monitor's full
        // width from its left edge. clamped is only ever set here; the caller clears it
        // beforehand.
        if (x < ax) {
            x = ax;
            width = aw;
            clamped = true;
        }
    }
    if (y + height > p.getY() + p.getHeight() && y + height > ay + ah) {
        y = ay + ah - height;
        if (y < ay) {
            y = ay;
            height = ah;
            clamped = true;
        }
    }
    // For windows that grew upward, as with the bookmarks bar. On a monitor 800 high, y -16 with
    // height 810 moves to y 0; its bottom would then be at 810, so the height is cut to 800.
    if (y < p.getY() && y < ay) {
        y = ay;
        if (y + height > ay + ah) {
            height = ah;
            clamped = true;
        }
    }
    return {x, y, width, height};
}

juce::Rectangle<int> reduceByTopBorder(juce::Rectangle<int> area, int top)
{
    // A 30 px border turns an area of 1080 px at y 0 into 1050 px at y 30. A border taller than
    // the area leaves height 0, not a negative one.
    return {area.getX(), area.getY() + top, area.getWidth(), std::max(0, area.getHeight() - top)};
}

} // namespace frame

} // namespace kiv
