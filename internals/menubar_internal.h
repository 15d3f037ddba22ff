// The "menubar" box: a patcher's own menu bar, described by a script of
// messages addressed to "#X". Shared by its files and its tests.
#ifndef KIV_INTERNALS_MENUBAR_INTERNAL_H
#define KIV_INTERNALS_MENUBAR_INTERNAL_H

#include <map>
#include <string>

#include "kiv/inout.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

extern "C" void menubar_initclass(void);

namespace kiv::menubar {

inline constexpr long kRecords = 64;
inline constexpr long kFileRecord = 1, kEditRecord = 2, kWindowRecord = 3, kFirstCustom = 4;

// One item of a menu: "mbitem".
struct t_mbitem {
    t_object ob;
    long menu;   // 0-based record: 1 File, 2 Edit, menu number - 1 for custom menus
    long number; // sent when chosen
    symbol *text;
    long key; // shortcut character, 0 for none
    char enabled;
    char appended; // added with "append" while the bar was in place
};

struct t_menurecord {
    t_linklist *items;    // of t_mbitem, or null
    symbol *commandmenu;  // "customfile", "customedit", a custom title, or null
    char defined;
    t_outlet *outlet;     // records below the menu count
    t_linklist *commands; // made when the bar was last built (not owned), or null
    symbol *menuname;     // the menu object's name
    symbol *title;
    t_jmenu *menu;        // the custom menu object made by "menutitle"
};

struct t_menubar {
    t_object ob;
    symbol *about;
    long openitem;
    long newitem;
    long saveasitem;
    long closeflag;
    t_menurecord records[kRecords];
    long count;
    std::map<long, t_mbitem *> *itemtable; // menu item id -> item
    long flags;
    t_jmenubar *bar;
    long enabled;
    char editing;
    char reading;
    void *backtokiv; // the deferred removal asked for by "backtokiv"
};

// An item text: "(" in front disables, "/c" at the end gives a shortcut.
struct ItemText {
    std::string label;
    long key = 0;
    bool enabled = true;
};
ItemText parseItemText(const char *text);
std::string writeItemText(const t_mbitem *item);

// The script as the edit window shows it (no "#N" line).
std::string scriptText(t_menubar *x);
// Takes an edited script: the bar comes down, the menus are made anew from
// the text, and the bar goes back up when it was up.
void acceptScript(t_menubar *x, const char *text);

// Building and removing the bar; the receiver bound to "menubar".
void enable(t_menubar *x);
void disable(t_menubar *x);
void freeBar(t_menubar *x);
t_object *receiver();
void initReceiver();
void addCommandFor(t_menubar *x, t_jmenu *menu, t_menurecord &rec, t_mbitem *item);
void notify(t_menubar *x, symbol *msg, void *sender, void *data);

} // namespace kiv::menubar

#endif
