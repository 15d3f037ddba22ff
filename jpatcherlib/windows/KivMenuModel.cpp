// The menu-bar model: the bar's menus, key presses and command ids, and the
// GUI menus built from platform menus on demand.
#include "jpatcherlib/windows/KivMenuModel.h"

#include <algorithm>
#include <cctype>

#include "kiv/appcommands.h"
#include "kiv/jclue.h"
#include "kiv/jm.h"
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

// The kiv object's menu update for a platform menu (enabling for the front
// window and "update" to the owning menu object).
void updateMenu(t_jm *menu)
{
    if (t_object *kiv = gensym("kiv")->thing; kiv && menu)
        kiv_updatemenu(kiv, reinterpret_cast<t_object *>(menu));
}

} // namespace

namespace kiv {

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
    int code = int(key);
    if (code < 128 && std::isalpha(code))
        code = std::tolower(code);
    if (kind == 2) {
        if (function < 1 || function > 35)
            return;
        code = juce::KeyPress::F1Key + int(function) - 1;
    } else if (kind != 1) {
        return;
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
    const juce::KeyPress press(code, juce::ModifierKeys(mods), character);
    keyPresses.emplace(int(id), press);
    // Once shown, a command registered already takes the key at once (the
    // others get it when they are registered).
    if (commandManager && commandManager->getCommandForID(int(id)))
        commandManager->getKeyMappings()->addKeyPress(int(id), juce::KeyPress(code, juce::ModifierKeys(mods), 0));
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
                    out.addCommandItem(&model.getCommandManager(), int(item->cmdid), text);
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
    };
    return Builder{*this, withCommands, idToIndex}.build(menu, 0);
}

juce::StringArray KivMenuModel::getMenuBarNames()
{
    juce::StringArray names;
    if (appMenu)
        names.add(applicationMenuName);
    for (t_jm *m : menus)
        names.add(juce::String::fromUTF8(m->text ? m->text->name : ""));
    return names;
}

juce::PopupMenu KivMenuModel::getMenuForIndex(int topLevelMenuIndex, const juce::String &)
{
    int index = topLevelMenuIndex;
    t_jm *menu = nullptr;
    if (appMenu && index == 0)
        menu = appMenu;
    else if (index -= appMenu ? 1 : 0; index >= 0 && index < int(menus.size()))
        menu = menus[size_t(index)];
    if (!menu)
        return {};
    updateMenu(menu);
    const size_t slot = size_t(topLevelMenuIndex);
    if (cache.size() <= slot)
        cache.resize(slot + 1);
    cache[slot] = std::make_unique<juce::PopupMenu>(buildMenu(menu, true));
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

} // namespace kiv

namespace kiv::jm {

long nextPlainId() { return s_bogusid; }

// A command for the window the menus act on: 0 when it ran, -1 when no
// command has the id.
long runCommand(long id) { return interface_process(id, interface_gettopwindow()); }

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
    const int chosen = menu.show();
    if (chosen == 0)
        return 0;
    if (answerid)
        return chosen;
    auto it = idToIndex.find(chosen);
    return it == idToIndex.end() ? 0 : it->second;
}
