// The menu-bar model: the bar's menus, key presses and command ids, and the
// GUI menus built from platform menus on demand.
#include "jpatcherlib/windows/KivMenuModel.h"

#include <algorithm>
#include <cctype>

#include "guilib-ext/HoverAfterModal.h"
#include "kiv/appcommands.h"
#include "kiv/jclue.h"
#include "kiv/jm.h"
#include "kiv/jmenu.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv::jm {
void modelMade(KivMenuModel *m);
void modelGone(KivMenuModel *m);
long runCommand(long id);
void menusClosed();
} // namespace kiv::jm

namespace {

long s_bogusid = 3000; // numbers for items without a command id; never reset

// Submenus hung inside themselves further down are cut off here.
constexpr int maxDepth = 32;

constexpr const char *appleTitle = "<apple>";

bool isApple(t_jm *m) { return m && m->text && std::strcmp(m->text->name, appleTitle) == 0; }

// What a bar menu that was emptied after its title was laid out drops: a
// short blank list that takes no choice. The GUI library shows nothing for
// a menu without items and never reports it closed, which would leave its
// bar waiting for it.
class EmptyList : public juce::PopupMenu::CustomComponent {
public:
    EmptyList() : juce::PopupMenu::CustomComponent(false) {}
    void getIdealSize(int &width, int &height) override
    {
        width = 60;
        height = 8;
    }
    void paint(juce::Graphics &) override {}
};

void addEmptyList(juce::PopupMenu &menu)
{
    juce::PopupMenu::Item item;
    item.itemID = -1; // never chosen: the item is disabled
    item.isEnabled = false;
    item.customComponent = new EmptyList();
    menu.addItem(std::move(item));
}

// The kiv object's menu update for a platform menu (enabling for the front
// window and "update" to the owning menu object).
void updateMenu(t_jm *menu)
{
    if (t_object *kiv = gensym("kiv")->thing; kiv && menu)
        kiv_updatemenu(kiv, reinterpret_cast<t_object *>(menu));
}

} // namespace

