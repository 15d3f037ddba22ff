// The install record of the older class interface, shared with its tests.
#pragma once

#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

struct _install {
    t_handle table;      // method entries, in the order they were added
    t_class tmpl;        // the class record being built
    long capacity;       // entries allocated in table
    long used;           // entries filled
    t_symlist *aliases;  // newest first
    messlist *newmess;   // the loader's constructor entry, or null
    method menufun;      // must stay null
    short path;          // path ID of the file being loaded, 0 when none
    messlist **location; // where c_install stores the method list
    t_install *prev;
    char failed;
};

namespace kiv::legacy {
// Method-table room grows by this many entries.
constexpr long kTableStep = 10;
}
