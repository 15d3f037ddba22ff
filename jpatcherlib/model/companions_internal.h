// The records behind the patcher's file watcher and tab objects, for the
// companion code and its tests.
#pragma once

#include <vector>

#include "kiv/types.h"

struct t_filewatcherclient;

// One per watched file, shared by the clients of every patcher loaded from it.
struct t_filewatchermanager {
    t_object ob;
    t_object *watcher; // the kernel file watcher, reporting here
    char running;
    std::vector<t_filewatcherclient *> *clients;
    // Set only while the clients are told: clients made meanwhile wait here.
    std::vector<t_filewatcherclient *> *pending;
    symbol *key;
};

struct t_filewatcherclient {
    t_object ob;
    t_filewatchermanager *manager;
    t_object *owner;
    char mute;
};

struct t_patchertabimpl {
    t_object ob;
    char show;
    t_object *host;
    t_object *tabpatcher;
    t_object *box; // the tab patcher's box this tab observes, or null
    symbol *tabname;
};

namespace kiv::companions {

// The manager kept under `key`, or null.
t_filewatchermanager *findManager(symbol *key);
// Managers alive now.
long managerCount();

} // namespace kiv::companions