namespace kiv {

bool KivMenuModel::showsItems(const t_jm *menu)
{
    if (!menu || !menu->items)
        return false;
    for (const t_jm *item : *menu->items)
        if (!item->separator)
            return true;
    return false;
}

std::vector<t_jm *> KivMenuModel::shownMenus() const
{
    std::vector<t_jm *> shown;
    if (appMenu && showsItems(appMenu))
        shown.push_back(appMenu);
    for (t_jm *m : menus)
        if (showsItems(m))
            shown.push_back(m);
    return shown;
}

void KivMenuModel::menuShowsItemsChanged(t_jm *menu)
{
    if (menu && (menu == appMenu || std::find(menus.begin(), menus.end(), menu) != menus.end()))
        menuItemsChanged();
}

KivMenuModel::KivMenuModel() { jm::modelMade(this); }

KivMenuModel::~KivMenuModel()
{
    jm::modelGone(this);
    if (commandManager)
        commandManager->setFirstCommandTarget(nullptr);
}

void KivMenuModel::insertMenu(t_jm *menu)
{
    if (!menu || !menu->items)
        return;
    if (isApple(menu))
        appMenu = menu;
    else if (std::find(menus.begin(), menus.end(), menu) == menus.end())
        menus.push_back(menu);
    addCommandIds(menu, 0);
    if (commandManager)
        registerCommands();
    menuItemsChanged();
}

void KivMenuModel::forgetMenu(t_jm *menu)
{
    bool changed = false;
    if (appMenu == menu) {
        appMenu = nullptr;
        changed = true;
    }
    auto it = std::find(menus.begin(), menus.end(), menu);
    if (it != menus.end()) {
        menus.erase(it);
        changed = true;
    }
    if (building && building == menu)
        building = nullptr;
    if (changed)
        menuItemsChanged();
}

void KivMenuModel::addCommandIds(t_jm *menu, int depth)
{
    if (!menu || !menu->items || depth > maxDepth)
        return;
    for (t_jm *item : *menu->items) {
        if (item->cmdid) {
            const int id = int(item->cmdid);
            if (commandIdSet.insert(id).second)
                commandIds.push_back(id);
        } else if (item->submenu) {
            addCommandIds(item->submenu, depth + 1);
        }
    }
}

void KivMenuModel::defineKeyPress(long id, long kind, long key, long modifiers, long function)
{
    if (id == 0 || keyPresses.count(int(id)))
        return;
    const juce::KeyPress press = shortcutKeyPress(kind, key, modifiers, function);
    if (!press.isValid())
        return;
    keyPresses.emplace(int(id), press);
    // Once shown, a command registered already takes the key at once (the
    // others get it when they are registered).
    if (commandManager && commandManager->getCommandForID(int(id)))
        commandManager->getKeyMappings()->addKeyPress(int(id),
                                                      juce::KeyPress(press.getKeyCode(), press.getModifiers(), 0));
}

juce::KeyPress KivMenuModel::getKeyPress(int id) const
{
    auto it = keyPresses.find(id);
    return it == keyPresses.end() ? juce::KeyPress() : it->second;
}

juce::ApplicationCommandManager &KivMenuModel::getCommandManager()
{
    if (!commandManager) {
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
        commandManager->setFirstCommandTarget(this);
    }
    return *commandManager;
}

void KivMenuModel::registerCommands() { getCommandManager().registerAllCommandsForTarget(this); }

int KivMenuModel::idFor(t_jm *item)
{
    if (item->cmdid)
        return int(item->cmdid);
    const int id = int(s_bogusid++);
    plainIds.insert(id);
    return id;
}

juce::PopupMenu KivMenuModel::buildMenu(t_jm *menu, bool withCommands, std::map<int, long> *idToIndex)
{
    struct Builder {
        KivMenuModel &model;
        bool withCommands;
        std::map<int, long> *idToIndex;

        juce::PopupMenu build(t_jm *m, int depth)
        {
            juce::PopupMenu out;
            if (!m || !m->items || depth > maxDepth)
                return out;
            // Nothing but separators shows as nothing, so that the GUI
            // library greys out a submenu item that would open a blank list.
            if (!KivMenuModel::showsItems(m))
                return out;
            long index = 0;
            for (t_jm *item : *m->items) {
                ++index;
                const juce::String text = juce::String::fromUTF8(item->text ? item->text->name : "");
                if (item->submenu) {
                    out.addSubMenu(text, build(item->submenu, depth + 1), item->enabled != 0, nullptr,
                                   item->checked != 0);
                } else if (item->separator) {
                    out.addSeparator();
                } else if (item->header) {
                    out.addSectionHeader(text);
                } else if (withCommands && item->cmdid && model.hasKeyPress(int(item->cmdid))) {
                    model.building = item;
                    addCommandItem(out, int(item->cmdid), text);
                    model.building = nullptr;
                } else {
                    const int id = model.idFor(item);
                    out.addItem(id, text, item->enabled != 0, item->checked != 0);
                    if (idToIndex && !idToIndex->count(id))
                        (*idToIndex)[id] = index;
                }
            }
            return out;
        }

        // A command item as the command manager would add it, its shortcut
        // in this application's own words.
        void addCommandItem(juce::PopupMenu &out, int id, const juce::String &text)
        {
            juce::ApplicationCommandManager &manager = model.getCommandManager();
            const juce::ApplicationCommandInfo *registered = manager.getCommandForID(id);
            if (!registered)
                return;
            juce::ApplicationCommandInfo info(*registered);
            juce::ApplicationCommandTarget *target = manager.getTargetForCommand(id, info);
            juce::PopupMenu::Item i(text);
            i.itemID = id;
            i.commandManager = &manager;
            i.isEnabled = target != nullptr && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
            i.isTicked = (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
            i.shortcutKeyDescription = shortcutText(model.getKeyPress(id));
            out.addItem(std::move(i));
        }
    };
    return Builder{*this, withCommands, idToIndex}.build(menu, 0);
}

// The bar shows the menus that have items to show: a menu with none (an
// Extras menu with no extras folder) has no title at all.
juce::StringArray KivMenuModel::getMenuBarNames()
{
    juce::StringArray names;
    for (t_jm *m : shownMenus())
        names.add(m == appMenu ? juce::String(applicationMenuName)
                               : juce::String::fromUTF8(m->text ? m->text->name : ""));
    return names;
}

juce::PopupMenu KivMenuModel::getMenuForIndex(int topLevelMenuIndex, const juce::String &)
{
    const std::vector<t_jm *> shown = shownMenus();
    if (topLevelMenuIndex < 0 || topLevelMenuIndex >= int(shown.size()))
        return {};
    t_jm *menu = shown[size_t(topLevelMenuIndex)];
    updateMenu(menu);
    const size_t slot = size_t(topLevelMenuIndex);
    if (cache.size() <= slot)
        cache.resize(slot + 1);
    cache[slot] = std::make_unique<juce::PopupMenu>(buildMenu(menu, true));
    if (cache[slot]->getNumItems() == 0)
        addEmptyList(*cache[slot]);
    return *cache[slot];
}

void KivMenuModel::menuItemSelected(int menuItemID, int)
{
    // An item without a command id runs nothing, even when its number
    // happens to be some command's id.
    if (plainIds.count(menuItemID))
        return;
    jm::runCommand(menuItemID);
}

void KivMenuModel::menuBarActivated(bool isActive)
{
    if (!isActive)
        jm::menusClosed();
}

void KivMenuModel::getAllCommands(juce::Array<juce::CommandID> &commands)
{
    for (int id : commandIds)
        commands.add(id);
}

void KivMenuModel::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo &result)
{
    result.setInfo("a command", "useful", "action", 0);
    result.commandID = commandID;
    auto it = keyPresses.find(int(commandID));
    if (it != keyPresses.end())
        result.addDefaultKeypress(it->second.getKeyCode(), it->second.getModifiers());
    result.setActive(!(building && !building->enabled));
    result.setTicked(building && building->checked);
}

bool KivMenuModel::perform(const InvocationInfo &info)
{
    // A chosen menu item comes here first and then to menuItemSelected,
    // which runs it; only key presses (and direct invocations) run here.
    if (info.invocationMethod == InvocationInfo::fromMenu)
        return true;
    return jm::runCommand(info.commandID) == 0;
}

juce::KeyPress shortcutKeyPress(long kind, long key, long modifiers, long function)
{
    int code = int(key);
    if (code < 128 && std::isalpha(code))
        code = std::tolower(code);
    if (kind == 2) {
        if (function < 1 || function > 35)
            return {};
        code = juce::KeyPress::F1Key + int(function) - 1;
    } else if (kind != 1) {
        return {};
    }
    int mods = 0;
    if (modifiers & 1)
        mods |= juce::ModifierKeys::shiftModifier;
    if (modifiers & 4)
        mods |= juce::ModifierKeys::ctrlModifier;
    if (modifiers & 2)
        mods |= juce::ModifierKeys::altModifier;
    if (kind == 1)
        mods |= juce::ModifierKeys::commandModifier;
    const juce::juce_wchar character = kind == 1 ? juce::juce_wchar(code) : 0;
    return juce::KeyPress(code, juce::ModifierKeys(mods), character);
}

juce::String shortcutText(const juce::KeyPress &key)
{
    if (!key.isValid())
        return {};
    juce::StringArray parts;
    const juce::ModifierKeys mods = key.getModifiers();
    if (mods.isCtrlDown())
        parts.add("Ctrl");
    if (mods.isShiftDown())
        parts.add("Shift");
    if (mods.isAltDown())
        parts.add("Alt");
    // The key's own name as the GUI library gives it, in title case.
    juce::String name = juce::KeyPress(key.getKeyCode()).getTextDescription();
    if (name == "spacebar")
        name = "Space";
    else if (name.startsWith("cursor "))
        name = name.substring(7);
    juce::String titled;
    bool wordStart = true;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        titled += wordStart ? juce::CharacterFunctions::toUpperCase(c) : c;
        wordStart = c == ' ';
    }
    parts.add(titled);
    return parts.joinIntoString("+");
}

