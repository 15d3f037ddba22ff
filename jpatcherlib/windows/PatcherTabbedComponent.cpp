// The subpatcher tab bar.
#include "jpatcherlib/windows/PatcherTabbedComponent.h"

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

using kiv::box::sym;

namespace kiv {

namespace {

// Keeps a tab bar in step with a patcher's tab list, with one TabData tying each list record to a
// view and that view's canvas. updateTabs does the rebuild: it marks the old data, empties the
// bar, adds a tab per record, frees what is still marked, then selects and activates a tab. A tab
// index leads to its view through the content component, so data order need not match tab order.
// The flags updating and inMenuClick keep currentTabChanged from activating views while the
// selection moves for internal reasons.
void *asArg(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// A null view gives a null patcher, so callers need to test only the result.
t_object *patcherOf(t_object *view)
{
    return view ? static_cast<t_object *>(object_attr_getobj(view, sym<"patcher">())) : nullptr;
}

} // namespace

// ---- one tab ----

TabData::TabData(t_object *owner, t_object *record) : ownerView(owner), tabRecord(record)
{
    auto *tabPatcher = static_cast<t_object *>(object_attr_getobj(record, sym<"tabpatcher">()));
    // A record that names the owner's own patcher is the root tab: it borrows the owner view,
    // which the destructor must then leave alone.
    if (tabPatcher && tabPatcher == patcherOf(owner)) {
        tabView = owner;
    } else if (tabPatcher) {
        // A view of its own that shares the owner's window and has no frame.
        t_object *holder = nullptr;
        object_method(owner, sym<"getholder">(), &holder);
        t_atom args[3];
        atom_setobj(args, tabPatcher);
        atom_setsym(args + 1, sym<"jwind">());
        atom_setobj(args + 2, holder);
        tabView = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, sym<"patcherview">(), 3, args));
        if (tabView)
            object_method(tabView, sym<"vis">());
    }
    // Without a view the content stays null. The tab is still added, but dataForTab finds nothing
    // for it.
    if (tabView)
        object_method(tabView, sym<"patchercomponent">(), &content);
}

TabData::~TabData()
{
    lastFocused = nullptr;
    // Frees only a view made by the constructor, since the root tab merely borrows the owner view.
    if (tabView && tabView != ownerView)
        object_free(tabView);
}

// ---- buttons ----

PatcherTabBarButton::PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar)
    : juce::TabBarButton(name, bar), menuTab(name == "?")
{
    // The "?" tab acts on the press rather than the release, as a menu does.
    if (menuTab)
        setTriggeredOnMouseDown(true);
}

void PatcherTabBarButton::clicked(const juce::ModifierKeys &mods)
{
    // Bypasses the base class for the "?" tab, because its plain click would select the tab
    // instead of opening the menu.
    if (menuTab)
        owner.popupMenuClickOnTab(getIndex(), getButtonText());
    else
        juce::TabBarButton::clicked(mods);
}

// ---- the root-patcher switch ----

TabbedButtonBarMouseListener::TabbedButtonBarMouseListener(PatcherTabbedComponent &o, juce::TabbedButtonBar &b)
    : owner(o), bar(b)
{
    // The bar itself must take clicks for presses on its empty background to reach this listener;
    // the second true keeps the buttons working.
    bar.setInterceptsMouseClicks(true, true);
    bar.addMouseListener(this, false);
}

TabbedButtonBarMouseListener::~TabbedButtonBarMouseListener() { bar.removeMouseListener(this); }

