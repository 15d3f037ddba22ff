// The platform menu record and the menu-bar model built from it. Linux has
// no global menu bar: every top-level window shows the installed model as
// its own menu bar, and the model's key mappings listen on every such
// window. Menu choices arrive in menuItemSelected, key presses in perform;
// each runs its command once (interface_process).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jm.h"
#include "kiv/obj.h"

// One menu or one item (class "_jm").
struct _jm {
    t_object ob;
    std::vector<t_jm *> *items; // owned, menus only
    t_symbol *text;
    char separator;
    char enabled;
    char checked;
    char header;
    long cmdid;
    t_jm *submenu;       // not owned
    t_object *reference; // the menu object owning this platform menu
    long hosts;          // items that carry this record as their submenu
};

namespace kiv {

class KivMenuModel : public juce::MenuBarModel, public juce::ApplicationCommandTarget {
public:
    KivMenuModel();
    ~KivMenuModel() override;

    // The bar, without any display: menus in bar order, the application
    // menu ("<apple>") apart, and each command id of their items once.
    void insertMenu(t_jm *menu);
    // A freed menu leaves the bar and the application menu.
    void forgetMenu(t_jm *menu);
    const std::vector<t_jm *> &getMenus() const { return menus; }
    t_jm *getApplicationMenu() const { return appMenu; }
    // The menus the bar shows, the application menu first: those with an
    // item other than a separator.
    std::vector<t_jm *> shownMenus() const;
    static bool showsItems(const t_jm *menu);
    // A menu came to have items to show, or lost the last of them: the
    // bars lay their titles out again when it is one of theirs.
    void menuShowsItemsChanged(t_jm *menu);
    const std::vector<int> &getCommandIds() const { return commandIds; }

    // Key presses by command id (the first definition wins): kind 1 a
    // character with the command key, kind 2 function key F<function>.
    void defineKeyPress(long id, long kind, long key, long modifiers, long function);
    bool hasKeyPress(int id) const { return keyPresses.count(id) != 0; }
    juce::KeyPress getKeyPress(int id) const;

    // Display only: the command manager (made on first use, the model its
    // first target) and the registration of every command id with it.
    juce::ApplicationCommandManager &getCommandManager();
    bool hasCommandManager() const { return commandManager != nullptr; }
    void registerCommands();

    // A GUI menu from a platform menu: command items (through the command
    // manager, so that they show their key press) when withCommands is set
    // and the id has a key press, plain items otherwise. Items without an
    // id get the next unused number; *idToIndex, when given, receives the
    // 1-based index each id has in its own menu. A menu (or submenu) with
    // nothing but separators gives an empty menu.
    juce::PopupMenu buildMenu(t_jm *menu, bool withCommands, std::map<int, long> *idToIndex = nullptr);

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String &menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated(bool isActive) override;

    juce::ApplicationCommandTarget *getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID> &commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo &result) override;
    bool perform(const InvocationInfo &info) override;

    // The bar's position of the application menu: shown first, as "Kiv".
    static constexpr const char *applicationMenuName = "Kiv";

private:
    void addCommandIds(t_jm *menu, int depth);
    int idFor(t_jm *item);

    std::vector<t_jm *> menus;
    t_jm *appMenu = nullptr;
    std::vector<std::unique_ptr<juce::PopupMenu>> cache; // by bar index
    t_jm *building = nullptr;
    std::map<int, juce::KeyPress> keyPresses;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::vector<int> commandIds;
    std::unordered_set<int> commandIdSet;
    std::unordered_set<int> plainIds; // numbers given to items without an id

    JUCE_DECLARE_NON_COPYABLE(KivMenuModel)
};

// One window's menu bar over the shared model. Titles that do not fit in
// the bar's width go, in order, into an overflow menu under the last title;
// the bar takes clicks whether or not its window is active, so the first
// click on a title opens its menu. A title lit under the pointer goes dark
// once nothing modal is up and the pointer is elsewhere.
class KivMenuBarComponent : public juce::MenuBarComponent, private juce::FocusChangeListener {
public:
    explicit KivMenuBarComponent(KivMenuModel &model);
    ~KivMenuBarComponent() override;

    KivMenuModel &getSharedModel() const;
    static juce::String overflowTitle();
    // The width a window's bar needs to show every title of the model.
    static int widthForAllTitles(KivMenuModel &model);

    void resized() override;
    void enablementChanged() override;

private:
    std::vector<int> titleWidths(const juce::StringArray &names);
    // A dialog takes the focus and gives it back: the exits it kept from the
    // bar meanwhile are made good when it ends.
    void globalFocusChanged(juce::Component *) override;

    class Titles;
    std::unique_ptr<Titles> titles;
    bool laying = false;
    bool recheckPending = false;
};

// Shortcut text as menus show it: "Ctrl+Backspace", "Ctrl+Shift+S", "F5".
juce::String shortcutText(const juce::KeyPress &key);
// The key a menu shortcut stands for (kind 1 a character with the command
// key, 2 a function key); an invalid key for any other.
juce::KeyPress shortcutKeyPress(long kind, long key, long modifiers, long function);

namespace jm {

// The current model (made with the first menu when there is a display) and
// the one installed as every window's menu bar; either may be null.
KivMenuModel *current();
KivMenuModel *installed();

// Shows the installed model as the menu bar of a top-level window, with
// its key mappings (called when a window is made), and takes both off
// (called when it goes).
void attachWindow(juce::DocumentWindow &window);
void detachWindow(juce::DocumentWindow &window);

// Shows or hides the menu bar of every window (and of windows made later);
// the platform glue's "showmenubar" switch.
void setBarsShown(bool shown);
bool barsShown();

// The height a menu bar takes in a window, 0 when it shows none.
int menuBarHeight(const juce::DocumentWindow &window);

// The width a window needs for its bar to show every title of the
// installed model; 0 when no bar is installed.
int widthForAllTitles();

// The next number an item without a command id gets.
long nextPlainId();

// A key that reached a panel (a floating window of the application's own
// with no menu bar, such as the colour and font panels) unused by what has
// the keyboard in it: Escape and the key of "close" close the panel, as its
// close button does (close), and the other keys of the menus run their
// commands as in every other window. Whether the key was taken.
bool panelKeyPressed(const juce::KeyPress &key, const std::function<void()> &close);

} // namespace jm

} // namespace kiv