// ---- a window's bar ----

class KivMenuBarComponent::Titles : public juce::MenuBarModel, private juce::MenuBarModel::Listener {
public:
    explicit Titles(KivMenuModel &m) : shared(m) { shared.addListener(this); }
    ~Titles() override { shared.removeListener(this); }

    KivMenuModel &shared;
    int shown = -1; // titles before the overflow title; -1 when all fit

    juce::StringArray getMenuBarNames() override
    {
        juce::StringArray names = shared.getMenuBarNames();
        if (shown >= 0 && shown < names.size()) {
            names.removeRange(shown, names.size() - shown);
            names.add(overflowTitle());
        }
        return names;
    }

    juce::PopupMenu getMenuForIndex(int index, const juce::String &name) override
    {
        if (shown < 0 || index < shown)
            return shared.getMenuForIndex(index, name);
        juce::PopupMenu overflow;
        const juce::StringArray names = shared.getMenuBarNames();
        for (int i = shown; i < names.size(); ++i)
            overflow.addSubMenu(names[i], shared.getMenuForIndex(i, names[i]));
        return overflow;
    }

    void menuItemSelected(int id, int index) override { shared.menuItemSelected(id, index); }
    void menuBarActivated(bool active) override { shared.handleMenuBarActivate(active); }

private:
    using juce::MenuBarModel::Listener::menuBarActivated;
    void menuBarItemsChanged(juce::MenuBarModel *) override { menuItemsChanged(); }
    void menuCommandInvoked(juce::MenuBarModel *, const juce::ApplicationCommandTarget::InvocationInfo &) override {}
};

KivMenuBarComponent::KivMenuBarComponent(KivMenuModel &model)
    : juce::MenuBarComponent(nullptr),
      titles(std::make_unique<Titles>(model))
{
    setModel(titles.get());
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

KivMenuBarComponent::~KivMenuBarComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    setModel(nullptr);
}