void TabbedButtonBarMouseListener::mouseDown(const juce::MouseEvent &e)
{
    if (!e.mods.isPopupMenu() || e.eventComponent != &bar)
        return;
    t_object *patcher = patcherOf(owner.getOwnerView());
    if (!patcher)
        return;
    const bool on = object_attr_getlong(patcher, sym<"showrootpatcherontab">()) != 0;
    juce::PopupMenu menu;
    menu.addItem(1, juce::String::fromUTF8(gensym_tr(PatcherTabbedComponent::kShowRootText)->name), true, on);
    // The menu returns 0 when dismissed, so only choosing item 1 goes on to flip the attribute.
    if (menu.show() != 1)
        return;
    t_atom a;
    atom_setlong(&a, on ? 0 : 1);
    // The change goes through the patcher's controller when there is one, and straight to the
    // attribute otherwise.
    if (t_object *controller = jpatcher_get_controller(patcher))
        jpatchercontroller_setpatcherattr(controller, sym<"showrootpatcherontab">(), 1, &a);
    else
        object_attr_setvalueof(patcher, sym<"showrootpatcherontab">(), 1, &a);
}

// ---- the tab bar ----

PatcherTabbedComponent::PatcherTabbedComponent(t_object *owner)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), ownerView(owner)
{
    setOutline(0);
    object_method(ownerView, sym<"getholder">(), &holder);
    mouseListener = std::make_unique<TabbedButtonBarMouseListener>(*this, getTabbedButtonBar());
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherTabbedComponent::~PatcherTabbedComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    mouseListener.reset();
    // Clearing the bar changes the current index and so calls currentTabChanged, which must not
    // activate views that are about to be freed.
    updating = true; // no activation while the tabs go
    // The tabs go before their data, because freeing a TabData can free the view whose canvas a
    // tab holds.
    clearTabs();
    tabData.clear();
}

TabData *PatcherTabbedComponent::dataForTab(int index) const
{
    juce::Component *c = getTabContentComponent(index);
    if (!c)
        return nullptr;
    // Matches by content component and skips entries marked for deletion, so a rebuild never hands
    // out a view that is on its way out.
    for (auto *d : tabData)
        if (!d->pendingFree && d->content == c)
            return d;
    return nullptr;
}

TabData *PatcherTabbedComponent::dataForRecord(t_object *record) const
{
    for (auto *d : tabData)
        if (d->tabRecord == record)
            return d;
    return nullptr;
}

void PatcherTabbedComponent::updateTabs()
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcherOf(ownerView));
    if (!p)
        return;
    // Taken before the bar is emptied. The view may be freed below, so afterwards the pointer is
    // only compared, not used.
    t_object *remembered = getCurrentTabPatcherview();
    for (auto *d : tabData)
        d->pendingFree = true;
    updating = true;
    clearTabs();
    tabsAdded = 0;
    if (p->tablist)
        for (t_atom_long i = 0, n = linklist_getsize(p->tablist); i < n; ++i)
            addPatchertabIfNeededElseUpdateName(static_cast<t_object *>(linklist_getindex(p->tablist, i)));
    // Runs after the re-adding, which clears the mark on each record still listed; what remains
    // marked has left the list.
    deletePendingFreeOnAllTabData();
    // The shown view may have moved: with tabs A, B, C and C shown, removing A selects index 1. If
    // C itself went, index 0 is used.
    int index = remembered ? getIndexForPatcherview(remembered) : -1;
    if (index < 0)
        index = 0;
    // Cleared before the selection below, so that its currentTabChanged call does activate the
    // view.
    updating = false;
    // Selecting the index that is already current sends no change, so that case activates
    // directly.
    if (getCurrentTabIndex() == index)
        activateCurrentTabPatcherview();
    else
        setCurrentTabIndex(index, true);
}

void PatcherTabbedComponent::addPatchertabIfNeededElseUpdateName(t_object *record)
{
    if (!record)
        return;
    symbol *name = object_attr_getsym(record, sym<"tabname">());
    TabData *d = dataForRecord(record);
    if (d) {
        d->pendingFree = false;
    } else {
        d = new TabData(ownerView, record);
        tabData.add(d);
    }
    juce::String text = juce::String::fromUTF8(name && *name->name ? name->name : "unnamed");
    // False keeps the bar from deleting the canvas, which belongs to the view. Inserting at
    // tabsAdded keeps the order of the tab list.
    addTab(text, juce::Colours::white, d->content, false, tabsAdded);
    resized();
    ++tabsAdded;
}

