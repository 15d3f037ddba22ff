// The tab action menu's items, apart from showing them (the tests read it).
#pragma once

#include <string>
#include <vector>

#include "kiv/jmenu.h"
#include "kiv/objdata.h"

namespace kiv::docwin {

struct TabMenu {
    struct Entry {
        enum Kind { Item, Header, Separator } kind;
        std::string text;
        t_jcommand *command;  // items only
        t_objectinfo *record; // enumerated items only
        int id;               // from 1, in the order of the entries
    };
    std::vector<Entry> entries;
    // The record arrays the view handed over, freed with the menu.
    std::vector<t_objectinfo *> arrays;

    TabMenu() = default;
    TabMenu(const TabMenu &) = delete;
    TabMenu &operator=(const TabMenu &) = delete;
    ~TabMenu();

    // The record's item text: its name without a digest; " name - digest"
    // for an object; else the digest.
    static std::string recordText(const t_objectinfo &o);
    void build(t_object *view, t_jmenu *menu);
    const Entry *find(int id) const;
    // Sends the chosen item's command message to the view.
    void choose(t_object *view, int id) const;
};

} // namespace kiv::docwin