void KivMenuBarComponent::globalFocusChanged(juce::Component *)
{
    if (recheckPending)
        return;
    recheckPending = true;
    ui::whenNothingModal(*this, [](juce::Component &c) {
        auto &bar = static_cast<KivMenuBarComponent &>(c);
        bar.recheckPending = false;
        // An exit at the pointer lights the title under it, or none.
        bar.juce::MenuBarComponent::mouseExit(ui::pointerEventFor(bar));
    });
}

KivMenuModel &KivMenuBarComponent::getSharedModel() const { return titles->shared; }

juce::String KivMenuBarComponent::overflowTitle() { return juce::String::fromUTF8("\xc2\xbb"); }

std::vector<int> KivMenuBarComponent::titleWidths(const juce::StringArray &names)
{
    std::vector<int> widths;
    juce::LookAndFeel &lf = getLookAndFeel();
    for (int i = 0; i < names.size(); ++i)
        widths.push_back(lf.getMenuBarItemWidth(*this, i, names[i]));
    return widths;
}

int KivMenuBarComponent::widthForAllTitles(KivMenuModel &model)
{
    // Measured on a bar of the height a window gives its bar.
    KivMenuBarComponent bar(model);
    bar.setSize(1, bar.getLookAndFeel().getDefaultMenuBarHeight());
    int total = 0;
    for (int w : bar.titleWidths(model.getMenuBarNames()))
        total += w;
    return total;
}

void KivMenuBarComponent::resized()
{
    if (laying) {
        juce::MenuBarComponent::resized();
        return;
    }
    // As many titles as fit, in order, with room for the overflow title
    // when some do not.
    const juce::StringArray names = titles->shared.getMenuBarNames();
    juce::LookAndFeel &lf = getLookAndFeel();
    const std::vector<int> widths = titleWidths(names);
    int total = 0;
    for (int w : widths)
        total += w;
    int shown = -1;
    if (total > getWidth()) {
        const int room = getWidth() - lf.getMenuBarItemWidth(*this, 0, overflowTitle());
        shown = 0;
        for (int used = 0; shown < names.size() && used + widths[size_t(shown)] <= room; ++shown)
            used += widths[size_t(shown)];
    }
    const juce::ScopedValueSetter<bool> guard(laying, true);
    if (shown != titles->shown) {
        titles->shown = shown;
        menuBarItemsChanged(nullptr); // lays the titles out again
    }
    juce::MenuBarComponent::resized();
    // The overflow title sits at the bar's end.
    if (shown >= 0 && getNumChildComponents() == shown + 1)
        if (juce::Component *last = getChildComponent(shown))
            last->setTopLeftPosition(getWidth() - last->getWidth(), 0);
}

void KivMenuBarComponent::enablementChanged()
{
    // A window turns its bar off while inactive; the bar stays usable.
    if (!isEnabled() && getParentComponent() && getParentComponent()->isEnabled())
        setEnabled(true);
    juce::MenuBarComponent::enablementChanged();
}

} // namespace kiv

namespace kiv::jm {

long nextPlainId() { return s_bogusid; }

int widthForAllTitles()
{
    return installed() && barsShown() ? KivMenuBarComponent::widthForAllTitles(*installed()) : 0;
}

// A command for the window the menus act on: 0 when it ran, -1 when no
// command has the id.
long runCommand(long id) { return interface_process(id, interface_gettopwindow()); }

bool panelKeyPressed(const juce::KeyPress &key, const std::function<void()> &close)
{
    if (key == juce::KeyPress(juce::KeyPress::escapeKey)) {
        close();
        return true;
    }
    KivMenuModel *model = installed();
    if (!model || !model->hasCommandManager())
        return false;
    const juce::CommandID id = model->getCommandManager().getKeyMappings()->findCommandForKeyPress(key);
    if (id == 0)
        return false;
    // "close" is for the window the key was typed in, which is no window
    // object of the menus: the panel.
    if (const t_jcommand *c = jcommand_fromid(id); c && c->message == gensym("close")) {
        close();
        return true;
    }
    runCommand(id);
    return true;
}

void menusClosed() { jclue_clear(); }

} // namespace kiv::jm

extern "C" long jm_popup(t_jm *m, void *, long, long, long answerid, long)
{
    kiv::KivMenuModel *model = kiv::jm::current();
    if (!m || !m->items || !model || kivapp_headless())
        return 0;
    updateMenu(m);
    model->registerCommands();
    std::map<int, long> idToIndex;
    juce::PopupMenu menu = model->buildMenu(m, false, &idToIndex);
    // A menu with nothing to choose pops up nothing, not a blank strip.
    if (menu.getNumItems() == 0)
        return 0;
    const int chosen = menu.show();
    if (chosen == 0)
        return 0;
    if (answerid)
        return chosen;
    auto it = idToIndex.find(chosen);
    return it == idToIndex.end() ? 0 : it->second;
}