void PatcherTabbedComponent::deletePendingFreeOnAllTabData()
{
    // Walks backwards so that a removal does not shift entries still to be visited. Removing from
    // the OwnedArray also deletes the TabData.
    for (int i = tabData.size(); --i >= 0;)
        if (tabData[i]->pendingFree)
            tabData.remove(i);
}

t_object *PatcherTabbedComponent::getPatcherviewForTab(int index) const
{
    TabData *d = dataForTab(index);
    return d ? d->tabView : nullptr;
}

t_object *PatcherTabbedComponent::getCurrentTabPatcherview() const
{
    return getPatcherviewForTab(getCurrentTabIndex());
}

int PatcherTabbedComponent::getIndexForPatcherview(t_object *v) const
{
    for (int i = 0; i < getNumTabs(); ++i)
        if (v && getPatcherviewForTab(i) == v)
            return i;
    return -1;
}

void PatcherTabbedComponent::activateCurrentTabPatcherview()
{
    TabData *d = dataForTab(getCurrentTabIndex());
    // Falls back to the owner view when the current tab has no data or no view.
    t_object *v = d && d->tabView ? d->tabView : ownerView;
    object_method(v, sym<"activate">(), asArg(1));
    if (auto *kiv = static_cast<t_object *>(sym<"kiv">()->thing))
        object_attr_setobj(kiv, sym<"activewindow">(), holder);
    // lastFocused is a SafePointer, so it reads as null once that component has been deleted.
    if (d)
        if (auto *last = d->lastFocused.getComponent())
            last->grabKeyboardFocus();
}

void PatcherTabbedComponent::currentTabChanged(int, const juce::String &)
{
    if (inMenuClick || updating)
        return;
    activateCurrentTabPatcherview();
}

void PatcherTabbedComponent::globalFocusChanged(juce::Component *focused)
{
    TabData *d = dataForTab(getCurrentTabIndex());
    // Focus outside the current tab's canvas is ignored, so the tab keeps its own last focused
    // component for its next activation.
    if (focused && d && d->content && (d->content == focused || d->content->isParentOf(focused)))
        d->lastFocused = focused;
}

void PatcherTabbedComponent::popupMenuClickOnTab(int index, const juce::String &name)
{
    if (inMenuClick || name != "?")
        return;
    if (!dataForTab(index))
        return;
    auto *button = getTabbedButtonBar().getTabButton(index);
    if (!button)
        return;
    const auto b = button->getScreenBounds();
    const int previous = getCurrentTabIndex();
    // Set before the selection moves, since currentTabChanged is called even when no change
    // message is asked for. It also blocks a second click while the menu is handled.
    inMenuClick = true;
    setCurrentTabIndex(index, false);
    // The "?" tab is current during this call. The position is the button's lower left corner: a
    // button at y 100 with height 30 gives 130.
    object_method(ownerView, sym<"tabmenu">(), const_cast<char *>(name.toRawUTF8()), asArg(b.getX()),
                  asArg(b.getY() + b.getHeight()));
    setCurrentTabIndex(previous, false);
    inMenuClick = false;
}

void PatcherTabbedComponent::paint(juce::Graphics &g)
{
    auto *lf = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel());
    if (!lf)
        return;
    auto *w = findParentComponentOfClass<juce::TopLevelWindow>();
    g.saveState();
    // Limits the background to the strip of the tabs; the saved state lifts the clip again
    // afterwards.
    g.reduceClipRegion(0, 0, getWidth(), getTabBarDepth());
    lf->paintBarBackground(g, getWidth(), getTabBarDepth(), false, w && w->isActiveWindow());
    g.restoreState();
}

juce::TabBarButton *PatcherTabbedComponent::createTabButton(const juce::String &name, int)
{
    return new PatcherTabBarButton(name, getTabbedButtonBar());
}

} // namespace kiv
